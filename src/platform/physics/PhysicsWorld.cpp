#include "platform/physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <btBulletDynamicsCommon.h>
#include <spdlog/spdlog.h>

namespace platform {
namespace {

constexpr uint32_t kNone = 0xffffffffu;
constexpr float kMinSize = 1e-3f;
constexpr float kMaxSize = 1e4f;
constexpr float kMaxCoordinate = 1e6f;
constexpr float kFarRay = 1e5f;
constexpr float kMaxMass = 1e6f;
constexpr float kBoxMargin = 0.04f;
constexpr float kVelocityPrediction = 1.0f;
// Two written steps in a row: the game drives this body, Bullet need not integrate it.
constexpr int kDriveAfterWrites = 2;

// Kept in btCollisionObject::userIndex2 so the pair filter and contact callbacks read no array.
constexpr int kCatBody = 1;
constexpr int kCatDynamic = 2;
constexpr int kCatTrigger = 4;

// Kept in userIndex3 while an object waits to leave the world (or to be re-filtered).
constexpr int kMarkNone = 0;
constexpr int kMarkRemoved = 1;   // collider gone: its contacts end silently
constexpr int kMarkReplaced = 2;  // object swapped for another of the same collider
constexpr int kMarkRefresh = 3;   // pairs re-filtered after a change of kind or layer
constexpr int kMarkDisabled = 4;  // collider switched off: leaves the world silently, kept

btVector3 ToBt(Vec3 v) { return btVector3(v.x, v.y, v.z); }
Vec3 FromBt(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }
btQuaternion ToBt(Quat q) { return btQuaternion(q.x, q.y, q.z, q.w); }
Quat FromBt(const btQuaternion& q) { return Quat(q.w(), q.x(), q.y(), q.z()); }

bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool UsablePosition(Vec3 p) {
  return Finite(p) && std::abs(p.x) <= kMaxCoordinate && std::abs(p.y) <= kMaxCoordinate &&
         std::abs(p.z) <= kMaxCoordinate;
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

float SafeSize(float v) { return std::isfinite(v) && v > kMinSize ? std::min(v, kMaxSize) : kMinSize; }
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

struct ShapeKey {
  ShapeType type = ShapeType::Box;
  float a = 0.0f, b = 0.0f, c = 0.0f;
  bool operator==(const ShapeKey&) const = default;
};

struct ShapeKeyHash {
  size_t operator()(const ShapeKey& k) const {
    uint32_t bits[3];
    std::memcpy(&bits[0], &k.a, 4);
    std::memcpy(&bits[1], &k.b, 4);
    std::memcpy(&bits[2], &k.c, 4);
    uint64_t h = uint64_t(k.type) * 0x9e3779b97f4a7c15ull;
    for (uint32_t v : bits) h = (h ^ v) * 0x100000001b3ull;
    return size_t(h);
  }
};

ShapeKey MakeShapeKey(const ColliderShape& s, Vec3 scale) {
  switch (s.type) {
    case ShapeType::Sphere:
      return {ShapeType::Sphere, SafeSize(s.radius * std::max({scale.x, scale.y, scale.z})), 0.0f, 0.0f};
    case ShapeType::Capsule:
      return {ShapeType::Capsule, SafeSize(s.radius * std::max(scale.x, scale.z)), SafeSize(s.height * scale.y),
              0.0f};
    case ShapeType::Box:
    default:
      return {ShapeType::Box, SafeSize(s.halfExtents.x * scale.x), SafeSize(s.halfExtents.y * scale.y),
              SafeSize(s.halfExtents.z * scale.z)};
  }
}

btCollisionShape* MakeShape(const ShapeKey& k) {
  switch (k.type) {
    case ShapeType::Sphere:
      return new btSphereShape(k.a);
    case ShapeType::Capsule:
      // Bullet's height is the straight part between the two cap centres.
      return new btCapsuleShape(k.a, std::max(0.0f, k.b - 2.0f * k.a));
    case ShapeType::Box:
    default: {
      auto* box = new btBoxShape(btVector3(k.a, k.b, k.c));
      // Bullet's margin sits inside the box: keep it smaller than the thinnest side.
      box->setMargin(std::min(kBoxMargin, 0.2f * std::min({k.a, k.b, k.c})));
      return box;
    }
  }
}

// btBroadphasePair::m_internalTmpValue of a pair tested game-side: 0 apart, 1 touching.
constexpr int kPairTouching = 1;

bool PairMatters(int c0, int c1) {
  const int any = c0 | c1;
  if (!(any & kCatBody)) return false;  // static against static never reports
  if (any & kCatTrigger) return true;
  return (any & kCatDynamic) != 0;      // solid pairs need a dynamic side
}

bool IsLeaving(const btCollisionObject* o) {
  const int mark = o->getUserIndex3();
  return mark == kMarkRemoved || mark == kMarkReplaced || mark == kMarkDisabled;
}

bool Silent(const btCollisionObject* o) {
  const int mark = o->getUserIndex3();
  return mark == kMarkRemoved || mark == kMarkDisabled;
}

// --- exact overlap of two shapes, for pairs that need a yes or no and no contact points ---

struct Solid {
  int type = 0;
  const btTransform* transform = nullptr;
  btVector3 half{0, 0, 0};  // box half extents
  btScalar radius = 0;      // sphere, capsule
  btScalar halfHeight = 0;  // capsule's straight part, along local y
};

bool Describe(const btCollisionObject* o, Solid& s) {
  const btCollisionShape* shape = o->getCollisionShape();
  s.type = shape->getShapeType();
  s.transform = &o->getWorldTransform();
  switch (s.type) {
    case SPHERE_SHAPE_PROXYTYPE:
      s.radius = static_cast<const btSphereShape*>(shape)->getRadius();
      return true;
    case BOX_SHAPE_PROXYTYPE:
      s.half = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
      return true;
    case CAPSULE_SHAPE_PROXYTYPE:
      s.radius = static_cast<const btCapsuleShape*>(shape)->getRadius();
      s.halfHeight = static_cast<const btCapsuleShape*>(shape)->getHalfHeight();
      return true;
    default:
      return false;
  }
}

void Segment(const Solid& capsule, btVector3& a, btVector3& b) {
  const btVector3 axis = capsule.transform->getBasis().getColumn(1) * capsule.halfHeight;
  a = capsule.transform->getOrigin() - axis;
  b = capsule.transform->getOrigin() + axis;
}

btScalar PointBoxDistance2(const btVector3& p, const Solid& box) {
  const btVector3 local = (p - box.transform->getOrigin()) * box.transform->getBasis();  // basis transposed
  btScalar d2 = 0;
  for (int i = 0; i < 3; ++i) {
    const btScalar excess = std::abs(local[i]) - box.half[i];
    if (excess > 0) d2 += excess * excess;
  }
  return d2;
}

btScalar PointSegmentDistance2(const btVector3& p, const btVector3& a, const btVector3& b) {
  const btVector3 ab = b - a;
  const btScalar len2 = ab.length2();
  const btScalar t = len2 > 0 ? btClamped((p - a).dot(ab) / len2, btScalar(0), btScalar(1)) : 0;
  return (a + ab * t - p).length2();
}

btScalar SegmentSegmentDistance2(const btVector3& p1, const btVector3& q1, const btVector3& p2, const btVector3& q2) {
  const btVector3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  const btScalar a = d1.length2(), e = d2.length2(), f = d2.dot(r);
  btScalar s = 0, t = 0;
  if (a <= SIMD_EPSILON && e <= SIMD_EPSILON) return r.length2();
  if (a <= SIMD_EPSILON) {
    t = btClamped(f / e, btScalar(0), btScalar(1));
  } else {
    const btScalar c = d1.dot(r);
    if (e <= SIMD_EPSILON) {
      s = btClamped(-c / a, btScalar(0), btScalar(1));
    } else {
      const btScalar b = d1.dot(d2), denom = a * e - b * b;
      s = denom > 0 ? btClamped((b * f - c * e) / denom, btScalar(0), btScalar(1)) : 0;
      t = (b * s + f) / e;
      if (t < 0) {
        t = 0;
        s = btClamped(-c / a, btScalar(0), btScalar(1));
      } else if (t > 1) {
        t = 1;
        s = btClamped((b - c) / a, btScalar(0), btScalar(1));
      }
    }
  }
  return (p1 + d1 * s - (p2 + d2 * t)).length2();
}

// Distance to a box is convex along a segment, so a golden-section search finds its minimum.
btScalar SegmentBoxDistance2(const btVector3& a, const btVector3& b, const Solid& box) {
  constexpr btScalar kGolden = btScalar(0.6180339887);
  btScalar lo = 0, hi = 1;
  btScalar x1 = hi - kGolden, x2 = lo + kGolden;
  btScalar f1 = PointBoxDistance2(a.lerp(b, x1), box), f2 = PointBoxDistance2(a.lerp(b, x2), box);
  for (int i = 0; i < 28 && (f1 > 0 || f2 > 0); ++i) {
    if (f1 > f2) {
      lo = x1, x1 = x2, f1 = f2;
      x2 = lo + kGolden * (hi - lo);
      f2 = PointBoxDistance2(a.lerp(b, x2), box);
    } else {
      hi = x2, x2 = x1, f2 = f1;
      x1 = hi - kGolden * (hi - lo);
      f1 = PointBoxDistance2(a.lerp(b, x1), box);
    }
  }
  return std::min({f1, f2, PointBoxDistance2(a, box), PointBoxDistance2(b, box)});
}

// Separating axes of two oriented boxes.
bool BoxesOverlap(const Solid& A, const Solid& B) {
  const btMatrix3x3& ra = A.transform->getBasis();
  const btMatrix3x3& rb = B.transform->getBasis();
  btScalar r[3][3], absR[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[i][j] = ra.getColumn(i).dot(rb.getColumn(j));
      absR[i][j] = std::abs(r[i][j]) + btScalar(1e-6);
    }
  }
  const btVector3 d = B.transform->getOrigin() - A.transform->getOrigin();
  const btVector3 t(d.dot(ra.getColumn(0)), d.dot(ra.getColumn(1)), d.dot(ra.getColumn(2)));
  const btVector3& a = A.half;
  const btVector3& b = B.half;
  for (int i = 0; i < 3; ++i) {
    if (std::abs(t[i]) > a[i] + b[0] * absR[i][0] + b[1] * absR[i][1] + b[2] * absR[i][2]) return false;
  }
  for (int j = 0; j < 3; ++j) {
    const btScalar tb = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
    if (std::abs(tb) > b[j] + a[0] * absR[0][j] + a[1] * absR[1][j] + a[2] * absR[2][j]) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const btScalar ra2 = a[i1] * absR[i2][j] + a[i2] * absR[i1][j];
      const btScalar rb2 = b[j1] * absR[i][j2] + b[j2] * absR[i][j1];
      if (std::abs(t[i2] * r[i1][j] - t[i1] * r[i2][j]) > ra2 + rb2) return false;
    }
  }
  return true;
}

bool Overlap(const Solid& x, const Solid& y) {
  if (x.type > y.type) return Overlap(y, x);  // box < sphere < capsule in Bullet's numbering
  const btVector3& px = x.transform->getOrigin();
  const btVector3& py = y.transform->getOrigin();
  if (x.type == BOX_SHAPE_PROXYTYPE) {
    if (y.type == BOX_SHAPE_PROXYTYPE) return BoxesOverlap(x, y);
    if (y.type == SPHERE_SHAPE_PROXYTYPE) return PointBoxDistance2(py, x) <= y.radius * y.radius;
    btVector3 a, b;
    Segment(y, a, b);
    return SegmentBoxDistance2(a, b, x) <= y.radius * y.radius;
  }
  if (x.type == SPHERE_SHAPE_PROXYTYPE) {
    const btScalar reach = x.radius + y.radius;
    if (y.type == SPHERE_SHAPE_PROXYTYPE) return (px - py).length2() <= reach * reach;
    btVector3 a, b;
    Segment(y, a, b);
    return PointSegmentDistance2(px, a, b) <= reach * reach;
  }
  btVector3 a0, b0, a1, b1;
  Segment(x, a0, b0);
  Segment(y, a1, b1);
  const btScalar reach = x.radius + y.radius;
  return SegmentSegmentDistance2(a0, b0, a1, b1) <= reach * reach;
}

// Pair cache whose per-proxy scans (each O(all pairs)) can be switched off while a flush
// drops the pairs of every leaving object in a single pass.
class PairCache final : public btHashedOverlappingPairCache {
 public:
  bool skipProxyScans = false;
  // Told when a pair that the game-side test found touching leaves the cache.
  void (*pairLeft)(const btBroadphasePair&) = nullptr;

