/*
 * Drives a PhysicsWorld through small scripted scenes and checks the contact events, ray hits,
 * body motion and id validity it reports. Helper builders fill collider and body descriptions; a
 * test adds them to a fresh world, writes poses or velocities, steps by a fixed time and compares
 * the results with values worked out by hand from the geometry. Contacts are found by Step, so
 * events are read after it, either from Events() or through DeliverEvents. The last part runs a
 * seeded random crowd twice and compares the two event streams.
 */
#include "platform/physics/PhysicsWorld.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::BodyDesc;
using platform::BodyId;
using platform::ColliderDesc;
using platform::ColliderId;
using platform::ContactEvent;
using platform::ContactType;
using platform::PhysicsWorld;
using platform::Quat;
using platform::ShapeType;
using platform::Vec3;

// Fifty of these steps make one second. The dynamics tests count on that when they compare 50
// steps with one-second formulas, so a change here shifts their expected speeds and heights.
constexpr float kDt = 0.02f;
// Also used as the start value of "where did it happen" variables: EXPECT_NEAR fails against NaN,
// so an event that never came cannot pass as a position.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sizes are half extents, so the box spans position ± halfExtents. The optional arguments run
// trigger, layer, userData.
ColliderDesc Box(Vec3 position, Vec3 halfExtents, bool trigger = false, int layer = 0, uint64_t userData = 0) {
  ColliderDesc d;
  d.shape.type = ShapeType::Box;
  d.shape.halfExtents = halfExtents;
  d.pose.position = position;
  d.isTrigger = trigger;
  d.layer = layer;
  d.userData = userData;
  return d;
}

// Here userData comes before layer, the reverse of Box. Both are integers that convert silently,
// so swapped arguments still compile and put the collider on the wrong layer.
ColliderDesc Sphere(Vec3 position, float radius, uint64_t userData = 0, int layer = 0) {
  ColliderDesc d;
  d.shape.type = ShapeType::Sphere;
  d.shape.radius = radius;
  d.pose.position = position;
  d.userData = userData;
  d.layer = layer;
  return d;
}

// Passing false removes gravity, so that a body's motion comes solely from what the test writes or
// pushes.
BodyDesc Dynamic(bool gravity = true) {
  BodyDesc b;
  b.useGravity = gravity;
  return b;
}

BodyDesc Kinematic() {
  BodyDesc b;
  b.isKinematic = true;
  return b;
}

// A copy of the event's plain values, so that it can be kept and compared after the delivery
// callback has returned.
struct Heard {
  ContactType type;
  uint64_t a, b;
  int step;
};

// Steps once and returns the events as (type, userData pair) so tests read plainly.
std::vector<Heard> StepAndHear(PhysicsWorld& world, int step) {
  // The step has to come first: it finds the contacts that the delivery below then hands out.
  world.Step(kDt);
  std::vector<Heard> out;
  world.DeliverEvents([&](const ContactEvent& e) { out.push_back({e.type, e.userDataA, e.userDataB, step}); });
  return out;
}

// Each comparison adds 0 or 1 to the count.
int Count(const std::vector<Heard>& heard, ContactType type) {
  int n = 0;
  for (const Heard& h : heard) n += h.type == type;
  return n;
}

void Append(std::vector<Heard>& to, const std::vector<Heard>& from) { to.insert(to.end(), from.begin(), from.end()); }

// --- triggers ----------------------------------------------------------------------------

TEST(PhysicsTriggers, EnterOnceNoRepeatInsideExitOnLeaving) {
  // Both kinds of body are written to the same positions at each step, and must produce the same
  // two events at the same places.
  struct Case {
    const char* name;
    BodyDesc body;
  };
  const Case cases[] = {{"kinematic", Kinematic()}, {"dynamic written every step", Dynamic()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsWorld world;
    // Half depth 0.5 plus the sphere's radius 0.25 puts first and last touch at z = -0.75 and z =
    // 0.75. With 0.1 between positions, the enter is seen at about -0.7 and the exit at about 0.8.
    world.AddCollider(Box(Vec3(0.0f), Vec3(1.0f, 1.0f, 0.5f), true, 0, 7));
    const BodyId minion = world.AddBody(world.AddCollider(Sphere(Vec3(0, 0, -3), 0.25f, 9)), c.body);
    std::vector<Heard> heard;
    float enterZ = kNaN, exitZ = kNaN;
    for (int i = 0; i <= 60; ++i) {
      const float z = -3.0f + 0.1f * float(i);
      world.SetBodyPosition(minion, Vec3(0, 0, z));
      const auto now = StepAndHear(world, i);
      if (Count(now, ContactType::TriggerEnter)) enterZ = z;
      if (Count(now, ContactType::TriggerExit)) exitZ = z;
      Append(heard, now);
    }
    // Exactly two events over the whole crossing: a repeated enter while the sphere is inside
    // would raise the size. It is an ASSERT because the lines below index the vector.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].type, ContactType::TriggerEnter);
    EXPECT_EQ(heard[1].type, ContactType::TriggerExit);
    // Both sides are named: the trigger was added first, so it is side a.
    EXPECT_EQ(heard[0].a, 7u);
    EXPECT_EQ(heard[0].b, 9u);
    // The tolerance is one 0.1 move plus a little rounding, since the crossing is noticed at the
    // first position past the edge.
    EXPECT_NEAR(enterZ, -0.75f, 0.11f);
    EXPECT_NEAR(exitZ, 0.75f, 0.11f);
  }
}

TEST(PhysicsTriggers, OverlapIsExactForEachShape) {
  struct Case {
    const char* name;
    ColliderDesc mover;
    float reach;  // extent of the mover along +x from its centre
  };
  // The capsule is turned from upright to lie along x. Its height of 2 includes the round caps, so
  // it reaches 1.0 from its centre, not 1.25.
  ColliderDesc lying;
  lying.shape.type = ShapeType::Capsule;
  lying.shape.radius = 0.25f;
  lying.shape.height = 2.0f;
  lying.pose.rotation = glm::angleAxis(glm::radians(90.0f), Vec3(0, 0, 1));
  // A box of half side 0.5 turned 45° about y points an edge along x, at sqrt(0.5² + 0.5²), about
  // 0.707, from its centre.
  ColliderDesc turned = Box(Vec3(0.0f), Vec3(0.5f));
  turned.pose.rotation = glm::angleAxis(glm::radians(45.0f), Vec3(0, 1, 0));
  const Case cases[] = {{"sphere", Sphere(Vec3(0.0f), 0.5f), 0.5f},
                        {"capsule", lying, 1.0f},
                        {"turned box", turned, std::sqrt(0.5f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsWorld world;
    world.AddCollider(Box(Vec3(0.0f), Vec3(1.0f), true));
    const BodyId body = world.AddBody(world.AddCollider(c.mover), Kinematic());
    float enterX = kNaN, exitX = kNaN;
    for (int i = 0; i <= 400; ++i) {
      const float x = -4.0f + 0.02f * float(i);
      // The small y and z offsets keep the mover off the symmetry axes, yet well within the
      // trigger's face of ±1, so the touch is still decided along x alone.
      world.SetBodyPosition(body, Vec3(x, 0.3f, 0.1f));
      world.Step(kDt);
      // Reads the step's events directly, without delivery. An event other than TriggerEnter is
      // taken as the exit, and a later one overwrites an earlier one, so a flicker at the edge
      // would move the recorded position.
      for (const ContactEvent& e : world.Events()) {
        (e.type == ContactType::TriggerEnter ? enterX : exitX) = x;
      }
    }
    // The sphere, for example, must enter at -1.5 and leave at 1.5. The tolerance is a single 0.02
    // move plus 0.001, so a collision margin added around the shapes would show up as an early
    // enter and a late exit.
    EXPECT_NEAR(enterX, -1.0f - c.reach, 0.021f);
    EXPECT_NEAR(exitX, 1.0f + c.reach, 0.021f);
  }
}

TEST(PhysicsTriggers, StaticTriggerMovedOntoBodyReportsButNotOntoStatics) {
  PhysicsWorld world;
  const BodyId minion = world.AddBody(world.AddCollider(Sphere(Vec3(0.0f), 0.25f, 1)), Kinematic());
  world.AddCollider(Box(Vec3(3, 0, 0), Vec3(0.5f)));  // static solid on the course: never reports
  // With half width 3 the gate reaches x = 3 and so sweeps through the static solid, which spans
  // 2.5 to 3.5, as well as over the body at the origin. The two expected events leave no room for
  // a static pair.
  const ColliderId gate = world.AddCollider(Box(Vec3(0, 0, 5), Vec3(3.0f, 1.0f, 0.5f), true, 0, 2));
  std::vector<Heard> heard;
  for (int i = 0; i < 100; ++i) {
    world.SetColliderPose(gate, Vec3(0, 0, 5.0f - 0.1f * float(i)), platform::IdentityRotation());
    Append(heard, StepAndHear(world, i));
  }
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].type, ContactType::TriggerEnter);
  EXPECT_EQ(heard[1].type, ContactType::TriggerExit);
  // The sum accepts either order of the sides: 1 + 2 names the body and the gate, whichever is a.
  EXPECT_EQ(heard[0].a + heard[0].b, 3u);
  EXPECT_TRUE(world.IsValid(minion));
}

// A static collider riding on a dynamic body (the second box of a debris piece) meets a
// static trigger as the body would; a plain static, or one whose ride ended, does not.
TEST(PhysicsTriggers, ColliderRidingABodyMeetsStaticTriggers) {
  struct Case {
    const char* name;
    bool rides;
    bool rideEndsInside;
    int enters, exits;
  };
  const Case cases[] = {
      {"plain static", false, false, 0, 0},
      {"riding a body", true, false, 1, 1},
      {"ride ends inside: it leaves then", true, true, 1, 1},
  };
  // The rider moves from z = 4 to z = -3.9. The zone's half depth 1 plus the rider's 0.25 puts it
  // inside from step 28 (z = 1.2) to step 52 (z = -1.2).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsWorld world;
    world.AddCollider(Box(Vec3(0.0f), Vec3(1.0f), true, 0, 1));  // the attractor's zone
    const ColliderId rider = world.AddCollider(Box(Vec3(0, 0, 4), Vec3(0.25f), false, 0, 2));
    world.SetColliderRidesBody(rider, c.rides);
    std::vector<Heard> heard;
    for (int i = 0; i < 80; ++i) {
      // At step 40 the rider is at z = 0, in the middle of the zone. Ending the ride there must
      // give the exit at once, and the remaining steps inside must not bring a second enter.
      if (c.rideEndsInside && i == 40) world.SetColliderRidesBody(rider, false);
      world.SetColliderPose(rider, Vec3(0, 0, 4.0f - 0.1f * float(i)), platform::IdentityRotation());
      Append(heard, StepAndHear(world, i));
    }
    EXPECT_EQ(Count(heard, ContactType::TriggerEnter), c.enters);
    EXPECT_EQ(Count(heard, ContactType::TriggerExit), c.exits);
  }
}

