// A crowd growing in changes every minion's sphere to the same next size, frame after frame;
// the colliders share one shape per size. Whatever order the colliders change in, and however
// often a size is left by all and taken again, each collider stands at the size it was given.

#include <vector>

#include <gtest/gtest.h>

#include "platform/physics/PhysicsWorld.h"

namespace {

using platform::BodyDesc;
using platform::ColliderDesc;
using platform::ColliderId;
using platform::ColliderShape;
using platform::PhysicsWorld;
using platform::ShapeType;
using platform::Vec3;

constexpr float kDt = 0.02f;

ColliderShape Sphere(float radius) {
  ColliderShape s;
  s.type = ShapeType::Sphere;
  s.radius = radius;
  return s;
}

// The sphere's top, found by a ray from above its centre.
float TopOf(const PhysicsWorld& world, ColliderId id, Vec3 centre) {
  const auto hit = world.RayCast(centre + Vec3(0, 5, 0), Vec3(0, -1, 0), 10.0f, ~0u);
  if (!hit || hit->collider != id) return -1.0f;
  return hit->point.y - centre.y;
}

TEST(ShapeChange, CollidersSharingSizesEachKeepTheirOwn) {
  PhysicsWorld world;
  struct Minion {
    ColliderId id;
    Vec3 at;
  };
  std::vector<Minion> crowd;
  for (int i = 0; i < 6; ++i) {
    ColliderDesc d;
    d.shape = Sphere(0.05f);
    d.pose.position = Vec3(float(i) * 2.0f, 0.0f, 0.0f);
    BodyDesc kinematic;
    kinematic.isKinematic = true;
    const ColliderId id = world.AddCollider(d);
    world.AddBody(id, kinematic);
    crowd.push_back({id, d.pose.position});
  }
  // Frame by frame, the whole crowd or part of it moves to a size; sizes are left and taken again.
  struct Frame {
    float radius;
    size_t first, count;
  };
  const Frame frames[] = {{0.1f, 0, 6}, {0.2f, 0, 6}, {0.1f, 0, 3}, {0.3f, 3, 3}, {0.1f, 3, 3},
                          {0.2f, 0, 6}, {0.05f, 2, 2}, {0.2f, 2, 2}, {0.25f, 0, 6}};
  std::vector<float> expected(crowd.size(), 0.05f);
  for (const Frame& f : frames) {
    for (size_t i = f.first; i < f.first + f.count; ++i) {
      world.SetColliderShape(crowd[i].id, Sphere(f.radius));
      expected[i] = f.radius;
    }
    world.Step(kDt);
    for (size_t i = 0; i < crowd.size(); ++i) {
      EXPECT_NEAR(TopOf(world, crowd[i].id, crowd[i].at), expected[i], 1e-4f)
          << "minion " << i << " after the frame to " << f.radius;
    }
  }
}

}  // namespace