  void* removeOverlappingPair(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1, btDispatcher* dispatcher) override {
    if (pairLeft) {
      if (const btBroadphasePair* pair = findPair(proxy0, proxy1); pair && pair->m_internalTmpValue == kPairTouching) {
        pairLeft(*pair);
      }
    }
    return btHashedOverlappingPairCache::removeOverlappingPair(proxy0, proxy1, dispatcher);
  }

  void removeOverlappingPairsContainingProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override {
    if (!skipProxyScans) btHashedOverlappingPairCache::removeOverlappingPairsContainingProxy(proxy, dispatcher);
  }
  void cleanProxyFromPairs(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override {
    if (!skipProxyScans) btHashedOverlappingPairCache::cleanProxyFromPairs(proxy, dispatcher);
  }
};

class PairFilter final : public btOverlapFilterCallback {
 public:
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    if (!(p0->m_collisionFilterGroup & p1->m_collisionFilterMask) ||
        !(p1->m_collisionFilterGroup & p0->m_collisionFilterMask)) {
      return false;
    }
    const auto* o0 = static_cast<const btCollisionObject*>(p0->m_clientObject);
    const auto* o1 = static_cast<const btCollisionObject*>(p1->m_clientObject);
    if (IsLeaving(o0) || IsLeaving(o1)) return false;
    return PairMatters(o0->getUserIndex2(), o1->getUserIndex2());
  }
};

class DropMarkedPairs final : public btOverlapCallback {
 public:
  bool processOverlap(btBroadphasePair& pair) override {
    const auto* o0 = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    const auto* o1 = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    return o0->getUserIndex3() != kMarkNone || o1->getUserIndex3() != kMarkNone;
  }
};

class DynamicsWorld final : public btDiscreteDynamicsWorld {
 public:
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

