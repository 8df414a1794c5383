#pragma once
// Collision and rigid-body simulation on Bullet, addressed by ids. Knows nothing of the scene:
// the scene's Collider and Rigidbody components hold ids and find themselves again by userData.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/base/Handle.h"
#include "platform/math/Math.h"
#include "platform/math/Ray.h"

namespace platform {

struct ColliderTag;
struct BodyTag;
/// Names a collider of the world; a removed collider's id no longer tests valid.
using ColliderId = Handle<ColliderTag>;
/// Names a rigid body of the world.
using BodyId = Handle<BodyTag>;

enum class ShapeType : uint8_t { Box, Sphere, Capsule };

/// Unscaled shape in the owning object's local space; the pose's scale is applied on top.
struct ColliderShape {
  ShapeType type = ShapeType::Box;
  Vec3 halfExtents{0.5f};  ///< box, metres
  float radius = 0.5f;     ///< sphere and capsule, metres
  float height = 2.0f;     ///< capsule, end to end along local y with both caps, metres
  Vec3 center{0.0f};       ///< offset from the object's origin, local units
};

/// World pose of the object that owns a collider.
struct Pose {
  Vec3 position{0.0f};
  Quat rotation = IdentityRotation();
  Vec3 scale{1.0f};  ///< lossy scale; a sphere takes the largest axis, a capsule's radius x/z
};

struct ColliderDesc {
  ColliderShape shape;
  Pose pose;
  int layer = 0;  ///< 0..31
  bool isTrigger = false;
  uint64_t userData = 0;
};

struct BodyDesc {
  float mass = 1.0f;  ///< kg
  bool useGravity = true;
  bool isKinematic = false;
  bool freezeRotationX = false;  ///< world axes
  bool freezeRotationY = false;
  bool freezeRotationZ = false;
  bool freezePositionX = false;  ///< world axes
  bool freezePositionY = false;
  bool freezePositionZ = false;
  float drag = 0.0f;  ///< Unity's linear drag: each step velocity *= 1 - drag * dt
  Vec3 linearVelocity{0.0f};  ///< m/s
};

/// The driven-body rule, in one place: a dynamic body whose pose is written on this many
/// consecutive steps is "driven". Bullet keeps it as a kinematic collision object and stops
/// integrating it (its velocity is held, forces on it are dropped), but its contacts still count
/// as a dynamic body's. Its first step without a write hands it back to Bullet's integration. A
/// marching minion is driven; debris thrown about is not.
inline constexpr int kDrivenAfterWrites = 2;

enum class ContactType : uint8_t { TriggerEnter, TriggerExit, CollisionEnter, CollisionExit };

/// One change of contact between two colliders, told once for both: `a` has the lower index.
struct ContactEvent {
  ContactType type = ContactType::TriggerEnter;
  ColliderId a;
  ColliderId b;
  uint64_t userDataA = 0;
  uint64_t userDataB = 0;
};

struct PhysicsStats {
  int colliders = 0;
  int bodies = 0;
  int simulatedBodies = 0;  ///< bodies Bullet integrates this step (not kinematic, not driven)
  int broadphasePairs = 0;
  int touchingPairs = 0;  ///< pairs whose contact manifold has points
};

class PhysicsWorld {
 public:
  static constexpr int kLayerCount = 32;
  /// Largest step Step() integrates; a longer one is clamped, seconds.
  static constexpr float kMaxStep = 0.1f;

  /// contactPoolSize: pair algorithms and contact manifolds Bullet keeps pooled; past it Bullet
  /// allocates. Only pairs with a simulated body (debris) use them: minions and triggers are
  /// tested here without contact points. A level's debris holds at most about 45 at once; Bullet
  /// zeroes the whole pool when a world is made (at 4,096 about 4 MB, most of a game's start).
  explicit PhysicsWorld(int contactPoolSize = 256);
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // Colliders. Without a body a collider is static and moves only by SetColliderPose.
  ColliderId AddCollider(const ColliderDesc& desc);
  /// Removes the collider and its body, if any. No event about it follows, not even an exit.
  void RemoveCollider(ColliderId id);
  bool IsValid(ColliderId id) const;
  /// Moves a static collider (a body's collider: teleports the body). Cheap when unchanged.
  void SetColliderPose(ColliderId id, const Pose& pose);
  void SetColliderPose(ColliderId id, Vec3 position, Quat rotation);
  /// Moves a static collider keeping the rotation of its last SetColliderPose, for the same
  /// floats without turning its centre again; false (nothing done) when that is not known.
  bool MoveStaticCollider(ColliderId id, Vec3 position);
  void SetColliderShape(ColliderId id, const ColliderShape& shape);
  void SetColliderLayer(ColliderId id, int layer);
  void SetColliderTrigger(ColliderId id, bool isTrigger);
  /// A static collider that shares its object with a dynamic body rides on that body: Bullet
  /// moves the body and the game carries this collider along, so it meets what the body's own
  /// collider would meet, static triggers included. Off for a plain static.
  void SetColliderRidesBody(ColliderId id, bool rides);
  /// A disabled collider keeps its id (and its body's state) but meets nothing and is hit by no
  /// ray; switching it off tells no exit, switching it on finds its overlaps again.
  void SetColliderEnabled(ColliderId id, bool enabled);
  bool IsColliderEnabled(ColliderId id) const;
  uint64_t GetUserData(ColliderId id) const;
  BodyId GetBody(ColliderId id) const;

