/*
 * Builds Bullet shapes on demand and shares one per key, counting references in a map. Lookups try
 * two remembered entries before the map; dropping the last reference deletes the shape and clears
 * the shortcuts to its entry. Each acquire needs one matching release.
 */
#include "platform/physics/BulletShapes.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include <btBulletDynamicsCommon.h>

namespace platform::bullet {
namespace {

// The cap applies once the smallest half extent reaches 0.2; at 0.1 the margin is 0.2 * 0.1 =
// 0.02.
constexpr float kBoxMargin = 0.04f;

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

}  // namespace

// Raw bits, unrounded: sizes differing in the last bit get separate shapes.
size_t ShapeKeyHash::operator()(const ShapeKey& k) const {
  uint32_t bits[3];
  std::memcpy(&bits[0], &k.a, 4);
  std::memcpy(&bits[1], &k.b, 4);
  std::memcpy(&bits[2], &k.c, 4);
  uint64_t h = uint64_t(k.type) * 0x9e3779b97f4a7c15ull;
  for (uint32_t v : bits) h = (h ^ v) * 0x100000001b3ull;
  return size_t(h);
}

ShapeCache::~ShapeCache() {
  // Counts are ignored, so no collider may still use a shape by now.
  for (auto& [key, entry] : shapes_) delete entry.shape;
}

ShapeCache::Map::iterator ShapeCache::Find(const ShapeKey& key) {
  for (int i = 0; i < 2; ++i)
    if (recentValid_[i] && SameBits(recent_[i]->first, key)) return recent_[i];
  const auto it = shapes_.find(key);
  if (it != shapes_.end()) Remember(it);
  return it;
}

void ShapeCache::Remember(Map::iterator it) {
  recent_[1] = recent_[0];
  recentValid_[1] = recentValid_[0];
  recent_[0] = it;
  recentValid_[0] = true;
}

btCollisionShape* ShapeCache::Acquire(const ShapeKey& key) { return AcquireEntry(key)->second.shape; }

void ShapeCache::Release(const ShapeKey& key) {
  const auto it = Find(key);
  if (it != shapes_.end()) ReleaseEntry(it);
}

ShapeCache::Map::iterator ShapeCache::AcquireEntry(const ShapeKey& key) {
  auto it = Find(key);
  if (it == shapes_.end()) {
    it = shapes_.emplace(key, Entry{MakeShape(key), 0}).first;
    Remember(it);
  }
  ++it->second.refs;
  return it;
}

bool ShapeCache::ReleaseEntry(Map::iterator it) {
  if (--it->second.refs > 0) return true;
  delete it->second.shape;
  // Shortcuts go before the erase, which would leave them dangling.
  for (int i = 0; i < 2; ++i)
    if (recentValid_[i] && recent_[i] == it) recentValid_[i] = false;
  if (swapValid_ && (swapFrom_ == &*it || swapTo_ == &*it)) swapValid_ = false;
  shapes_.erase(it);
  return false;
}

btCollisionShape* ShapeCache::SwapEntries(const ShapeKey& from, const ShapeKey& to) {
  // Taking the new reference first keeps a sole user's shape alive when both keys match: its count
  // goes 1, 2, 1.
  const auto toIt = AcquireEntry(to);
  const auto fromIt = Find(from);
  // An unknown old key releases nothing. Swap dereferences both pointers, so they count only while
  // the old entry survives.
  swapValid_ = fromIt != shapes_.end() && ReleaseEntry(fromIt) && !SameBits(from, to);
  if (swapValid_) {
    swapFrom_ = &*fromIt;
    swapTo_ = &*toIt;
  }
  return toIt->second.shape;
}

}  // namespace platform::bullet
