#include "platform/window/FramePacer.h"

#include <cmath>

namespace platform {

PacingChoice ChoosePacing(int requested, int displayHz, bool vsyncAllowed) {
  if (requested <= 0) return {vsyncAllowed, 60.0};
  const bool matches = displayHz > 0 && std::abs(displayHz - requested) <= 1;
  return {vsyncAllowed && matches, double(requested)};
}

FramePacer::FramePacer(double framesPerSecond)
    : period_(std::isfinite(framesPerSecond) && framesPerSecond >= 1.0 ? 1.0 / framesPerSecond
                                                                       : 1.0 / 60.0) {}

double FramePacer::SleepFor(double nowSeconds) {
  if (!std::isfinite(nowSeconds)) {
    started_ = false;
    return 0.0;
  }
  // First frame, or more than a frame late (a stall, a debugger, a clock jump back): restart the
  // schedule from now.
  if (!started_ || nowSeconds > next_ + period_ || nowSeconds < next_ - 2.0 * period_) {
    started_ = true;
    next_ = nowSeconds + period_;
    return 0.0;
  }
  const double wait = next_ > nowSeconds ? next_ - nowSeconds : 0.0;
  next_ += period_;
  return wait;
}

}  // namespace platform
