#include "platform/physics/PhysicsWorld.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <spdlog/spdlog.h>

#include "platform/base/SlotMap.h"
#include "platform/physics/BulletHooks.h"
#include "platform/physics/CrowdBroadphase.h"
#include "platform/physics/BulletShapes.h"
#include "platform/physics/Overlap.h"

namespace platform {
namespace {

using namespace bullet;

constexpr uint32_t kNone = 0xffffffffu;
constexpr float kMaxCoordinate = 1e6f;
constexpr float kFarRay = 1e5f;
constexpr float kMaxMass = 1e6f;
constexpr float kVelocityPrediction = 1.0f;

// Every coordinate within kMaxCoordinate, in one comparison: a float's bits without the sign
// order as its magnitude does, and those of an infinity or a NaN lie above every finite one's.
[[gnu::always_inline]] inline bool UsablePosition(const Vec3& p) {
  constexpr uint32_t kMagnitude = 0x7fffffffu;
  const uint32_t x = std::bit_cast<uint32_t>(p.x) & kMagnitude;
  const uint32_t y = std::bit_cast<uint32_t>(p.y) & kMagnitude;
  const uint32_t z = std::bit_cast<uint32_t>(p.z) & kMagnitude;
  return std::max(std::max(x, y), z) <= std::bit_cast<uint32_t>(kMaxCoordinate);
}
bool UsableVector(Vec3 v) { return UsablePosition(v); }

std::optional<Quat> UsableRotation(Quat q) {
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) {
    return std::nullopt;
  }
  const float len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (len2 < 1e-12f) return std::nullopt;
  return q * (1.0f / std::sqrt(len2));
}

float SafeMass(float m) { return std::isfinite(m) && m > 1e-6f ? std::min(m, kMaxMass) : 1.0f; }
Vec3 SafeScale(Vec3 s) {
  auto one = [](float v) { return std::isfinite(v) ? std::clamp(std::abs(v), kMinSize, kMaxSize) : 1.0f; };
  return Vec3(one(s.x), one(s.y), one(s.z));
}

ColliderShape SanitizedShape(const ColliderShape& s) {
  ColliderShape out;
  out.type = (s.type == ShapeType::Sphere || s.type == ShapeType::Capsule) ? s.type : ShapeType::Box;
  out.halfExtents = Vec3(SafeSize(s.halfExtents.x), SafeSize(s.halfExtents.y), SafeSize(s.halfExtents.z));
  out.radius = SafeSize(s.radius);
  out.height = SafeSize(s.height);
  out.center = UsablePosition(s.center) ? s.center : Vec3(0.0f);
  return out;
}

// The type, then the floats after it as bytes (the padding after the type holds anything).
// Asked of every shape change and every collider joining: inline.
[[gnu::always_inline]] inline bool SameBits(const ColliderShape& a, const ColliderShape& b) {
  static_assert(offsetof(ColliderShape, center) + sizeof(Vec3) - offsetof(ColliderShape, halfExtents) == 8 * sizeof(float) &&
                    sizeof(ColliderShape) == offsetof(ColliderShape, center) + sizeof(Vec3),
                "a shape's floats are one block, ending the shape");
  constexpr size_t kAt = offsetof(ColliderShape, halfExtents);
  return a.type == b.type &&
         std::memcmp(reinterpret_cast<const char*>(&a) + kAt, reinterpret_cast<const char*>(&b) + kAt, 8 * sizeof(float)) == 0;
}

// A kinematic object on a crowd's layer keeps the room for its crowd proxy behind it: joining
// the world then takes one block from the heap, not two. A proxy never outlives its object.
// The object starts 16 bytes into a cache line: Bullet keeps the world origin, which every
// marching step writes and the bounds pass reads, at bytes 56 to 72 of it, so on a line's start
// the origin would straddle two lines.
struct CrowdObject final : btCollisionObject {
  static constexpr size_t kLead = 16;
  static constexpr size_t RoomAt(size_t size) { return (size + 63) / 64 * 64; }
  static void* operator new(size_t size) {
    return static_cast<char*>(btAlignedAlloc(RoomAt(kLead + size) + CrowdBroadphase::ProxyRoomSize(), 64)) + kLead;
  }
  static void operator delete(void* p) { btAlignedFree(static_cast<char*>(p) - kLead); }
  void* Room() { return reinterpret_cast<char*>(this) - kLead + RoomAt(kLead + sizeof(CrowdObject)); }
};

}  // namespace

struct PhysicsWorld::Impl {
  struct Collider {
    btCollisionObject* object = nullptr;
    uint32_t body = kNone;
    // A static's rotated centre offset as its last pose write found it, while neither its
    // rotation nor its shape changed since: a course collider carried along then adds it instead
    // of rotating the centre again. A body keeps its own.
    bool offsetKnown = false;
    Vec3 offset{0.0f};
    uint64_t userData = 0;
    ColliderShape shape;  // unscaled
    Vec3 scale{1.0f};
    ShapeKey key;  // MakeShapeKey(shape, scale), kept with them
    uint8_t layer = 0;
    bool trigger = false;
    bool ridesBody = false;  // static, carried along by a dynamic body on its object
    bool enabled = true;
    bool crowdObject = false;  // its object is a CrowdObject

    const ShapeKey& Key() const { return key; }
    // Offset of the shape from the object's origin, scaled.
    Vec3 Center() const { return shape.center * scale; }
  };

  struct Body {
    // What a position write (every marching minion's, every step) and the pass over every body
    // read, alone: the rest is the body's BodyState, by the same index, and the write reads no
    // collider.
    btCollisionObject* object = nullptr;  // its collider's
    // The rotated centre offset as the last position write found it, while neither its rotation
    // nor its shape changed since and Bullet does not move it: a body written every step (a
    // marching minion) then adds it instead of rotating the centre again.
    Vec3 offset{0.0f};
    bool offsetKnown = false;
    uint8_t writtenSteps = 0;    // consecutive steps whose pose was written, while simulated
    bool kinematic = false;
    // Side by side in this order: the pass over every body reads the four as one word.
    bool written = false;
    bool simulated = false;      // a btRigidBody Bullet integrates, else a kinematic object
    bool enabled = true;         // its collider's, kept here for the pass over every body
    bool forced = false;         // its state's force is not zero
    uint32_t collider = kNone;
  };

  // What a body's step does not read while the game drives it.
  struct BodyState {
    Vec3 force{0.0f};
    Vec3 linearVelocity{0.0f};   // authoritative while Bullet does not simulate the body
    Vec3 angularVelocity{0.0f};
    float mass = 1.0f;
    float drag = 0.0f;
    uint8_t freeze = 0;          // rotation about x, y, z in bits 0-2, position along them in 3-5
    bool useGravity = true;
  };

  struct ContactRecord {
    uint32_t a, genA, b, genB;
    uint8_t collision;
    int8_t delta;
  };

  struct Departure {
    btCollisionObject* object;
    ShapeKey shape;
  };

  std::unique_ptr<btDefaultCollisionConfiguration> config;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<PairCache> pairCache;
  std::unique_ptr<CrowdBroadphase> broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<DynamicsWorld> world;
  PairFilter filter;