  // Rigid bodies. A body owns exactly one collider and takes that collider's pose.
  /// Invalid id when the collider is unknown or already has a body.
  BodyId AddBody(ColliderId collider, const BodyDesc& desc);
  /// The collider stays, static again where the body was.
  void RemoveBody(BodyId id);
  bool IsValid(BodyId id) const;
  ColliderId GetCollider(BodyId id) const;

  /// Teleports the body; see kDrivenAfterWrites for what writing it on consecutive steps does.
  void SetBodyPosition(BodyId id, const Vec3& position);
  void SetBodyRotation(BodyId id, Quat rotation);
  Vec3 GetBodyPosition(BodyId id) const;
  Quat GetBodyRotation(BodyId id) const;
  void SetLinearVelocity(BodyId id, Vec3 velocity);
  Vec3 GetLinearVelocity(BodyId id) const;
  void SetAngularVelocity(BodyId id, Vec3 radiansPerSecond);
  Vec3 GetAngularVelocity(BodyId id) const;
  /// Newtons, applied over the next step and then cleared.
  void AddForce(BodyId id, Vec3 force);
  void SetKinematic(BodyId id, bool isKinematic);
  bool IsKinematic(BodyId id) const;
  /// Whether Bullet integrated the body in the last step: only such bodies need reading back.
  bool IsSimulated(BodyId id) const;
  void SetUseGravity(BodyId id, bool useGravity);
  void SetMass(BodyId id, float mass);
  void SetFreezeRotation(BodyId id, bool x, bool y, bool z);
  void SetFreezePosition(BodyId id, bool x, bool y, bool z);
  void SetDrag(BodyId id, float drag);

  /// The 32x32 layer matrix, symmetric, every pair on by default. Takes effect at the next step.
  void SetLayersCollide(int layerA, int layerB, bool collide);
  /// Room for this many more colliders and bodies without growing a list, Bullet's included
  /// (a gate's burst then moves none of them).
  void KeepRoomFor(size_t colliders);
  bool LayersCollide(int layerA, int layerB) const;
  void SetGravity(Vec3 metresPerSecondSquared);
  Vec3 Gravity() const;

  /// Advances by dt seconds (clamped to [0, kMaxStep]; 0 only detects contacts) and replaces
  /// Events() with what changed. Ignored while events are being delivered.
  void Step(float dt);
  /// The last step's events, sorted by (a index, b index), an exit before an enter. Valid until
  /// the next Step.
  std::span<const ContactEvent> Events() const;
  /// Calls fn for each of the last step's events, skipping those whose collider was removed
  /// meanwhile (also by fn itself). Adding and removing colliders inside fn is safe.
  template <class Fn>
  void DeliverEvents(Fn&& fn) {
    const std::span<const ContactEvent> events = Events();
    ++deliveryDepth_;
    for (size_t i = 0; i < events.size(); ++i) {
      if (IsValid(events[i].a) && IsValid(events[i].b)) fn(events[i]);
    }
    --deliveryDepth_;
  }

  /// Nearest hit along the ray among colliders whose layer is in layerMask. An infinite
  /// maxDistance means "far"; NaN or otherwise bad input gives nullopt.
  std::optional<RayHit<ColliderId>> RayCast(Vec3 origin, Vec3 direction, float maxDistance, uint32_t layerMask,
                                bool hitTriggers = true) const;

  /// Removes every collider and body, silently. Layer matrix and gravity stay.
  void Clear();
  PhysicsStats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int deliveryDepth_ = 0;
};

}  // namespace platform
