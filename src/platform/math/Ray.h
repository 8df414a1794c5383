#pragma once
// A ray, and where one met something: shared by the camera (a ray through a screen point), the
// physics world and the scene's physics.

#include "platform/math/Math.h"

namespace platform {

struct Ray {
  Vec3 origin{0.0f};
  Vec3 direction{0.0f, 0.0f, 1.0f};  ///< unit length
};

/// The nearest hit of a ray. `collider` names what was hit in the caller's terms: the physics
/// world's ColliderId, or the scene's Collider*.
template <class ColliderRef>
struct RayHit {
  ColliderRef collider{};
  Vec3 point{0.0f};
  Vec3 normal{0.0f};
  float distance = 0.0f;  ///< from the ray's origin, scene units
};

}  // namespace platform
