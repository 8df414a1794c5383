#pragma once
// Caps the frame rate when the display gives no vsync.

namespace platform {

/// How a window holds a frame rate: vsync, or unsynchronised swaps paced at framesPerSecond.
struct PacingChoice {
  bool vsync = false;
  double framesPerSecond = 60.0;
};

/// requested 0 (no rate asked) takes vsync whatever the display's rate; a rate asked takes vsync
/// only on a display refreshing at that rate (within 1 Hz) and the pacer elsewhere, so a 60 asked
/// stays 60 on a 120 or 144 Hz monitor. displayHz 0 is a display that does not say.
PacingChoice ChoosePacing(int requested, int displayHz, bool vsyncAllowed);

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
