// Layers that never meet themselves (one side's minions) keep their colliders in trees of their
// own. Whatever the world tells must not depend on it: the same scene run with those layers
// meeting themselves tells the same events once the same-layer pairs are left out, step for
// step, and its ray casts hit the same colliders.

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/physics/PhysicsWorld.h"

namespace {

using platform::BodyDesc;
using platform::BodyId;
using platform::ColliderDesc;
using platform::ColliderId;
using platform::ContactEvent;
using platform::PhysicsWorld;
using platform::ShapeType;
using platform::Vec3;

constexpr int kSideA = 1;     // solid walkers
constexpr int kSideB = 2;     // trigger walkers
constexpr int kCourse = 3;    // static trigger boxes, moved now and then
constexpr int kElsewhere = 4; // meets nobody but the course

struct Walker {
  ColliderId collider;
  BodyId body;
  Vec3 position;
  Vec3 velocity;
};

// The same calls on two worlds; only their layer matrices differ.
struct Twins {
  PhysicsWorld crowd, plain;
  std::map<uint32_t, int> layerOf;  // collider index -> layer
  std::vector<Walker> walkers;
  std::vector<ColliderId> course;
  std::mt19937 random{7};

  Twins() {
    for (PhysicsWorld* w : {&crowd, &plain}) {
      w->SetLayersCollide(kElsewhere, kSideA, false);
      w->SetLayersCollide(kElsewhere, kSideB, false);
    }
    crowd.SetLayersCollide(kSideA, kSideA, false);
    crowd.SetLayersCollide(kSideB, kSideB, false);
  }

  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }

  ColliderId Add(const ColliderDesc& d) {
    const ColliderId a = crowd.AddCollider(d), b = plain.AddCollider(d);
    EXPECT_EQ(a.index, b.index);
    layerOf[a.index] = d.layer;
    return a;
  }

  void AddWalker(int layer) {
    ColliderDesc d;
    d.shape.type = ShapeType::Sphere;
    d.shape.radius = 0.25f;
    d.layer = layer;
    d.isTrigger = layer == kSideB;
    d.pose.position = Vec3(Uniform(-8, 8), 0.25f, Uniform(-8, 8));
    Walker w;
    w.collider = Add(d);
    BodyDesc body;
    body.isKinematic = true;
    w.body = crowd.AddBody(w.collider, body);
    plain.AddBody(w.collider, body);
    w.position = d.pose.position;
    w.velocity = Vec3(Uniform(-3, 3), 0, Uniform(-3, 3));
    walkers.push_back(w);
  }

  void AddCourseBox(int layer) {
    ColliderDesc d;
    d.shape.halfExtents = Vec3(Uniform(0.3f, 1.5f), 0.5f, Uniform(0.2f, 1.0f));
    d.pose.position = Vec3(Uniform(-8, 8), 0.5f, Uniform(-8, 8));
    d.layer = layer;
    d.isTrigger = true;
    course.push_back(Add(d));
  }

  bool SameCrowd(const ContactEvent& e) const {
    const int la = layerOf.at(e.a.index), lb = layerOf.at(e.b.index);
    return la == lb && (la == kSideA || la == kSideB);
  }
};