  SlotMap<Collider, ColliderTag> colliders;
  SlotMap<Body, BodyTag> bodies;
  std::vector<BodyState> bodyStates;  // by body index
  std::vector<btCollisionObject*> pendingAdd;
  std::vector<Departure> pendingRemove;
  std::vector<btCollisionObject*> pendingRefresh;
  std::vector<btCollisionObject*> pendingDisable;
  std::vector<ContactRecord> records;
  std::vector<ContactEvent> events;
  ShapeCache shapes;
  // A shape and scale as asked, and what the world made of them: the last of each kind. A
  // growing crowd asks one shape change of every collider in turn, and a gate's copies join one
  // after another alike, so the sanitizing and the key are worked out once for all of them.
  struct MadeShape {
    bool known = false;
    ColliderShape asked;  // as given, with the scale given, both compared to the bit
    Vec3 askedScale{1.0f};
    ColliderShape sanitized;
    Vec3 scale{1.0f};
    ShapeKey key;         // MakeShapeKey(sanitized, scale)

    [[gnu::always_inline]] const MadeShape& For(const ColliderShape& shape, Vec3 givenScale) {
      if (!known || !SameBits(shape, asked) || !SameBits(givenScale, askedScale)) Make(shape, givenScale);
      return *this;
    }
    [[gnu::noinline]] void Make(const ColliderShape& shape, Vec3 givenScale) {
      asked = shape;
      askedScale = givenScale;
      sanitized = SanitizedShape(shape);
      scale = SafeScale(givenScale);
      key = MakeShapeKey(sanitized, scale);
      known = true;
    }
  };
  MadeShape lastShape;  // of SetColliderShape
  MadeShape lastJoin;   // of AddCollider
  uint32_t layerMasks[kLayerCount];
  bool layersDirty = false;
  float dragStep = 0.02f;  // the step Bullet's damping was converted for
  bool mute = false;  // removing everything: no contact is recorded
  btManifoldArray manifolds;
  int simulatedCount = 0;

  // The last ray cast: what it was asked, what it was tested against and what it found.
  struct LastRay {
    struct Key {
      uint32_t bits[9];
      bool operator==(const Key&) const = default;
    };
    bool known = false;  // the answer holds while the same ray meets the same tested list
    Key key{};
    RayCandidates tested;
    const btCollisionObject* object = nullptr;  // hit, or none
    btVector3 point, normal;
    btScalar fraction = 1.0f;
  };
  LastRay lastRay;
  RayCandidates rayLook;

