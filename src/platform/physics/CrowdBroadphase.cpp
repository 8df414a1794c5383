#include "platform/physics/CrowdBroadphase.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <LinearMath/btAabbUtil2.h>

namespace platform {

// One layer's leaves, binned by the centre of their fattened bounds on the ground plane. The grid
// wraps round (far cells share a bin: only a cost, every candidate is tested exactly). A leaf wider
// than kMaxReach lives in a list every search walks, so that one big leaf cannot widen them all.
struct CrowdBroadphase::Grid {
  static constexpr int kX = 32, kZ = 128;
  static constexpr btScalar kCell = 2;
  static constexpr btScalar kMaxReach = 8;
  static constexpr uint32_t kWide = kX * kZ;
  static_assert(kWide == kWideCell && kWide <= UINT16_MAX);

  std::array<CrowdProxy*, kX * kZ + 1> heads{};  // the last is the wide leaves' list
  btVector3 reach{0, 0, 0};                       // the largest half extents of a binned leaf
  int leaves = 0;

  static int64_t Bin(btScalar v) {
    // Positions the world accepts are far inside this; anything else lands in one bin.
    if (!(v > -1e9f && v < 1e9f)) return 0;
    // floor without the library call: the quotient is well inside int64, and its truncation is
    // a float already, so the comparison is exact.
    const btScalar q = v / kCell;
    const int64_t t = int64_t(q);
    return btScalar(t) > q ? t - 1 : t;
  }
  static uint32_t CellOf(int64_t x, int64_t z) { return uint32_t(x & (kX - 1)) + uint32_t(z & (kZ - 1)) * kX; }

  // The volume's Extents and Center, lane by lane (the same floats); the bins of the centre's x
  // and z as Bin finds them.
  uint32_t Place(Lanes lo, Lanes hi) {
    const Lanes half = (hi - lo) / 2;
    if (!AllOfXyz(half <= kMaxReach)) return kWide;
    // Leaves of one size stop widening the reach after the first: no store then.
    if (const LaneMask grows = LanesOf(reach) < half; AnyOfXyz(grows)) Widen(half, grows);
    const Lanes centre = (lo + hi) / 2;
    const LaneMask known = (centre > -1e9f) & (centre < 1e9f);
    const Lanes q = known ? centre / kCell : Lanes{0, 0, 0, 0};
    // Truncated, then one less where that rounded up: floor, the quotient being inside int32.
    LaneMask bin = __builtin_convertvector(q, LaneMask);
    bin += LaneMask(__builtin_convertvector(bin, Lanes) > q);
    return CellOf(bin[0], bin[2]);
  }
  uint32_t Place(const btDbvtVolume& v) { return Place(LanesOf(v.Mins()), LanesOf(v.Maxs())); }
  // reach < half ? half : reach, on x, y and z (w stays reach's own)
  void Widen(Lanes half, LaneMask grows) {
    const Lanes wider = (grows & LaneMask{-1, -1, -1, 0}) ? half : LanesOf(reach);
    StoreLanes(reach, wider);
  }
  void Link(CrowdProxy* p, uint32_t cell) {
    p->cell = uint16_t(cell);
    p->prev = nullptr;
    p->next = heads[cell];
    if (p->next) p->next->prev = p;
    heads[cell] = p;
  }
  void Unlink(CrowdProxy* p) {
    if (p->prev) p->prev->next = p->next;
    else heads[p->cell] = p->next;
    if (p->next) p->next->prev = p->prev;
  }
  void Insert(CrowdProxy* p) {
    Link(p, Place(p->node.volume));
    ++leaves;
  }
  void Remove(CrowdProxy* p) {
    Unlink(p);
    --leaves;
  }
  void Moved(CrowdProxy* p, Lanes lo, Lanes hi) {
    const uint32_t cell = Place(lo, hi);
    if (cell == p->cell) return;
    Unlink(p);
    Link(p, cell);
  }

  // Every leaf whose volume intersects `box`.
  template <class Fn>
  void Query(const btDbvtVolume& box, Fn&& fn) const {
    const auto visit = [&](const CrowdProxy* p) {
      for (; p; p = p->next)
        if (Intersect(p->node.volume, box)) fn(const_cast<CrowdProxy*>(p));
    };
    visit(heads[kWide]);
    const btVector3 lo = box.Mins() - reach, hi = box.Maxs() + reach;
    const int64_t x0 = Bin(lo.x()), x1 = Bin(hi.x()), z0 = Bin(lo.z()), z1 = Bin(hi.z());
    // A search wider than the grid visits each bin once.
    const int64_t xs = std::min<int64_t>(x1 - x0 + 1, kX), zs = std::min<int64_t>(z1 - z0 + 1, kZ);
    if (xs <= 0 || zs <= 0) return;
    for (int64_t z = z0; z < z0 + zs; ++z)
      for (int64_t x = x0; x < x0 + xs; ++x) visit(heads[CellOf(x, z)]);
  }
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (const CrowdProxy* head : heads)
      for (const CrowdProxy* p = head; p; p = p->next) fn(p);
  }
};

