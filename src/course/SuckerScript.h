#pragma once
// The debris attractor in front of the player's character: pulls "Chunk" pieces inside its
// volume toward itself every fixed step.

#include <vector>

#include "platform/physics/PhysicsComponents.h"
#include "platform/scene/Behaviour.h"

class SuckerScript : public platform::Behaviour {
 public:
  float power = 0.0f;
  /// Bodies of the pieces inside, one entry per entering collider, in order of entry.
  std::vector<platform::Ref<platform::Rigidbody>> chunks;

  void OnTriggerEnter(platform::Collider& other) override;
  void OnTriggerExit(platform::Collider& other) override;
  void FixedUpdate() override;
};
