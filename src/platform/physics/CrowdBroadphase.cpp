#include "platform/physics/CrowdBroadphase.h"

#include <algorithm>
#include <bit>
#include <new>

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>

namespace platform {
namespace {

// As Bullet's own tree collider: the tree's leaf first, the moving proxy second, each new
// pair counted for the cleanup's share of the next step.
struct PairCollider final : btDbvt::ICollide {
  btDbvtBroadphase* broadphase;
  btDbvtProxy* proxy;
  PairCollider(btDbvtBroadphase* b, btDbvtProxy* p) : broadphase(b), proxy(p) {}
  void Process(const btDbvtNode* a, const btDbvtNode* b) override {
    if (a == b) return;
    broadphase->m_paircache->addOverlappingPair(static_cast<btDbvtProxy*>(a->data),
                                                static_cast<btDbvtProxy*>(b->data));
    ++broadphase->m_newpairs;
  }
  void Process(const btDbvtNode* n) override { Process(n, proxy->leaf); }
};

struct RayTester final : btDbvt::ICollide {
  btBroadphaseRayCallback& callback;
  explicit RayTester(btBroadphaseRayCallback& c) : callback(c) {}
  void Process(const btDbvtNode* leaf) override { callback.process(static_cast<btDbvtProxy*>(leaf->data)); }
};

struct AabbTester final : btDbvt::ICollide {
  btBroadphaseAabbCallback& callback;
  explicit AabbTester(btBroadphaseAabbCallback& c) : callback(c) {}
  void Process(const btDbvtNode* leaf) override { callback.process(static_cast<btDbvtProxy*>(leaf->data)); }
};

}  // namespace

bool CrowdBroadphase::IsCrowd(int group, int mask) {
  return std::has_single_bit(uint32_t(group)) && !(uint32_t(group) & uint32_t(mask));
}

int CrowdBroadphase::LayerOf(const btBroadphaseProxy* p) {
  return std::countr_zero(uint32_t(p->m_collisionFilterGroup));
}

void CrowdBroadphase::CollideWithCrowds(btDbvtProxy* proxy, int ownLayer) {
  uint32_t layers = occupied_ & uint32_t(proxy->m_collisionFilterMask);
  if (ownLayer >= 0) layers &= ~(1u << ownLayer);
  PairCollider collider(this, proxy);
  for (; layers; layers &= layers - 1) {
    btDbvt& tree = crowds_[size_t(std::countr_zero(layers))];
    tree.collideTTpersistentStack(tree.m_root, proxy->leaf, collider);
  }
}

void CrowdBroadphase::CollideWithSets(btDbvtProxy* proxy) {
  PairCollider collider(this, proxy);
  m_sets[FIXED_SET].collideTTpersistentStack(m_sets[FIXED_SET].m_root, proxy->leaf, collider);
  m_sets[DYNAMIC_SET].collideTTpersistentStack(m_sets[DYNAMIC_SET].m_root, proxy->leaf, collider);
}

btBroadphaseProxy* CrowdBroadphase::createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int shapeType,
                                                void* userPtr, int collisionFilterGroup, int collisionFilterMask,
                                                btDispatcher* dispatcher) {
  if (!IsCrowd(collisionFilterGroup, collisionFilterMask)) {
    auto* proxy = static_cast<btDbvtProxy*>(btDbvtBroadphase::createProxy(
        aabbMin, aabbMax, shapeType, userPtr, collisionFilterGroup, collisionFilterMask, dispatcher));
    if (occupied_) CollideWithCrowds(proxy, -1);
    return proxy;
  }
  auto* proxy = new (btAlignedAlloc(sizeof(btDbvtProxy), 16))
      btDbvtProxy(aabbMin, aabbMax, userPtr, collisionFilterGroup, collisionFilterMask);
  const int layer = LayerOf(proxy);
  proxy->stage = kCrowdStage;
  proxy->m_uniqueId = ++m_gid;
  proxy->leaf = crowds_[size_t(layer)].insert(btDbvtVolume::FromMM(aabbMin, aabbMax), proxy);
  occupied_ |= 1u << layer;
  ++crowdLeaves_;
  CollideWithSets(proxy);
  CollideWithCrowds(proxy, layer);
  return proxy;
}

void CrowdBroadphase::destroyProxy(btBroadphaseProxy* absProxy, btDispatcher* dispatcher) {
  auto* proxy = static_cast<btDbvtProxy*>(absProxy);
  if (proxy->stage != kCrowdStage) {
    btDbvtBroadphase::destroyProxy(absProxy, dispatcher);
    return;
  }
  const int layer = LayerOf(proxy);
  btDbvt& tree = crowds_[size_t(layer)];
  tree.remove(proxy->leaf);
  if (!tree.m_root) occupied_ &= ~(1u << layer);
  --crowdLeaves_;
  m_paircache->removeOverlappingPairsContainingProxy(proxy, dispatcher);
  btAlignedFree(proxy);
  m_needcleanup = true;
}

