#pragma once
// The pieces of Bullet the physics world replaces or extends: the pair cache, the pair filter,
// the dynamics world's step and the ray filter, and the marks they read off each object.
// Only PhysicsWorld.cpp includes it.

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "platform/math/Math.h"
#include "platform/physics/CrowdBroadphase.h"
#include "platform/physics/Overlap.h"

namespace platform::bullet {

inline btVector3 ToBt(Vec3 v) { return btVector3(v.x, v.y, v.z); }
inline Vec3 FromBt(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }
inline btQuaternion ToBt(Quat q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline Quat FromBt(const btQuaternion& q) { return Quat(q.w(), q.x(), q.y(), q.z()); }

// Kept in btCollisionObject::userIndex2 so the pair filter and contact callbacks read no array.
inline constexpr int kCatBody = 1;
inline constexpr int kCatDynamic = 2;
inline constexpr int kCatTrigger = 4;

// Kept in userIndex3 while an object waits to leave the world (or to be re-filtered).
inline constexpr int kMarkNone = 0;
inline constexpr int kMarkRemoved = 1;   // collider gone: its contacts end silently
inline constexpr int kMarkReplaced = 2;  // object swapped for another of the same collider
inline constexpr int kMarkRefresh = 3;   // pairs re-filtered after a change of kind or layer
inline constexpr int kMarkDisabled = 4;  // collider switched off: leaves the world silently, kept

// btBroadphasePair::m_internalTmpValue of a pair tested game-side: 0 apart, 1 touching.
inline constexpr int kPairTouching = 1;

inline bool PairMatters(int c0, int c1) {
  const int any = c0 | c1;
  if (!(any & kCatBody)) return false;  // static against static never reports
  if (any & kCatTrigger) return true;
  return (any & kCatDynamic) != 0;      // solid pairs need a dynamic side
}

inline bool IsLeaving(const btCollisionObject* o) {
  const int mark = o->getUserIndex3();
  return mark == kMarkRemoved || mark == kMarkReplaced || mark == kMarkDisabled;
}

inline bool Silent(const btCollisionObject* o) {
  const int mark = o->getUserIndex3();
  return mark == kMarkRemoved || mark == kMarkDisabled;
}
// The shape of a box, sphere or capsule object for the exact overlap tests; false for others.
// A sphere's axes are left as they are: no overlap test reads them.
inline bool Describe(const btCollisionObject* o, overlap::Solid& s) {
  const btCollisionShape* shape = o->getCollisionShape();
  const btTransform& t = o->getWorldTransform();
  s.origin = FromBt(t.getOrigin());
  switch (shape->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: {
      s.kind = overlap::Solid::Kind::Box;
      // getHalfExtentsWithMargin's sum, its margin read without the virtual call (a box shape
      // keeps btConvexInternalShape's).
      const auto* box = static_cast<const btBoxShape*>(shape);
      const btScalar margin = box->getMarginNV();
      s.half = FromBt(box->getHalfExtentsWithoutMargin() + btVector3(margin, margin, margin));
      break;
    }
    case SPHERE_SHAPE_PROXYTYPE:
      s.kind = overlap::Solid::Kind::Sphere;
      s.radius = static_cast<const btSphereShape*>(shape)->getRadius();
      return true;
    case CAPSULE_SHAPE_PROXYTYPE:
      s.kind = overlap::Solid::Kind::Capsule;
      s.radius = static_cast<const btCapsuleShape*>(shape)->getRadius();
      s.halfHeight = static_cast<const btCapsuleShape*>(shape)->getHalfHeight();
      break;
    default:
      return false;
  }
  for (int i = 0; i < 3; ++i) s.axis[i] = FromBt(t.getBasis().getColumn(i));
  return true;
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

  // Bullet's pass over the active objects, in the same order, with the crowd's written spheres
  // (a minion each) bounded here: the same bounds and thresholds as Bullet's own sphere bounds,
  // without a virtual call and a dispatch per minion. Everything else goes Bullet's way. What
  // makes an object a crowd sphere (its shape, class, proxy, activation) is kept beside the
  // object array once learnt, so a marching minion's pass reads only its position there: at
  // 16,000 minions the lines of every object no longer fit the cache between two steps.
  void updateAabbs() override {
    auto* crowd = static_cast<CrowdBroadphase*>(getBroadphase());
    const btScalar margin = gContactBreakingThreshold;
    const btVector3 threshold(margin, margin, margin);
    const int n = m_collisionObjects.size();
    if (crowdSpheres_.size() < size_t(n)) crowdSpheres_.resize(size_t(n));
    // Nothing in the pass adds or removes objects: both arrays stay where they are.
    btCollisionObject* const* objects = n > 0 ? &m_collisionObjects[0] : nullptr;
    CrowdSphere* spheres = crowdSpheres_.data();
    for (int i = 0; i < n; ++i) {
      btCollisionObject* o = objects[i];
      CrowdSphere& known = spheres[i];
      btBroadphaseProxy* proxy;
      btScalar r;
      if (known.object == o) [[likely]] {
        proxy = known.proxy;
        r = known.radius;
      } else {
        if (!m_forceUpdateAllAabbs && !o->isActive()) continue;
        const btCollisionShape* shape = o->getCollisionShape();
        proxy = o->getBroadphaseHandle();
        if (shape->getShapeType() != SPHERE_SHAPE_PROXYTYPE || o->getInternalType() == btCollisionObject::CO_RIGID_BODY ||
            !proxy || !CrowdBroadphase::InCrowd(proxy)) {
          updateSingleAabb(o);
          continue;
        }
        r = static_cast<const btSphereShape*>(shape)->getRadius();
        // Such an object stays active until the world sets its flags again, which forgets it.
        if (o->getActivationState() == DISABLE_DEACTIVATION) known = {o, proxy, r};
      }
      if (!MoveSphere(crowd, o, proxy, r, threshold)) updateSingleAabb(o);
    }
  }

  /// updateSingleAabb, with a crowd sphere (a minion whose shape just changed) bounded as the
  /// pass over every object bounds it.
  void UpdateBounds(btCollisionObject* o) {
    btBroadphaseProxy* proxy = o->getBroadphaseHandle();
    const btCollisionShape* shape = o->getCollisionShape();
    if (shape->getShapeType() == SPHERE_SHAPE_PROXYTYPE && o->getInternalType() != btCollisionObject::CO_RIGID_BODY &&
        proxy && CrowdBroadphase::InCrowd(proxy)) {
      // Made whole in a register (w 0, as btVector3's constructor leaves it): read back whole
      // from parts stored apart, it would wait for them.
      const btScalar margin = gContactBreakingThreshold;
      if (MoveSphere(static_cast<CrowdBroadphase*>(getBroadphase()), o, proxy,
                     static_cast<const btSphereShape*>(shape)->getRadius(), VectorOf(Lanes{margin, margin, margin, 0.0f})))
        return;
    }
    updateSingleAabb(o);
  }

  /// The object's shape, proxy or flags changed: what made it a crowd sphere is asked again.
  void Forget(const btCollisionObject* o) {
    const int i = o->getWorldArrayIndex();
    if (i >= 0 && size_t(i) < crowdSpheres_.size()) crowdSpheres_[size_t(i)] = {};
  }
  /// The object's sphere took another radius (its object, proxy and flags as they were): a
  /// crowd sphere's entry keeps standing with the radius the pass would learn.
  void Resized(const btCollisionObject* o) {
    const int i = o->getWorldArrayIndex();
    if (i >= 0 && size_t(i) < crowdSpheres_.size() && crowdSpheres_[size_t(i)].object == o)
      crowdSpheres_[size_t(i)].radius = static_cast<const btSphereShape*>(o->getCollisionShape())->getRadius();
  }
  /// Room beside the object array for this many objects (kept with the array's own room).
  void KeepRoom(int objects) {
    if (objects > 0 && crowdSpheres_.capacity() < size_t(objects)) crowdSpheres_.reserve(size_t(objects));
  }

  // A removal moves the last object into the hole: neither slot's entry holds then.
  void removeCollisionObject(btCollisionObject* o) override {
    ForgetSlots(o);
    btDiscreteDynamicsWorld::removeCollisionObject(o);
  }
  void removeRigidBody(btRigidBody* body) override {
    ForgetSlots(body);
    btDiscreteDynamicsWorld::removeRigidBody(body);
  }

 private:
  // Bullet's sphere bounds and thresholds, to the bit, and its size check; false (nothing done)
  // for bounds Bullet would not take.
  [[gnu::always_inline]] static bool MoveSphere(CrowdBroadphase* crowd, const btCollisionObject* o,
                                                btBroadphaseProxy* proxy, btScalar r, const btVector3& threshold) {
    // (centre - extent) - threshold and (centre + extent) + threshold, lane by lane, with w left
    // 0 as btVector3's operators leave it.
    const Lanes centre = LanesOf(o->getWorldTransform().getOrigin());
    const Lanes margin = LanesOf(threshold);
    const LaneMask xyz = {-1, -1, -1, 0};
    const Lanes lo = Lanes(LaneMask((centre - r) - margin) & xyz);
    const Lanes hi = Lanes(LaneMask((centre + r) + margin) & xyz);
    const bool binned = CrowdBroadphase::Binned(proxy);
    // Most steps a marching minion stays inside its fattened bounds.
    if (binned) [[likely]] {
      if (CrowdBroadphase::MoveInsideBinned(proxy, lo, hi)) [[likely]] return true;
    }
    // Bullet's (hi - lo).length2(), its three products summed in its order.
    const Lanes size = (hi - lo) * (hi - lo);
    if (!((size[0] + size[1]) + size[2] < btScalar(1e12))) return false;
    if (binned) crowd->MoveOutOfBinned(proxy, lo, hi);
    else crowd->MoveCrowd(proxy, VectorOf(lo), VectorOf(hi));
    return true;
  }
  struct CrowdSphere {
    const btCollisionObject* object = nullptr;  // the object at this index when learnt, or none
    btBroadphaseProxy* proxy = nullptr;
    btScalar radius = 0;
  };
  void ForgetSlots(const btCollisionObject* o) {
    Forget(o);
    if (const size_t last = size_t(m_collisionObjects.size()) - 1; last < crowdSpheres_.size()) crowdSpheres_[last] = {};
  }
  // By index in the object array, an entry valid while its object is the one there.
  std::vector<CrowdSphere> crowdSpheres_;
};

// The objects a ray was tested against, in the order the broadphase met them, each as it stood
// then: its pose, and its shape's kind and sizes (to the bit). Bullet's ray test of a box, sphere
// or capsule reads nothing else, so the same ray against the same list has the same answer.
class RayCandidates {
 public:
  void Clear() {
    list_.clear();
    exact_ = true;
  }
  void Add(const btCollisionObject* o) {
    const btCollisionShape* shape = o->getCollisionShape();
    const int type = shape->getShapeType();
    if (type != BOX_SHAPE_PROXYTYPE && type != SPHERE_SHAPE_PROXYTYPE && type != CAPSULE_SHAPE_PROXYTYPE) {
      exact_ = false;
      return;
    }
    const auto* convex = static_cast<const btConvexInternalShape*>(shape);
    Entry e;
    e.object = o;
    e.shape = shape;
    const btTransform& t = o->getWorldTransform();
    for (int i = 0; i < 3; ++i) Put(&e.pose[3 * i], t.getBasis()[i]);
    Put(&e.pose[9], t.getOrigin());
    Put(&e.sizes[0], convex->getImplicitShapeDimensions());
    Put(&e.sizes[3], convex->getLocalScaling());
    e.sizes[6] = std::bit_cast<uint32_t>(convex->getMargin());
    e.type = type;
    e.upAxis = type == CAPSULE_SHAPE_PROXYTYPE ? static_cast<const btCapsuleShape*>(shape)->getUpAxis() : 0;
    list_.push_back(e);
  }
  /// Every object was one whose answer this list pins down.
  bool exact() const { return exact_; }
  bool operator==(const RayCandidates& other) const {
    if (!exact_ || !other.exact_ || list_.size() != other.list_.size()) return false;
    // An empty list may hold no storage at all: nothing to compare then.
    return list_.empty() || std::memcmp(list_.data(), other.list_.data(), list_.size() * sizeof(Entry)) == 0;
  }

 private:
  struct Entry {
    const btCollisionObject* object;
    const btCollisionShape* shape;
    uint32_t pose[12];  // basis rows, then origin: the bits of each x, y, z
    uint32_t sizes[7];  // implicit dimensions, local scaling, margin
    int type;
    int upAxis;
    uint32_t unused = 0;  // no padding left undefined: entries compare as bytes
  };
  static_assert(sizeof(Entry) == 2 * sizeof(void*) + 22 * sizeof(uint32_t));
  static void Put(uint32_t* to, const btVector3& v) {
    for (int i = 0; i < 3; ++i) to[i] = std::bit_cast<uint32_t>(v[i]);
  }
  std::vector<Entry> list_;
  bool exact_ = true;
};

class RayCallback final : public btCollisionWorld::ClosestRayResultCallback {
 public:
  /// With `seen`, every object the ray is tested against is listed there; with `lookOnly` too,
  /// none is tested (the ray only lists what it would test).
  RayCallback(const btVector3& from, const btVector3& to, const void* owner, uint32_t layerMask, bool hitTriggers,
              RayCandidates* seen = nullptr, bool lookOnly = false)
      : ClosestRayResultCallback(from, to),
        owner_(owner),
        layerMask_(layerMask),
        hitTriggers_(hitTriggers),
        seen_(seen),
        lookOnly_(lookOnly) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (o->getUserPointer() != owner_ || IsLeaving(o)) return false;
    if (!hitTriggers_ && (o->getUserIndex2() & kCatTrigger)) return false;
    if ((uint32_t(proxy->m_collisionFilterGroup) & layerMask_) == 0) return false;
    if (seen_) seen_->Add(o);
    return !lookOnly_;
  }

 private:
  const void* owner_;
  uint32_t layerMask_;
  bool hitTriggers_;
  RayCandidates* seen_;
  bool lookOnly_;
};

}  // namespace platform::bullet
