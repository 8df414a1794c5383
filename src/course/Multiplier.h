#pragma once
// A gate that gives every minion passing through it for the first time `number` marching copies.

#include <unordered_set>

#include "core/MinionList.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Behaviour.h"

class Multiplier : public platform::Behaviour {
 public:
  int number = 0;
  /// Copies per minion at most: a level file's typo ("X2000") must not freeze the game in a step.
  static constexpr int kMaxCopies = 100;
  platform::Ref<platform::TextLabel> text;

  void Start() override;
  void OnTriggerEnter(platform::Collider& other) override;

  const MinionList& usedMinions() const { return used; }

 private:
  MinionList used;
  // The same minions by object id, so that the first-time test stays cheap on a crowded gate.
  std::unordered_set<platform::ObjectId> usedIds_;
};