  // One step without stepSimulation's motion-state and kinematic bookkeeping: our kinematic
  // bodies are plain collision objects and nothing here uses motion states.
  void Simulate(btScalar dt) {
    applyGravity();
    internalSingleStepSimulation(dt);
    clearForces();
  }
};

}  // namespace

struct PhysicsWorld::Impl {
  struct Collider {
    btCollisionObject* object = nullptr;
    uint32_t generation = 0;
    uint32_t body = kNone;
    uint64_t userData = 0;
    ColliderShape shape;  // unscaled
    Vec3 scale{1.0f};
    uint8_t layer = 0;
    bool trigger = false;
    bool enabled = true;
    bool alive = false;

    ShapeKey Key() const { return MakeShapeKey(shape, scale); }
    // Offset of the shape from the object's origin, scaled.
    Vec3 Center() const { return shape.center * scale; }
  };

  struct Body {
    uint32_t generation = 0;
    uint32_t collider = kNone;
    Vec3 linearVelocity{0.0f};   // authoritative while Bullet does not simulate the body
    Vec3 angularVelocity{0.0f};
    Vec3 force{0.0f};
    float mass = 1.0f;
    float drag = 0.0f;
    uint8_t freeze = 0;          // rotation about x, y, z in bits 0-2, position along them in 3-5
    uint8_t writtenSteps = 0;    // consecutive steps whose pose was written
    bool written = false;
    bool useGravity = true;
    bool kinematic = false;
    bool simulated = false;      // a btRigidBody Bullet integrates, else a kinematic object
    bool alive = false;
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

