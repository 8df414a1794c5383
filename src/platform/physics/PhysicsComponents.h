#pragma once
// Colliders and rigid bodies as scene components, and the scene's physics: it keeps the physics
// world in step with the objects, steps it every fixed step and tells both objects of each
// contact. A collider without a body on its object is static and follows its transform.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/math/Ray.h"
#include "platform/scene/Scene.h"

namespace platform {

class Rigidbody;
class PhysicsScene;

class Collider : public Component {
 public:
  Vec3 center{0.0f};
  bool isTrigger = false;

  /// The rigid body on the same object, if any.
  Rigidbody* attachedRigidbody() const;

  void Awake() override;
  void OnDestroy() override;
  void OnActiveChanged(bool active) override;

  // Bookkeeping of the physics scene: its slot for this collider.
  uint32_t physicsSlot = UINT32_MAX;
};

class BoxCollider : public Collider {
 public:
  Vec3 size{1.0f};
};

class SphereCollider : public Collider {
 public:
  float radius = 0.5f;
};

/// A capsule along the object's local y: total height including the caps.
class CapsuleCollider : public Collider {
 public:
  float radius = 0.5f;
  float height = 2.0f;
};

enum RigidbodyConstraints : int {
  kFreezeNone = 0,
  kFreezePositionX = 1 << 1,
  kFreezePositionY = 1 << 2,
  kFreezePositionZ = 1 << 3,
  kFreezeRotationX = 1 << 4,
  kFreezeRotationY = 1 << 5,
  kFreezeRotationZ = 1 << 6,
  kFreezeRotation = kFreezeRotationX | kFreezeRotationY | kFreezeRotationZ,
};

class Rigidbody : public Component {
 public:
  // Kept together in this order: the physics scene compares these as one block every step, and
  // reads the two flags of what the game did after them.
  float mass = 1.0f;
  float drag = 0.0f;
  int constraints = kFreezeNone;
  bool useGravity = true;
  bool isKinematic = false;
  bool positionWritten = false;
  bool velocitySet_ = false;  // changed by the game since the last step

  Vec3 velocity() const { return velocity_; }
  void SetVelocity(const Vec3& v) { SetVelocities(Sanitized(v), angularVelocity_); }
  /// SetVelocity(Vec3(0)). A body at rest already, both velocities zero (a marching minion's,
  /// every step), is told so by one test of their bits, either sign; anything else takes
  /// SetVelocity's own comparison.
  void ClearVelocity() {
    // The velocity and the spin side by side (ScenePhysics checks the layout): three words.
    const char* bytes = reinterpret_cast<const char*>(&velocity_);
    uint64_t a, b, c;
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, bytes + 8, 8);
    std::memcpy(&c, bytes + 16, 8);
    if (((a | b | c) & 0x7fffffff7fffffffu) == 0) [[likely]] return;
    SetVelocity(Vec3(0.0f));
  }
  Vec3 angularVelocity() const { return angularVelocity_; }
  void SetAngularVelocity(const Vec3& v) { SetVelocities(velocity_, Sanitized(v)); }
  /// The body's position: written directly, the body is placed there (no interpolated move).
  /// Written on consecutive steps, the game drives the body and Bullet stops integrating it.
  Vec3 position() const { return transform().position(); }
  void SetPosition(const Vec3& p) {
    // The physics scene visits every body each step anyway; a flag costs less than a call. Set
    // first, so the transform's write ends the call.
    positionWritten = true;
    transform().SetPosition(p);
  }
  void SetKinematic(bool kinematic) { isKinematic = kinematic; }
  void SetConstraints(int c) { constraints = c; }
  /// A continuous force (units: mass x units / s^2) applied over the next fixed step.
  void AddForce(const Vec3& force) { force_ += Sanitized(force); }

  void Awake() override;
  void OnDestroy() override;

  // Bookkeeping of the physics scene, which reads these once per fixed step.
  Vec3 velocity_{0.0f};
  Vec3 angularVelocity_{0.0f};
  Vec3 force_{0.0f};
  uint32_t physicsSlot = UINT32_MAX;

 private:
  // Setting the velocity it already has (a marching minion zeroes it every step) is no change.
  void SetVelocities(const Vec3& linear, const Vec3& angular) {
    if (linear == velocity_ && angular == angularVelocity_) return;
    velocity_ = linear;
    angularVelocity_ = angular;
    velocitySet_ = true;
  }
};

/// Reached through Services::physics.
class PhysicsScene : public FixedStepSystem {
 public:
  virtual ~PhysicsScene() = default;
  /// Nearest hit of a ray of maxDistance against colliders on the layers of mask.
  virtual bool Raycast(const Ray& ray, float maxDistance, LayerMask mask, RayHit<Collider*>& hit) = 0;
  virtual void SetLayersCollide(int a, int b, bool collide) = 0;
  /// Room for this many more colliders and bodies without growing a list (Scene::KeepRoomFor).
  virtual void KeepRoomFor(size_t /*colliders*/) {}

  // Called by the components.
  virtual void OnColliderAwake(Collider& c) = 0;
  virtual void OnColliderDestroyed(Collider& c) = 0;
  virtual void OnColliderActive(Collider& c, bool active) = 0;
  virtual void OnBodyAwake(Rigidbody& b) = 0;
  virtual void OnBodyDestroyed(Rigidbody& b) = 0;
};

/// The physics scene on Bullet; one per Scene, installed as its fixed-step system.
std::unique_ptr<PhysicsScene> CreateScenePhysics(Scene& scene);

/// Applies physics settings from data: {"ignore": [["Minion", "Debris"], ...]} turns off
/// contacts between those layers (names from LayerNames, or indices). False with a message
/// naming the JSON path of the first bad value; nothing is applied then.
bool LoadPhysicsSettings(PhysicsScene& physics, const Json& settings, std::string* error);

void RegisterPhysicsComponents();

}  // namespace platform
