#pragma once
// The finish line: stages the boss fight in the frame the player's character crosses it.

#include "platform/render/SceneComponents.h"
#include "platform/scene/Behaviour.h"

class BossController;

class FinishLine : public platform::Behaviour {
 public:
  float bossTime = 0.0f;
  platform::Ref<BossController> boss;
  platform::ObjectRef bossPos;
  platform::ObjectRef mesh;
  platform::ObjectRef endCamera;

  void Start() override;
  void OnTriggerEnter(platform::Collider& other) override;

  void StartCombat();

 private:
  platform::Ref<platform::Camera> mainCamera;
};
