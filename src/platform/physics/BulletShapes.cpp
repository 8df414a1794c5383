#include "platform/physics/BulletShapes.h"

#include <cstring>

#include <btBulletDynamicsCommon.h>

namespace platform::bullet {
namespace {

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
  for (auto& [key, entry] : shapes_) delete entry.shape;
}

btCollisionShape* ShapeCache::Acquire(const ShapeKey& key) {
  Entry& e = shapes_[key];
  if (!e.shape) e.shape = MakeShape(key);
  ++e.refs;
  return e.shape;
}

void ShapeCache::Release(const ShapeKey& key) {
  auto it = shapes_.find(key);
  if (it == shapes_.end()) return;
  if (--it->second.refs <= 0) {
    delete it->second.shape;
    shapes_.erase(it);
  }
}

}  // namespace platform::bullet