TEST(CrowdBroadphase, TellsWhatTheWorldWithoutCrowdTreesTells) {
  Twins t;
  for (int i = 0; i < 120; ++i) t.AddWalker(i % 2 ? kSideB : kSideA);
  for (int i = 0; i < 12; ++i) t.AddCourseBox(kCourse);
  t.AddCourseBox(kElsewhere);
  size_t told = 0;
  std::vector<size_t> disabled;
  for (int step = 0; step < 400; ++step) {
    for (Walker& w : t.walkers) {
      // A random walk inside the yard, with now and then a jump across it.
      if (t.Uniform(0, 1) < 0.01f) w.position = Vec3(t.Uniform(-8, 8), 0.25f, t.Uniform(-8, 8));
      w.position += w.velocity * 0.02f;
      if (std::abs(w.position.x) > 8) w.velocity.x = -w.velocity.x;
      if (std::abs(w.position.z) > 8) w.velocity.z = -w.velocity.z;
      t.crowd.SetBodyPosition(w.body, w.position);
      t.plain.SetBodyPosition(w.body, w.position);
    }
    if (step % 7 == 0) {  // the course shifts a little, or a box jumps
      const ColliderId box = t.course[size_t(step / 7) % t.course.size()];
      const Vec3 to = step % 21 == 0 ? Vec3(t.Uniform(-8, 8), 0.5f, t.Uniform(-8, 8)) : Vec3(t.Uniform(-8, 8), 0.5f, 0);
      t.crowd.SetColliderPose(box, to, platform::IdentityRotation());
      t.plain.SetColliderPose(box, to, platform::IdentityRotation());
    }
    if (step % 5 == 0) {  // one dies, another is born
      const size_t k = size_t(t.Uniform(0, float(t.walkers.size() - 1)));
      const int layer = t.layerOf.at(t.walkers[k].collider.index);
      t.crowd.RemoveCollider(t.walkers[k].collider);
      t.plain.RemoveCollider(t.walkers[k].collider);
      t.walkers.erase(t.walkers.begin() + long(k));
      t.AddWalker(layer);
    }
    if (step % 11 == 0) {  // a walker grows or shrinks
      platform::ColliderShape shape;
      shape.type = ShapeType::Sphere;
      shape.radius = t.Uniform(0.15f, 0.6f);
      const ColliderId c = t.walkers[size_t(step / 11) % t.walkers.size()].collider;
      t.crowd.SetColliderShape(c, shape);
      t.plain.SetColliderShape(c, shape);
    }
    uint32_t changed = ~0u;
    if (step % 31 == 0) {  // a walker changes sides
      Walker& w = t.walkers[size_t(step) % t.walkers.size()];
      const int to = t.layerOf.at(w.collider.index) == kSideA ? kSideB : kSideA;
      t.crowd.SetColliderLayer(w.collider, to);
      t.plain.SetColliderLayer(w.collider, to);
      t.layerOf[w.collider.index] = to;
      changed = w.collider.index;
    }
    if (step % 13 == 0) {  // one switched off for three steps
      disabled.push_back(size_t(step) % t.walkers.size());
      t.crowd.SetColliderEnabled(t.walkers[disabled.back()].collider, false);
      t.plain.SetColliderEnabled(t.walkers[disabled.back()].collider, false);
    }
    if (step % 13 == 3 && !disabled.empty()) {
      const size_t k = disabled.back();
      disabled.pop_back();
      if (k < t.walkers.size()) {
        t.crowd.SetColliderEnabled(t.walkers[k].collider, true);
        t.plain.SetColliderEnabled(t.walkers[k].collider, true);
      }
    }
    t.crowd.Step(0.02f);
    t.plain.Step(0.02f);

    // A walker that changed sides this step leaves the walkers it touched on its old side, and
    // meets those on its new side, in one world only.
    const auto compared = [&](const ContactEvent& e) {
      return !t.SameCrowd(e) && e.a.index != changed && e.b.index != changed;
    };
    std::vector<ContactEvent> expected, got;
    for (const ContactEvent& e : t.plain.Events())
      if (compared(e)) expected.push_back(e);
    for (const ContactEvent& e : t.crowd.Events())
      if (compared(e)) got.push_back(e);
    ASSERT_EQ(got.size(), expected.size()) << "step " << step;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, expected[i].type) << "step " << step << " event " << i;
      EXPECT_EQ(got[i].a.index, expected[i].a.index) << "step " << step << " event " << i;
      EXPECT_EQ(got[i].b.index, expected[i].b.index) << "step " << step << " event " << i;
    }
    told += got.size();

    const Vec3 from(t.Uniform(-8, 8), 5.0f, t.Uniform(-8, 8));
    const uint32_t walkersOnly = (1u << kSideA) | (1u << kSideB);
    const auto a = t.crowd.RayCast(from, Vec3(0.05f, -1, 0), 10.0f, walkersOnly);
    const auto b = t.plain.RayCast(from, Vec3(0.05f, -1, 0), 10.0f, walkersOnly);
    ASSERT_EQ(a.has_value(), b.has_value()) << "step " << step;
    if (a) {
      EXPECT_EQ(a->collider.index, b->collider.index) << "step " << step;
    }
  }
  // The run must have had something to tell, or it proves nothing.
  EXPECT_GT(told, 500u);
}

// A static collider moved onto a walker that stands still finds it: the course's side of the
// search, not only the walker's.
TEST(CrowdBroadphase, AMovedStaticFindsAWalkerStandingStill) {
  PhysicsWorld world;
  world.SetLayersCollide(kSideA, kSideA, false);
  ColliderDesc walker;
  walker.shape.type = ShapeType::Sphere;
  walker.shape.radius = 0.25f;
  walker.layer = kSideA;
  walker.pose.position = Vec3(0, 0.25f, 0);
  BodyDesc body;
  body.isKinematic = true;
  const ColliderId w = world.AddCollider(walker);
  world.AddBody(w, body);
  ColliderDesc gate;
  gate.shape.halfExtents = Vec3(1, 1, 0.2f);
  gate.pose.position = Vec3(0, 0.5f, 20);
  gate.layer = kCourse;
  gate.isTrigger = true;
  const ColliderId g = world.AddCollider(gate);
  for (int i = 0; i < 5; ++i) world.Step(0.02f);
  EXPECT_TRUE(world.Events().empty());
  world.SetColliderPose(g, Vec3(0, 0.5f, 0), platform::IdentityRotation());
  world.Step(0.02f);
  ASSERT_EQ(world.Events().size(), 1u);
  EXPECT_EQ(world.Events()[0].type, platform::ContactType::TriggerEnter);
  world.SetColliderPose(g, Vec3(0, 0.5f, 20), platform::IdentityRotation());
  world.Step(0.02f);
  ASSERT_EQ(world.Events().size(), 1u);
  EXPECT_EQ(world.Events()[0].type, platform::ContactType::TriggerExit);
}

}  // namespace