  struct ShapeEntry {
    btCollisionShape* shape = nullptr;
    int refs = 0;
  };

  std::unique_ptr<btDefaultCollisionConfiguration> config;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<PairCache> pairCache;
  std::unique_ptr<btDbvtBroadphase> broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<DynamicsWorld> world;
  PairFilter filter;

  std::vector<Collider> colliders;
  std::vector<uint32_t> freeColliders;
  std::vector<Body> bodies;
  std::vector<uint32_t> freeBodies;
  std::vector<btCollisionObject*> pendingAdd;
  std::vector<Departure> pendingRemove;
  std::vector<btCollisionObject*> pendingRefresh;
  std::vector<btCollisionObject*> pendingDisable;
  std::vector<ContactRecord> records;
  std::vector<ContactEvent> events;
  std::unordered_map<ShapeKey, ShapeEntry, ShapeKeyHash> shapes;
  uint32_t layerMasks[kLayerCount];
  bool layersDirty = false;
  float dragStep = 0.02f;  // the step Bullet's damping was converted for
  bool mute = false;  // removing everything: no contact is recorded
  btManifoldArray manifolds;
  int simulatedCount = 0;
  int liveColliders = 0;
  int liveBodies = 0;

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
    broadphase = std::make_unique<btDbvtBroadphase>(pairCache.get());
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
    for (auto& [key, entry] : shapes) delete entry.shape;
  }

  // --- ids -------------------------------------------------------------------------------

  Collider* Find(ColliderId id) {
    if (id.index >= colliders.size()) return nullptr;
    Collider& c = colliders[id.index];
    return c.alive && c.generation == id.generation ? &c : nullptr;
  }
  const Collider* Find(ColliderId id) const { return const_cast<Impl*>(this)->Find(id); }
  Body* Find(BodyId id) {
    if (id.index >= bodies.size()) return nullptr;
    Body& b = bodies[id.index];
    return b.alive && b.generation == id.generation ? &b : nullptr;
  }
  const Body* Find(BodyId id) const { return const_cast<Impl*>(this)->Find(id); }

  uint32_t NewColliderSlot() {
    uint32_t i;
    if (!freeColliders.empty()) {
      i = freeColliders.back();
      freeColliders.pop_back();
    } else {
      i = uint32_t(colliders.size());
      colliders.emplace_back();
    }
    Collider& c = colliders[i];
    const uint32_t generation = c.generation + 1;
    c = Collider{};
    c.generation = generation;
    c.alive = true;
    ++liveColliders;
    return i;
  }

  uint32_t NewBodySlot() {
    uint32_t i;
    if (!freeBodies.empty()) {
      i = freeBodies.back();
      freeBodies.pop_back();
    } else {
      i = uint32_t(bodies.size());
      bodies.emplace_back();
    }
    Body& b = bodies[i];
    const uint32_t generation = b.generation + 1;
    b = Body{};
    b.generation = generation;
    b.alive = true;
    ++liveBodies;
    return i;
  }

  void FreeBody(uint32_t i) {
    Body& b = bodies[i];
    if (b.simulated) --simulatedCount;
    b.alive = false;
    b.simulated = false;
    ++b.generation;
    freeBodies.push_back(i);
    --liveBodies;
  }

  // --- shapes ----------------------------------------------------------------------------

  btCollisionShape* AcquireShape(const ShapeKey& key) {
    ShapeEntry& e = shapes[key];
    if (!e.shape) e.shape = MakeShape(key);
    ++e.refs;
    return e.shape;
  }

  void ReleaseShape(const ShapeKey& key) {
    auto it = shapes.find(key);
    if (it == shapes.end()) return;
    if (--it->second.refs <= 0) {
      delete it->second.shape;
      shapes.erase(it);
    }
  }

  // --- Bullet objects --------------------------------------------------------------------

