#pragma once
// The scene's physics on PhysicsWorld: keeps one world collider per registered Collider and one
// world body per Rigidbody, syncs them with their transforms every fixed step, steps Bullet and
// tells the behaviours of both objects of each contact.
//
// Per step, in this order: static colliders follow their transform's world pose (the scrolling
// course); bodies take what the game wrote (position written directly, a moved transform,
// velocity, forces, kinematic flag, constraints, gravity, mass, layer); Bullet steps; bodies it
// integrated write their pose and velocity back; contact events are delivered.
//
// A Rigidbody makes its object's first collider a body (in either order of waking); further
// colliders on the object, and colliders of children without a body of their own, are static
// colliders that follow their transforms and never meet the body they belong to. A Rigidbody
// without a collider has no physics. A body's collider keeps the shape and trigger flag it had
// when it joined the world, changed only when the object's scale changes; a static collider's
// are read every step. Colliders of inactive objects stay registered, switched off.
//
// Destroy it before its Scene; components that outlive it no longer call it.

#include <cstdint>
#include <vector>

#include "platform/base/SlotMap.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/physics/PhysicsWorld.h"

namespace platform {

class ScenePhysics final : public PhysicsScene {
 public:
  explicit ScenePhysics(Scene& scene);
  ~ScenePhysics() override;
  ScenePhysics(const ScenePhysics&) = delete;
  ScenePhysics& operator=(const ScenePhysics&) = delete;

  void FixedStep(float dt) override;
  bool Raycast(const Ray& ray, float maxDistance, LayerMask mask, RayHit<Collider*>& hit) override;
  void SetLayersCollide(int a, int b, bool collide) override;
  void KeepRoomFor(size_t colliders) override;

  void OnColliderAwake(Collider& c) override;
  void OnColliderDestroyed(Collider& c) override;
  void OnColliderActive(Collider& c, bool active) override;
  void OnBodyAwake(Rigidbody& b) override;
  void OnBodyDestroyed(Rigidbody& b) override;

  PhysicsWorld& world() { return world_; }
  /// Registered colliders, in the world or waiting for their object to be active again.
  size_t colliderCount() const { return colliders_.size(); }
  size_t bodyCount() const { return bodies_.size(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct SceneColliderTag;
  using SceneColliderId = Handle<SceneColliderTag>;

  enum class Kind : uint8_t { Plain, Box, Sphere, Capsule };

  struct ColliderSlot {
    Collider* collider = nullptr;  // valid while registered: its OnDestroy unregisters it
    ObjectId object;               // tested before a contact or hit is handed to the game
    ColliderId id;
    uint32_t body = kNone;         // index in bodies_ when this collider carries the body
    uint32_t staticIndex = kNone;  // index in statics_ while enabled without a body
    Kind kind = Kind::Plain;
    bool enabled = false;  // switched off in the world while the object is inactive
  };

  // What a collider's scaled shape is made of, to the bit: the box's size or the radius and
  // height, the centre and the world scale.
  struct ShapeInputs {
    float size[3];
    Vec3 center;
    Vec3 scale;
  };

  // A static collider in the world and what it was last given, so an unchanged one costs a
  // comparison.
  struct StaticEntry {
    uint32_t collider = 0;
    ColliderShape shape;
    ShapeInputs inputs{};
    bool inputsKnown = false;  // shape is what inputs make (a NaN never settles)
    Vec3 position{0.0f};
    Quat rotation = IdentityRotation();
    int layer = 0;
    bool isTrigger = false;
    bool dirty = true;  // the world's pose is not known to match
  };

  // Visited every step for every body: kept small (memory per minion is a budget) and free of
  // anything a step does not read.
  struct BodySlot {
    Rigidbody* rb = nullptr;  // valid while registered: its OnDestroy unregisters it
    BodyId id;                // invalid while the body has no collider
    // The component's settings as last synced with the world, in Rigidbody's order (mass, drag,
    // constraints, useGravity, isKinematic): an unchanged body costs one comparison of the block.
    uint32_t massBits = 0;
    uint32_t dragBits = 0;
    int constraints = 0;
    bool useGravity = true;
    bool isKinematic = false;
    // Never changed: Rigidbody's two flags after its block as a write of the position alone
    // leaves them (written, no velocity set), so a marching body's block and flags compare
    // equal to these sixteen bytes at once.
    bool positionWritten = true;
    bool velocitySet = false;
    // The transform's pose as last synced with the world.
    Vec3 position{0.0f};
    Quat rotation = IdentityRotation();
    Vec3 scale{1.0f};
    // Transform motion of an integrated body not yet handed to Bullet (see SyncBodiesIn).
    Vec3 carry{0.0f};
    uint32_t collider = kNone;
    bool rotationPending = false;
    bool hasRiders = false;  // other colliders on its object, carried along
    // Consecutive steps, up to this one, on which the game wrote the pose, and on which this
    // bridge teleported the body; both capped at kDrivenAfterWrites.
    uint8_t gameWrites = 0;
    uint8_t teleports = 0;
    uint8_t layer = 0;
    bool enabled = false;  // its collider's
  };

  void SetEnabled(uint32_t slot, bool enabled);
  void AddStatic(uint32_t slot);
  void RemoveStatic(uint32_t slot);
  uint32_t EnsureBodySlot(Rigidbody& rb);
  void AttachBody(uint32_t bodyIndex, uint32_t colliderSlot);
  void SyncRiders(uint32_t bodyIndex);
  void AddWorldBody(uint32_t bodyIndex);
  void DetachBody(uint32_t bodyIndex);
  /// Kept until the next shape is made (by any collider): copy it to keep it.
  const ColliderShape& ScaledShape(const ColliderSlot& slot, Vec3 scale) const;
  const ColliderShape& MakeScaledShape(const ColliderSlot& slot, Vec3 scale) const;
  ShapeInputs InputsOf(const ColliderSlot& slot, Vec3 scale) const;
  void SyncStaticShape(StaticEntry& e, const ColliderSlot& s, Vec3 scale);
  /// The live collider a world collider's userData names, or null.
  Collider* Resolve(uint64_t userData) const;
  uint32_t SlotOf(const Collider& c) const;
  uint32_t SlotOf(const Rigidbody& rb) const;

  void SyncStatics();
  void SyncBodiesIn();
  [[gnu::always_inline]] static inline bool PoseAsSynced(const Rigidbody& rb, const Transform& t, const BodySlot& b);
  [[gnu::always_inline]] static inline bool RootAsSynced(const Rigidbody& rb, const Transform& t, const BodySlot& b);
  [[gnu::always_inline]] inline void MarchBody(BodySlot& b, uint32_t i, const Vec3& position);
  [[gnu::noinline]] void CountWrite(BodySlot& b, uint32_t i);
  [[gnu::noinline]] void SyncBody(uint32_t i);
  void SyncSettings(uint32_t bodyIndex, int layer);
  void SyncBodiesOut();
  void DeliverEvents();

  Scene& scene_;
  PhysicsWorld world_;
  // Keyed by the handle each world collider carries as its user data.
  SlotMap<ColliderSlot, SceneColliderTag> colliders_;
  std::vector<StaticEntry> statics_;
  std::vector<BodySlot> bodies_;
  std::vector<uint32_t> integrated_;  // bodies Bullet may have moved this step
};

}  // namespace platform