  explicit Impl(int contactPoolSize) {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = contactPoolSize;
    info.m_defaultMaxCollisionAlgorithmPoolSize = contactPoolSize;
    config = std::make_unique<btDefaultCollisionConfiguration>(info);
    dispatcher = std::make_unique<btCollisionDispatcher>(config.get());
    dispatcher->setNearCallback(NearCallback);
    pairCache = std::make_unique<PairCache>();
    pairCache->setOverlapFilterCallback(&filter);
    pairCache->pairLeft = PairLeft;
    broadphase = std::make_unique<CrowdBroadphase>(pairCache.get());
    // Fatten each leaf along its motion by its own half size: a minion written every step then
    // goes back into the tree every few steps rather than every step (halves the march cost).
    broadphase->setVelocityPrediction(kVelocityPrediction);
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    world = std::make_unique<DynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(), config.get());
    world->setGravity(btVector3(0.0f, -9.81f, 0.0f));
    // Statics are moved by hand and get their bounds updated then; Bullet updates the rest.
    world->setForceUpdateAllAabbs(false);
    std::fill(std::begin(layerMasks), std::end(layerMasks), 0xffffffffu);
    records.reserve(1024);
    events.reserve(256);
    manifolds.reserve(4);
    InstallContactCallbacks();
  }

  ~Impl() {
    RemoveEverything();
    world.reset();
    solver.reset();
    broadphase.reset();
    pairCache.reset();
    dispatcher.reset();
    config.reset();
  }

  // --- ids -------------------------------------------------------------------------------

  Collider* Find(ColliderId id) { return colliders.Get(id); }
  const Collider* Find(ColliderId id) const { return colliders.Get(id); }
  Body* Find(BodyId id) { return bodies.Get(id); }
  const Body* Find(BodyId id) const { return bodies.Get(id); }

  BodyState& StateOf(uint32_t i) { return bodyStates[i]; }
  const BodyState& StateOf(uint32_t i) const { return bodyStates[i]; }

  void FreeBody(uint32_t i) {
    if (bodies.At(i).simulated) --simulatedCount;
    bodies.RemoveAt(i);
  }

  // --- Bullet objects --------------------------------------------------------------------

  int Category(const Collider& c) const {
    int cat = c.trigger ? kCatTrigger : 0;
    if (c.body != kNone) {
      cat |= kCatBody;
      if (!bodies.At(c.body).kinematic) cat |= kCatDynamic;
    } else if (c.ridesBody) {
      cat |= kCatBody | kCatDynamic;
    }
    return cat;
  }

  void ApplyFlags(btCollisionObject* o, const Collider& c) const {
    int flags = o->getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT |
                                           btCollisionObject::CF_KINEMATIC_OBJECT |
                                           btCollisionObject::CF_NO_CONTACT_RESPONSE);
    const bool rigid = btRigidBody::upcast(o) != nullptr;
    if (c.body == kNone) {
      flags |= btCollisionObject::CF_STATIC_OBJECT;
    } else if (!rigid) {
      flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    }
    if (c.trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    o->setCollisionFlags(flags);
    // Nothing sleeps: a sleeping body would miss a trigger moved onto it.
    o->forceActivationState(c.body == kNone && !c.ridesBody ? ISLAND_SLEEPING : DISABLE_DEACTIVATION);
    o->setUserIndex2(Category(c));
    world->Forget(o);
  }

  void ApplyGravity(btRigidBody* rb, const BodyState& b) const {
    if (b.useGravity) {
      rb->setFlags(rb->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
      rb->setGravity(world->getGravity());
    } else {
      rb->setFlags(rb->getFlags() | BT_DISABLE_WORLD_GRAVITY);
      rb->setGravity(btVector3(0.0f, 0.0f, 0.0f));
    }
  }

  static btVector3 AngularFactor(uint8_t freeze) {
    return btVector3((freeze & 1) ? 0.0f : 1.0f, (freeze & 2) ? 0.0f : 1.0f, (freeze & 4) ? 0.0f : 1.0f);
  }
  static btVector3 LinearFactor(uint8_t freeze) { return AngularFactor(uint8_t(freeze >> 3)); }

  // Unity's drag takes v *= 1 - drag * dt each step; Bullet's damping takes v *= (1 - d)^dt.
  static float Damping(float drag, float dt) {
    if (drag <= 0.0f) return 0.0f;
    const float keep = std::clamp(1.0f - drag * dt, 0.0f, 1.0f);
    return keep <= 0.0f ? 1.0f : 1.0f - std::pow(keep, 1.0f / dt);
  }

  void ApplyMass(btRigidBody* rb, const BodyState& b) const {
    btVector3 inertia(0.0f, 0.0f, 0.0f);
    rb->getCollisionShape()->calculateLocalInertia(b.mass, inertia);
    rb->setMassProps(b.mass, inertia);
    rb->updateInertiaTensor();
    ApplyGravity(rb, b);
  }

  btCollisionObject* NewObject(uint32_t colliderIndex, bool rigid, const btTransform& transform) {
    Collider& c = colliders.At(colliderIndex);
    btCollisionShape* shape = shapes.Acquire(c.Key());
    btCollisionObject* o;
    if (rigid) {
      const BodyState& b = StateOf(c.body);
      btVector3 inertia(0.0f, 0.0f, 0.0f);
      shape->calculateLocalInertia(b.mass, inertia);
      btRigidBody::btRigidBodyConstructionInfo info(b.mass, nullptr, shape, inertia);
      info.m_startWorldTransform = transform;
      auto* rb = new btRigidBody(info);
      rb->setAngularFactor(AngularFactor(b.freeze));
      rb->setLinearFactor(LinearFactor(b.freeze));
      rb->setDamping(Damping(b.drag, dragStep), 0.0f);
      rb->setLinearVelocity(ToBt(b.linearVelocity) * LinearFactor(b.freeze));
      rb->setAngularVelocity(ToBt(b.angularVelocity) * AngularFactor(b.freeze));
      rb->applyCentralForce(ToBt(b.force));
      ApplyGravity(rb, b);
      o = rb;
      c.crowdObject = false;
    } else {
      // One whose proxy will join a crowd's grid keeps its room.
      c.crowdObject = CrowdBroadphase::IsCrowd(int(1u << c.layer), int(layerMasks[c.layer]));
      o = c.crowdObject ? new CrowdObject : new btCollisionObject();  // no value-initialising zeroing first
      o->setCollisionShape(shape);
      o->setWorldTransform(transform);
      o->setInterpolationWorldTransform(transform);
    }
    o->setUserPointer(this);
    o->setUserIndex(int(colliderIndex));
    o->setUserIndex3(kMarkNone);
    // Its flags are made as it joins the world (AddToWorld): nothing reads them before.
    pendingAdd.push_back(o);
    return o;
  }

  // Swaps the collider's object for one of the other class. Its contacts end and start again
  // within the same step, which nets to no event.
  void Replace(uint32_t colliderIndex, bool rigid) {
    Collider& c = colliders.At(colliderIndex);
    btCollisionObject* old = c.object;
    if (auto* rb = btRigidBody::upcast(old); rb && c.body != kNone) {
      BodyState& b = StateOf(c.body);
      b.linearVelocity = FromBt(rb->getLinearVelocity());
      b.angularVelocity = FromBt(rb->getAngularVelocity());
    }
    c.object = NewObject(colliderIndex, rigid, old->getWorldTransform());
    c.offsetKnown = false;
    if (c.body != kNone) {
      Body& b = bodies.At(c.body);
      b.object = c.object;
      b.offsetKnown = false;  // Bullet may have turned the body it leaves
    }
    Leave(old, c.Key(), kMarkReplaced);
  }

  void Leave(btCollisionObject* o, const ShapeKey& shape, int mark) {
    o->setUserIndex3(mark);
    pendingRemove.push_back({o, shape});
  }

  void QueueRefresh(btCollisionObject* o) {
    if (o->getWorldArrayIndex() >= 0) pendingRefresh.push_back(o);
  }

  static bool InWorld(const btCollisionObject* o) { return o->getWorldArrayIndex() >= 0; }

  void CreateProxy(btCollisionObject* o) {
    const Collider& c = colliders.At(uint32_t(o->getUserIndex()));
    btVector3 lo, hi;
    o->getCollisionShape()->getAabb(o->getWorldTransform(), lo, hi);
    OfferRoom(c, o);
    o->setBroadphaseHandle(broadphase->createProxy(lo, hi, o->getCollisionShape()->getShapeType(), o,
                                                   int(1u << c.layer), int(layerMasks[c.layer]),
                                                   dispatcher.get()));
    world->Forget(o);
  }

  void AddToWorld(btCollisionObject* o) {
    const Collider& c = colliders.At(uint32_t(o->getUserIndex()));
    ApplyFlags(o, c);
    const int group = int(1u << c.layer);
    const int mask = int(layerMasks[c.layer]);
    if (auto* rb = btRigidBody::upcast(o)) {
      world->addRigidBody(rb, group, mask);
      ApplyGravity(rb, StateOf(c.body));
    } else {
      OfferRoom(c, o);
      world->addCollisionObject(o, group, mask);
    }
  }

  // The room the collider's object keeps for its crowd proxy, for the proxy made next.
  void OfferRoom(const Collider& c, btCollisionObject* o) {
    if (c.crowdObject && c.object == o) broadphase->OfferRoom(static_cast<CrowdObject*>(o)->Room());
  }

  void ApplyLayerMasks() {
    layersDirty = false;
    for (uint32_t i = 0; i < colliders.capacity(); ++i) {
      if (!colliders.IsLive(i)) continue;
      Collider& c = colliders.At(i);
      btBroadphaseProxy* proxy = c.object->getBroadphaseHandle();
      if (proxy && uint32_t(proxy->m_collisionFilterMask) != layerMasks[c.layer]) QueueRefresh(c.object);
    }
  }

  // Applies queued additions, removals and re-filters. Pairs of every leaving or re-filtered
  // object go in one pass over the pair cache instead of one pass per object.
  void Flush() {
    if (layersDirty) ApplyLayerMasks();
    if (pendingAdd.empty() && pendingRemove.empty() && pendingRefresh.empty() && pendingDisable.empty()) return;

    bool anyInWorld = false;
    for (btCollisionObject* o : pendingRefresh) {
      if (o->getUserIndex3() == kMarkNone && InWorld(o)) {
        o->setUserIndex3(kMarkRefresh);
        anyInWorld = true;
      }
    }
    for (const Departure& l : pendingRemove) anyInWorld = anyInWorld || InWorld(l.object);
    for (btCollisionObject* o : pendingDisable) anyInWorld = anyInWorld || InWorld(o);
    if (anyInWorld) {
      DropMarkedPairs drop;
      pairCache->processAllOverlappingPairs(&drop, dispatcher.get());
      pairCache->skipProxyScans = true;
      for (const Departure& l : pendingRemove) TakeOut(l.object);
      for (btCollisionObject* o : pendingDisable) {
        if (o->getUserIndex3() != kMarkDisabled) continue;
        TakeOut(o);
        o->setUserIndex3(kMarkNone);
      }
      // Every re-filtered proxy goes before any comes back, or a new pair could point at a
      // proxy about to be destroyed.
      for (btCollisionObject* o : pendingRefresh) {
        if (o->getUserIndex3() == kMarkRefresh && o->getBroadphaseHandle()) {
          broadphase->destroyProxy(o->getBroadphaseHandle(), dispatcher.get());
          o->setBroadphaseHandle(nullptr);
        }
      }
      pairCache->skipProxyScans = false;
      for (btCollisionObject* o : pendingRefresh) {
        if (o->getUserIndex3() != kMarkRefresh) continue;
        o->setUserIndex3(kMarkNone);
        ApplyFlags(o, colliders.At(uint32_t(o->getUserIndex())));
        CreateProxy(o);
      }
    }
    for (btCollisionObject* o : pendingAdd) {
      const Collider& c = colliders.At(uint32_t(o->getUserIndex()));
      if (o->getUserIndex3() == kMarkNone && !InWorld(o) && c.object == o && c.enabled) AddToWorld(o);
    }
    for (const Departure& l : pendingRemove) {
      delete l.object;
      shapes.Release(l.shape);
    }
    pendingAdd.clear();
    pendingRemove.clear();
    pendingRefresh.clear();
    pendingDisable.clear();
  }

  void TakeOut(btCollisionObject* o) {
    if (!InWorld(o)) return;
    if (auto* rb = btRigidBody::upcast(o)) {
      world->removeRigidBody(rb);
    } else {
      world->removeCollisionObject(o);
    }
  }

  void UpdateDrag(float dt) {
    dragStep = dt;
    for (uint32_t i = 0; i < bodies.capacity(); ++i) {
      if (!bodies.IsLive(i)) continue;
      const Body& b = bodies.At(i);
      const float drag = StateOf(i).drag;
      if (drag <= 0.0f) continue;
      if (auto* rb = btRigidBody::upcast(colliders.At(b.collider).object)) rb->setDamping(Damping(drag, dt), 0.0f);
    }
  }

  void RemoveCollider(uint32_t i) {
    Collider& c = colliders.At(i);
    if (c.body != kNone) FreeBody(c.body);
    Leave(c.object, c.Key(), kMarkRemoved);
    colliders.RemoveAt(i);
  }

  void RemoveEverything() {
    mute = true;
    for (uint32_t i = 0; i < colliders.capacity(); ++i) {
      if (colliders.IsLive(i)) RemoveCollider(i);
    }
    Flush();
    mute = false;
    records.clear();
    // Slots come back in index order after a clear.
    colliders.Clear();
    bodies.Clear();
  }

  // --- stepping --------------------------------------------------------------------------

  // A dynamic body written on consecutive steps is driven by the game and left to it; one not
  // written goes back to Bullet's integration.
  [[gnu::always_inline]] void PrepareBodies() {
    static_assert(offsetof(Body, simulated) == offsetof(Body, written) + 1 &&
                      offsetof(Body, enabled) == offsetof(Body, written) + 2 &&
                      offsetof(Body, forced) == offsetof(Body, written) + 3,
                  "the body's step flags are one word");
    // Written, not simulated, enabled, not forced: the word of a driven body written again.
    constexpr uint8_t kDrivenWritten[4] = {1, 0, 1, 0};
    // Replace adds and removes no body.
    for (uint32_t i = 0, n = bodies.capacity(); i < n; ++i) {
      // A driven body written again (every marching minion) stays as it is, as below; its
      // flags in one comparison. A run of them is a loop that calls nothing, so the slots'
      // count stays in a register.
      for (; i < n; ++i) {
        if (!bodies.IsLive(i)) continue;
        Body& driven = bodies.At(i);
        if (std::memcmp(&driven.written, kDrivenWritten, sizeof kDrivenWritten) != 0) break;
        driven.written = false;
      }
      if (i == n) break;
      Body& b = bodies.At(i);
      const bool written = b.written;
      b.written = false;
      if (!b.enabled) {
        b.writtenSteps = 0;
        continue;
      }
      // A driven body written again (every marching minion) stays as it is. Its count of written
      // steps is read only while Bullet simulates it, and it comes back to Bullet only on a step
      // without a write, which sets the count to 0: it is not kept meanwhile (a byte store here
      // would make every slot's address read again).
      if (written && !b.simulated && !b.forced) continue;
      b.writtenSteps = written ? uint8_t(b.writtenSteps + (b.writtenSteps < 100)) : 0;
      const bool simulate = !b.kinematic && (b.simulated ? b.writtenSteps < kDrivenAfterWrites : !written);
      if (simulate != b.simulated) {
        b.simulated = simulate;
        simulatedCount += simulate ? 1 : -1;
        Replace(b.collider, simulate);
      }
      if (b.forced) {
        StateOf(i).force = Vec3(0.0f);
        b.forced = false;
      }
    }
  }

  // SetBodyPosition's write when it turns the centre offset: a body Bullet simulates, or the
  // first write since the offset was last known. Out of line: nearly every write finds it known.
  [[gnu::noinline]] void PlaceBody(Body& b, Vec3 position) {
    btTransform& t = b.object->getWorldTransform();
    if (b.simulated) {
      t.setOrigin(ToBt(position) + t.getBasis() * ToBt(colliders.At(b.collider).Center()));
      b.object->setInterpolationWorldTransform(t);
      b.offsetKnown = false;  // Bullet turns what it simulates
    } else {
      b.offset = FromBt(t.getBasis() * ToBt(colliders.At(b.collider).Center()));
      b.offsetKnown = true;
      t.setOrigin(ToBt(position) + ToBt(b.offset));
    }
    b.written = true;
  }

  void Record(const btCollisionObject* o0, const btCollisionObject* o1, int delta) {
    if (Silent(o0) || Silent(o1)) return;
    uint32_t a = uint32_t(o0->getUserIndex());
    uint32_t b = uint32_t(o1->getUserIndex());
    if (a >= colliders.capacity() || b >= colliders.capacity()) return;
    if (a > b) std::swap(a, b);
    const bool trigger = ((o0->getUserIndex2() | o1->getUserIndex2()) & kCatTrigger) != 0;
    records.push_back({a, colliders.IdAt(a).generation, b, colliders.IdAt(b).generation, uint8_t(trigger ? 0 : 1),
                       int8_t(delta)});
  }

  void BuildEvents() {
    events.clear();
    auto key = [](const ContactRecord& r) { return std::tie(r.a, r.genA, r.b, r.genB, r.collision); };
    std::sort(records.begin(), records.end(),
              [&](const ContactRecord& x, const ContactRecord& y) { return key(x) < key(y); });
    for (size_t i = 0; i < records.size();) {
      const ContactRecord& r = records[i];
      int net = 0;
      size_t j = i;
      for (; j < records.size() && key(records[j]) == key(r); ++j) net += records[j].delta;
      i = j;
      if (net == 0) continue;
      const Collider* ca = colliders.Get({r.a, r.genA});
      const Collider* cb = colliders.Get({r.b, r.genB});
      if (!ca || !cb) continue;
      ContactEvent e;
      if (r.collision) {
        e.type = net > 0 ? ContactType::CollisionEnter : ContactType::CollisionExit;
      } else {
        e.type = net > 0 ? ContactType::TriggerEnter : ContactType::TriggerExit;
      }
      e.a = {r.a, r.genA};
      e.b = {r.b, r.genB};
      e.userDataA = ca->userData;
      e.userDataB = cb->userData;
      // A pair that changes kind (a trigger toggled) leaves the old kind before entering the new.
      const bool enter = e.type == ContactType::TriggerEnter || e.type == ContactType::CollisionEnter;
      if (!enter && !events.empty() && events.back().a == e.a && events.back().b == e.b) {
        events.insert(events.end() - 1, e);
      } else {
        events.push_back(e);
      }
    }
    records.clear();
  }

  // Bullet's contact callbacks are global; each object's user pointer leads back to its world.
  static Impl* Owner(const btCollisionObject* o0, const btCollisionObject* o1) {
    auto* w = static_cast<Impl*>(o0->getUserPointer());
    if (!w || w != o1->getUserPointer() || w->mute) return nullptr;
    return w;
  }
  static void ContactStarted(btPersistentManifold* const& m) {
    if (Impl* w = Owner(m->getBody0(), m->getBody1())) w->Record(m->getBody0(), m->getBody1(), +1);
  }
  static void ContactEnded(btPersistentManifold* const& m) {
    if (Impl* w = Owner(m->getBody0(), m->getBody1())) w->Record(m->getBody0(), m->getBody1(), -1);
  }

  bool Touching(btCollisionAlgorithm* algorithm) {
    manifolds.resize(0);
    algorithm->getAllContactManifolds(manifolds);
    for (int i = 0; i < manifolds.size(); ++i) {
      if (manifolds[i]->getNumContacts() > 0) return true;
    }
    return false;
  }

  // btCollisionDispatcher::needsCollision's tests, without the call (the dispatcher is Bullet's own).
  static bool NeedsCollision(const btCollisionObject* o0, const btCollisionObject* o1) {
    return (o0->isActive() || o1->isActive()) && o0->checkCollideWith(o1) && o1->checkCollideWith(o0);
  }

  // Pairs without a solver response (any pair with a trigger, driven against driven, kinematic
  // or static) need a yes or no, not contact points: an exact test here costs less than
  // Bullet's narrowphase, and leaves no manifold keeping the point where a body went in while
  // it passes right through. The answer lives in the broadphase pair; only a change is recorded.
  static void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info) {
    auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    Impl* w = Owner(o0, o1);
    overlap::Solid s0, s1;
    const bool gameSide = w && !pair.m_algorithm && NeedsCollision(o0, o1) &&
                          (((o0->getUserIndex2() | o1->getUserIndex2()) & kCatTrigger) ||
                           (o0->getInternalType() != btCollisionObject::CO_RIGID_BODY &&
                            o1->getInternalType() != btCollisionObject::CO_RIGID_BODY)) &&
                          Describe(o0, s0) && Describe(o1, s1);
    if (!gameSide) {
      btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
      return;
    }
    const bool before = pair.m_internalTmpValue == kPairTouching;
    const bool after = overlap::Overlap(s0, s1);
    pair.m_internalTmpValue = after ? kPairTouching : 0;
    if (before != after) w->Record(o0, o1, after ? +1 : -1);
  }

  static void PairLeft(const btBroadphasePair& pair) {
    const auto* o0 = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    const auto* o1 = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    if (Impl* w = Owner(o0, o1)) w->Record(o0, o1, -1);
  }

  static void InstallContactCallbacks() {
    gContactStartedCallback = ContactStarted;
    gContactEndedCallback = ContactEnded;
  }

  // --- poses -----------------------------------------------------------------------------

  static Vec3 ObjectOrigin(const btCollisionObject* o, Vec3 center) {
    const btTransform& t = o->getWorldTransform();
    return FromBt(t.getOrigin() - t.getBasis() * ToBt(center));
  }

  void UpdateBounds(btCollisionObject* o) {
    if (o->getBroadphaseHandle()) world->UpdateBounds(o);
  }

  // Bullet's updateSingleAabb for a static box (most of a scrolling course, re-placed every
  // step): its own box bounds, thresholds and broadphase update, without the calls around them.
  void UpdateStaticBounds(btCollisionObject* o) {
    btBroadphaseProxy* proxy = o->getBroadphaseHandle();
    if (!proxy) return;
    const btCollisionShape* shape = o->getCollisionShape();
    if (shape->getShapeType() != BOX_SHAPE_PROXYTYPE || o->getInternalType() != btCollisionObject::CO_COLLISION_OBJECT) {
      world->updateSingleAabb(o);
      return;
    }
    const auto* box = static_cast<const btBoxShape*>(shape);
    btVector3 lo, hi;
    btTransformAabb(box->getHalfExtentsWithoutMargin(), box->getMargin(), o->getWorldTransform(), lo, hi);
    const btScalar margin = gContactBreakingThreshold;
    const btVector3 threshold(margin, margin, margin);
    lo -= threshold;
    hi += threshold;
    if (o->isStaticObject() || (hi - lo).length2() < btScalar(1e12)) {
      broadphase->setAabb(proxy, lo, hi, dispatcher.get());
    } else {
      world->updateSingleAabb(o);
    }
  }

  void ChangeShape(Collider& c, const ColliderShape& shape, Vec3 scale) { ChangeShape(c, shape, scale, MakeShapeKey(shape, scale)); }

  // Inline where SetColliderShape asks it (every minion growing in, every step): one call.
  [[gnu::always_inline]] void ChangeShape(Collider& c, const ColliderShape& shape, Vec3 scale, const ShapeKey& key) {
    btCollisionObject* o = c.object;
    btTransform& t = o->getWorldTransform();
    // A driven body's known offset is the basis times the old centre, as PlaceBody turned it:
    // the same bits as turning it again (every minion growing in, every step).
    Body* b = c.body != kNone ? &bodies.At(c.body) : nullptr;
    const bool turned = b && b->offsetKnown && !b->simulated;
    const Vec3 origin = turned ? FromBt(t.getOrigin() - ToBt(b->offset)) : ObjectOrigin(o, c.Center());
    const ShapeKey old = c.Key();
    c.shape = shape;
    c.scale = scale;
    c.key = key;
    c.offsetKnown = false;
    if (!(key == old)) {
      const bool typeChanged = key.type != old.type;
      o->setCollisionShape(shapes.Swap(old, key));
      // A sphere stays a sphere of the same object and proxy: only its radius is new.
      if (key.type == ShapeType::Sphere && !typeChanged) world->Resized(o);
      else world->Forget(o);
      if (auto* rb = btRigidBody::upcast(o); rb && b) ApplyMass(rb, StateOf(c.body));
      // Cached pair algorithms were chosen for the old shape type.
      if (typeChanged) QueueRefresh(o);
    }
    const btVector3 offset = t.getBasis() * ToBt(c.Center());
    // The sum stored whole (w 0, as btVector3's leaves it): the copy and the bounds below read
    // the origin back whole, and a read of parts stored apart waits for them to land.
    StoreLanes(t.getOrigin(), Lanes{origin.x, origin.y, origin.z, 0.0f} + Lanes{offset.x(), offset.y(), offset.z(), 0.0f});
    o->setInterpolationWorldTransform(t);
    // The offset PlaceBody would turn for the body's next write; Bullet turns what it simulates.
    if (b) {
      b->offset = FromBt(offset);
      b->offsetKnown = !b->simulated;
    }
    UpdateBounds(o);
  }
};