TEST(PhysicsTriggers, RemovedColliderTellsNothingMoreEvenMidDelivery) {
  PhysicsWorld world;
  world.AddCollider(Box(Vec3(0.0f), Vec3(2.0f), true, 0, 100));
  std::vector<BodyId> minions;
  for (int i = 0; i < 3; ++i) {
    // The spheres stand 0.6 apart with radius 0.25, so they do not touch one another and the zone
    // of half size 2 holds all three. Their user data 0, 1 and 2 follow the order in which they
    // were added.
    minions.push_back(world.AddBody(world.AddCollider(Sphere(Vec3(float(i) * 0.6f - 0.6f, 0, 0), 0.25f, i)), Kinematic()));
  }
  // All three enter in one step; the first delivery removes the others, which are not told.
  world.Step(kDt);
  // The zone was added before the spheres, so it is side a and the sphere's number is read from
  // side b.
  std::vector<uint64_t> told;
  world.DeliverEvents([&](const ContactEvent& e) {
    told.push_back(e.userDataB);
    for (BodyId m : minions) {
      // The callback removes colliders whose own events are still waiting in the same delivery, so
      // the world has to check that a collider still exists before it tells of it. Removing the
      // collider takes its body along, as the validity check after the delivery shows.
      const ColliderId c = world.GetCollider(m);
      if (world.GetUserData(c) != e.userDataB) world.RemoveCollider(c);
    }
    world.AddCollider(Sphere(Vec3(0.0f), 0.25f, 50));  // adding mid-delivery is fine too
    world.Step(kDt);                                    // and stepping is refused
  });
  // One entry: the enters of spheres 1 and 2 were found by the step but dropped, and the Step call
  // inside the callback added nothing to the delivery.
  EXPECT_EQ(told, std::vector<uint64_t>{0});
  EXPECT_FALSE(world.IsValid(minions[1]));
  // The survivor leaves; the removed ones never exit.
  world.SetBodyPosition(minions[0], Vec3(10, 0, 0));
  std::vector<Heard> heard;
  for (int i = 0; i < 3; ++i) Append(heard, StepAndHear(world, i));
  // The single event is the survivor's exit. The sphere added during delivery is a plain static,
  // so it reports neither against the static zone nor against the kinematic survivor.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].type, ContactType::TriggerExit);
  EXPECT_EQ(heard[0].b, 0u);
}

TEST(PhysicsTriggers, DisabledColliderMeetsNothingAndComesBack) {
  PhysicsWorld world;
  const ColliderId gate = world.AddCollider(Box(Vec3(0.0f), Vec3(1.0f), true, 0, 1));
  const BodyId debris = world.AddBody(world.AddCollider(Sphere(Vec3(0, 0.5f, 0), 0.25f, 2)), Dynamic());
  const ColliderId debrisCollider = world.GetCollider(debris);
  std::vector<Heard> heard = StepAndHear(world, 0);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].type, ContactType::TriggerEnter);
  // Taken after the first step, so it already includes a little fall. It is the height that the
  // disabled body must hold exactly.
  const float y = world.GetBodyPosition(debris).y;

  // Both sides are switched off while they overlap. The pair is forgotten without an exit, so a
  // listener that counts enters and exits has to handle disabling itself.
  world.SetColliderEnabled(gate, false);
  world.SetColliderEnabled(debrisCollider, false);
  EXPECT_FALSE(world.IsColliderEnabled(gate));
  for (int i = 0; i < 5; ++i) Append(heard, StepAndHear(world, i));
  EXPECT_EQ(heard.size(), 1u);  // no exit for switching off
  EXPECT_FALSE(world.RayCast(Vec3(0, 5, 0), Vec3(0, -1, 0), 10.0f, ~0u));
  EXPECT_EQ(world.GetBodyPosition(debris).y, y);  // and its body rests

  world.SetColliderEnabled(gate, true);
  world.SetColliderEnabled(debrisCollider, true);
  // Since the pair was forgotten, the overlap counts as new and gives a second enter although no
  // exit came between.
  heard = StepAndHear(world, 6);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].type, ContactType::TriggerEnter);
  EXPECT_LT(world.GetBodyPosition(debris).y, y);
  EXPECT_TRUE(world.RayCast(Vec3(0, 5, 0), Vec3(0, -1, 0), 10.0f, ~0u));
}