namespace {
// Where a crowd proxy starts past its block's line: the bounds last given, the cell and the
// volume (the bounds pass's every step) then share one line. No lead where they cannot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // a single, non-virtual inheritance
constexpr size_t kHotFrom = offsetof(CrowdBroadphase::CrowdProxy, cell);
constexpr size_t kHotTo = offsetof(CrowdBroadphase::CrowdProxy, node) + sizeof(btDbvtVolume);
#pragma GCC diagnostic pop
constexpr size_t kAlign = alignof(CrowdBroadphase::CrowdProxy);
constexpr size_t kLeadWanted = ((64 - kHotFrom % 64) % 64 + kAlign - 1) / kAlign * kAlign;
constexpr bool kLeadFits = (kLeadWanted + kHotFrom) / 64 == (kLeadWanted + kHotTo - 1) / 64;
constexpr size_t kLead = kLeadFits ? kLeadWanted : 0;
static_assert(kLead % kAlign == 0 && kLead < 64);
}  // namespace

CrowdBroadphase::CrowdBroadphase(btOverlappingPairCache* pairCache) : btDbvtBroadphase(pairCache), walk_(64) {}
CrowdBroadphase::~CrowdBroadphase() = default;

bool CrowdBroadphase::IsCrowd(int group, int mask) {
  // One bit (has_single_bit, without the library's popcount call) that the mask leaves out.
  const uint32_t g = uint32_t(group);
  return g != 0 && (g & (g - 1)) == 0 && !(g & uint32_t(mask));
}

size_t CrowdBroadphase::ProxyRoomSize() { return (kLead + sizeof(CrowdProxy) + 63) / 64 * 64; }

int CrowdBroadphase::LayerOf(const btBroadphaseProxy* p) {
  return std::countr_zero(uint32_t(p->m_collisionFilterGroup));
}

void CrowdBroadphase::CollideWithGrids(btDbvtProxy* proxy, uint32_t layers) {
  found_.clear();
  const btDbvtVolume& box = proxy->leaf->volume;
  for (; layers; layers &= layers - 1) {
    crowds_[size_t(std::countr_zero(layers))]->Query(box, [&](CrowdProxy* leaf) {
      if (leaf != proxy) found_.emplace_back(leaf, proxy);
    });
  }
  std::sort(found_.begin(), found_.end(),
            [](const auto& a, const auto& b) { return a.first->m_uniqueId < b.first->m_uniqueId; });
  for (const auto& [leaf, mover] : found_) {
    m_paircache->addOverlappingPair(leaf, mover);
    ++m_newpairs;
  }
}

// Inline: a crowd leaf's move asks it every time it leaves its fattened bounds.
[[gnu::always_inline]] inline void CrowdBroadphase::CollideWithSets(btDbvtProxy* proxy, Lanes mi, Lanes mx) {
  // Bullet's walk starts by testing the leaf against the tree's root: a crowd marching up to the
  // course, or an empty tree, is answered before the walk.
  const btDbvtNode* fixed = m_sets[FIXED_SET].m_root;
  const btDbvtNode* dynamic = m_sets[DYNAMIC_SET].m_root;
  const bool inFixed = fixed && MeetsLanes(LanesOf(fixed->volume.Mins()), LanesOf(fixed->volume.Maxs()), mi, mx);
  const bool inDynamic =
      dynamic && MeetsLanes(LanesOf(dynamic->volume.Mins()), LanesOf(dynamic->volume.Maxs()), mi, mx);
  if (inFixed) CollideWithTree(fixed, proxy);
  if (inDynamic) CollideWithTree(dynamic, proxy);
}