void CrowdBroadphase::setAabb(btBroadphaseProxy* absProxy, const btVector3& aabbMin, const btVector3& aabbMax,
                              btDispatcher* dispatcher) {
  auto* proxy = static_cast<btDbvtProxy*>(absProxy);
  if (proxy->stage != kCrowdStage) {
    const btDbvtNode* leaf = proxy->leaf;
    const btDbvtVolume volume = leaf->volume;
    btDbvtBroadphase::setAabb(absProxy, aabbMin, aabbMax, dispatcher);
    // Re-inserted (moved past its fattened bounds, or woken from the fixed set): it may meet a crowd.
    if (occupied_ && (proxy->leaf != leaf || NotEqual(proxy->leaf->volume, volume))) CollideWithCrowds(proxy, -1);
    return;
  }
  MoveCrowd(absProxy, aabbMin, aabbMax);
}

void CrowdBroadphase::MoveCrowd(btBroadphaseProxy* absProxy, const btVector3& aabbMin, const btVector3& aabbMax) {
  auto* proxy = static_cast<btDbvtProxy*>(absProxy);
  // Bullet's update of a dynamic leaf: fattened along its motion by the velocity prediction.
  btDbvtVolume aabb = btDbvtVolume::FromMM(aabbMin, aabbMax);
  // Still inside its fattened bounds, as a marching minion is most steps: the tree's update
  // would return at once.
  if (proxy->leaf->volume.Contain(aabb)) {
    proxy->m_aabbMin = aabbMin;
    proxy->m_aabbMax = aabbMax;
    return;
  }
  btDbvt& tree = crowds_[size_t(LayerOf(proxy))];
  bool moved = false;
  if (NotEqual(aabb, proxy->leaf->volume)) {
    if (Intersect(proxy->leaf->volume, aabb)) {
      const btVector3 delta = aabbMin - proxy->m_aabbMin;
      btVector3 velocity(((proxy->m_aabbMax - proxy->m_aabbMin) / 2) * m_prediction);
      if (delta[0] < 0) velocity[0] = -velocity[0];
      if (delta[1] < 0) velocity[1] = -velocity[1];
      if (delta[2] < 0) velocity[2] = -velocity[2];
      moved = tree.update(proxy->leaf, aabb, velocity, gDbvtMargin);
    } else {
      tree.update(proxy->leaf, aabb);
      moved = true;
    }
  }
  proxy->m_aabbMin = aabbMin;
  proxy->m_aabbMax = aabbMax;
  if (!moved) return;
  m_needcleanup = true;
  CollideWithSets(proxy);
  CollideWithCrowds(proxy, LayerOf(proxy));
}

void CrowdBroadphase::rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& rayCallback,
                              const btVector3& aabbMin, const btVector3& aabbMax) {
  btDbvtBroadphase::rayTest(rayFrom, rayTo, rayCallback, aabbMin, aabbMax);
  RayTester tester(rayCallback);
  for (uint32_t layers = occupied_; layers; layers &= layers - 1) {
    const btDbvt& tree = crowds_[size_t(std::countr_zero(layers))];
    tree.rayTestInternal(tree.m_root, rayFrom, rayTo, rayCallback.m_rayDirectionInverse, rayCallback.m_signs,
                         rayCallback.m_lambda_max, aabbMin, aabbMax, rayStack_, tester);
  }
}

void CrowdBroadphase::aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) {
  btDbvtBroadphase::aabbTest(aabbMin, aabbMax, callback);
  AabbTester tester(callback);
  const btDbvtVolume bounds = btDbvtVolume::FromMM(aabbMin, aabbMax);
  for (uint32_t layers = occupied_; layers; layers &= layers - 1) {
    btDbvt& tree = crowds_[size_t(std::countr_zero(layers))];
    tree.collideTV(tree.m_root, bounds, tester);
  }
}

void CrowdBroadphase::calculateOverlappingPairs(btDispatcher* dispatcher) {
  // Bullet keeps its dynamic tree balanced a little every step; the crowd trees alike.
  for (uint32_t layers = occupied_; layers; layers &= layers - 1) {
    btDbvt& tree = crowds_[size_t(std::countr_zero(layers))];
    tree.optimizeIncremental(1 + (tree.m_leaves * m_dupdates) / 100);
  }
  // The cleanup of pairs whose bounds parted reads every proxy's leaf, crowd or not. Bullet
  // checks as many pairs as it found candidates since the last step, at least a tenth; it found
  // thousands in a crowd, so every pair was checked. Without those candidates, check every
  // pair still: the cache never holds pairs that have parted.
  if (m_needcleanup) m_newpairs = std::max(m_newpairs, m_paircache->getNumOverlappingPairs());
  btDbvtBroadphase::calculateOverlappingPairs(dispatcher);
}

void CrowdBroadphase::getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const {
  btDbvtVolume bounds;
  bool any = false;
  const auto merge = [&](const btDbvt& tree) {
    if (!tree.m_root) return;
    if (any) {
      Merge(bounds, tree.m_root->volume, bounds);
    } else {
      bounds = tree.m_root->volume;
      any = true;
    }
  };
  merge(m_sets[DYNAMIC_SET]);
  merge(m_sets[FIXED_SET]);
  for (const btDbvt& tree : crowds_) merge(tree);
  if (!any) bounds = btDbvtVolume::FromCR(btVector3(0, 0, 0), 0);
  aabbMin = bounds.Mins();
  aabbMax = bounds.Maxs();
}

void CrowdBroadphase::resetPool(btDispatcher* dispatcher) {
  // Bullet restarts its ids when its trees are empty; not while a crowd still holds proxies.
  if (crowdLeaves_ == 0) btDbvtBroadphase::resetPool(dispatcher);
}

}  // namespace platform