TEST(PhysicsTriggers, LayerMatrixFiltersPairsAndTakesEffectNextStep) {
  PhysicsWorld world;
  world.SetLayersCollide(3, 4, false);
  // Written as (3, 4) and read as (4, 3): the matrix is symmetric, and the order of the two layers
  // does not matter.
  EXPECT_FALSE(world.LayersCollide(4, 3));
  world.AddCollider(Box(Vec3(0.0f), Vec3(1.0f), true, 4, 1));
  const BodyId minion = world.AddBody(world.AddCollider(Sphere(Vec3(0.0f), 0.25f, 2, 3)), Kinematic());
  std::vector<Heard> heard;
  for (int i = 0; i < 5; ++i) Append(heard, StepAndHear(world, i));
  EXPECT_TRUE(heard.empty());
  // Nothing moves here. Allowing the pair is enough for the next step to find the overlap that was
  // there from the start and report it as an enter.
  world.SetLayersCollide(4, 3, true);
  heard = StepAndHear(world, 5);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].type, ContactType::TriggerEnter);
  // Switching a collider to a filtered layer ends the overlap.
  world.SetColliderLayer(world.GetCollider(minion), 5);
  // The layer pair is blocked after the collider has already moved to layer 5. That order is
  // harmless, as contacts are judged again in the step. Unlike disabling, filtering a pair out
  // does report an exit.
  world.SetLayersCollide(4, 5, false);
  heard = StepAndHear(world, 6);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].type, ContactType::TriggerExit);
}

// --- collisions --------------------------------------------------------------------------

enum class Kind { Static, Kinematic, Simulated, Driven };