  int Category(const Collider& c) const {
    int cat = c.trigger ? kCatTrigger : 0;
    if (c.body != kNone) {
      cat |= kCatBody;
      if (!bodies[c.body].kinematic) cat |= kCatDynamic;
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
    o->forceActivationState(c.body == kNone ? ISLAND_SLEEPING : DISABLE_DEACTIVATION);
    o->setUserIndex2(Category(c));
  }

  void ApplyGravity(btRigidBody* rb, const Body& b) const {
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

  void ApplyMass(btRigidBody* rb, const Body& b) const {
    btVector3 inertia(0.0f, 0.0f, 0.0f);
    rb->getCollisionShape()->calculateLocalInertia(b.mass, inertia);
    rb->setMassProps(b.mass, inertia);
    rb->updateInertiaTensor();
    ApplyGravity(rb, b);
  }

  btCollisionObject* NewObject(uint32_t colliderIndex, bool rigid, const btTransform& transform) {
    Collider& c = colliders[colliderIndex];
    btCollisionShape* shape = AcquireShape(c.Key());
    btCollisionObject* o;
    if (rigid) {
      const Body& b = bodies[c.body];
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
    } else {
      o = new btCollisionObject();
      o->setCollisionShape(shape);
      o->setWorldTransform(transform);
      o->setInterpolationWorldTransform(transform);
    }
    o->setUserPointer(this);
    o->setUserIndex(int(colliderIndex));
    o->setUserIndex3(kMarkNone);
    ApplyFlags(o, c);
    pendingAdd.push_back(o);
    return o;
  }

  // Swaps the collider's object for one of the other class. Its contacts end and start again
  // within the same step, which nets to no event.
  void Replace(uint32_t colliderIndex, bool rigid) {
    Collider& c = colliders[colliderIndex];
    btCollisionObject* old = c.object;
    if (auto* rb = btRigidBody::upcast(old); rb && c.body != kNone) {
      Body& b = bodies[c.body];
      b.linearVelocity = FromBt(rb->getLinearVelocity());
      b.angularVelocity = FromBt(rb->getAngularVelocity());
    }
    c.object = NewObject(colliderIndex, rigid, old->getWorldTransform());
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
    const Collider& c = colliders[uint32_t(o->getUserIndex())];
    btVector3 lo, hi;
    o->getCollisionShape()->getAabb(o->getWorldTransform(), lo, hi);
    o->setBroadphaseHandle(broadphase->createProxy(lo, hi, o->getCollisionShape()->getShapeType(), o,
                                                   int(1u << c.layer), int(layerMasks[c.layer]),
                                                   dispatcher.get()));
  }

  void AddToWorld(btCollisionObject* o) {
    const Collider& c = colliders[uint32_t(o->getUserIndex())];
    ApplyFlags(o, c);
    const int group = int(1u << c.layer);
    const int mask = int(layerMasks[c.layer]);
    if (auto* rb = btRigidBody::upcast(o)) {
      world->addRigidBody(rb, group, mask);
      ApplyGravity(rb, bodies[c.body]);
    } else {
      world->addCollisionObject(o, group, mask);
    }
  }

  void ApplyLayerMasks() {
    layersDirty = false;
    for (Collider& c : colliders) {
      if (!c.alive) continue;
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
        ApplyFlags(o, colliders[uint32_t(o->getUserIndex())]);
        CreateProxy(o);
      }
    }
    for (btCollisionObject* o : pendingAdd) {
      const Collider& c = colliders[uint32_t(o->getUserIndex())];
      if (o->getUserIndex3() == kMarkNone && !InWorld(o) && c.object == o && c.enabled) AddToWorld(o);
    }
    for (const Departure& l : pendingRemove) {
      delete l.object;
      ReleaseShape(l.shape);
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
    for (const Body& b : bodies) {
      if (!b.alive || b.drag <= 0.0f) continue;
      if (auto* rb = btRigidBody::upcast(colliders[b.collider].object)) rb->setDamping(Damping(b.drag, dt), 0.0f);
    }
  }

  void RemoveCollider(uint32_t i) {
    Collider& c = colliders[i];
    if (c.body != kNone) FreeBody(c.body);
    Leave(c.object, c.Key(), kMarkRemoved);
    c.object = nullptr;
    c.body = kNone;
    c.alive = false;
    ++c.generation;
    freeColliders.push_back(i);
    --liveColliders;
  }

  void RemoveEverything() {
    mute = true;
    for (uint32_t i = 0; i < colliders.size(); ++i) {
      if (colliders[i].alive) RemoveCollider(i);
    }
    Flush();
    mute = false;
    records.clear();
    // Slots come back in index order after a clear.
    freeColliders.clear();
    for (uint32_t i = uint32_t(colliders.size()); i-- > 0;) freeColliders.push_back(i);
    freeBodies.clear();
    for (uint32_t i = uint32_t(bodies.size()); i-- > 0;) freeBodies.push_back(i);
  }

  // --- stepping --------------------------------------------------------------------------

  // A dynamic body written on consecutive steps is driven by the game and left to it; one not
  // written goes back to Bullet's integration.
  void PrepareBodies() {
    for (uint32_t i = 0; i < bodies.size(); ++i) {
      Body& b = bodies[i];
      if (!b.alive) continue;
      if (!colliders[b.collider].enabled) {
        b.written = false;
        b.writtenSteps = 0;
        continue;
      }
      const bool written = b.written;
      b.written = false;
      b.writtenSteps = written ? uint8_t(std::min(b.writtenSteps + 1, 100)) : 0;
      const bool simulate = !b.kinematic && (b.simulated ? b.writtenSteps < kDriveAfterWrites : !written);
      if (simulate != b.simulated) {
        b.simulated = simulate;
        simulatedCount += simulate ? 1 : -1;
        Replace(b.collider, simulate);
      }
      b.force = Vec3(0.0f);
    }
  }

  void Record(const btCollisionObject* o0, const btCollisionObject* o1, int delta) {
    if (Silent(o0) || Silent(o1)) return;
    uint32_t a = uint32_t(o0->getUserIndex());
    uint32_t b = uint32_t(o1->getUserIndex());
    if (a >= colliders.size() || b >= colliders.size()) return;
    if (a > b) std::swap(a, b);
    const bool trigger = ((o0->getUserIndex2() | o1->getUserIndex2()) & kCatTrigger) != 0;
    records.push_back({a, colliders[a].generation, b, colliders[b].generation, uint8_t(trigger ? 0 : 1),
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
      const Collider& ca = colliders[r.a];
      const Collider& cb = colliders[r.b];
      if (!ca.alive || ca.generation != r.genA || !cb.alive || cb.generation != r.genB) continue;
      ContactEvent e;
      if (r.collision) {
        e.type = net > 0 ? ContactType::CollisionEnter : ContactType::CollisionExit;
      } else {
        e.type = net > 0 ? ContactType::TriggerEnter : ContactType::TriggerExit;
      }
      e.a = {r.a, r.genA};
      e.b = {r.b, r.genB};
      e.userDataA = ca.userData;
      e.userDataB = cb.userData;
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

  // Pairs without a solver response (any pair with a trigger, driven against driven, kinematic
  // or static) need a yes or no, not contact points: an exact test here costs less than
  // Bullet's narrowphase, and leaves no manifold keeping the point where a body went in while
  // it passes right through. The answer lives in the broadphase pair; only a change is recorded.
  static void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info) {
    auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    Impl* w = Owner(o0, o1);
    Solid s0, s1;
    const bool gameSide = w && !pair.m_algorithm && dispatcher.needsCollision(o0, o1) &&
                          (((o0->getUserIndex2() | o1->getUserIndex2()) & kCatTrigger) ||
                           (o0->getInternalType() != btCollisionObject::CO_RIGID_BODY &&
                            o1->getInternalType() != btCollisionObject::CO_RIGID_BODY)) &&
                          Describe(o0, s0) && Describe(o1, s1);
    if (!gameSide) {
      btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
      return;
    }
    const bool before = pair.m_internalTmpValue == kPairTouching;
    const bool after = Overlap(s0, s1);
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
    if (o->getBroadphaseHandle()) world->updateSingleAabb(o);
  }

  void ChangeShape(uint32_t i, const ColliderShape& shape, Vec3 scale) {
    Collider& c = colliders[i];
    btCollisionObject* o = c.object;
    const Vec3 origin = ObjectOrigin(o, c.Center());
    const ShapeKey old = c.Key();
    const ShapeKey key = MakeShapeKey(shape, scale);
    c.shape = shape;
    c.scale = scale;
    if (!(key == old)) {
      const bool typeChanged = key.type != old.type;
      o->setCollisionShape(AcquireShape(key));
      ReleaseShape(old);
      if (auto* rb = btRigidBody::upcast(o); rb && c.body != kNone) ApplyMass(rb, bodies[c.body]);
      // Cached pair algorithms were chosen for the old shape type.
      if (typeChanged) QueueRefresh(o);
    }
    btTransform& t = o->getWorldTransform();
    t.setOrigin(ToBt(origin) + t.getBasis() * ToBt(c.Center()));
    o->setInterpolationWorldTransform(t);
    UpdateBounds(o);
  }
};

namespace {

class RayCallback final : public btCollisionWorld::ClosestRayResultCallback {
 public:
  RayCallback(const btVector3& from, const btVector3& to, const void* owner, uint32_t layerMask, bool hitTriggers)
      : ClosestRayResultCallback(from, to), owner_(owner), layerMask_(layerMask), hitTriggers_(hitTriggers) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (o->getUserPointer() != owner_ || IsLeaving(o)) return false;
    if (!hitTriggers_ && (o->getUserIndex2() & kCatTrigger)) return false;
    return (uint32_t(proxy->m_collisionFilterGroup) & layerMask_) != 0;
  }

 private:
  const void* owner_;
  uint32_t layerMask_;
  bool hitTriggers_;
};

}  // namespace

// --- PhysicsWorld ---------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(int contactPoolSize)
    : impl_(std::make_unique<Impl>(std::clamp(contactPoolSize, 64, 1 << 20))) {}

PhysicsWorld::~PhysicsWorld() = default;

ColliderId PhysicsWorld::AddCollider(const ColliderDesc& desc) {
  Impl& w = *impl_;
  const uint32_t i = w.NewColliderSlot();
  Impl::Collider& c = w.colliders[i];
  c.shape = SanitizedShape(desc.shape);
  c.scale = SafeScale(desc.pose.scale);
  c.layer = uint8_t(desc.layer >= 0 && desc.layer < kLayerCount ? desc.layer : 0);
  c.trigger = desc.isTrigger;
  c.userData = desc.userData;
  const Vec3 position = UsablePosition(desc.pose.position) ? desc.pose.position : Vec3(0.0f);
  btTransform t(ToBt(UsableRotation(desc.pose.rotation).value_or(IdentityRotation())));
  t.setOrigin(ToBt(position) + t.getBasis() * ToBt(c.Center()));
  c.object = w.NewObject(i, false, t);
  return {i, c.generation};
}

void PhysicsWorld::RemoveCollider(ColliderId id) {
  if (impl_->Find(id)) impl_->RemoveCollider(id.index);
}

bool PhysicsWorld::IsValid(ColliderId id) const { return impl_->Find(id) != nullptr; }

void PhysicsWorld::SetColliderPose(ColliderId id, const Pose& pose) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(id);
  if (!c) return;
  if (Finite(pose.scale)) {
    const Vec3 scale = SafeScale(pose.scale);
    if (scale != c->scale) w.ChangeShape(id.index, c->shape, scale);
  }
  SetColliderPose(id, pose.position, pose.rotation);
}

void PhysicsWorld::SetColliderPose(ColliderId id, Vec3 position, Quat rotation) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(id);
  if (!c) return;
  if (c->body != kNone) {
    const BodyId body{c->body, w.bodies[c->body].generation};
    SetBodyRotation(body, rotation);
    SetBodyPosition(body, position);
    return;
  }
  const std::optional<Quat> q = UsableRotation(rotation);
  if (!q || !UsablePosition(position)) return;
  btTransform& t = c->object->getWorldTransform();
  const btMatrix3x3 basis(ToBt(*q));
  const btVector3 origin = ToBt(position) + basis * ToBt(c->Center());
  if (origin == t.getOrigin() && basis == t.getBasis()) return;  // the course often stands still
  t.setBasis(basis);
  t.setOrigin(origin);
  w.UpdateBounds(c->object);
}

void PhysicsWorld::SetColliderShape(ColliderId id, const ColliderShape& shape) {
  if (impl_->Find(id)) impl_->ChangeShape(id.index, SanitizedShape(shape), impl_->colliders[id.index].scale);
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

uint64_t PhysicsWorld::GetUserData(ColliderId id) const {
  const Impl::Collider* c = impl_->Find(id);
  return c ? c->userData : 0;
}

BodyId PhysicsWorld::GetBody(ColliderId id) const {
  const Impl::Collider* c = impl_->Find(id);
  if (!c || c->body == kNone) return {};
  return {c->body, impl_->bodies[c->body].generation};
}

BodyId PhysicsWorld::AddBody(ColliderId collider, const BodyDesc& desc) {
  Impl& w = *impl_;
  Impl::Collider* c = w.Find(collider);
  if (!c) return {};
  if (c->body != kNone) {
    spdlog::warn("physics: collider {} already has a body; one collider per body", collider.index);
    return {};
  }
  const uint32_t i = w.NewBodySlot();
  Impl::Body& b = w.bodies[i];
  b.collider = collider.index;
  b.mass = SafeMass(desc.mass);
  b.useGravity = desc.useGravity;
  b.kinematic = desc.isKinematic;
  b.freeze = uint8_t((desc.freezeRotationX ? 1 : 0) | (desc.freezeRotationY ? 2 : 0) | (desc.freezeRotationZ ? 4 : 0) |
                     (desc.freezePositionX ? 8 : 0) | (desc.freezePositionY ? 16 : 0) | (desc.freezePositionZ ? 32 : 0));
  b.drag = std::isfinite(desc.drag) ? std::max(desc.drag, 0.0f) : 0.0f;
  b.linearVelocity = UsableVector(desc.linearVelocity) ? desc.linearVelocity : Vec3(0.0f);
  c = &w.colliders[collider.index];
  c->body = i;
  // The static object becomes the body's kinematic object in place; the first step decides
  // whether Bullet simulates it.
  if (Impl::InWorld(c->object)) {
    w.QueueRefresh(c->object);
  } else {
    w.ApplyFlags(c->object, *c);
  }
  return {i, b.generation};
}

void PhysicsWorld::RemoveBody(BodyId id) {
  Impl& w = *impl_;
  Impl::Body* b = w.Find(id);
  if (!b) return;
  const uint32_t ci = b->collider;
  const bool rigid = b->simulated;
  if (rigid) w.Replace(ci, false);
  w.FreeBody(id.index);
  Impl::Collider& c = w.colliders[ci];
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
  return {b->collider, impl_->colliders[b->collider].generation};
}

void PhysicsWorld::SetBodyPosition(BodyId id, Vec3 position) {
  Impl& w = *impl_;
  Impl::Body* b = w.Find(id);
  if (!b || !UsablePosition(position)) return;
  const Impl::Collider& c = w.colliders[b->collider];
  btTransform& t = c.object->getWorldTransform();
  t.setOrigin(ToBt(position) + t.getBasis() * ToBt(c.Center()));
  if (b->simulated) c.object->setInterpolationWorldTransform(t);
  b->written = true;
}

void PhysicsWorld::SetBodyRotation(BodyId id, Quat rotation) {
  Impl& w = *impl_;
  Impl::Body* b = w.Find(id);
  const std::optional<Quat> q = UsableRotation(rotation);
  if (!b || !q) return;
  const Impl::Collider& c = w.colliders[b->collider];
  btCollisionObject* o = c.object;
  const Vec3 center = c.Center();
  const Vec3 origin = Impl::ObjectOrigin(o, center);
  btTransform& t = o->getWorldTransform();
  t.setRotation(ToBt(*q));
  t.setOrigin(ToBt(origin) + t.getBasis() * ToBt(center));
  if (auto* rb = btRigidBody::upcast(o)) {
    rb->setInterpolationWorldTransform(t);
    rb->updateInertiaTensor();
  }
  b->written = true;
}

Vec3 PhysicsWorld::GetBodyPosition(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  if (!b) return Vec3(0.0f);
  const Impl::Collider& c = impl_->colliders[b->collider];
  return Impl::ObjectOrigin(c.object, c.Center());
}

Quat PhysicsWorld::GetBodyRotation(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  if (!b) return IdentityRotation();
  return FromBt(impl_->colliders[b->collider].object->getWorldTransform().getRotation());
}

void PhysicsWorld::SetLinearVelocity(BodyId id, Vec3 velocity) {
  Impl::Body* b = impl_->Find(id);
  if (!b || !UsableVector(velocity)) return;
  const btVector3 v = ToBt(velocity) * Impl::LinearFactor(b->freeze);
  b->linearVelocity = FromBt(v);
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object)) rb->setLinearVelocity(v);
}

