/*
 * Start picks the drawer and Update feeds it points. OnGameStart must run before health is shown,
 * because it fills maxHp.
 */
#pragma once
// The player's character: pointer input to strokes, the supply refill, health and hazards.

#include "platform/anim/Animator.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Behaviour.h"
#include "platform/ui/Widgets.h"

class DrawingManager;
class SuckerScript;

class PlayerController : public platform::Behaviour {
 public:
  float hp = 0.0f;
  platform::Ref<platform::UiSlider> hpSlider;
  platform::Ref<platform::TextLabel> hpText;
  float speed = 0.0f;
  platform::Ref<DrawingManager> drawer;
  // The supply given to the drawer at game start and the level up to which Refill restores it.
  int minionNumber = 15;
  platform::ObjectRef character;
  platform::Ref<platform::Animator> animator;
  platform::LayerMask drawable;
  // Result of the latest GetPosition call, cleared at the start of each one.
  platform::RayHit<platform::Collider*> hit;
  platform::Ray ray;
  platform::Ref<platform::Camera> cam;
  // Stays 0 until OnGameStart copies hp, and the label reads 0% until then.
  float maxHp = 0.0f;
  platform::Ref<SuckerScript> sucker;

  void Start() override;
  void Update() override;
  void OnTriggerEnter(platform::Collider& other) override;

  void OnGameStart();
  void OnFinishLineCrosed();
  void TakeDamage(float amount);
  void PlayAttack();

 private:
  platform::Vec3 GetPosition();
  platform::Routine Refill();
};