// --- PhysicsWorld ---------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(int contactPoolSize)
    : impl_(std::make_unique<Impl>(std::clamp(contactPoolSize, 64, 1 << 20))) {}

PhysicsWorld::~PhysicsWorld() = default;

ColliderId PhysicsWorld::AddCollider(const ColliderDesc& desc) {
  Impl& w = *impl_;
  const ColliderId id = w.colliders.Insert();
  const uint32_t i = id.index;
  Impl::Collider& c = w.colliders.At(i);
  const Impl::MadeShape& last = w.lastJoin.For(desc.shape, desc.pose.scale);
  c.shape = last.sanitized;
  c.scale = last.scale;
  c.key = last.key;
  c.layer = uint8_t(desc.layer >= 0 && desc.layer < kLayerCount ? desc.layer : 0);
  c.trigger = desc.isTrigger;
  c.userData = desc.userData;
  c.offsetKnown = false;
  const Vec3 position = UsablePosition(desc.pose.position) ? desc.pose.position : Vec3(0.0f);
  // Most colliders join unturned (every copy a gate makes): the identity's normalizing and its
  // matrix are the same bits every time, made once.
  static const btTransform kUnturned(ToBt(UsableRotation(IdentityRotation()).value_or(IdentityRotation())));
  const Quat& q = desc.pose.rotation;
  btTransform t = IsIdentityBits(q) ? kUnturned : btTransform(ToBt(UsableRotation(q).value_or(IdentityRotation())));
  t.setOrigin(ToBt(position) + t.getBasis() * ToBt(c.Center()));
  c.object = w.NewObject(i, false, t);
  return id;
}

