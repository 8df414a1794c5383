#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>

namespace platform {

/// A btVector3's four floats as one value: lane by lane, its operators' float operations.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = int32_t __attribute__((vector_size(16)));
inline Lanes LanesOf(const btVector3& v) {
  Lanes l;
  std::memcpy(&l, v.m_floats, sizeof l);
  return l;
}
inline btVector3 VectorOf(Lanes l) {
  btVector3 v;
  std::memcpy(v.m_floats, &l, sizeof l);
  return v;
}
/// Whether x, y and z of a mask are all set (w is not asked).
inline bool AllOfXyz(LaneMask m) {
#if defined(__SSE__)
  // The lanes' sign bits in one move, not a lane at a time.
  return (__builtin_ia32_movmskps(Lanes(m)) & 7) == 7;
#else
  return (m[0] & m[1] & m[2]) != 0;
#endif
}
/// Whether any of x, y and z of a mask is set (w is not asked).
inline bool AnyOfXyz(LaneMask m) {
#if defined(__SSE__)
  return (__builtin_ia32_movmskps(Lanes(m)) & 7) != 0;
#else
  return (m[0] | m[1] | m[2]) != 0;
#endif
}
/// Lane by lane a > b ? a : b and a < b ? a : b, as x86's max and min take them (b where either
/// is NaN).
inline Lanes AboveOr(Lanes a, Lanes b) {
#if defined(__SSE__)
  return __builtin_ia32_maxps(a, b);
#else
  return a > b ? a : b;
#endif
}
inline Lanes BelowOr(Lanes a, Lanes b) {
#if defined(__SSE__)
  return __builtin_ia32_minps(a, b);
#else
  return a < b ? a : b;
#endif
}
/// btDbvtAabbMm's Contain and Intersect of volumes given by their corners, on x, y and z at once (a
/// NaN is inside nothing and meets nothing either way).
inline bool ContainsLanes(Lanes outerMin, Lanes outerMax, Lanes innerMin, Lanes innerMax) {
  return AllOfXyz((outerMin <= innerMin) & (innerMax <= outerMax));
}
inline bool MeetsLanes(Lanes aMin, Lanes aMax, Lanes bMin, Lanes bMax) {
  return AllOfXyz((aMin <= bMax) & (bMin <= aMax));
}
inline void StoreLanes(btVector3& to, Lanes l) { std::memcpy(to.m_floats, &l, sizeof l); }

/// Bullet's dynamic-tree broadphase, told which layers meet. A proxy whose layer never meets
/// itself (one side's minions) lives in a grid of its own layer instead of a tree, and a moved
/// leaf is tested only against the grids of layers its mask lets it meet: a packed crowd no
/// longer finds thousands of neighbours for the pair filter to throw away, and a minion walking
/// out of its fattened bounds costs a cell change, not a tree re-insertion. Every other proxy
/// stays in Bullet's own two trees, untouched. The pairs that reach the pair cache are the ones
/// the filter would have let through anyway, found at the same moments (a leaf inserted or moved
/// past its fattened bounds), with the same ids, fattening and cleanup, so what the world reports
/// does not change. The pairs a search of the grids finds are added in the order of the crowd
/// proxies' ids, so that the pair cache's order never depends on how a grid was filled.
class CrowdBroadphase final : public btDbvtBroadphase {
 public:
  explicit CrowdBroadphase(btOverlappingPairCache* pairCache);

