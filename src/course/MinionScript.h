#pragma once
// Every minion of both sides: grows in, waits for its stroke's release, marches, and meets
// obstacles, gates, kill zones, engagement zones, characters and enemy minions.

#include "platform/anim/Animator.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/scene/Behaviour.h"

class DrawingManager;

class MinionScript : public platform::Behaviour {
  // What the marching step reads sits first, beside the base's fields: the speed fills the gap
  // before the body's reference, so the step reads no further than that reference's pointer and
  // scene.
  bool move = false;

 public:
  float speed = 5.0f;

 private:
  platform::Ref<platform::Rigidbody> rb;

 public:
  int strength = 1;
  platform::ObjectRef killFx;
  platform::ObjectRef minionSpawnFx;
  platform::Ref<platform::Animator> anim;
  platform::ObjectRef deathFx;
  /// Set by the drawer at spawn and copied to a gate's copies.
  platform::Ref<DrawingManager> drawer;

  void Start() override;
  void FixedUpdate() override;
  void OnCollisionEnter(platform::Collider& other) override;
  void OnTriggerEnter(platform::Collider& other) override;

  void StartMoving();
  void Move();
  void Stop();
  void Die();
  void RemoveObstacle();
  void StartLifting();
  void ResetVel();
  platform::Routine TurnToFace(platform::Vec3 lookTarget);

  bool moving() const { return move; }
  /// Died (it may still be on screen for its death's delay).
  bool dead() const { return diedOnce_; }
  /// How many more minions may be made now under the game manager's maxLiveMinions.
  static int Room(platform::Scene& scene);
  float originalScaleValue() const { return originalScale; }

 private:
  /// The body, looked up on first need when a hook runs before Start.
  platform::Rigidbody* Body() {
    // rb is only ever this object's own body, which lives as long as this script does.
    if (platform::Rigidbody* body = rb.raw()) return body;
    return FindBody();
  }
  platform::Rigidbody* FindBody();
  bool IsEnemy() const;
  template <class Character>
  void HitCharacter();
  void March();

  float originalScale = 1.0f;
  bool spent_ = false;
  bool diedOnce_ = false;
  // Up to four cache lines (on 64-bit targets): the pool then starts every script on a line, and
  // what the marching step reads (the first 64 bytes) lies on one.
  [[maybe_unused]] char toWholeLines_[48];
};
static_assert(sizeof(void*) != 8 || sizeof(MinionScript) == 256, "a minion's script fills four cache lines");
