#pragma once
// A gate that gives every minion passing through it for the first time `number` marching copies.

#include <cstdint>
#include <vector>

#include "core/MinionList.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Behaviour.h"

class Multiplier : public platform::Behaviour {
 public:
  int number = 0;
  /// Copies per minion at most: a level file's typo ("X2000") must not freeze the game in a step.
  static constexpr int kMaxCopies = 100;
  platform::Ref<platform::TextLabel> text;

  void Awake() override;
  void Start() override;
  void OnTriggerEnter(platform::Collider& other) override;

  const MinionList& usedMinions() const { return used; }

 private:
  /// Marks the object as through this gate; false when it already was.
  bool MarkUsed(platform::ObjectId id);

  MinionList used;
  // The same minions by object slot: the generation (plus one) of the object that went through
  // from each slot, so that the first-time test stays one read on a crowded gate. An object
  // gone from its slot is never asked about again, so a newcomer may take its entry.
  std::vector<uint64_t> usedGeneration_;
  // One minion's copies between their making and their Awake (kept: no allocation per burst).
  std::vector<platform::GameObject*> burst_;
};
