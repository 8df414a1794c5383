#pragma once
// Exact overlap tests of boxes, spheres and capsules placed in the world: pure functions, no
// Bullet. The physics world answers with them every pair that needs a yes or no and no contact
// points (a trigger, or a driven body against another unsimulated one).

#include "platform/math/Math.h"

namespace platform::overlap {

/// A shape at its world pose. Kinds are ordered box < sphere < capsule.
struct Solid {
  enum class Kind : uint8_t { Box, Sphere, Capsule };
  Kind kind = Kind::Box;
  Vec3 origin{0.0f};
  /// The pose's rotation as its three unit axes (the columns of its matrix); a sphere's are not read.
  Vec3 axis[3] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
  Vec3 half{0.0f};          ///< box half extents
  float radius = 0.0f;      ///< sphere, capsule
  float halfHeight = 0.0f;  ///< capsule: half of the straight part between the cap centres, along axis[1]
};

/// Squared distances; 0 inside.
float PointBoxDistance2(Vec3 p, const Solid& box);
float PointSegmentDistance2(Vec3 p, Vec3 a, Vec3 b);
float SegmentSegmentDistance2(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2);
float SegmentBoxDistance2(Vec3 a, Vec3 b, const Solid& box);
/// The same, or sooner a distance found that is at most `enough`: the answer is at most `enough`
/// exactly when the whole search's is.
float SegmentBoxDistance2(Vec3 a, Vec3 b, const Solid& box, float enough);

/// Separating-axis test of two oriented boxes.
bool BoxesOverlap(const Solid& a, const Solid& b);

/// Whether the two shapes touch or overlap.
bool Overlap(const Solid& x, const Solid& y);

}  // namespace platform::overlap
