#pragma once
// A kill zone: every minion that enters it dies.

#include "platform/scene/Behaviour.h"

class Killer : public platform::Behaviour {
 public:
  void OnTriggerEnter(platform::Collider& other) override;
};