// Bullet's collideTTpersistentStack of a tree with a leaf, pair for pair in its order (a node's
// second child is searched before its first; the tree's leaf first in a pair, the moving proxy
// second, each new pair counted for the cleanup's share of the next step), from a root already
// known to meet the leaf: a stack entry is one node, not a pair, and nothing asks whether the leaf
// is internal. A leaf of the tree itself meets itself there and is passed over, as Bullet's walk
// passes over a node paired with itself.
void CrowdBroadphase::CollideWithTree(const btDbvtNode* root, btDbvtProxy* proxy) {
  const btDbvtNode* leaf = proxy->leaf;
  // Bullet's Intersect of a node with the leaf, on x, y and z at once (the leaf's corners read once).
  const Lanes leafMin = LanesOf(leaf->volume.Mins()), leafMax = LanesOf(leaf->volume.Maxs());
  // The stack holds at most a node for each level above the one walked and that one's two
  // children, and a tree is less deep than it has leaves: room for that is made before the walk.
  const size_t most = size_t(m_sets[FIXED_SET].m_leaves) + size_t(m_sets[DYNAMIC_SET].m_leaves) + 2;
  if (walk_.size() < most) walk_.resize(std::max(most, walk_.size() * 2));
  const btDbvtNode** stack = walk_.data();
  size_t depth = 0;
  for (const btDbvtNode* n = root;;) {
    if (n->isinternal()) {
      stack[depth++] = n->childs[0];
      stack[depth++] = n->childs[1];
    } else if (n != leaf) {
      m_paircache->addOverlappingPair(static_cast<btDbvtProxy*>(n->data), proxy);
      ++m_newpairs;
    }
    do {
      if (depth == 0) return;
      n = stack[--depth];
    } while (!MeetsLanes(LanesOf(n->volume.Mins()), LanesOf(n->volume.Maxs()), leafMin, leafMax));
  }
}

btBroadphaseProxy* CrowdBroadphase::createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int shapeType,
                                                void* userPtr, int collisionFilterGroup, int collisionFilterMask,
                                                btDispatcher* dispatcher) {
  if (!IsCrowd(collisionFilterGroup, collisionFilterMask)) {
    room_ = nullptr;
    auto* proxy = static_cast<btDbvtProxy*>(btDbvtBroadphase::createProxy(
        aabbMin, aabbMax, shapeType, userPtr, collisionFilterGroup, collisionFilterMask, dispatcher));
    if (occupied_) CollideWithCrowds(proxy, -1);
    return proxy;
  }
  void* room = std::exchange(room_, nullptr);
  void* block = room ? room : btAlignedAlloc(kLead + sizeof(CrowdProxy), 64);
  auto* proxy = new (static_cast<char*>(block) + kLead)
      CrowdProxy(aabbMin, aabbMax, userPtr, collisionFilterGroup, collisionFilterMask);
  proxy->inRoom = room != nullptr;
  proxy->SetLast(LanesOf(aabbMin), LanesOf(aabbMax));
  const int layer = LayerOf(proxy);
  proxy->layer = uint8_t(layer);
  proxy->stage = kCrowdStage;
  proxy->m_uniqueId = ++m_gid;
  proxy->node.volume = btDbvtVolume::FromMM(aabbMin, aabbMax);
  proxy->node.data = proxy;  // a leaf: no second child
  proxy->leaf = &proxy->node;
  std::unique_ptr<Grid>& grid = crowds_[size_t(layer)];
  if (!grid) grid = std::make_unique<Grid>();
  grid->Insert(proxy);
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
  auto* crowd = static_cast<CrowdProxy*>(proxy);
  const int layer = crowd->layer;
  Grid& grid = *crowds_[size_t(layer)];
  grid.Remove(crowd);
  if (grid.leaves == 0) occupied_ &= ~(1u << layer);
  --crowdLeaves_;
  m_paircache->removeOverlappingPairsContainingProxy(proxy, dispatcher);
  const bool inRoom = crowd->inRoom;
  crowd->~CrowdProxy();
  if (!inRoom) btAlignedFree(reinterpret_cast<char*>(crowd) - kLead);
  m_needcleanup = true;
}

void CrowdBroadphase::setAabb(btBroadphaseProxy* absProxy, const btVector3& aabbMin, const btVector3& aabbMax,
                              btDispatcher* dispatcher) {
  auto* proxy = static_cast<btDbvtProxy*>(absProxy);
  if (proxy->stage != kCrowdStage) {
    if (m_deferedcollide) {
      const btDbvtNode* leaf = proxy->leaf;
      const btDbvtVolume volume = leaf->volume;
      btDbvtBroadphase::setAabb(absProxy, aabbMin, aabbMax, dispatcher);
      if (occupied_ && (proxy->leaf != leaf || NotEqual(proxy->leaf->volume, volume))) CollideWithCrowds(proxy, -1);
      return;
    }
    // Re-inserted (moved past its fattened bounds, or woken from the fixed set): it may meet a crowd.
    if (MoveTreeLeaf(proxy, aabbMin, aabbMax) && occupied_) CollideWithCrowds(proxy, -1);
    return;
  }
  MoveCrowd(absProxy, aabbMin, aabbMax);
}