void PhysicsWorld::RemoveCollider(ColliderId id) {
  if (impl_->Find(id)) impl_->RemoveCollider(id.index);
}

bool PhysicsWorld::IsValid(ColliderId id) const { return impl_->Find(id) != nullptr; }

void PhysicsWorld::SetColliderPose(ColliderId id, const Pose& pose) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(id);
  if (!c) return;
  if (IsFinite(pose.scale)) {
    const Vec3 scale = SafeScale(pose.scale);
    if (scale != c->scale) w.ChangeShape(*c, c->shape, scale);
  }
  SetColliderPose(id, pose.position, pose.rotation);
}

void PhysicsWorld::SetColliderPose(ColliderId id, Vec3 position, Quat rotation) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(id);
  if (!c) return;
  if (c->body != kNone) {
    const BodyId body = w.bodies.IdAt(c->body);
    SetBodyRotation(body, rotation);
    SetBodyPosition(body, position);
    return;
  }
  const std::optional<Quat> q = UsableRotation(rotation);
  if (!q || !UsablePosition(position)) {
    c->offsetKnown = false;  // this rotation is not the one the offset was turned by
    return;
  }
  btTransform& t = c->object->getWorldTransform();
  const btMatrix3x3 basis(ToBt(*q));
  const btVector3 offset = basis * ToBt(c->Center());
  c->offset = FromBt(offset);
  c->offsetKnown = true;
  const btVector3 origin = ToBt(position) + offset;
  if (origin == t.getOrigin() && basis == t.getBasis()) return;  // the course often stands still
  t.setBasis(basis);
  t.setOrigin(origin);
  w.UpdateStaticBounds(c->object);
}

