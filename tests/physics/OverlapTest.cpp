// The exact overlap tests against distances worked out by hand, and the yes/no answers on both
// sides of contact, rotated shapes included.

#include "platform/physics/Overlap.h"

#include <cmath>
#include <random>

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

namespace {

using platform::Quat;
using platform::Vec3;
using platform::overlap::Solid;
namespace overlap = platform::overlap;

// Distance from the centre of a box with half extents 1 to its edge once turned 45 degrees about
// z.
const float kRoot2 = std::sqrt(2.0f);

Solid Place(Solid s, Vec3 origin, Quat rotation) {
  s.origin = origin;
  const glm::mat3 m = glm::mat3_cast(rotation);
  // A glm matrix is indexed by column, and column i of a rotation is where local axis i ends up,
  // so the solid's axes are unit vectors in world space.
  for (int i = 0; i < 3; ++i) s.axis[i] = m[i];
  return s;
}
Quat AboutZ(float degrees) { return glm::angleAxis(glm::radians(degrees), Vec3(0, 0, 1)); }
// The quaternion constructor takes w first, so this is the identity.
Quat Upright() { return Quat(1, 0, 0, 0); }

Solid Box(Vec3 origin, Vec3 half, Quat rotation = Upright()) {
  Solid s;
  s.kind = Solid::Kind::Box;
  // Half extents, not full sizes: Vec3(1) is a box 2 across.
  s.half = half;
  return Place(s, origin, rotation);
}
Solid Sphere(Vec3 origin, float radius) {
  Solid s;
  s.kind = Solid::Kind::Sphere;
  s.radius = radius;
  return Place(s, origin, Upright());
}
// A capsule along its local y, halfHeight being half its straight part.
Solid Capsule(Vec3 origin, float radius, float halfHeight, Quat rotation = Upright()) {
  Solid s;
  s.kind = Solid::Kind::Capsule;
  s.radius = radius;
  // The tip lies at halfHeight + radius from the centre: 1.5 for a radius of 0.5 and a half height
  // of 1.
  s.halfHeight = halfHeight;
  return Place(s, origin, rotation);
}

TEST(Overlap, PointToBoxDistances) {
  struct Case {
    const char* what;
    Vec3 point;
    Quat rotation;
    float distance2;
  };
  // Expected values are squared distances. The point (2, 2, 2) is 1 past the box on three axes, so
  // 1 + 1 + 1 = 3; the turned box has its corner at 1.414, which leaves 1 to the point beyond it.
  const Case cases[] = {
      {"inside", Vec3(0.5f, -0.5f, 0.9f), Upright(), 0.0f},
      {"off a face", Vec3(3, 0, 0), Upright(), 4.0f},
      {"off an edge", Vec3(2, 2, 0), Upright(), 2.0f},
      {"off a corner", Vec3(2, 2, 2), Upright(), 3.0f},
      {"off the corner of a box turned 45 degrees", Vec3(kRoot2 + 1.0f, 0, 0), AboutZ(45), 1.0f},
      {"beside the face of a turned box", Vec3(3, 0, 0), AboutZ(90), 4.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(overlap::PointBoxDistance2(c.point, Box(Vec3(0), Vec3(1), c.rotation)), c.distance2, 1e-4f) << c.what;
  }
  // A box away from the origin measures from its own centre.
  EXPECT_NEAR(overlap::PointBoxDistance2(Vec3(10, 0, 5), Box(Vec3(10, 0, 0), Vec3(1, 1, 2))), 9.0f, 1e-4f);
}

TEST(Overlap, SegmentDistances) {
  struct Case {
    const char* what;
    Vec3 p1, q1, p2, q2;
    float distance2;
  };
  // Segments of zero length are included because their squared length is 0 and cannot be divided
  // by. Parallel ones have no single nearest pair, yet must still give one distance.
  const Case cases[] = {
      {"parallel, side by side", Vec3(0, 0, 0), Vec3(0, 2, 0), Vec3(2, 0, 0), Vec3(2, 2, 0), 4.0f},
      {"crossing at right angles, one above", Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3(0, -1, 3), Vec3(0, 1, 3), 9.0f},
      {"in line, end to end", Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(3, 0, 0), Vec3(4, 0, 0), 4.0f},
      {"crossing", Vec3(-1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0), Vec3(1, -1, 0), 0.0f},
      {"a point against a segment", Vec3(3, 1, 0), Vec3(3, 1, 0), Vec3(0, 0, 0), Vec3(0, 2, 0), 9.0f},
      {"two points", Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 5), Vec3(1, 2, 5), 4.0f},
      {"the nearest point past the other's end", Vec3(0, 5, 0), Vec3(0, 7, 0), Vec3(0, 0, 0), Vec3(0, 2, 0), 9.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(overlap::SegmentSegmentDistance2(c.p1, c.q1, c.p2, c.q2), c.distance2, 1e-4f) << c.what;
    // Swapping the segments swaps which one is clamped to its ends first, and must not change the
    // distance.
    EXPECT_NEAR(overlap::SegmentSegmentDistance2(c.p2, c.q2, c.p1, c.q1), c.distance2, 1e-4f) << c.what << ", swapped";
  }
  EXPECT_NEAR(overlap::PointSegmentDistance2(Vec3(3, 1, 0), Vec3(0, 0, 0), Vec3(0, 2, 0)), 9.0f, 1e-5f);
  EXPECT_NEAR(overlap::PointSegmentDistance2(Vec3(0, -4, 0), Vec3(0, 0, 0), Vec3(0, 2, 0)), 16.0f, 1e-5f);
  // A segment through a box, one passing it at 2, and one whose nearest point is an end.
  const Solid box = Box(Vec3(0), Vec3(1));
  // By hand: the first passes through the centre, the second runs at x = 3 against a face at 1 (2
  // squared is 4), the third starts at y = 4 (3 squared is 9).
  EXPECT_NEAR(overlap::SegmentBoxDistance2(Vec3(-5, 0, 0), Vec3(5, 0, 0), box), 0.0f, 1e-4f);
  EXPECT_NEAR(overlap::SegmentBoxDistance2(Vec3(3, -5, 0), Vec3(3, 5, 0), box), 4.0f, 1e-3f);
  EXPECT_NEAR(overlap::SegmentBoxDistance2(Vec3(0, 4, 0), Vec3(0, 9, 0), box), 9.0f, 1e-3f);
}

// A search told when a distance is near enough may stop sooner, never with another answer: at,
// just under and just over the whole search's distance, for segments about turned boxes.
TEST(Overlap, ASegmentSearchStoppedAtEnoughAnswersAsTheWholeOne) {
  std::mt19937 random(11);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  int near = 0, far = 0;
  for (int i = 0; i < 400; ++i) {
    const Solid box = Box(Vec3(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)),
                          Vec3(uniform(0.2f, 2), uniform(0.2f, 2), uniform(0.2f, 2)), AboutZ(uniform(0, 90)));
    const Vec3 a(uniform(-4, 4), uniform(-4, 4), uniform(-4, 4)), b(uniform(-4, 4), uniform(-4, 4), uniform(-4, 4));
    const float whole = overlap::SegmentBoxDistance2(a, b, box);
    // When the segment cuts the box the whole distance is 0, and the value just under it is
    // negative, which no distance can meet.
    for (const float enough : {whole, std::nextafter(whole, -1.0f), std::nextafter(whole, 1e9f), whole * 0.5f,
                               whole * 2.0f + 0.1f, 0.0f}) {
      // A search that stopped early may return more than the true distance, so its result is
      // compared with enough and not with the whole search's value.
      const bool meets = overlap::SegmentBoxDistance2(a, b, box, enough) <= enough;
      EXPECT_EQ(meets, whole <= enough) << "case " << i << ", enough " << enough << " of " << whole;
      (meets ? near : far) += 1;
    }
  }
  // Both answers were asked often, or the comparison proves little.
  EXPECT_GT(near, 400);
  // In each of the 400 cases the value just under the whole distance gives one far answer, 400 in
  // all. Passing 400 therefore needs some segment that stays clear of its box.
  EXPECT_GT(far, 400);
}

TEST(Overlap, TouchingOrApartOnEitherSideOfContact) {
  struct Case {
    const char* what;
    Solid a, b;
    bool overlap;
  };
  // The close calls by number: the sphere off the corner is 0.4 away on two axes, squared 0.32
  // against 0.25. The turned box reaches back 1.414, to 0.886 from 2.3 but only to 1.086 from 2.5,
  // with the other's face at 1. The boxes turned alike overlap on the world axes, but along their
  // own diagonal axis the centres are 2.83 apart and the halves add up to 2.
  const Case cases[] = {
      {"spheres just touching", Sphere(Vec3(0), 1), Sphere(Vec3(1.99f, 0, 0), 1), true},
      {"spheres just apart", Sphere(Vec3(0), 1), Sphere(Vec3(2.01f, 0, 0), 1), false},
      {"sphere at a box face", Box(Vec3(0), Vec3(1)), Sphere(Vec3(1.49f, 0, 0), 0.5f), true},
      {"sphere off a box corner, inside its bounds", Box(Vec3(0), Vec3(1)), Sphere(Vec3(1.4f, 1.4f, 0), 0.5f), false},
      {"boxes face to face", Box(Vec3(0), Vec3(1)), Box(Vec3(1.99f, 0, 0), Vec3(1)), true},
      {"boxes apart", Box(Vec3(0), Vec3(1)), Box(Vec3(2.01f, 0, 0), Vec3(1)), false},
      {"a turned box's corner reaching in", Box(Vec3(0), Vec3(1)), Box(Vec3(2.3f, 0, 0), Vec3(1), AboutZ(45)), true},
      {"a turned box's corner short of it", Box(Vec3(0), Vec3(1)), Box(Vec3(2.5f, 0, 0), Vec3(1), AboutZ(45)), false},
      {"boxes turned alike, apart along their own axes", Box(Vec3(0), Vec3(1), AboutZ(45)),
       Box(Vec3(2.0f, 2.0f, 0), Vec3(1), AboutZ(45)), false},
      {"upright capsule beside a sphere", Capsule(Vec3(0), 0.5f, 1), Sphere(Vec3(0.99f, 0.9f, 0), 0.5f), true},
      {"sphere above a capsule's cap", Capsule(Vec3(0), 0.5f, 1), Sphere(Vec3(0, 2.01f, 0), 0.5f), false},
      {"capsule lying on a box", Box(Vec3(0), Vec3(1)), Capsule(Vec3(0, 1.49f, 0), 0.5f, 2, AboutZ(90)), true},
      {"capsule above a box", Box(Vec3(0), Vec3(1)), Capsule(Vec3(0, 1.51f, 0), 0.5f, 2, AboutZ(90)), false},
      {"crossed capsules", Capsule(Vec3(0), 0.25f, 1), Capsule(Vec3(0, 0, 0.49f), 0.25f, 1, AboutZ(90)), true},
      {"crossed capsules apart", Capsule(Vec3(0), 0.25f, 1), Capsule(Vec3(0, 0, 0.51f), 0.25f, 1, AboutZ(90)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlap::Overlap(c.a, c.b), c.overlap) << c.what;
    // The pairs mix kinds, so the answer must not depend on which solid comes first.
    EXPECT_EQ(overlap::Overlap(c.b, c.a), c.overlap) << c.what << ", swapped";
  }
}

}  // namespace