  btBroadphaseProxy* createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int shapeType, void* userPtr,
                                 int collisionFilterGroup, int collisionFilterMask, btDispatcher* dispatcher) override;
  void destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override;
  void setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
               btDispatcher* dispatcher) override;
  void rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& rayCallback,
               const btVector3& aabbMin = btVector3(0, 0, 0), const btVector3& aabbMax = btVector3(0, 0, 0)) override;
  void aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) override;
  void calculateOverlappingPairs(btDispatcher* dispatcher) override;
  void getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const override;
  void getAabb(btBroadphaseProxy* proxy, btVector3& aabbMin, btVector3& aabbMax) const override;
  void resetPool(btDispatcher* dispatcher) override;

  /// Whether the proxy lives in a per-layer tree.
  static bool InCrowd(const btBroadphaseProxy* p) { return static_cast<const btDbvtProxy*>(p)->stage == kCrowdStage; }
  /// setAabb of a proxy InCrowd, without the virtual call. Most steps a marching minion stays
  /// inside its fattened bounds: that case is answered here, inline.
  inline void MoveCrowd(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax);

  /// Whether the proxy (InCrowd) is binned in its grid rather than kept in the wide leaves' list.
  static inline bool Binned(const btBroadphaseProxy* proxy);
  /// MoveCrowd of bounds that a binned leaf still contains, else false with nothing done. A binned
  /// leaf is at most two reaches of a cell wide (see Grid), so such bounds are small: Bullet's check
  /// that a moving object's bounds are of a sane size holds for them.
  static inline bool MoveInsideBinned(btBroadphaseProxy* proxy, Lanes aabbMin, Lanes aabbMax);
  /// MoveCrowd of bounds that a binned leaf does not contain (MoveInsideBinned said no).
  inline void MoveOutOfBinned(btBroadphaseProxy* proxy, Lanes aabbMin, Lanes aabbMax);

  /// Proxies kept in the per-layer grids (for tests and stats).
  int crowdProxies() const { return crowdLeaves_; }

  /// Whether a proxy of this group and mask joins a crowd grid (its one layer never meets itself).
  static bool IsCrowd(int group, int mask);
  /// Bytes a crowd proxy takes, aligned to 64, when its client keeps room for it.
  static size_t ProxyRoomSize();
  /// Room (ProxyRoomSize bytes at a 64-byte boundary) for the next proxy made, if it joins a
  /// crowd: a client whose room outlives its proxy spares the proxy an allocation. The next
  /// createProxy takes the offer either way.
  void OfferRoom(void* room) { room_ = room; }

  /// The layers the next rayTest may hit (the world sets it around its ray casts): a crowd grid
  /// of another layer is not walked.
  void SetRayLayers(uint32_t layers) { rayLayers_ = layers; }

  ~CrowdBroadphase() override;

  struct CrowdProxy;
  struct Grid;

 private:
  static constexpr int kLayers = 32;
  static constexpr uint32_t kWideCell = 32 * 128;  // Grid's list of leaves too wide to bin
  static constexpr int kCrowdStage = -1;  // a stage Bullet's own lists never use

  static int LayerOf(const btBroadphaseProxy* p);
  // setAabb of a leaf in Bullet's trees; whether it was re-inserted (and so searched for pairs).
  bool MoveTreeLeaf(btDbvtProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax);
  // A crowd leaf that left its fattened bounds.
  void MoveCrowdLeaf(CrowdProxy* proxy, Lanes aabbMin, Lanes aabbMax);
  // Its pairs with the roots its new volume meets (either may be none), then with the crowds.
  [[gnu::noinline]] void SearchMoved(CrowdProxy* proxy, const btDbvtNode* fixed, const btDbvtNode* dynamic,
                                     uint32_t crowds);
  // Pairs of a leaf (inserted or moved) with every crowd grid its mask meets, but its own.
  void CollideWithCrowds(btDbvtProxy* proxy, int ownLayer) {
    uint32_t layers = occupied_;
    if (ownLayer >= 0) layers &= ~(1u << ownLayer);
    // The mask is off the line a crowd leaf's move reads: asked only when another crowd is there.
    if (layers) layers &= uint32_t(proxy->m_collisionFilterMask);
    if (layers) CollideWithGrids(proxy, layers);
  }
  void CollideWithGrids(btDbvtProxy* proxy, uint32_t layers);
  // Pairs of a leaf (a crowd's, or one of Bullet's trees re-inserted) with Bullet's own trees.
  void CollideWithSets(btDbvtProxy* proxy) {
    CollideWithSets(proxy, LanesOf(proxy->leaf->volume.Mins()), LanesOf(proxy->leaf->volume.Maxs()));
  }
  // The same, the leaf's volume given by its corners.
  void CollideWithSets(btDbvtProxy* proxy, Lanes leafMin, Lanes leafMax);
  void CollideWithTree(const btDbvtNode* root, btDbvtProxy* proxy);

  std::array<std::unique_ptr<Grid>, kLayers> crowds_;
  uint32_t occupied_ = 0;  // layers whose grid has leaves
  int crowdLeaves_ = 0;
  uint32_t rayLayers_ = ~0u;
  void* room_ = nullptr;  // OfferRoom's, for the next proxy
  std::vector<std::pair<btDbvtProxy*, btDbvtProxy*>> found_;  // kept between searches: no allocation per step
  std::vector<const btDbvtNode*> walk_;  // likewise, a tree walk's stack
};