// Bullet's setAabb for a leaf of its own trees, step for step (the same tree updates, stage
// lists, counters and pair searches in the same order), with its test for a leaf still inside its
// fattened bounds made here: a scrolling course moves every box every step, and most moves end
// there.
bool CrowdBroadphase::MoveTreeLeaf(btDbvtProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax) {
  btDbvtVolume aabb = btDbvtVolume::FromMM(aabbMin, aabbMax);
  bool reinserted = false;
  if (proxy->stage == STAGECOUNT) {
    m_sets[FIXED_SET].remove(proxy->leaf);
    proxy->leaf = m_sets[DYNAMIC_SET].insert(aabb, proxy);
    reinserted = true;
  } else {
    ++m_updates_call;
    if (Intersect(proxy->leaf->volume, aabb)) {
      // Still inside: Bullet's update would return at once, and the velocity goes unused.
      if (!proxy->leaf->volume.Contain(aabb)) {
        const btVector3 delta = aabbMin - proxy->m_aabbMin;
        btVector3 velocity(((proxy->m_aabbMax - proxy->m_aabbMin) / 2) * m_prediction);
        if (delta[0] < 0) velocity[0] = -velocity[0];
        if (delta[1] < 0) velocity[1] = -velocity[1];
        if (delta[2] < 0) velocity[2] = -velocity[2];
        if (m_sets[DYNAMIC_SET].update(proxy->leaf, aabb, velocity, gDbvtMargin)) {
          ++m_updates_done;
          reinserted = true;
        }
      }
    } else {
      m_sets[DYNAMIC_SET].update(proxy->leaf, aabb);
      ++m_updates_done;
      reinserted = true;
    }
  }
  // Out of its stage's list and onto the front of the current one.
  btDbvtProxy*& from = m_stageRoots[proxy->stage];
  if (proxy->links[0]) proxy->links[0]->links[1] = proxy->links[1];
  else from = proxy->links[1];
  if (proxy->links[1]) proxy->links[1]->links[0] = proxy->links[0];
  proxy->m_aabbMin = aabbMin;
  proxy->m_aabbMax = aabbMax;
  proxy->stage = m_stageCurrent;
  btDbvtProxy*& to = m_stageRoots[m_stageCurrent];
  proxy->links[0] = nullptr;
  proxy->links[1] = to;
  if (to) to->links[0] = proxy;
  to = proxy;
  if (reinserted) {
    m_needcleanup = true;
    CollideWithSets(proxy);
  }
  return reinserted;
}

void CrowdBroadphase::MoveCrowdLeaf(CrowdProxy* proxy, Lanes lo, Lanes hi) {
  btDbvtVolume& volume = proxy->node.volume;
  // Bullet's update of a dynamic leaf: a leaf that still overlaps its old bounds is fattened by
  // the margin and along its motion by the velocity prediction; one that jumped clear takes its
  // bounds as they are. (Bounds its volume does not contain are never equal to it, so Bullet's
  // test for a change is always true here.) Lane by lane, the float operations of Intersect,
  // Expand and SignedExpand on x, y and z; w stays the bounds' own, as they leave it.
  Lanes mi = lo, mx = hi;
  if (MeetsLanes(LanesOf(volume.Mins()), LanesOf(volume.Maxs()), lo, hi)) {
    const Lanes prevMin = proxy->LastMin(), prevMax = proxy->LastMax();
    Lanes velocity = ((prevMax - prevMin) * (btScalar(1) / 2)) * m_prediction;
    // Negated (its sign bit flipped) along an axis the bounds moved back on.
    const LaneMask back = (lo - prevMin) < 0.0f;
    velocity = Lanes(LaneMask(velocity) ^ (back & INT32_MIN));
    const Lanes expandedMin = mi - gDbvtMargin, expandedMax = mx + gDbvtMargin;
    // SignedExpand adds the velocity to the max where it is above 0, else to the min: here the
    // other bound adds 0 instead, which leaves it as it is (a bound the margin moved is never
    // -0). A NaN velocity goes to the min, as there.
    const Lanes zero = {0, 0, 0, 0};
    const Lanes toMax = AboveOr(velocity, zero), toMin = BelowOr(zero, velocity);
    const LaneMask xyz = {-1, -1, -1, 0};
    mi = xyz ? expandedMin + toMin : lo;
    mx = xyz ? expandedMax + toMax : hi;
  }
  StoreLanes(volume.tMins(), mi);
  StoreLanes(volume.tMaxs(), mx);
  crowds_[size_t(proxy->layer)]->Moved(proxy, mi, mx);
  proxy->SetLast(lo, hi);
  m_needcleanup = true;
  // CollideWithSets and CollideWithCrowds, their tests made here: most moves meet neither
  // Bullet's trees nor another crowd, and then the move calls nothing.
  const btDbvtNode* fixed = m_sets[FIXED_SET].m_root;
  const btDbvtNode* dynamic = m_sets[DYNAMIC_SET].m_root;
  const bool inFixed = fixed && MeetsLanes(LanesOf(fixed->volume.Mins()), LanesOf(fixed->volume.Maxs()), mi, mx);
  const bool inDynamic =
      dynamic && MeetsLanes(LanesOf(dynamic->volume.Mins()), LanesOf(dynamic->volume.Maxs()), mi, mx);
  const uint32_t crowds = occupied_ & ~(1u << proxy->layer);
  if (inFixed || inDynamic || crowds) [[unlikely]]
    SearchMoved(proxy, inFixed ? fixed : nullptr, inDynamic ? dynamic : nullptr, crowds);
}