Vec3 PhysicsWorld::GetLinearVelocity(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  if (!b) return Vec3(0.0f);
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object)) return FromBt(rb->getLinearVelocity());
  return b->linearVelocity;
}

void PhysicsWorld::SetAngularVelocity(BodyId id, Vec3 radiansPerSecond) {
  Impl::Body* b = impl_->Find(id);
  if (!b || !UsableVector(radiansPerSecond)) return;
  const btVector3 v = ToBt(radiansPerSecond) * Impl::AngularFactor(b->freeze);
  b->angularVelocity = FromBt(v);
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object)) rb->setAngularVelocity(v);
}

Vec3 PhysicsWorld::GetAngularVelocity(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  if (!b) return Vec3(0.0f);
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object)) return FromBt(rb->getAngularVelocity());
  return b->angularVelocity;
}

void PhysicsWorld::AddForce(BodyId id, Vec3 force) {
  Impl::Body* b = impl_->Find(id);
  if (!b || !UsableVector(force)) return;
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object); rb && b->simulated) {
    rb->applyCentralForce(ToBt(force));
  } else {
    // Kept for the next step in case that step hands the body back to Bullet.
    b->force += force;
  }
}

void PhysicsWorld::SetKinematic(BodyId id, bool isKinematic) {
  Impl::Body* b = impl_->Find(id);
  if (!b || b->kinematic == isKinematic) return;
  b->kinematic = isKinematic;
  impl_->QueueRefresh(impl_->colliders[b->collider].object);
}