TEST(PhysicsCollisions, EnterNeedsADynamicSide) {
  // Covers pairs of static, kinematic and dynamic colliders, the dynamic ones either left to
  // Bullet or written at each step. A collision is expected just where at least one side is
  // dynamic; a kinematic body meeting a static or kinematic one stays silent.
  struct Case {
    Kind mover, target;
    bool expectEnter;
  };
  const Case cases[] = {
      {Kind::Kinematic, Kind::Static, false},  {Kind::Kinematic, Kind::Kinematic, false},
      {Kind::Static, Kind::Kinematic, false},  {Kind::Kinematic, Kind::Simulated, true},
      {Kind::Driven, Kind::Kinematic, true},   {Kind::Driven, Kind::Driven, true},
      {Kind::Static, Kind::Simulated, true},   {Kind::Driven, Kind::Static, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mover " << int(c.mover) << " target " << int(c.target));
    PhysicsWorld world;
    auto make = [&](Kind kind, Vec3 at, uint64_t userData) {
      const ColliderId id = world.AddCollider(Sphere(at, 0.5f, userData));
      // Stays a default id for Kind::Static, which has a collider but no body. The loop below
      // therefore moves a static through its collider's pose instead.
      BodyId body;
      if (kind == Kind::Kinematic) body = world.AddBody(id, Kinematic());
      // Simulated and Driven bodies are created alike. The difference arises in the loop: a driven
      // one has its position written before each step, a simulated one is left for Bullet to push.
      if (kind == Kind::Simulated || kind == Kind::Driven) body = world.AddBody(id, Dynamic(false));
      return std::pair(id, body);
    };
    // The mover is made first, which makes it side a in the events checked at the end.
    const auto [moverCollider, moverBody] = make(c.mover, Vec3(-3, 0, 0), 1);
    const auto [targetCollider, targetBody] = make(c.target, Vec3(0.0f), 2);
    std::vector<Heard> heard;
    for (int i = 0; i < 30; ++i) {
      // Two radii of 0.5 touch at a distance of 1, so contact starts near step 20 (x = -1). The
      // last position is x = -0.1, still overlapping, which is why exits are not checked.
      const Vec3 at(-3.0f + 0.1f * float(i), 0.0f, 0.0f);
      if (c.mover == Kind::Static) {
        world.SetColliderPose(moverCollider, at, platform::IdentityRotation());
      } else {
        world.SetBodyPosition(moverBody, at);
      }
      // Writing the same place again keeps the target driven and stops the contact from pushing it
      // away.
      if (c.target == Kind::Driven) world.SetBodyPosition(targetBody, Vec3(0.0f));
      Append(heard, StepAndHear(world, i));
    }
    // One enter at most, even though the overlap lasts about ten steps and a simulated target may
    // be pushed along.
    EXPECT_EQ(Count(heard, ContactType::CollisionEnter), c.expectEnter ? 1 : 0);
    EXPECT_EQ(Count(heard, ContactType::TriggerEnter), 0);
    if (c.expectEnter) {
      EXPECT_EQ(heard[0].a, 1u);
      EXPECT_EQ(heard[0].b, 2u);
    }
  }
}

// --- ray casts ---------------------------------------------------------------------------

TEST(PhysicsRayCast, NearestHitHonoursMaskAndTriggers) {
  PhysicsWorld world;
  world.AddCollider(Box(Vec3(0, 0, -2), Vec3(1.0f), true, 1, 10));  // trigger, nearest
  world.AddCollider(Box(Vec3(0, 0, 2), Vec3(1.0f), false, 1, 11));
  world.AddCollider(Box(Vec3(0, 0, 6), Vec3(1.0f), false, 2, 12));
  // From z = -10 the near faces at z = -3, 1 and 5 lie at distances 7, 11 and 15, the numbers used
  // in the table.
  const Vec3 origin(0, 0, -10);
  struct Case {
    uint32_t mask;
    bool triggers;
    float maxDistance;
    std::optional<uint64_t> hit;
    float distance;
  };
  // In mask terms, layer n is bit n. The fifth case misses because its limit of 10 ends before the
  // solid box at 11, and the last shows that an infinite limit is accepted.
  const Case cases[] = {
      {~0u, true, 100.0f, 10, 7.0f},        {~0u, false, 100.0f, 11, 11.0f},
      {1u << 2, true, 100.0f, 12, 15.0f},    {1u << 5, true, 100.0f, std::nullopt, 0.0f},
      {~0u, false, 10.0f, std::nullopt, 0.0f}, {~0u, false, kInf, 11, 11.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " triggers " << c.triggers);
    // The direction has length 2 on purpose. The distances are still expected in world units, so
    // the world must normalise it rather than return a multiple of it.
    const auto hit = world.RayCast(origin, Vec3(0, 0, 2), c.maxDistance, c.mask, c.triggers);
    ASSERT_EQ(hit.has_value(), c.hit.has_value());
    if (!hit) continue;
    EXPECT_NEAR(hit->distance, c.distance, 0.01f);
    EXPECT_NEAR(hit->point.z, origin.z + c.distance, 0.01f);
    // The normal points back against the ray, towards -z for these front faces.
    EXPECT_NEAR(hit->normal.z, -1.0f, 1e-3f);
    EXPECT_EQ(world.GetUserData(hit->collider), *c.hit);
  }
  // NaN in origin, direction or limit, and a direction of zero length, count as a miss rather than
  // a hit with meaningless numbers.
  EXPECT_FALSE(world.RayCast(Vec3(kNaN), Vec3(0, 0, 1), 100.0f, ~0u));
  EXPECT_FALSE(world.RayCast(origin, Vec3(0, kNaN, 1), 100.0f, ~0u));
  EXPECT_FALSE(world.RayCast(origin, Vec3(0.0f), 100.0f, ~0u));
  EXPECT_FALSE(world.RayCast(origin, Vec3(0, 0, 1), kNaN, ~0u));
}

// The pointer held still casts one ray frame after frame; whatever moved, came or went in between
// must show in the next answer.
TEST(PhysicsRayCast, TheSameRayAgainSeesWhatChanged) {
  // The change runs between two identical casts. Apart from the falling body, the cases do not
  // step the world afterwards, so a result remembered from the first cast, or bounds refreshed
  // only by Step, would give the old answer.
  struct Case {
    const char* name;
    std::function<void(PhysicsWorld&, ColliderId)> change;
    std::optional<uint64_t> hit;
    std::optional<float> distance;
  };
  const Quat turned = glm::angleAxis(glm::radians(45.0f), Vec3(0, 1, 0));
  // The ray starts at z = -10 and the box's near face is at z = 1, hence 11. Turning the box 45°
  // brings an edge to 2 - sqrt(2) = 0.586, hence 10.586; growing it to half size 2 brings the face
  // to 0, hence 10. A distance next to a nullopt hit is not read.
  const Case cases[] = {
      {"nothing", [](PhysicsWorld&, ColliderId) {}, 11, 11.0f},
      {"moved", [](PhysicsWorld& w, ColliderId a) { w.SetColliderPose(a, Vec3(0, 0, 4), Quat(1, 0, 0, 0)); }, 11, 13.0f},
      {"carried", [](PhysicsWorld& w, ColliderId a) { w.MoveStaticCollider(a, Vec3(0, 0, 3)); }, 11, 12.0f},
      {"turned", [&](PhysicsWorld& w, ColliderId a) { w.SetColliderPose(a, Vec3(0, 0, 2), turned); }, 11, 10.586f},
      {"grown",
       [](PhysicsWorld& w, ColliderId a) {
         // The type is left at its default. The expected distance of 10 holds only if that default
         // is a box, since just the half extents are set.
         platform::ColliderShape big;
         big.halfExtents = Vec3(2.0f);
         w.SetColliderShape(a, big);
       },
       11, 10.0f},
      {"one in front", [](PhysicsWorld& w, ColliderId) { w.AddCollider(Box(Vec3(0, 0, -1), Vec3(1.0f), false, 1, 12)); },
       12, 8.0f},
      {"removed", [](PhysicsWorld& w, ColliderId a) { w.RemoveCollider(a); }, std::nullopt, 0.0f},
      {"switched off", [](PhysicsWorld& w, ColliderId a) { w.SetColliderEnabled(a, false); }, std::nullopt, 0.0f},
      {"other layer", [](PhysicsWorld& w, ColliderId a) { w.SetColliderLayer(a, 3); }, std::nullopt, 0.0f},
      {"now a trigger", [](PhysicsWorld& w, ColliderId a) { w.SetColliderTrigger(a, true); }, std::nullopt, 0.0f},
      {"a body falls in",
       [](PhysicsWorld& w, ColliderId) {
         w.AddBody(w.AddCollider(Sphere(Vec3(0, 1.5f, -4), 0.5f, 13, 1)), Dynamic());
         // In 0.6 s the sphere falls about 1.8 from y = 1.5, so its centre ends near -0.3 and its
         // radius of 0.5 still covers the ray at y = 0. The ground's top at y = -2 is too low to
         // stop it. The exact distance depends on that height and is left unchecked.
         for (int i = 0; i < 30; ++i) w.Step(kDt);
       },
       13, std::nullopt},
  };
  const Vec3 origin(0, 0, -10);
  const uint32_t mask = 1u << 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsWorld world;
    world.AddCollider(Box(Vec3(0, -3, -4), Vec3(5, 1, 5), false, 1, 10));  // ground under the ray
    const ColliderId a = world.AddCollider(Box(Vec3(0, 0, 2), Vec3(1.0f), false, 1, 11));
    world.SetColliderPose(a, Vec3(0, 0, 2), Quat(1, 0, 0, 0));  // placed as the course places it
    world.Step(kDt);
    // The first cast has to hit, both to prove the scene and to give the world an answer it could
    // wrongly reuse.
    ASSERT_TRUE(world.RayCast(origin, Vec3(0, 0, 1), 50.0f, mask, false));
    c.change(world, a);
    const auto hit = world.RayCast(origin, Vec3(0, 0, 1), 50.0f, mask, false);
    ASSERT_EQ(hit.has_value(), c.hit.has_value());
    if (!hit) continue;
    EXPECT_EQ(world.GetUserData(hit->collider), *c.hit);
    if (c.distance) {
      EXPECT_NEAR(hit->distance, *c.distance, 0.01f);
    }
  }
}

TEST(PhysicsRayCast, ShapesTakeScaleAndCenter) {
  struct Case {
    const char* name;
    ColliderDesc desc;
    float top;  // highest point of the scaled shape
  };
  ColliderDesc sphere = Sphere(Vec3(0.0f), 0.5f);
  sphere.shape.center = Vec3(0, 1, 0);
  // Scale also acts on the shape's centre: 1 becomes 2 along y, and the radius 0.5 becomes 1, so
  // the top lies at 3. Scaling the radius by the smallest axis would give 2.25.
  sphere.pose.scale = Vec3(2.0f, 2.0f, 0.5f);  // largest axis scales the radius
  ColliderDesc capsule;
  capsule.shape.type = ShapeType::Capsule;
  capsule.shape.radius = 0.5f;
  capsule.shape.height = 2.0f;
  // Height 2 doubled along y gives 4, and half of it is the expected top of 2. Again the caps are
  // part of the height.
  capsule.pose.scale = Vec3(1, 2, 1);
  ColliderDesc box = Box(Vec3(0, 1, 0), Vec3(1.0f, 0.25f, 1.0f));
  box.pose.rotation = glm::angleAxis(glm::radians(90.0f), Vec3(0, 0, 1));  // half height now 1
  const Case cases[] = {{"sphere", sphere, 3.0f}, {"capsule", capsule, 2.0f}, {"rotated box", box, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsWorld world;
    world.AddCollider(c.desc);
    // The ray goes straight down the y axis, so the height of the hit is the top of the shape.
    const auto hit = world.RayCast(Vec3(0, 10, 0), Vec3(0, -1, 0), 20.0f, ~0u);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->point.y, c.top, 0.02f);
  }
}

