#pragma once
// Bullet shapes shared between colliders of the same kind and size: a crowd of minions holds
// one sphere. Sizes are clamped to a safe range, so no shape is degenerate.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "platform/physics/PhysicsWorld.h"

class btCollisionShape;

namespace platform::bullet {

inline constexpr float kMinSize = 1e-3f;
inline constexpr float kMaxSize = 1e4f;

inline float SafeSize(float v) { return std::isfinite(v) && v > kMinSize ? std::min(v, kMaxSize) : kMinSize; }

struct ShapeKey {
  ShapeType type = ShapeType::Box;
  float a = 0.0f, b = 0.0f, c = 0.0f;
  bool operator==(const ShapeKey&) const = default;
};

struct ShapeKeyHash {
  size_t operator()(const ShapeKey& k) const;
};

inline ShapeKey MakeShapeKey(const ColliderShape& s, Vec3 scale) {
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

/// Reference-counted shapes by key; a shape is deleted when its last collider lets it go.
class ShapeCache {
 public:
  ShapeCache() = default;
  ~ShapeCache();
  ShapeCache(const ShapeCache&) = delete;
  ShapeCache& operator=(const ShapeCache&) = delete;

  btCollisionShape* Acquire(const ShapeKey& key);
  void Release(const ShapeKey& key);
  /// Acquire(to) then Release(from), as one: a growing crowd makes the same swap on every
  /// collider of a frame, and the last swap's entries are kept for the next.
  btCollisionShape* Swap(const ShapeKey& from, const ShapeKey& to) {
    // The last swap again (the crowd's next collider), while the old entry keeps others: its
    // last one leaving deletes it, as Release does.
    if (swapValid_ && SameBits(swapTo_->first, to) && SameBits(swapFrom_->first, from) && swapFrom_->second.refs > 1) {
      ++swapTo_->second.refs;
      --swapFrom_->second.refs;
      return swapTo_->second.shape;
    }
    return SwapEntries(from, to);
  }

 private:
  struct Entry {
    btCollisionShape* shape = nullptr;
    int refs = 0;
  };
  using Map = std::unordered_map<ShapeKey, Entry, ShapeKeyHash>;
  // The very key the map would find: the same bits, as its hash reads them (the three sizes
  // as one block of bytes).
  static bool SameBits(const ShapeKey& x, const ShapeKey& y) {
    static_assert(offsetof(ShapeKey, c) == offsetof(ShapeKey, a) + 2 * sizeof(float), "a key's sizes are one block");
    return x.type == y.type && std::memcmp(&x.a, &y.a, 3 * sizeof(float)) == 0;
  }
  btCollisionShape* SwapEntries(const ShapeKey& from, const ShapeKey& to);
  Map::iterator Find(const ShapeKey& key);
  Map::iterator AcquireEntry(const ShapeKey& key);
  // False when the entry's last collider left and the entry is gone.
  bool ReleaseEntry(Map::iterator it);
  void Remember(Map::iterator it);

  Map shapes_;
  // The last two entries looked up (entries stay put until erased): a growing crowd swaps one
  // size for the next on every collider, and a gate's copies take one size after another.
  Map::iterator recent_[2];
  bool recentValid_[2] = {false, false};
  // The last swap's two entries, while both stand (held by address: a rehash keeps elements
  // where they are).
  Map::value_type* swapFrom_ = nullptr;
  Map::value_type* swapTo_ = nullptr;
  bool swapValid_ = false;
};

}  // namespace platform::bullet