bool PhysicsWorld::IsKinematic(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  return b && b->kinematic;
}

bool PhysicsWorld::IsSimulated(BodyId id) const {
  const Impl::Body* b = impl_->Find(id);
  return b && b->simulated && impl_->colliders[b->collider].enabled;
}

void PhysicsWorld::SetUseGravity(BodyId id, bool useGravity) {
  Impl::Body* b = impl_->Find(id);
  if (!b) return;
  b->useGravity = useGravity;
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object)) impl_->ApplyGravity(rb, *b);
}

void PhysicsWorld::SetMass(BodyId id, float mass) {
  Impl::Body* b = impl_->Find(id);
  if (!b) return;
  b->mass = SafeMass(mass);
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object)) impl_->ApplyMass(rb, *b);
}

void PhysicsWorld::SetFreezeRotation(BodyId id, bool x, bool y, bool z) {
  Impl::Body* b = impl_->Find(id);
  if (!b) return;
  b->freeze = uint8_t((b->freeze & ~7) | (x ? 1 : 0) | (y ? 2 : 0) | (z ? 4 : 0));
  const btVector3 factor = Impl::AngularFactor(b->freeze);
  b->angularVelocity = FromBt(ToBt(b->angularVelocity) * factor);
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object)) {
    rb->setAngularFactor(factor);
    rb->setAngularVelocity(rb->getAngularVelocity() * factor);
  }
}