// --- dynamics ----------------------------------------------------------------------------

TEST(PhysicsDynamics, GravityAndForceMoveADynamicBody) {
  PhysicsWorld world;
  const BodyId falling = world.AddBody(world.AddCollider(Sphere(Vec3(0.0f), 0.25f)), Dynamic());
  BodyDesc heavy = Dynamic(false);
  heavy.mass = 2.0f;
  // Placed 10 units away so that the two bodies cannot touch. Gravity is off, leaving the force as
  // the sole cause of motion.
  const BodyId pushed = world.AddBody(world.AddCollider(Sphere(Vec3(10, 0, 0), 0.25f)), heavy);
  for (int i = 0; i < 50; ++i) {
    // Has to be repeated before each step, because a force is used up by the step that follows it.
    world.AddForce(pushed, Vec3(10, 0, 0));  // 5 m/s² on 2 kg
    world.Step(kDt);
  }
  // The tolerance allows for stepwise integration: updating speed before position gives 9.81 ·
  // 0.02² · 1275, about 5.00, where the formula says 4.905.
  EXPECT_NEAR(world.GetBodyPosition(falling).y, -0.5f * 9.81f, 0.15f);
  EXPECT_NEAR(world.GetLinearVelocity(falling).y, -9.81f, 0.05f);
  EXPECT_NEAR(world.GetLinearVelocity(pushed).x, 5.0f, 0.01f);
  EXPECT_NEAR(world.GetBodyPosition(pushed).x, 10.0f + 2.5f, 0.1f);
  EXPECT_NEAR(world.GetBodyPosition(pushed).y, 0.0f, 1e-5f);
  // Forces last one step only.
  world.Step(kDt);
  // This step had no AddForce before it. A force that lingered would have added 0.1 to the speed,
  // ten times the tolerance.
  EXPECT_NEAR(world.GetLinearVelocity(pushed).x, 5.0f, 0.01f);
}

TEST(PhysicsDynamics, DebrisLandsOnStaticGround) {
  PhysicsWorld world;
  // The centre at -0.5 with half height 0.5 puts the ground's surface at y = 0, so a piece of half
  // size 0.25 lying flat rests at y = 0.25.
  world.AddCollider(Box(Vec3(0, -0.5f, 0), Vec3(20.0f, 0.5f, 20.0f), false, 0, 1));
  ColliderDesc piece = Box(Vec3(0, 3, 0), Vec3(0.25f), false, 0, 2);
  piece.pose.rotation = glm::angleAxis(0.4f, platform::Normalized(Vec3(1, 0, 1)));
  const BodyId debris = world.AddBody(world.AddCollider(piece), Dynamic());
  std::vector<Heard> heard;
  for (int i = 0; i < 200; ++i) Append(heard, StepAndHear(world, i));
  EXPECT_NEAR(world.GetBodyPosition(debris).y, 0.25f, 0.03f);
  EXPECT_LT(glm::length(world.GetLinearVelocity(debris)), 0.05f);
  // It tumbled onto a face: its up axis is again along a world axis.
  const Vec3 up = world.GetBodyRotation(debris) * Vec3(0, 1, 0);
  // Which face ends up below is left open: the largest component of the turned up axis is near 1
  // for any of the six.
  EXPECT_GT(std::max({std::abs(up.x), std::abs(up.y), std::abs(up.z)}), 0.99f);
  EXPECT_GE(Count(heard, ContactType::CollisionEnter), 1);
  // The piece may bounce and touch several times, but it ends lying on the ground, so there must
  // be one more enter than exits.
  EXPECT_EQ(Count(heard, ContactType::CollisionEnter) - Count(heard, ContactType::CollisionExit), 1);
}

