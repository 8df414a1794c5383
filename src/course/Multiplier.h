#pragma once
// A gate that gives every minion passing through it for the first time `number` marching copies.

#include "core/MinionList.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Behaviour.h"

class Multiplier : public platform::Behaviour {
 public:
  int number = 0;
  platform::Ref<platform::TextLabel> text;

  void Start() override;
  void OnTriggerEnter(platform::Collider& other) override;

  const MinionList& usedMinions() const { return used; }

 private:
  MinionList used;
};