void PhysicsWorld::SetFreezePosition(BodyId id, bool x, bool y, bool z) {
  Impl::Body* b = impl_->Find(id);
  if (!b) return;
  b->freeze = uint8_t((b->freeze & 7) | (x ? 8 : 0) | (y ? 16 : 0) | (z ? 32 : 0));
  const btVector3 factor = Impl::LinearFactor(b->freeze);
  b->linearVelocity = FromBt(ToBt(b->linearVelocity) * factor);
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object)) {
    rb->setLinearFactor(factor);
    rb->setLinearVelocity(rb->getLinearVelocity() * factor);
  }
}

void PhysicsWorld::SetDrag(BodyId id, float drag) {
  Impl::Body* b = impl_->Find(id);
  if (!b || !std::isfinite(drag)) return;
  b->drag = std::max(drag, 0.0f);
  if (auto* rb = btRigidBody::upcast(impl_->colliders[b->collider].object)) {
    rb->setDamping(Impl::Damping(b->drag, impl_->dragStep), 0.0f);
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

std::optional<RayHit> PhysicsWorld::RayCast(Vec3 origin, Vec3 direction, float maxDistance, uint32_t layerMask,
                                            bool hitTriggers) const {
  if (!UsablePosition(origin) || !Finite(direction) || std::isnan(maxDistance) || maxDistance <= 0.0f) {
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
  RayCallback callback(from, to, &w, layerMask, hitTriggers);
  w.world->rayTest(from, to, callback);
  if (!callback.hasHit()) return std::nullopt;
  const auto index = uint32_t(callback.m_collisionObject->getUserIndex());
  RayHit hit;
  hit.collider = {index, w.colliders[index].generation};
  hit.userData = w.colliders[index].userData;
  hit.point = FromBt(callback.m_hitPointWorld);
  hit.normal = Normalized(FromBt(callback.m_hitNormalWorld));
  hit.distance = callback.m_closestHitFraction * maxDistance;
  return hit;
}

void PhysicsWorld::Clear() { impl_->RemoveEverything(); }

PhysicsStats PhysicsWorld::Stats() const {
  Impl& w = *impl_;
  PhysicsStats s;
  s.colliders = w.liveColliders;
  s.bodies = w.liveBodies;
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