TEST(PhysicsDynamics, FreezeRotationHolds) {
  struct Case {
    bool x, y, z;
  };
  for (const Case& c : {Case{true, true, true}, Case{true, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.x << c.y << c.z);
    PhysicsWorld world;
    BodyDesc desc = Dynamic(false);
    desc.freezeRotationX = c.x;
    desc.freezeRotationY = c.y;
    desc.freezeRotationZ = c.z;
    const BodyId body = world.AddBody(world.AddCollider(Box(Vec3(0.0f), Vec3(0.5f, 0.2f, 0.3f))), desc);
    // Spin is asked for on all three axes. The frozen ones must ignore both this write and the
    // torque of the blow that follows.
    world.SetAngularVelocity(body, Vec3(2, 3, 4));
    // A knock off-centre would spin it too.
    const BodyId hammer = world.AddBody(world.AddCollider(Sphere(Vec3(-2, 0.15f, 0.2f), 0.2f)), Dynamic(false));
    // The hammer's surface starts 1.3 from the box's side and arrives after about 0.13 s. Its
    // offsets of 0.15 and 0.2 lie within the half sizes 0.2 and 0.3, so it hits the face
    // off-centre.
    world.SetLinearVelocity(hammer, Vec3(10, 0, 0));
    for (int i = 0; i < 50; ++i) world.Step(kDt);
    const Quat q = world.GetBodyRotation(body);
    const Vec3 up = q * Vec3(0, 1, 0);
    EXPECT_NEAR(up.y, 1.0f, 1e-4f);  // x and z frozen in both cases
    if (c.y) {
      // q and -q are the same rotation, so the sign of w is dropped. |w| is the cosine of half the
      // angle: 1 means no turn, and the limit of 0.999 below asks for a turn of more than about
      // 5°.
      EXPECT_NEAR(std::abs(q.w), 1.0f, 1e-4f);
    } else {
      EXPECT_LT(std::abs(q.w), 0.999f);  // free to turn about y
    }
  }
}

TEST(PhysicsDynamics, FreezePositionAndDragShapeTheMotion) {
  struct Case {
    const char* name;
    bool freezeY;
    float drag;
    Vec3 expectedVelocity;  // after one second starting from (10, 0, 0)
  };
  // Each step multiplies the speed by 1 - drag · dt = 0.98, and 0.98^50 is about 0.364, so 10
  // drops to about 3.64. The continuous e^-1 would give 3.68, which is outside the tolerance of
  // 0.02.
  const float kept = std::pow(1.0f - 1.0f * kDt, 50.0f);  // drag 1 over 50 steps
  const Case cases[] = {
      {"free fall", false, 0.0f, Vec3(10.0f, -9.81f, 0.0f)},
      {"y frozen", true, 0.0f, Vec3(10.0f, 0.0f, 0.0f)},
      {"y frozen with drag", true, 1.0f, Vec3(10.0f * kept, 0.0f, 0.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsWorld world;
    BodyDesc desc = Dynamic();
    desc.freezePositionY = c.freezeY;
    desc.drag = c.drag;
    desc.linearVelocity = Vec3(10, 0, 0);
    const BodyId body = world.AddBody(world.AddCollider(Sphere(Vec3(0.0f), 0.25f)), desc);
    for (int i = 0; i < 50; ++i) world.Step(kDt);
    const Vec3 v = world.GetLinearVelocity(body);
    EXPECT_NEAR(v.x, c.expectedVelocity.x, 0.02f);
    EXPECT_NEAR(v.y, c.expectedVelocity.y, 0.05f);
    if (c.freezeY) {
      // Compared exactly: a frozen axis must not gather even rounding errors over the 50 steps.
      EXPECT_EQ(world.GetBodyPosition(body).y, 0.0f);
    }
  }
}

TEST(PhysicsDynamics, KinematicToggleStopsAndResumesIntegration) {
  PhysicsWorld world;
  const BodyId body = world.AddBody(world.AddCollider(Sphere(Vec3(0.0f), 0.25f)), Dynamic());
  for (int i = 0; i < 10; ++i) world.Step(kDt);
  const float fallen = world.GetBodyPosition(body).y;
  EXPECT_LT(fallen, -0.05f);
  world.SetKinematic(body, true);
  EXPECT_TRUE(world.IsKinematic(body));
  for (int i = 0; i < 10; ++i) world.Step(kDt);
  // Exact again, since a kinematic body that nobody writes must not move at all, gravity or not.
  EXPECT_EQ(world.GetBodyPosition(body).y, fallen);
  world.SetKinematic(body, false);
  for (int i = 0; i < 10; ++i) world.Step(kDt);
  EXPECT_LT(world.GetBodyPosition(body).y, fallen - 0.05f);
}

// A body written every step keeps its collider's centre where its rotation and shape put it,
// whatever changed between the writes.
TEST(PhysicsDynamics, WrittenBodyCarriesItsCentreThroughTurnsAndShapeChanges) {
  // Both kinds of body are written at each step, and both must keep the offset between body
  // position and collider centre up to date.
  for (const bool kinematic : {true, false}) {
    SCOPED_TRACE(kinematic ? "kinematic" : "driven");
    PhysicsWorld world;
    world.SetGravity(Vec3(0.0f));
    ColliderDesc desc = Sphere(Vec3(0.0f), 0.5f);
    desc.shape.center = Vec3(0, 1, 0);
    const ColliderId collider = world.AddCollider(desc);
    const BodyId body = world.AddBody(collider, kinematic ? Kinematic() : Dynamic(false));
    const Quat quarter = glm::angleAxis(glm::radians(90.0f), Vec3(0, 0, 1));  // the centre turns to -x
    Vec3 centre(0, 1, 0);
    for (int step = 0; step < 12; ++step) {
      // A quarter turn about z takes the centre offset (0, 1, 0) to (-1, 0, 0). The longer offset
      // set at step 8 becomes (-2, 0, 0) under the same turn, so a stale rotation or a stale shape
      // puts the sphere in a different place.
      if (step == 4) world.SetBodyRotation(body, quarter);
      if (step == 8) {
        platform::ColliderShape shape = desc.shape;
        shape.center = Vec3(0, 2, 0);
        world.SetColliderShape(collider, shape);
      }
      if (step >= 4) centre = step >= 8 ? Vec3(-2, 0, 0) : Vec3(-1, 0, 0);
      const Vec3 at(float(step), 0.0f, 3.0f);
      world.SetBodyPosition(body, at);
      world.Step(kDt);
      // The position read back is the body's own origin as it was written, not the centre of the
      // offset sphere.
      const Vec3 read = world.GetBodyPosition(body);
      EXPECT_NEAR(glm::length(read - at), 0.0f, 1e-5f) << "step " << step;
      const Vec3 top = at + centre + Vec3(0, 0.5f, 0);
      // Cast from 5 above the expected top of the sphere. It would miss, or hit at another height,
      // if the collider had stayed at an old offset.
      const auto hit = world.RayCast(top + Vec3(0, 5, 0), Vec3(0, -1, 0), 10.0f, ~0u);
      ASSERT_TRUE(hit) << "step " << step;
      EXPECT_NEAR(hit->point.y, top.y, 0.02f) << "step " << step;
    }
  }
}

// Each axis on its own, on a body Bullet simulates and on a driven one (whose writes take the
// short way): NaN, infinities and anything past 1e6 leave the body where it was.
TEST(PhysicsDynamics, PositionWritesPastTheWorldsEdgeAreRefusedOnEveryAxis) {
  // Includes a value just past the limit (1.0001e6) next to very large ones, so that both the
  // bound itself and the handling of non-finite numbers are tested on different axes.
  const Vec3 refused[] = {{kNaN, 0, 0},  {0, -kNaN, 0},      {0, 0, kNaN},  {kInf, 0, 0},
                          {0, -kInf, 0}, {0, 0, 1.0001e6f}, {-2e6f, 0, 0}, {0, 1e30f, 0}};
  for (const bool driven : {false, true}) {
    SCOPED_TRACE(driven);
    PhysicsWorld world;
    const BodyId body = world.AddBody(world.AddCollider(Sphere(Vec3(1, 2, 3), 0.25f)), Dynamic(false));
    for (int i = 0; i < 3; ++i) {
      // Writing before each step is what makes the body driven. Without it Bullet simulates the
      // body, which stays in place because it has no gravity and no velocity.
      if (driven) world.SetBodyPosition(body, Vec3(1, 2, 3));
      world.Step(kDt);
    }
    EXPECT_EQ(world.IsSimulated(body), !driven);
    for (const Vec3& p : refused) {
      SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
      world.SetBodyPosition(body, p);
      // Read back without a step in between: the refused write must leave no trace, not even a
      // partial one on the axes that were in range.
      EXPECT_EQ(world.GetBodyPosition(body), Vec3(1, 2, 3));
    }
    world.SetBodyPosition(body, Vec3(-1e6f, 1e6f, -0.0f));  // the edge itself is inside
    // Compares equal although -0.0 was written, because -0.0 == 0.0 for floats.
    EXPECT_EQ(world.GetBodyPosition(body), Vec3(-1e6f, 1e6f, 0.0f));
  }
}

TEST(PhysicsDynamics, WrittenBodyIsDrivenThenHandedBackToBullet) {
  PhysicsWorld world;
  const BodyId minion = world.AddBody(world.AddCollider(Sphere(Vec3(0.0f), 0.25f)), Dynamic());
  world.SetLinearVelocity(minion, Vec3(0, 0, 3));
  for (int i = 0; i < 20; ++i) {
    world.SetBodyPosition(minion, Vec3(0, 1, 0.1f * float(i)));
    world.Step(kDt);
    // The written place must come back exactly, untouched by gravity or by the velocity the body
    // still carries.
    EXPECT_EQ(world.GetBodyPosition(minion), Vec3(0, 1, 0.1f * float(i)));
  }
  EXPECT_FALSE(world.IsSimulated(minion));
  // The velocity is kept as it was set. The 20 written steps neither add gravity to it nor derive
  // a new speed from the positions.
  EXPECT_EQ(world.GetLinearVelocity(minion), Vec3(0, 0, 3));
  world.Step(kDt);  // no write: Bullet integrates it again, from the held velocity
  EXPECT_TRUE(world.IsSimulated(minion));
  // The last write was z = 1.9. One step at speed 3 adds 0.06, which passes the 0.05 asked for,
  // and gravity brings the y speed to about -0.2.
  EXPECT_GT(world.GetBodyPosition(minion).z, 1.9f + 0.05f);
  EXPECT_LT(world.GetLinearVelocity(minion).y, -0.1f);
}

// --- robustness --------------------------------------------------------------------------

// Each bad input goes to a world holding a falling body and a box beside it. The world refuses or
// repairs it and steps on: the body stays finite, on its line, and falling.
struct BadInput {
  const char* what;
  // Returns the body to watch (the world's own unless the input makes another).
  BodyId (*give)(PhysicsWorld& world, BodyId body, ColliderId box);
};

// The entries are lambdas without captures, as the plain function pointer requires. The one-line
// ones use the comma operator: the call under test runs first, then body is returned as the one to
// watch.
const BadInput kBadInputs[] = {
    {"a box of NaN position, negative and NaN size, zero rotation, infinite scale, layer 99",
     [](PhysicsWorld& world, BodyId body, ColliderId) {
       ColliderDesc degenerate = Box(Vec3(kNaN), Vec3(0.0f, -1.0f, kNaN), true, 99);
       degenerate.pose.rotation = Quat(0, 0, 0, 0);
       degenerate.pose.scale = Vec3(kInf, 0.0f, -2.0f);
       // The id has to be valid: a degenerate description is repaired into a usable collider, not
       // turned away.
       EXPECT_TRUE(world.IsValid(world.AddCollider(degenerate)));
       return body;
     }},
    {"a capsule of negative radius and NaN height",
     [](PhysicsWorld& world, BodyId body, ColliderId) {
       ColliderDesc capsule;
       capsule.shape.type = ShapeType::Capsule;
       capsule.shape.radius = -1.0f;
       capsule.shape.height = kNaN;
       EXPECT_TRUE(world.IsValid(world.AddCollider(capsule)));
       return body;
     }},
    {"a body of negative mass and NaN velocity on a sphere of NaN radius",
     [](PhysicsWorld& world, BodyId body, ColliderId) {
       // Clears the original body out of the way, because the bad one is placed at the same point
       // and is returned to be watched in its stead.
       world.RemoveCollider(world.GetCollider(body));
       BodyDesc bad = Dynamic();
       bad.mass = -5.0f;
       bad.linearVelocity = Vec3(kNaN);
       return world.AddBody(world.AddCollider(Sphere(Vec3(0, 5, 0), kNaN)), bad);
     }},
    {"a second body on the same collider",
     [](PhysicsWorld& world, BodyId body, ColliderId) {
       // A collider carries one body at most. The second attempt yields an invalid id and must
       // leave the first body falling as before.
       EXPECT_FALSE(world.AddBody(world.GetCollider(body), Dynamic()).valid());
       return body;
     }},
    {"a NaN position", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.SetBodyPosition(body, Vec3(kNaN, 0, 0)), body; }},
    {"a position of 1e30", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.SetBodyPosition(body, Vec3(1e30f, 0, 0)), body; }},
    {"a NaN rotation", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.SetBodyRotation(body, Quat(kNaN, 0, 0, 0)), body; }},
    {"an infinite velocity", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.SetLinearVelocity(body, Vec3(kInf)), body; }},
    {"a NaN force", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.AddForce(body, Vec3(kNaN)), body; }},
    {"a NaN mass", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.SetMass(body, kNaN), body; }},
    {"a collider pose of NaNs",
     [](PhysicsWorld& world, BodyId body, ColliderId box) {
       return world.SetColliderPose(box, {Vec3(kNaN), Quat(kNaN, 1, 0, 0), Vec3(kNaN)}), body;
     }},
    {"a NaN gravity", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.SetGravity(Vec3(kNaN)), body; }},
    {"layers past the 32", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.SetLayersCollide(-1, 40, false), body; }},
    {"a collider on layer 77", [](PhysicsWorld& world, BodyId body, ColliderId box) { return world.SetColliderLayer(box, 77), body; }},
    {"a NaN step", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.Step(kNaN), body; }},
    {"a negative step", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.Step(-1.0f), body; }},
    {"a step of 1e9 s (one long step)", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.Step(1e9f), body; }},
    {"a default body id", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.SetBodyPosition(BodyId{}, Vec3(0.0f)), body; }},
    {"a default collider id", [](PhysicsWorld& world, BodyId body, ColliderId) { return world.RemoveCollider(ColliderId{}), body; }},
    {"a collider removed twice, then posed",
     [](PhysicsWorld& world, BodyId body, ColliderId box) {
       world.RemoveCollider(box);
       // The second removal must do nothing, and so must the pose written through the stale id.
       // The count of 1 is the falling sphere's collider.
       world.RemoveCollider(box);
       world.SetColliderPose(box, Vec3(1.0f), platform::IdentityRotation());
       EXPECT_FALSE(world.IsValid(box));
       EXPECT_EQ(world.Stats().colliders, 1);
       return body;
     }},
};

