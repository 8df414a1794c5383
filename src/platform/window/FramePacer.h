#pragma once
// Caps the frame rate when the display gives no vsync.

namespace platform {

class FramePacer {
 public:
  explicit FramePacer(double framesPerSecond = 60.0);

  /// Seconds to sleep now (monotonic seconds) so frames start no more often than the rate allows,
  /// and schedules the next frame. A frame that ran late is not made up for by short ones after.
  double SleepFor(double nowSeconds);

 private:
  double period_;
  double next_ = 0.0;
  bool started_ = false;
};

}  // namespace platform