bool PhysicsWorld::MoveStaticCollider(ColliderId id, Vec3 position) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(id);
  if (!c || c->body != kNone || !c->offsetKnown) return false;
  if (!UsablePosition(position)) return true;  // ignored, as SetColliderPose ignores it
  btTransform& t = c->object->getWorldTransform();
  const btVector3 origin = ToBt(position) + ToBt(c->offset);
  if (origin == t.getOrigin()) return true;
  t.setOrigin(origin);
  w.UpdateStaticBounds(c->object);
  return true;
}

void PhysicsWorld::KeepRoomFor(size_t colliders) {
  Impl& w = *impl_;
  w.colliders.KeepRoom(colliders);
  w.bodies.KeepRoom(colliders);
  memory::KeepRoom(w.bodyStates, colliders);
  // Only its capacity: the objects, and their order, are Bullet's as before.
  btCollisionObjectArray& objects = w.world->getCollisionObjectArray();
  const int n = objects.size(), room = int(std::min<size_t>(colliders, 1u << 20));
  if (n >= room && objects.capacity() - n < room) objects.reserve(std::max(2 * objects.capacity(), n + room));
  w.world->KeepRoom(objects.capacity());
}

void PhysicsWorld::SetColliderShape(ColliderId id, const ColliderShape& shape) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(id);
  if (!c) return;
  // The collider's scale is already safe: SafeScale gives it back as it is.
  const Impl::MadeShape& last = w.lastShape.For(shape, c->scale);
  w.ChangeShape(*c, last.sanitized, last.scale, last.key);
}

void PhysicsWorld::SetColliderLayer(ColliderId id, int layer) {
  Impl::Collider* c = impl_->Find(id);
  if (!c || layer < 0 || layer >= kLayerCount || c->layer == layer) return;
  c->layer = uint8_t(layer);
  if (btBroadphaseProxy* proxy = c->object->getBroadphaseHandle()) {
    proxy->m_collisionFilterGroup = int(1u << layer);
    proxy->m_collisionFilterMask = int(impl_->layerMasks[layer]);
  }
  impl_->QueueRefresh(c->object);
}

void PhysicsWorld::SetColliderEnabled(ColliderId id, bool enabled) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(id);
  if (!c || c->enabled == enabled) return;
  c->enabled = enabled;
  if (c->body != kNone) w.bodies.At(c->body).enabled = enabled;
  btCollisionObject* o = c->object;
  if (!enabled) {
    if (Impl::InWorld(o) && o->getUserIndex3() == kMarkNone) {
      o->setUserIndex3(kMarkDisabled);
      w.pendingDisable.push_back(o);
    }
  } else if (o->getUserIndex3() == kMarkDisabled) {
    o->setUserIndex3(kMarkNone);  // switched back on before it left
  } else if (!Impl::InWorld(o)) {
    w.pendingAdd.push_back(o);
  }
}

bool PhysicsWorld::IsColliderEnabled(ColliderId id) const {
  const Impl::Collider* c = impl_->Find(id);
  return c && c->enabled;
}

void PhysicsWorld::SetColliderTrigger(ColliderId id, bool isTrigger) {
  Impl::Collider* c = impl_->Find(id);
  if (!c || c->trigger == isTrigger) return;
  c->trigger = isTrigger;
  impl_->QueueRefresh(c->object);
}

void PhysicsWorld::SetColliderRidesBody(ColliderId id, bool rides) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(id);
  if (!c || c->ridesBody == rides) return;
  c->ridesBody = rides;
  if (Impl::InWorld(c->object)) {
    w.QueueRefresh(c->object);
  } else {
    w.ApplyFlags(c->object, *c);
  }
}

uint64_t PhysicsWorld::GetUserData(ColliderId id) const {
  const Impl::Collider* c = impl_->Find(id);
  return c ? c->userData : 0;
}

BodyId PhysicsWorld::GetBody(ColliderId id) const {
  const Impl::Collider* c = impl_->Find(id);
  if (!c || c->body == kNone) return {};
  return impl_->bodies.IdAt(c->body);
}