TEST(PhysicsRobustness, BadInputIsRefusedOrRepaired) {
  for (const BadInput& input : kBadInputs) {
    SCOPED_TRACE(input.what);
    PhysicsWorld world;
    // C++ does not fix the order in which these arguments are evaluated, so either collider may be
    // added first. An entry in the table must not rely on particular indices.
    const BodyId body = input.give(world, world.AddBody(world.AddCollider(Sphere(Vec3(0, 5, 0), 0.25f)), Dynamic()),
                                   world.AddCollider(Box(Vec3(10, 0, 0), Vec3(1.0f))));
    for (int i = 0; i < 5; ++i) world.Step(kDt);
    const Vec3 p = world.GetBodyPosition(body);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    // Exact, since nothing here should push the body sideways: the box at x = 10 with half size 1
    // is out of reach.
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_LT(p.y, 5.0f);  // still falls, under the fallback mass if need be
    EXPECT_EQ(world.Gravity(), Vec3(0, -9.81f, 0));
  }
}

TEST(PhysicsRobustness, IdsCarryGenerationsAndClearEmptiesTheWorld) {
  PhysicsWorld world;
  const ColliderId first = world.AddCollider(Sphere(Vec3(0.0f), 0.5f, 1));
  world.RemoveCollider(first);
  // The freed slot is used again, so both ids share an index. What tells them apart is the
  // generation, which makes the old id invalid instead of letting it name the new collider.
  const ColliderId second = world.AddCollider(Sphere(Vec3(0.0f), 0.5f, 2));
  EXPECT_EQ(second.index, first.index);
  EXPECT_FALSE(world.IsValid(first));
  // A stale id reads as user data 0, so 0 alone cannot tell a caller that a collider exists.
  EXPECT_EQ(world.GetUserData(first), 0u);
  EXPECT_EQ(world.GetUserData(second), 2u);
  // Packing keeps the generation as well as the index: a live id survives the round trip, and a
  // stale one stays stale.
  EXPECT_EQ(ColliderId::Unpacked(second.Packed()), second);
  EXPECT_FALSE(world.IsValid(ColliderId::Unpacked(first.Packed())));

  world.AddBody(world.AddCollider(Sphere(Vec3(0.0f), 0.5f, 3)), Dynamic());
  // The new dynamic sphere overlaps the static one at the same point, so this step leaves pairs
  // and events in the world for Clear to throw away.
  world.Step(kDt);
  world.Clear();
  EXPECT_FALSE(world.IsValid(second));
  EXPECT_EQ(world.Stats().colliders, 0);
  EXPECT_EQ(world.Stats().broadphasePairs, 0);
  EXPECT_FALSE(world.RayCast(Vec3(0, 5, 0), Vec3(0, -1, 0), 10.0f, ~0u));
  world.Step(kDt);
  EXPECT_TRUE(world.Events().empty());
  const ColliderId after = world.AddCollider(Sphere(Vec3(0.0f), 0.5f, 4));
  // After Clear the slots are handed out from 0 again.
  EXPECT_EQ(after.index, 0u);
  EXPECT_TRUE(world.RayCast(Vec3(0, 5, 0), Vec3(0, -1, 0), 10.0f, ~0u));
}

