#pragma once
// A course object that needs a given minion strength before it breaks into debris.

#include "core/MinionList.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Behaviour.h"

class MinionScript;

class Obstacle : public platform::Behaviour {
 public:
  int minNumber = 0;
  platform::ObjectRef fx;
  platform::ObjectRef meshHolder;
  platform::Ref<platform::TextLabel> text;

  void Start() override;
  void Update() override;

  void PickUp(MinionScript* minion);
  void SelfDestroy();
  void DestroyFx(platform::GameObject& fx);
  void Drop();
  void CanMove();

  int counted() const { return minionCount; }
  bool lifted() const { return move; }

 private:
  /// The label: strength still needed, "0" once there is none.
  void ShowRemaining();
  void Burst(platform::GameObject& debris);

  int minionCount = 0;
  MinionList minions;
  bool move = false;
  float speed = 0.0f;
  bool shattered_ = false;
  float restHeight_ = 0.0f;
};
