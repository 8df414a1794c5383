#pragma once
// Sways its object back and forth along a local axis: moving hazards and other level motion
// configured in data, with no game code of their own.

#include "platform/scene/Behaviour.h"

namespace platform {

class Oscillator : public Behaviour {
 public:
  Vec3 axis{1.0f, 0.0f, 0.0f};  ///< in the parent's space
  float amplitude = 1.0f;       ///< units either side of the resting place
  float period = 2.0f;          ///< seconds for a full swing there and back
  float phase = 0.0f;           ///< 0..1 of a period

  void Start() override;
  void Update() override;

 private:
  Vec3 rest_{0.0f};
  double elapsed_ = 0.0;
};

}  // namespace platform