BodyId PhysicsWorld::AddBody(ColliderId collider, const BodyDesc& desc) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(collider);
  if (!c) return {};
  if (c->body != kNone) {
    spdlog::warn("physics: collider {} already has a body; one collider per body", collider.index);
    return {};
  }
  const BodyId id = w.bodies.Insert();
  const uint32_t i = id.index;
  Impl::Body& b = w.bodies.At(i);
  Impl::BodyState state;
  b.collider = collider.index;
  state.mass = SafeMass(desc.mass);
  state.useGravity = desc.useGravity;
  b.kinematic = desc.isKinematic;
  state.freeze = uint8_t((desc.freezeRotationX ? 1 : 0) | (desc.freezeRotationY ? 2 : 0) | (desc.freezeRotationZ ? 4 : 0) |
                     (desc.freezePositionX ? 8 : 0) | (desc.freezePositionY ? 16 : 0) | (desc.freezePositionZ ? 32 : 0));
  state.drag = std::isfinite(desc.drag) ? std::max(desc.drag, 0.0f) : 0.0f;
  state.linearVelocity = UsableVector(desc.linearVelocity) ? desc.linearVelocity : Vec3(0.0f);
  // Put in place as it is made (a new slot comes last: every body of a growing crowd).
  if (w.bodyStates.size() <= i) {
    w.bodyStates.resize(i);
    w.bodyStates.push_back(state);
  } else {
    w.StateOf(i) = state;
  }
  c = &w.colliders.At(collider.index);
  b.enabled = c->enabled;
  b.object = c->object;
  b.offsetKnown = false;
  c->body = i;
  c->offsetKnown = false;
  // The static object becomes the body's kinematic object in place; the first step decides
  // whether Bullet simulates it. One outside the world takes its flags as it joins.
  if (Impl::InWorld(c->object)) w.QueueRefresh(c->object);
  return id;
}

void PhysicsWorld::RemoveBody(BodyId id) {
  Impl& w = *impl_;
  Impl::Body* b = w.Find(id);
  if (!b) return;
  const uint32_t ci = b->collider;
  const bool rigid = b->simulated;
  if (rigid) w.Replace(ci, false);
  w.FreeBody(id.index);
  Impl::Collider& c = w.colliders.At(ci);
  c.body = kNone;
  if (Impl::InWorld(c.object)) {
    w.QueueRefresh(c.object);
  } else {
    w.ApplyFlags(c.object, c);
  }
}

bool PhysicsWorld::IsValid(BodyId id) const { return impl_->Find(id) != nullptr; }

ColliderId PhysicsWorld::GetCollider(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  if (!b) return {};
  return impl_->colliders.IdAt(b->collider);
}

void PhysicsWorld::SetBodyPosition(BodyId id, const Vec3& position) {
  Impl& w = *impl_;
  Impl::Body* b = w.Find(id);
  if (!b || !UsablePosition(position)) return;
  if (b->simulated || !b->offsetKnown) [[unlikely]] return w.PlaceBody(*b, position);
  // Written again, not turned since (every marching minion): its offset as PlaceBody left it.
  b->object->getWorldTransform().setOrigin(ToBt(position) + ToBt(b->offset));
  b->written = true;
}

void PhysicsWorld::SetBodyRotation(BodyId id, Quat rotation) {
  Impl& w = *impl_;
  Impl::Body* b = w.Find(id);
  const std::optional<Quat> q = UsableRotation(rotation);
  if (!b || !q) return;
  Impl::Collider& c = w.colliders.At(b->collider);
  btCollisionObject* o = c.object;
  const Vec3 center = c.Center();
  const Vec3 origin = Impl::ObjectOrigin(o, center);
  btTransform& t = o->getWorldTransform();
  t.setRotation(ToBt(*q));
  t.setOrigin(ToBt(origin) + t.getBasis() * ToBt(center));
  b->offsetKnown = false;
  if (auto* rb = btRigidBody::upcast(o)) {
    rb->setInterpolationWorldTransform(t);
    rb->updateInertiaTensor();
  }
  b->written = true;
}

Vec3 PhysicsWorld::GetBodyPosition(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  if (!b) return Vec3(0.0f);
  const Impl::Collider& c = impl_->colliders.At(b->collider);
  return Impl::ObjectOrigin(c.object, c.Center());
}

Quat PhysicsWorld::GetBodyRotation(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  if (!b) return IdentityRotation();
  return FromBt(impl_->colliders.At(b->collider).object->getWorldTransform().getRotation());
}

void PhysicsWorld::SetLinearVelocity(BodyId id, Vec3 velocity) {
  Impl::Body* b = impl_->Find(id);
  if (!b || !UsableVector(velocity)) return;
  Impl::BodyState& state = impl_->StateOf(id.index);
  const btVector3 v = ToBt(velocity) * Impl::LinearFactor(state.freeze);
  state.linearVelocity = FromBt(v);
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object)) rb->setLinearVelocity(v);
}

Vec3 PhysicsWorld::GetLinearVelocity(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  if (!b) return Vec3(0.0f);
  const Impl::BodyState& state = impl_->StateOf(id.index);
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object)) return FromBt(rb->getLinearVelocity());
  return state.linearVelocity;
}

void PhysicsWorld::SetAngularVelocity(BodyId id, Vec3 radiansPerSecond) {
  Impl::Body* b = impl_->Find(id);
  if (!b || !UsableVector(radiansPerSecond)) return;
  Impl::BodyState& state = impl_->StateOf(id.index);
  const btVector3 v = ToBt(radiansPerSecond) * Impl::AngularFactor(state.freeze);
  state.angularVelocity = FromBt(v);
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object)) rb->setAngularVelocity(v);
}

Vec3 PhysicsWorld::GetAngularVelocity(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  if (!b) return Vec3(0.0f);
  const Impl::BodyState& state = impl_->StateOf(id.index);
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object)) return FromBt(rb->getAngularVelocity());
  return state.angularVelocity;
}

void PhysicsWorld::AddForce(BodyId id, Vec3 force) {
  Impl::Body* b = impl_->Find(id);
  if (!b || !UsableVector(force)) return;
  Impl::BodyState& state = impl_->StateOf(id.index);
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object); rb && b->simulated) {
    rb->applyCentralForce(ToBt(force));
  } else {
    // Kept for the next step in case that step hands the body back to Bullet.
    state.force += force;
    b->forced = true;
  }
}

void PhysicsWorld::SetKinematic(BodyId id, bool isKinematic) {
  Impl::Body* b = impl_->Find(id);
  if (!b || b->kinematic == isKinematic) return;
  b->kinematic = isKinematic;
  impl_->QueueRefresh(impl_->colliders.At(b->collider).object);
}

bool PhysicsWorld::IsKinematic(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  return b && b->kinematic;
}

bool PhysicsWorld::IsSimulated(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  return b && b->simulated && b->enabled;
}

void PhysicsWorld::SetUseGravity(BodyId id, bool useGravity) {
  Impl::Body* b = impl_->Find(id);
  if (!b) return;
  Impl::BodyState& state = impl_->StateOf(id.index);
  state.useGravity = useGravity;
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object)) impl_->ApplyGravity(rb, state);
}

void PhysicsWorld::SetMass(BodyId id, float mass) {
  Impl::Body* b = impl_->Find(id);
  if (!b) return;
  Impl::BodyState& state = impl_->StateOf(id.index);
  state.mass = SafeMass(mass);
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object)) impl_->ApplyMass(rb, state);
}