void CrowdBroadphase::SearchMoved(CrowdProxy* proxy, const btDbvtNode* fixed, const btDbvtNode* dynamic,
                                  uint32_t crowds) {
  if (fixed) CollideWithTree(fixed, proxy);
  if (dynamic) CollideWithTree(dynamic, proxy);
  if (const uint32_t layers = crowds & uint32_t(proxy->m_collisionFilterMask)) CollideWithGrids(proxy, layers);
}

void CrowdBroadphase::rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& rayCallback,
                              const btVector3& aabbMin, const btVector3& aabbMax) {
  btDbvtBroadphase::rayTest(rayFrom, rayTo, rayCallback, aabbMin, aabbMax);
  // The same test as Bullet's tree walk makes at a leaf, over every leaf of a layer the ray may hit.
  const btScalar lambdaMax = rayCallback.m_lambda_max;
  for (uint32_t layers = occupied_ & rayLayers_; layers; layers &= layers - 1) {
    crowds_[size_t(std::countr_zero(layers))]->ForEach([&](const CrowdProxy* p) {
      const btVector3 bounds[2] = {p->node.volume.Mins() - aabbMax, p->node.volume.Maxs() - aabbMin};
      btScalar tmin = 1;
      if (btRayAabb2(rayFrom, rayCallback.m_rayDirectionInverse, rayCallback.m_signs, bounds, tmin, 0, lambdaMax))
        rayCallback.process(const_cast<CrowdProxy*>(p));
    });
  }
}

void CrowdBroadphase::aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) {
  btDbvtBroadphase::aabbTest(aabbMin, aabbMax, callback);
  const btDbvtVolume bounds = btDbvtVolume::FromMM(aabbMin, aabbMax);
  for (uint32_t layers = occupied_; layers; layers &= layers - 1)
    crowds_[size_t(std::countr_zero(layers))]->Query(bounds, [&](CrowdProxy* p) { callback.process(p); });
}

void CrowdBroadphase::calculateOverlappingPairs(btDispatcher* dispatcher) {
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
  const auto merge = [&](const btDbvtVolume& v) {
    if (any) {
      Merge(bounds, v, bounds);
    } else {
      bounds = v;
      any = true;
    }
  };
  if (m_sets[DYNAMIC_SET].m_root) merge(m_sets[DYNAMIC_SET].m_root->volume);
  if (m_sets[FIXED_SET].m_root) merge(m_sets[FIXED_SET].m_root->volume);
  for (const auto& grid : crowds_)
    if (grid) grid->ForEach([&](const CrowdProxy* p) { merge(p->node.volume); });
  if (!any) bounds = btDbvtVolume::FromCR(btVector3(0, 0, 0), 0);
  aabbMin = bounds.Mins();
  aabbMax = bounds.Maxs();
}

void CrowdBroadphase::getAabb(btBroadphaseProxy* proxy, btVector3& aabbMin, btVector3& aabbMax) const {
  if (!InCrowd(proxy)) {
    btDbvtBroadphase::getAabb(proxy, aabbMin, aabbMax);
    return;
  }
  const auto* crowd = static_cast<const CrowdProxy*>(proxy);
  const LaneMask xyz = {-1, -1, -1, 0};
  aabbMin = VectorOf(Lanes(LaneMask(crowd->LastMin()) & xyz));
  aabbMax = VectorOf(Lanes(LaneMask(crowd->LastMax()) & xyz));
}

void CrowdBroadphase::resetPool(btDispatcher* dispatcher) {
  // Bullet restarts its ids when its trees are empty; not while a crowd still holds proxies.
  if (crowdLeaves_ == 0) btDbvtBroadphase::resetPool(dispatcher);
}

}  // namespace platform