// A crowd proxy carries its own leaf: Bullet's pair cleanup reads every proxy's leaf volume, and
// a search of Bullet's trees takes the leaf as the other side.
struct CrowdBroadphase::CrowdProxy final : btDbvtProxy {
  using btDbvtProxy::btDbvtProxy;
  // From here to the volume's end, what the bounds pass reads and writes every step: the cell
  // and layer, the bounds last given (which Bullet keeps in m_aabbMin and m_aabbMax; a crowd
  // proxy leaves those as it was made, and getAabb answers from here) and the volume. The proxy
  // is placed so that they share one cache line (see kLead): 64 bytes from a node's alignment.
  alignas(alignof(btDbvtNode)) uint16_t cell = 0;
  // The layer whose grid holds it: a re-filter changes the proxy's group before it is re-added.
  uint8_t layer = 0;
  bool inRoom = false;  // made in its client's room (OfferRoom), not allocated
  float last[7];  // min, then max, x y z each; the seventh takes the max's w as it is stored
  btDbvtNode node{};
  CrowdProxy* prev = nullptr;
  CrowdProxy* next = nullptr;

  // x, y and z as given; w is the float after them.
  Lanes LastMin() const {
    Lanes l;
    std::memcpy(&l, last, sizeof l);
    return l;
  }
  Lanes LastMax() const {
    Lanes l;
    std::memcpy(&l, last + 3, sizeof l);
    return l;
  }
  // Four floats each, the max's over the min's w.
  void SetLast(Lanes lo, Lanes hi) {
    std::memcpy(last, &lo, sizeof lo);
    std::memcpy(last + 3, &hi, sizeof hi);
  }
};

inline void CrowdBroadphase::MoveCrowd(btBroadphaseProxy* absProxy, const btVector3& aabbMin,
                                       const btVector3& aabbMax) {
  auto* proxy = static_cast<CrowdProxy*>(absProxy);
  if (!proxy->leaf->volume.Contain(btDbvtVolume::FromMM(aabbMin, aabbMax))) {
    MoveCrowdLeaf(proxy, LanesOf(aabbMin), LanesOf(aabbMax));
    return;
  }
  proxy->SetLast(LanesOf(aabbMin), LanesOf(aabbMax));
}

inline void CrowdBroadphase::MoveOutOfBinned(btBroadphaseProxy* proxy, Lanes aabbMin, Lanes aabbMax) {
  MoveCrowdLeaf(static_cast<CrowdProxy*>(proxy), aabbMin, aabbMax);
}

inline bool CrowdBroadphase::Binned(const btBroadphaseProxy* proxy) {
  return static_cast<const CrowdProxy*>(proxy)->cell != kWideCell;
}

inline bool CrowdBroadphase::MoveInsideBinned(btBroadphaseProxy* absProxy, Lanes aabbMin, Lanes aabbMax) {
  auto* proxy = static_cast<CrowdProxy*>(absProxy);
  const btDbvtVolume& volume = proxy->node.volume;
  if (!ContainsLanes(LanesOf(volume.Mins()), LanesOf(volume.Maxs()), aabbMin, aabbMax)) return false;
  proxy->SetLast(aabbMin, aabbMax);
  return true;
}

}  // namespace platform