// --- event stream under churn ------------------------------------------------------------

// A crowd wandering through gates, with bodies switching between driven and simulated,
// kinematic toggles, trigger toggles and removals. Enter and exit must alternate per pair,
// agree with the geometry, and repeat exactly for the same inputs.
std::vector<ContactEvent> Wander(uint32_t seed, bool checkGeometry) {
  // The same seed repeats the same walk within one build. Other standard libraries may draw
  // different floats from the same engine, so the test compares two runs with each other instead
  // of with stored values.
  PhysicsWorld world;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  world.SetGravity(Vec3(0.0f));
  constexpr int kGates = 6;
  constexpr float kRadius = 0.3f;
  std::vector<ColliderId> gates;
  for (int g = 0; g < kGates; ++g) {
    // The gates stand at x = -7.5 to 7.5, 2 wide with gaps of 1, and are deep enough to cover the
    // whole walking area in z. Their numbers start at 1000 to stay apart from the walkers' 0 to
    // 39.
    gates.push_back(world.AddCollider(Box(Vec3(float(g) * 3.0f - 7.5f, 0, 0), Vec3(1.0f, 1.0f, 4.0f), true, 0, 1000 + g)));
  }
  struct Walker {
    BodyId body;
    Vec3 position;
    bool removed = false;
    bool written = false;  // a walker Bullet moved has moved since contacts were found
  };
  std::vector<Walker> walkers;
  for (int i = 0; i < 40; ++i) {
    const Vec3 p(unit(rng) * 10.0f, unit(rng) * 0.5f, unit(rng) * 3.0f);
    ColliderDesc d = Sphere(p, kRadius, uint64_t(i));
    walkers.push_back({world.AddBody(world.AddCollider(d), i % 5 == 0 ? Kinematic() : Dynamic(false)), p});
  }
  // The test's own record of open overlaps, built from the events alone. It is what the
  // alternation and geometry checks are held against.
  std::set<std::pair<uint64_t, uint64_t>> inside;  // (userData a, userData b) of current overlaps
  std::vector<ContactEvent> all;
  for (int step = 0; step < 300; ++step) {
    for (size_t i = 0; i < walkers.size(); ++i) {
      Walker& w = walkers[i];
      w.written = false;
      if (w.removed) continue;
      // Most walkers are written every step; some skip steps and get handed back to Bullet.
      if (i % 7 == 3 && (step / 5) % 2 == 1) {
        // Takes over where Bullet has moved the walker, so that its next written position
        // continues from there instead of jumping back.
        w.position = world.GetBodyPosition(w.body);
        continue;
      }
      w.position += Vec3(unit(rng), unit(rng) * 0.2f, unit(rng)) * 0.15f;
      w.position = glm::clamp(w.position, Vec3(-10, -1, -3), Vec3(10, 1, 3));
      world.SetBodyPosition(w.body, w.position);
      w.written = true;
    }
    // At step 227 this picks walker 27, which was removed at step 150, so the toggle must also be
    // harmless on a stale body id.
    if (step % 37 == 5) world.SetKinematic(walkers[step % 40].body, step % 2 == 0);
    // Even steps turn a gate solid. A walker inside it then changes from a trigger overlap to a
    // collision, or to no contact if it is kinematic.
    if (step % 53 == 7) world.SetColliderTrigger(gates[step % kGates], step % 2 == 1);
    if (step == 150) {
      for (int i = 0; i < 40; i += 9) {
        world.RemoveCollider(world.GetCollider(walkers[i].body));
        walkers[i].removed = true;
        walkers[i].written = false;
        // Removal sends no exit, so the removed walker's pairs are struck from the record by hand.
        // Left in, they would stay open for the rest of the run.
        for (auto it = inside.begin(); it != inside.end();) {
          it = (it->first == uint64_t(i) || it->second == uint64_t(i)) ? inside.erase(it) : std::next(it);
        }
      }
    }
    world.Step(kDt);
    for (const ContactEvent& e : world.Events()) {
      all.push_back(e);
      // Works as a key because a pair keeps the same order of sides from enter to exit. Trigger
      // and collision share the key, so when a gate changes kind, the old contact's exit has to
      // arrive before the new one's enter.
      const auto key = std::pair(e.userDataA, e.userDataB);
      const bool enter = e.type == ContactType::TriggerEnter || e.type == ContactType::CollisionEnter;
      if (enter) {
        EXPECT_TRUE(inside.insert(key).second) << "repeated enter at step " << step;
      } else {
        EXPECT_EQ(inside.erase(key), 1u) << "exit without enter at step " << step;
      }
    }
    if (!checkGeometry) continue;
    // Walker pairs clearly overlapping must be inside, clearly apart must not.
    for (size_t i = 0; i < walkers.size(); ++i) {
      for (size_t j = i + 1; j < walkers.size(); ++j) {
        if (!walkers[i].written || !walkers[j].written) continue;
        // Two kinematic walkers report nothing however much they overlap, so they are left out of
        // the comparison.
        const bool bothKinematic = world.IsKinematic(walkers[i].body) && world.IsKinematic(walkers[j].body);
        if (bothKinematic) continue;
        const float d = platform::Distance(world.GetBodyPosition(walkers[i].body), world.GetBodyPosition(walkers[j].body));
        // Walkers were added in index order and the earlier collider is side a, so the smaller
        // index comes first in the key.
        const bool in = inside.count({uint64_t(i), uint64_t(j)}) > 0;
        // The spheres touch at a distance of 0.6. Below 0.55 the pair must be open and above 0.65
        // it must not; the band between is not judged, to allow for rounding at the edge.
        if (d < 2.0f * kRadius - 0.05f) {
          EXPECT_TRUE(in) << i << "," << j << " step " << step;
        } else if (d > 2.0f * kRadius + 0.05f) {
          EXPECT_FALSE(in) << i << "," << j << " step " << step;
        }
      }
    }
  }
  return all;
}

TEST(PhysicsEvents, StreamAlternatesMatchesGeometryAndRepeats) {
  const auto first = Wander(11, true);
  // Guards against an empty success: with few or no events, the checks inside the walk and the
  // comparison below would pass without proving much.
  EXPECT_GT(first.size(), 100u);
  // The geometry check reads from the world without changing it, so leaving it out of the second
  // run saves time and must not alter the stream.
  const auto again = Wander(11, false);
  // Has to stop the test on failure, because the loop uses the first stream's size to index both.
  ASSERT_EQ(first.size(), again.size());
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i].type, again[i].type) << i;
    ASSERT_EQ(first[i].userDataA, again[i].userDataA) << i;
    ASSERT_EQ(first[i].userDataB, again[i].userDataB) << i;
  }
}

}  // namespace
