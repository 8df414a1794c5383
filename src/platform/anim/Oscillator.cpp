/*
 * Moves the object to its starting local position plus a sine offset, worked out afresh from the
 * summed time so position errors never build up.
 */
#include "platform/anim/Oscillator.h"

#include <cmath>

namespace platform {

void Oscillator::Start() { rest_ = transform().localPosition(); }

void Oscillator::Update() {
  if (!(period > 0.0f) || !std::isfinite(amplitude)) return;
  elapsed_ += time().deltaTime;
  const double angle = 2.0 * 3.14159265358979 * (elapsed_ / double(period) + double(phase));
  transform().SetLocalPosition(rest_ + Normalized(axis) * (amplitude * float(std::sin(angle))));
}

}  // namespace platform