void PhysicsWorld::SetFreezeRotation(BodyId id, bool x, bool y, bool z) {
  Impl::Body* b = impl_->Find(id);
  if (!b) return;
  Impl::BodyState& state = impl_->StateOf(id.index);
  state.freeze = uint8_t((state.freeze & ~7) | (x ? 1 : 0) | (y ? 2 : 0) | (z ? 4 : 0));
  const btVector3 factor = Impl::AngularFactor(state.freeze);
  state.angularVelocity = FromBt(ToBt(state.angularVelocity) * factor);
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object)) {
    rb->setAngularFactor(factor);
    rb->setAngularVelocity(rb->getAngularVelocity() * factor);
  }
}

void PhysicsWorld::SetFreezePosition(BodyId id, bool x, bool y, bool z) {
  Impl::Body* b = impl_->Find(id);
  if (!b) return;
  Impl::BodyState& state = impl_->StateOf(id.index);
  state.freeze = uint8_t((state.freeze & 7) | (x ? 8 : 0) | (y ? 16 : 0) | (z ? 32 : 0));
  const btVector3 factor = Impl::LinearFactor(state.freeze);
  state.linearVelocity = FromBt(ToBt(state.linearVelocity) * factor);
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object)) {
    rb->setLinearFactor(factor);
    rb->setLinearVelocity(rb->getLinearVelocity() * factor);
  }
}

void PhysicsWorld::SetDrag(BodyId id, float drag) {
  Impl::Body* b = impl_->Find(id);
  if (!b || !std::isfinite(drag)) return;
  Impl::BodyState& state = impl_->StateOf(id.index);
  state.drag = std::max(drag, 0.0f);
  if (auto* rb = btRigidBody::upcast(impl_->colliders.At(b->collider).object)) {
    rb->setDamping(Impl::Damping(state.drag, impl_->dragStep), 0.0f);
  }
}

void PhysicsWorld::SetLayersCollide(int layerA, int layerB, bool collide) {
  if (layerA < 0 || layerA >= kLayerCount || layerB < 0 || layerB >= kLayerCount) return;
  Impl& w = *impl_;
  const uint32_t before = w.layerMasks[layerA];
  if (collide) {
    w.layerMasks[layerA] |= 1u << layerB;
    w.layerMasks[layerB] |= 1u << layerA;
  } else {
    w.layerMasks[layerA] &= ~(1u << layerB);
    w.layerMasks[layerB] &= ~(1u << layerA);
  }
  if (w.layerMasks[layerA] != before) w.layersDirty = true;
}

bool PhysicsWorld::LayersCollide(int layerA, int layerB) const {
  if (layerA < 0 || layerA >= kLayerCount || layerB < 0 || layerB >= kLayerCount) return false;
  return (impl_->layerMasks[layerA] >> layerB) & 1u;
}

void PhysicsWorld::SetGravity(Vec3 metresPerSecondSquared) {
  if (!UsableVector(metresPerSecondSquared)) return;
  impl_->world->setGravity(ToBt(metresPerSecondSquared));
}

Vec3 PhysicsWorld::Gravity() const { return FromBt(impl_->world->getGravity()); }

void PhysicsWorld::Step(float dt) {
  if (deliveryDepth_ > 0) {
    spdlog::warn("physics: Step called while delivering events; ignored");
    return;
  }
  Impl& w = *impl_;
  dt = std::isfinite(dt) && dt > 0.0f ? std::min(dt, kMaxStep) : 0.0f;
  Impl::InstallContactCallbacks();
  w.PrepareBodies();
  w.Flush();
  if (dt > 0.0f && dt != w.dragStep) w.UpdateDrag(dt);
  if (dt > 0.0f && w.simulatedCount > 0) {
    w.world->Simulate(dt);
  } else {
    w.world->performDiscreteCollisionDetection();
  }
  w.BuildEvents();
}

std::span<const ContactEvent> PhysicsWorld::Events() const { return impl_->events; }

std::optional<RayHit<ColliderId>> PhysicsWorld::RayCast(Vec3 origin, Vec3 direction, float maxDistance, uint32_t layerMask,
                                            bool hitTriggers) const {
  if (!UsablePosition(origin) || !IsFinite(direction) || std::isnan(maxDistance) || maxDistance <= 0.0f) {
    return std::nullopt;
  }
  const float length = glm::length(direction);
  if (!std::isfinite(length) || length < 1e-12f) return std::nullopt;
  maxDistance = std::min(maxDistance, kFarRay);
  const Vec3 unit = direction / length;
  Impl& w = *impl_;
  w.Flush();  // colliders added since the last step are hit too
  const btVector3 from = ToBt(origin);
  const btVector3 to = ToBt(origin + unit * maxDistance);
  Impl::LastRay& last = w.lastRay;
  const Impl::LastRay::Key key{{std::bit_cast<uint32_t>(origin.x), std::bit_cast<uint32_t>(origin.y),
                                std::bit_cast<uint32_t>(origin.z), std::bit_cast<uint32_t>(direction.x),
                                std::bit_cast<uint32_t>(direction.y), std::bit_cast<uint32_t>(direction.z),
                                std::bit_cast<uint32_t>(maxDistance), layerMask, uint32_t(hitTriggers)}};
  w.broadphase->SetRayLayers(layerMask);
  // The pointer held still casts the same ray frame after frame: when the ray would be tested
  // against the same objects standing as they stood, the answer is the one it had.
  bool known = false;
  if (last.known && last.key == key) {
    RayCallback look(from, to, &w, layerMask, hitTriggers, &w.rayLook, true);
    w.rayLook.Clear();
    w.world->rayTest(from, to, look);
    known = w.rayLook == last.tested;
  }
  if (!known) {
    last.tested.Clear();
    RayCallback callback(from, to, &w, layerMask, hitTriggers, &last.tested);
    w.world->rayTest(from, to, callback);
    last.known = last.tested.exact();
    last.key = key;
    last.object = callback.hasHit() ? callback.m_collisionObject : nullptr;
    last.point = callback.m_hitPointWorld;
    last.normal = callback.m_hitNormalWorld;
    last.fraction = callback.m_closestHitFraction;
  }
  w.broadphase->SetRayLayers(~0u);
  if (!last.object) return std::nullopt;
  const auto index = uint32_t(last.object->getUserIndex());
  RayHit<ColliderId> hit;
  hit.collider = w.colliders.IdAt(index);
  hit.point = FromBt(last.point);
  hit.normal = Normalized(FromBt(last.normal));
  hit.distance = last.fraction * maxDistance;
  return hit;
}

void PhysicsWorld::Clear() { impl_->RemoveEverything(); }

PhysicsStats PhysicsWorld::Stats() const {
  Impl& w = *impl_;
  PhysicsStats s;
  s.colliders = int(w.colliders.size());
  s.bodies = int(w.bodies.size());
  s.simulatedBodies = w.simulatedCount;
  s.broadphasePairs = w.pairCache->getNumOverlappingPairs();
  const btBroadphasePair* pairs = w.pairCache->getOverlappingPairArrayPtr();
  for (int i = 0; i < s.broadphasePairs; ++i) {
    if (pairs[i].m_algorithm ? w.Touching(pairs[i].m_algorithm) : pairs[i].m_internalTmpValue == kPairTouching) {
      ++s.touchingPairs;
    }
  }
  return s;
}

}  // namespace platform
