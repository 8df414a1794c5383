/*
 * Runs small scenes through the physics system and checks what behaviours are told of contacts,
 * where bodies end up and what rays hit. The fixture hooks the physics into the scene's fixed
 * step; tests build objects with its helpers, awaken them, let time pass and then read a global
 * log of contact hooks. Bodies are moved in three ways, by writing the body's position each fixed
 * step, by moving the transform each frame, or by leaving them to the simulation, and much of what
 * is checked depends on which one is used. Later tests cover changed settings, bad input and layer
 * pairs read from data.
 */
#include "platform/physics/ScenePhysics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/EngineTypes.h"
#include "platform/data/Loader.h"
#include "support/TestWorld.h"
#include "platform/data/FieldTraits.h"

using namespace platform;
using testing_support::TestWorld;

namespace {

struct Entry {
  std::string text;  // "<object> <hook> <other object>"
  // Scene time in seconds when the hook ran, for tests that check when a contact came.
  double time = 0.0;
};
// Shared by every Recorder. The fixture clears it for each test, but a test that loops over cases
// has to clear it itself between them.
std::vector<Entry> gLog;

// Writes down every contact hook; a test may give it something to do on enter.
class Recorder : public Behaviour {
 public:
  std::function<void(Recorder&, Collider&)> onEnter;
  void OnTriggerEnter(Collider& other) override { Note("enter", other, true); }
  void OnTriggerExit(Collider& other) override { Note("exit", other, false); }
  void OnCollisionEnter(Collider& other) override { Note("collide", other, true); }

 private:
  void Note(const char* hook, Collider& other, bool enter) {
    // Written before the callback runs, so the line is there, and in order, even when the callback
    // destroys or clones objects.
    gLog.push_back({gameObject().name() + " " + hook + " " + other.gameObject().name(), time().time});
    if (enter && onEnter) onEnter(*this, other);
  }
};

// Marches its body by writing the position every fixed step, as minions do.
class Marcher : public Behaviour {
 public:
  Vec3 velocity{0.0f, 0.0f, 5.0f};
  // Cleared to stop the writes and leave the body to the simulation.
  bool marching = true;
  void FixedUpdate() override {
    if (!marching) return;
    // Fetched anew each step; the object must carry a Rigidbody before its first fixed step.
    Rigidbody* rb = gameObject().GetComponent<Rigidbody>();
    // Reads the body's position and not the transform's. At 5 m/s and a step of 0.02 s this is 0.1
    // m per step.
    rb->SetPosition(rb->position() + velocity * time().fixedDeltaTime);
  }
};

// Moves its object every frame by transform, as the game manager scrolls the course.
class Scroller : public Behaviour {
 public:
  float speed = 4.0f;
  // A positive speed moves toward -z, so a test that wants +z passes a negative one.
  void Update() override { transform().Translate(Vec3(0.0f, 0.0f, -speed * time().deltaTime), Space::World); }
};

struct Registered {
  Registered() {
    RegisterEngineTypes();
    TypeRegistry::Global().Register<Recorder>("TestContactRecorder");
    TypeRegistry::Global().Register<Marcher>("TestMarcher");
    TypeRegistry::Global().Register<Scroller>("TestScroller");
  }
};
const Registered registered;

// Layer indices, also used as bit positions in ray masks, as in 1u << kCourse.
constexpr int kMinion = 9;
constexpr int kDrawable = 8;
constexpr int kCourse = 10;

class PhysicsSceneTest : public ::testing::Test {
 protected:
  TestWorld world;
  // Built from world.scene, so it must be declared after world. Members are destroyed in reverse
  // order, which frees the physics before the scene it was made for.
  std::unique_ptr<PhysicsScene> physics = CreateScenePhysics(world.scene);
  Scene& scene = world.scene;

  PhysicsSceneTest() {
    gLog.clear();
    // From here on the scene steps the physics as part of its own fixed steps, so tests just
    // advance frames.
    scene.SetFixedStepSystem(physics.get());
    world.services.physics = physics.get();
  }
  ~PhysicsSceneTest() override {
    // Objects go first, while the physics is still there and still hooked up. The two pointers are
    // then cleared before the member that owns the physics is destroyed.
    scene.Clear();
    scene.SetFixedStepSystem(nullptr);
    world.services.physics = nullptr;
  }

  // The cast is unchecked and relies on CreateScenePhysics returning a ScenePhysics. It gives
  // tests the layer matrix underneath.
  PhysicsWorld& bullet() { return static_cast<ScenePhysics&>(*physics).world(); }

  GameObject& Object(const std::string& name, Vec3 position, int layer = 0, GameObject* parent = nullptr) {
    GameObject& go = scene.CreateObject(name);
    go.SetLayer(layer);
    if (parent) go.transform().SetParent(&parent->transform(), false);
    // Set after parenting and in world space, so the parent's place and scale do not shift it: a
    // child at y = 1 under a parent scaled by 2 is still at y = 1.
    go.transform().SetPosition(position);
    return go;
  }
  static BoxCollider& Box(GameObject& go, Vec3 size, bool trigger = false) {
    auto& c = go.AddComponent<BoxCollider>();
    // Full edge lengths, not halves: a box 0.1 high centred at y = -0.05 has its top at 0.
    c.size = size;
    c.isTrigger = trigger;
    return c;
  }
  static SphereCollider& Sphere(GameObject& go, float radius) {
    auto& c = go.AddComponent<SphereCollider>();
    c.radius = radius;
    return c;
  }
  static Rigidbody& Body(GameObject& go, bool gravity = false, bool kinematic = false) {
    auto& rb = go.AddComponent<Rigidbody>();
    rb.useGravity = gravity;
    rb.isKinematic = kinematic;
    return rb;
  }
  // A minion-like object: a sphere on a gravity-free body that marches when given a velocity.
  GameObject& Minion(const std::string& name, Vec3 position, Vec3 velocity) {
    // The object is returned without being awakened, so the caller can finish the setup and then
    // call Awaken.
    GameObject& go = Object(name, position, kMinion);
    Sphere(go, 0.25f);
    Body(go);
    go.AddComponent<Marcher>().velocity = velocity;
    go.AddComponent<Recorder>();
    return go;
  }

  static std::vector<std::string> Log() {
    std::vector<std::string> out;
    // Times are left out, so a whole log can be compared as exact text, order included.
    for (const Entry& e : gLog) out.push_back(e.text);
    return out;
  }
  // Returns the first match or null. The pointer goes into the log's vector, so it is good only
  // until the next entry is added.
  static const Entry* Find(const std::string& text) {
    for (const Entry& e : gLog)
      if (e.text == text) return &e;
    return nullptr;
  }
};

using Lines = std::vector<std::string>;

TEST_F(PhysicsSceneTest, DrivenBodyMeetsTriggerOfScrollingCourseOnceEachWayOnBothObjects) {
  GameObject& course = Object("Course", Vec3(0.0f));
  course.AddComponent<Scroller>().speed = 4.0f;
  GameObject& gate = Object("Gate", Vec3(0.0f, 0.5f, 10.0f), kCourse, &course);
  Box(gate, Vec3(4.0f, 1.0f, 0.5f), true);
  gate.AddComponent<Recorder>();
  GameObject& minion = Minion("Minion", Vec3(0.0f, 0.25f, 0.0f), Vec3(0.0f, 0.0f, 5.0f));
  // Awakening a parent reaches its children too, which is why the gate has no call of its own.
  scene.Awaken(course);
  scene.Awaken(minion);

  world.Simulate(3.0);

  EXPECT_EQ(Log(), (Lines{"Gate enter Minion", "Minion enter Gate", "Gate exit Minion", "Minion exit Gate"}));
  // The gate moves toward the minion at 4 m/s while it marches at 5: they meet after about
  // 9.5 / 9 s, not the 1.9 s it would take to reach a gate left where it was built.
  ASSERT_NE(Find("Minion enter Gate"), nullptr);
  // The gate's near face is at 9.75 and the minion's front at 0.25, a gap of 9.5 closed at 4 + 5 =
  // 9 m/s. For the exit the far face at 10.25 must pass the minion's back at -0.25, which makes
  // 10.5.
  EXPECT_NEAR(Find("Minion enter Gate")->time, 9.5 / 9.0, 0.05);
  EXPECT_NEAR(Find("Minion exit Gate")->time, 10.5 / 9.0, 0.05);
}

struct CollisionCase {
  const char* name;
  // False leaves B a static collider, and secondKinematic is then not looked at.
  bool secondHasBody;
  bool secondKinematic;
  // Needs secondHasBody, because a Marcher writes to the Rigidbody of its object.
  bool secondMarches;
  bool firstMarches;
  bool expectContact;
};

class CollisionKinds : public PhysicsSceneTest, public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(CollisionKinds, SolidContactsTellBothObjectsOnce) {
  const CollisionCase& c = GetParam();
  GameObject& a = Object("A", Vec3(0.0f, 0.5f, 0.0f), kMinion);
  Sphere(a, 0.25f);
  // A first object that does not march is kinematic and gets a Scroller below instead.
  Body(a, false, !c.firstMarches);
  if (c.firstMarches) a.AddComponent<Marcher>().velocity = Vec3(0.0f, 0.0f, 3.0f);
  a.AddComponent<Recorder>();
  GameObject& b = Object("B", Vec3(0.0f, 0.5f, 3.0f), kMinion);
  Sphere(b, 0.25f);
  if (c.secondHasBody) Body(b, false, c.secondKinematic);
  if (c.secondMarches) b.AddComponent<Marcher>().velocity = Vec3(0.0f, 0.0f, -3.0f);
  b.AddComponent<Recorder>();
  // Kinematic movers go by transform.
  if (!c.firstMarches) a.AddComponent<Scroller>().speed = -3.0f;
  scene.Awaken(a);
  scene.Awaken(b);

  // The surfaces start 2.5 m apart, closed in about 0.83 s at 3 m/s or 0.42 s at 6 m/s, so 1.5 s
  // is enough for contact in the cases that expect one.
  world.Simulate(1.5);

  if (c.expectContact) {
    // Once each, although the movers keep pushing after they meet. The end of a solid contact is
    // not logged, as Recorder has no hook for it.
    EXPECT_EQ(Log(), (Lines{"A collide B", "B collide A"}));
  } else {
    EXPECT_EQ(Log(), Lines{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    PhysicsScene, CollisionKinds,
    ::testing::Values(CollisionCase{"DrivenMeetsDriven", true, false, true, true, true},
                      CollisionCase{"DrivenMeetsStatic", false, false, false, true, true},
                      CollisionCase{"DrivenMeetsKinematic", true, true, false, true, true},
                      CollisionCase{"KinematicMeetsStatic", false, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhysicsSceneTest, HooksMayDestroyOrSwitchOffObjectsAndNothingMoreReachesThem) {
  GameObject& zone = Object("Zone", Vec3(0.0f, 0.5f, 3.0f), kCourse);
  Box(zone, Vec3(4.0f, 1.0f, 1.0f), true);
  // The zone hears of the contact before the minion does, so this runs before the other object's
  // own hook. Destroying waits for the end of the frame, while switching off takes effect at once.
  zone.AddComponent<Recorder>().onEnter = [](Recorder& self, Collider& other) {
    GameObject& go = other.gameObject();
    if (go.name() == "First") self.scene().Destroy(go);
    if (go.name() == "Second") go.SetActive(false);  // before its own turn to be told
  };
  GameObject& first = Minion("First", Vec3(0.0f, 0.25f, 0.0f), Vec3(0.0f, 0.0f, 5.0f));
  // Starts 1 m behind First, so it reaches the zone about 0.2 s later and the two contacts do not
  // share a step.
  GameObject& second = Minion("Second", Vec3(1.0f, 0.25f, -1.0f), Vec3(0.0f, 0.0f, 5.0f));
  // A plain reference could not be asked about an object that is gone, so the test keeps an
  // ObjectRef, which turns false once the object is destroyed.
  const ObjectRef firstRef(&first);
  scene.Awaken(zone);
  scene.Awaken(first);
  scene.Awaken(second);

  world.Simulate(2.0);

  EXPECT_FALSE(firstRef);
  EXPECT_FALSE(second.activeSelf());
  // The one destroyed is still told of this contact (it lives to the end of the frame); then
  // neither leaves the zone with an exit, as a removed or switched-off collider tells nothing.
  EXPECT_EQ(Log(), (Lines{"Zone enter First", "First enter Zone", "Zone enter Second"}));
}

TEST_F(PhysicsSceneTest, CloneMadeInAHookJoinsTheWorldAtTheNextStep) {
  GameObject& gate = Object("Gate", Vec3(0.0f, 0.5f, 2.0f), kCourse);
  Box(gate, Vec3(4.0f, 1.0f, 2.0f), true);
  int copies = 0;
  gate.AddComponent<Recorder>().onEnter = [&copies](Recorder& self, Collider& other) {
    // The copy enters the gate too and calls this again. The name test turns it away, and the
    // counter allows one clone at most.
    if (other.gameObject().name() != "Minion" || copies++ > 0) return;
    GameObject& copy = self.scene().Clone(other.gameObject(), other.transform().position() + Vec3(1.0f, 0.0f, 0.0f),
                                          IdentityRotation());
    // The log takes names when a hook runs, so renaming here is early enough for the copy's first
    // contact.
    copy.SetName("Copy");
  };
  GameObject& minion = Minion("Minion", Vec3(0.0f, 0.25f, 0.0f), Vec3(0.0f, 0.0f, 5.0f));
  scene.Awaken(gate);
  scene.Awaken(minion);

  world.Simulate(0.5);

  ASSERT_NE(Find("Gate enter Minion"), nullptr);
  ASSERT_NE(Find("Gate enter Copy"), nullptr);
  EXPECT_NE(Find("Copy enter Gate"), nullptr);
  // Allows a difference from about 0 to 0.041 s, so the copy may be told up to two fixed steps
  // after the original.
  EXPECT_NEAR(Find("Gate enter Copy")->time - Find("Gate enter Minion")->time, 0.02, 0.021);
  // The minion and its copy. The gate has a collider but no Rigidbody, so it is not counted.
  EXPECT_EQ(static_cast<ScenePhysics&>(*physics).bodyCount(), 2u);
}

TEST_F(PhysicsSceneTest, InactiveObjectsColliderMeetsNothingUntilReactivated) {
  GameObject& zone = Object("Zone", Vec3(0.0f, 0.5f, 0.0f), kCourse);
  Box(zone, Vec3(2.0f, 1.0f, 2.0f), true);
  zone.AddComponent<Recorder>();
  // Switched off before Awaken, so the zone has not been active in the physics when the first
  // frames run.
  zone.SetActive(false);
  GameObject& minion = Minion("Minion", Vec3(0.0f, 0.25f, 0.0f), Vec3(0.0f));
  scene.Awaken(zone);
  scene.Awaken(minion);

  world.StepFrames(10);
  EXPECT_EQ(Log(), Lines{});
  RayHit<Collider*> hit;
  // The ray points straight down through the zone: an inactive collider is missing from queries as
  // well as from contacts.
  EXPECT_FALSE(physics->Raycast(Ray{Vec3(0.0f, 5.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f)}, 10.0f, LayerMask{1u << kCourse}, hit));

  zone.SetActive(true);
  world.StepFrames(10);
  EXPECT_EQ(Log(), (Lines{"Zone enter Minion", "Minion enter Zone"}));

  // Switched off inside: no exit; back on: a fresh enter.
  minion.SetActive(false);
  world.StepFrames(10);
  minion.SetActive(true);
  world.StepFrames(10);
  EXPECT_EQ(Log(), (Lines{"Zone enter Minion", "Minion enter Zone", "Zone enter Minion", "Minion enter Zone"}));
}

TEST_F(PhysicsSceneTest, AChildColliderWithoutABodyMovesAsPartOfItsParentAndNeverMeetsIt) {
  // The player's character and the attractor zone it carries.
  GameObject& character = Object("Character", Vec3(0.0f), 11);
  Box(character, Vec3(1.0f, 2.0f, 1.0f));
  Body(character, false, true);
  character.AddComponent<Recorder>();
  // This box overlaps the character's own box from the start, so the empty log below shows that
  // the two are kept from meeting. It reaches x = 1.5, well short of the minion at 5.
  GameObject& zone = Object("Zone", Vec3(0.0f, 0.5f, 1.0f), 13, &character);
  Box(zone, Vec3(3.0f), true);
  zone.AddComponent<Recorder>();
  GameObject& minion = Minion("Minion", Vec3(5.0f, 0.25f, 1.0f), Vec3(0.0f));
  scene.Awaken(character);
  scene.Awaken(minion);
  world.StepFrames(10);
  EXPECT_EQ(Log(), Lines{});

  // Moving the character carries the zone onto the minion.
  character.transform().SetPosition(Vec3(4.0f, 0.0f, 0.0f));
  // With the character at x = 4 the zone spans 2.5 to 5.5 and covers the minion.
  world.StepFrames(3);
  EXPECT_EQ(Log(), (Lines{"Zone enter Minion", "Minion enter Zone"}));
}

// A static zone keeps its shape between steps until something it is made of changes: each of
// them, changed after the zone settled, must reach the minion standing clear of it.
TEST_F(PhysicsSceneTest, AStaticZoneFollowsEveryChangeOfItsShape) {
  struct Case {
    const char* name;
    std::function<Collider&(GameObject&)> make;
    std::function<void(GameObject&, Collider&)> change;
  };
  // The minion's near side is at x = 2.75. Each zone starts out reaching 0.5, and each change
  // takes it past that: to 4 by size, radius or scale, or to the span 2.5 to 3.5 by moving the
  // centre.
  const std::vector<Case> cases = {
      {"box size", [](GameObject& go) -> Collider& { return Box(go, Vec3(1.0f), true); },
       [](GameObject&, Collider& c) { static_cast<BoxCollider&>(c).size = Vec3(8.0f); }},
      {"box centre", [](GameObject& go) -> Collider& { return Box(go, Vec3(1.0f), true); },
       [](GameObject&, Collider& c) { c.center = Vec3(3.0f, 0.0f, 0.0f); }},
      {"sphere radius", [](GameObject& go) -> Collider& { return Sphere(go, 0.5f); },
       [](GameObject&, Collider& c) { static_cast<SphereCollider&>(c).radius = 4.0f; }},
      {"capsule radius",
       [](GameObject& go) -> Collider& {
         auto& c = go.AddComponent<CapsuleCollider>();
         c.radius = 0.5f;
         return c;
       },
       [](GameObject&, Collider& c) { static_cast<CapsuleCollider&>(c).radius = 4.0f; }},
      {"scale", [](GameObject& go) -> Collider& { return Box(go, Vec3(1.0f), true); },
       [](GameObject& go, Collider&) { go.transform().SetLocalScale(Vec3(8.0f)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gLog.clear();
    GameObject& zone = Object("Zone", Vec3(0.0f, 0.25f, 0.0f), kCourse);
    Collider& c = k.make(zone);
    // The sphere and capsule makers leave their collider solid, so the flag is set here for all
    // cases.
    c.isTrigger = true;
    zone.AddComponent<Recorder>();
    GameObject& minion = Minion("Minion", Vec3(3.0f, 0.25f, 0.0f), Vec3(0.0f));
    scene.Awaken(zone);
    scene.Awaken(minion);
    // Lets the zone settle with its first shape, so the change below has to be noticed and is not
    // just part of the first setup.
    world.StepFrames(10);
    EXPECT_EQ(Log(), Lines{});
    k.change(zone, c);
    world.StepFrames(3);
    Lines log = Log();
    std::sort(log.begin(), log.end());  // which is told first follows the recycled ids
    EXPECT_EQ(log, (Lines{"Minion enter Zone", "Zone enter Minion"}));
    scene.Destroy(zone);
    scene.Destroy(minion);
    // Destruction is carried out within a frame, so one is run here to have the old zone and
    // minion gone before the next case builds its own.
    world.StepFrames(1);
  }
}

// A piece of two boxes flying through a static zone (the attractor's): on a dynamic body both
// boxes enter and leave, so the zone hears each; on a kinematic one only the body's own box
// does, as the game places the other like the course.
TEST_F(PhysicsSceneTest, EveryColliderOfADynamicBodyMeetsAStaticZone) {
  for (const bool kinematic : {false, true}) {
    SCOPED_TRACE(kinematic ? "kinematic" : "dynamic");
    gLog.clear();
    GameObject& zone = Object("Zone", Vec3(0.0f), 13);
    Box(zone, Vec3(4.0f), true);
    zone.AddComponent<Recorder>();
    GameObject& piece = Object("Piece", Vec3(0.0f, 0.0f, 8.0f), 12);
    Rigidbody& body = Body(piece, false, kinematic);
    Box(piece, Vec3(0.5f));
    // Spans x from 0.35 to 0.85 while the first box ends at 0.25, so they are two separate
    // colliders that enter the zone side by side.
    Box(piece, Vec3(0.5f)).center = Vec3(0.6f, 0.0f, 0.0f);
    scene.Awaken(zone);
    scene.Awaken(piece);
    if (kinematic) {
      piece.AddComponent<Marcher>().velocity = Vec3(0.0f, 0.0f, -6.0f);
      // The Marcher was added after the first Awaken, so the piece is awakened again to take it
      // in.
      scene.Awaken(piece);
    } else {
      // A dynamic body is given a velocity and left alone, so the simulation carries both boxes.
      body.SetVelocity(Vec3(0.0f, 0.0f, -6.0f));
    }
    world.Simulate(3.0);
    // At 6 m/s for 3 s the piece has gone far past the zone's back face at z = -2. Without this
    // check a piece stuck inside would look like missing exits.
    EXPECT_LT(piece.transform().position().z, -4.0f);
    const int enters = int(std::count_if(gLog.begin(), gLog.end(), [](const Entry& e) { return e.text == "Zone enter Piece"; }));
    const int exits = int(std::count_if(gLog.begin(), gLog.end(), [](const Entry& e) { return e.text == "Zone exit Piece"; }));
    EXPECT_EQ(enters, kinematic ? 1 : 2);
    EXPECT_EQ(exits, kinematic ? 1 : 2);
    scene.Destroy(zone);
    scene.Destroy(piece);
    world.StepFrames(1);
  }
}

TEST_F(PhysicsSceneTest, BadInputFallsBackSafely) {
  GameObject& flat = Object("Flat", Vec3(0.0f), kCourse);
  // One zero, one negative and one NaN edge, so each kind of unusable size goes in through a
  // single collider.
  Box(flat, Vec3(0.0f, -1.0f, std::nanf("")));
  GameObject& odd = Object("Odd", Vec3(0.0f, 3.0f, 0.0f), 12);
  // The same idea for scale: negative, zero and infinite at once, on an object that also has a NaN
  // radius and mass.
  odd.transform().SetLocalScale(Vec3(-2.0f, 0.0f, std::numeric_limits<float>::infinity()));
  Sphere(odd, std::nanf(""));
  Rigidbody& rb = Body(odd, true);
  rb.mass = std::nanf("");
  rb.drag = -5.0f;
  scene.Awaken(flat);
  scene.Awaken(odd);

  // 1e30 is finite but its square is beyond the largest float, so a speed worked out from it would
  // be infinite.
  rb.SetVelocity(Vec3(std::nanf(""), 1e30f, 0.0f));
  rb.AddForce(Vec3(std::numeric_limits<float>::infinity()));
  rb.SetPosition(Vec3(std::nanf(""), 2.0f, 0.0f));
  // These go straight to the physics, past the scene's own handling of frame times.
  physics->FixedStep(1e9f);
  physics->FixedStep(std::nanf(""));
  physics->FixedStep(-1.0f);
  // Ordinary frames afterwards, so a bad number kept anywhere in the body would have time to
  // spread into its position or velocity.
  world.StepFrames(30);

  const Vec3 p = odd.transform().position();
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  const Vec3 v = rb.velocity();
  EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
  RayHit<Collider*> hit;
  // A ray without a direction, then one that starts nowhere: both must report no hit, even with
  // every layer in the mask.
  EXPECT_FALSE(physics->Raycast(Ray{Vec3(0.0f, 5.0f, 0.0f), Vec3(0.0f)}, 10.0f, LayerMask{~0u}, hit));
  EXPECT_FALSE(physics->Raycast(Ray{Vec3(std::nanf("")), Vec3(0.0f, -1.0f, 0.0f)}, 10.0f, LayerMask{~0u}, hit));
}

// The marching step's velocity reset: whatever the body held, the very state SetVelocity(0) leaves.
TEST(Rigidbody, ClearingTheVelocityIsSettingItToZero) {
  const float nan = std::nanf("");
  // Values on which a shortcut such as "already zero, do nothing" could go wrong: -0.0 equals 0
  // but has other bits, 1e-45 is the smallest float above zero, and NaN is equal to nothing. Each
  // appears in the velocity or the spin alone.
  const std::tuple<Vec3, Vec3> cases[] = {
      {Vec3(0.0f), Vec3(0.0f)},          {Vec3(-0.0f, 0.0f, -0.0f), Vec3(0.0f, -0.0f, 0.0f)},
      {Vec3(0.0f, 0.0f, 1e-45f), Vec3(0.0f)}, {Vec3(3.0f, 0.0f, 0.0f), Vec3(0.0f)},
      {Vec3(0.0f), Vec3(0.0f, 0.0f, 2.0f)},   {Vec3(0.0f), Vec3(nan, 0.0f, 0.0f)},
      {Vec3(0.0f), Vec3(0.0f, 0.0f, nan)},    {Vec3(0.0f, nan, 0.0f), Vec3(0.0f)},
  };
  for (const auto& [velocity, spin] : cases) {
    SCOPED_TRACE(testing::Message() << velocity.x << " " << velocity.y << " " << velocity.z << " / " << spin.x
                                    << " " << spin.y << " " << spin.z);
    Rigidbody cleared, set;
    for (Rigidbody* rb : {&cleared, &set}) {
      // Written straight into the fields, so the starting state does not depend on what the
      // setters do.
      rb->velocity_ = velocity;
      rb->angularVelocity_ = spin;
    }
    cleared.ClearVelocity();
    set.SetVelocity(Vec3(0.0f));
    // The flag counts as part of the state, so both ways must leave it the same.
    EXPECT_EQ(cleared.velocitySet_, set.velocitySet_);
    // Compared byte by byte, because == would let -0.0 pass for 0 and would fail two equal NaNs.
    EXPECT_EQ(std::memcmp(&cleared.velocity_, &set.velocity_, sizeof(Vec3)), 0);
    EXPECT_EQ(std::memcmp(&cleared.angularVelocity_, &set.angularVelocity_, sizeof(Vec3)), 0);
  }
}

// A body moved by its transform is teleported, or carried over Bullet's pose on the next step;
// writing its position then leaves nothing of that behind: let go, it stays where it was written.
TEST_F(PhysicsSceneTest, ABodyWrittenAfterItsTransformMovedStaysWhereItWasWritten) {
  GameObject& piece = Object("Piece", Vec3(0.0f, 1.0f, 0.0f));
  Sphere(piece, 0.25f);
  Rigidbody& rb = Body(piece);  // dynamic, without gravity, at rest
  scene.Awaken(piece);
  // A frame of 0.02 s is exactly one fixed step, which brings the body into the world before its
  // transform is moved.
  scene.Frame(0.02);
  for (int i = 0; i < 2; ++i) {  // a teleport, then a carry
    piece.transform().SetPosition(piece.transform().position() + Vec3(1.0f, 0.0f, 0.0f));
    scene.Frame(0.02);
  }
  const Vec3 written(5.0f, 1.0f, 0.0f);
  // Steps 0 to 2 write the position and steps 3 to 5 do not. A pose or velocity left from the two
  // moves would show up in the unwritten ones as drift away from x = 5.
  for (int step = 0; step < 6; ++step) {  // three writes (driven from the second on), then Bullet's
    if (step < 3) rb.SetPosition(written);
    scene.Frame(0.02);
    const Vec3 p = piece.transform().position();
    EXPECT_NEAR(Length(p - written), 0.0f, 1e-5f) << "step " << step << ": " << p.x << " " << p.y << " " << p.z;
  }
}

// A body the game writes every step is told of a change of its settings all the same, whichever
// setting it is, and in the step it changed.
struct SettingsCase {
  const char* name;
  // Applied in mid-march, after the body has been driven for some steps.
  std::function<void(GameObject&, Rigidbody&)> change;
  // False stops the position writes, so what happens to the height is up to the simulation.
  bool keepMarching;
  bool falls;
  bool meetsGate;
};

class MarchingBodySettings : public PhysicsSceneTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(MarchingBodySettings, ReachTheWorld) {
  const SettingsCase& c = GetParam();
  // Needed by the Layer case: with this pair off, a minion moved to the drawable layer passes
  // through the gate untold.
  physics->SetLayersCollide(kDrawable, kCourse, false);
  GameObject& gate = Object("Gate", Vec3(0.0f, 2.0f, 3.0f), kCourse);
  Box(gate, Vec3(4.0f, 4.0f, 0.5f), true);
  gate.AddComponent<Recorder>();
  GameObject& minion = Minion("Minion", Vec3(0.0f, 2.0f, 0.0f), Vec3(0.0f, 0.0f, 5.0f));
  scene.Awaken(gate);
  scene.Awaken(minion);
  // The minion gets to about z = 1, with its front at 1.25 and the gate's face at 2.75, so the
  // change comes before any contact.
  world.Simulate(0.2);

  c.change(minion, *minion.GetComponent<Rigidbody>());
  minion.GetComponent<Marcher>()->marching = c.keepMarching;
  // A marching minion covers 3 m more and goes through the gate. One in free fall at Earth gravity
  // drops about 1.8 m, well past the 0.5 m asked for below.
  world.Simulate(0.6);

  EXPECT_EQ(minion.transform().position().y < 1.5f, c.falls) << minion.transform().position().y;
  EXPECT_EQ(Find("Minion enter Gate") != nullptr, c.meetsGate);
}

// The frozen, kinematic and heavy-drag cases switch gravity on as well, so staying up shows that
// the other setting reached the world. Cases that stop marching halt short of the gate and expect
// no contact.
INSTANTIATE_TEST_SUITE_P(
    Changes, MarchingBodySettings,
    ::testing::Values(
        SettingsCase{"Unchanged", [](GameObject&, Rigidbody&) {}, true, false, true},
        SettingsCase{"Gravity", [](GameObject&, Rigidbody& rb) { rb.useGravity = true; }, false, true, false},
        SettingsCase{"FrozenHeight",
                     [](GameObject&, Rigidbody& rb) {
                       rb.useGravity = true;
                       rb.constraints = kFreezePositionY;
                     },
                     false, false, false},
        SettingsCase{"Kinematic",
                     [](GameObject&, Rigidbody& rb) {
                       rb.useGravity = true;
                       rb.isKinematic = true;
                     },
                     false, false, false},
        SettingsCase{"HeavyDrag",
                     [](GameObject&, Rigidbody& rb) {
                       rb.useGravity = true;
                       rb.mass = 5.0f;
                       // With drag this strong, gravity's gain in speed is damped away each step
                       // and the body hardly sinks.
                       rb.drag = 1e6f;
                     },
                     false, false, false},
        SettingsCase{"Layer", [](GameObject& go, Rigidbody&) { go.SetLayer(kDrawable); }, true, false, false}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

struct RayCase {
  const char* name;
  // One bit per layer index; colliders on other layers are passed over even when they are nearer.
  uint32_t mask;
  float maxDistance;
  const char* expected;  // object hit, or null for none
};

class RayCasts : public PhysicsSceneTest, public ::testing::WithParamInterface<RayCase> {};

TEST_P(RayCasts, NearestHitOnTheMaskedLayers) {
  const RayCase& c = GetParam();
  GameObject& surface = Object("Surface", Vec3(0.0f, -0.05f, 6.5f), kDrawable);
  Box(surface, Vec3(12.0f, 0.1f, 15.0f));
  // A minion standing in the ray's way, and a course block under a scaled parent beyond it.
  GameObject& blocker = Minion("Blocker", Vec3(0.0f, 0.25f, 6.0f), Vec3(0.0f));
  GameObject& holder = Object("Holder", Vec3(0.0f));
  holder.transform().SetLocalScale(Vec3(2.0f));
  // The parent's scale doubles the box but the position is given in world space, so the block
  // spans y from 0 to 2 and z from 3 to 5.
  GameObject& block = Object("Block", Vec3(0.0f, 1.0f, 4.0f), kCourse, &holder);
  Box(block, Vec3(1.0f));  // 2 m across once scaled: its top at y = 2
  scene.Awaken(surface);
  scene.Awaken(blocker);
  scene.Awaken(holder);
  // New objects join the physics world at a step, so one frame has to pass before the ray can find
  // them.
  world.StepFrames(1);

  const Vec3 origin(0.0f, 11.0f, -7.5f);
  const Vec3 target(0.0f, 0.0f, 6.0f);
  // The direction is made unit length so that distances along the ray are in metres. The target is
  // about 17.4 m away, out of reach for the TooShort case with its 10 m.
  const Ray ray{origin, Normalized(target - origin)};
  RayHit<Collider*> hit;
  const bool found = physics->Raycast(ray, c.maxDistance, LayerMask{c.mask}, hit);

  if (!c.expected) {
    EXPECT_FALSE(found);
    return;
  }
  ASSERT_TRUE(found);
  ASSERT_NE(hit.collider, nullptr);
  EXPECT_EQ(hit.collider->gameObject().name(), c.expected);
  EXPECT_NEAR(Distance(hit.point, origin), hit.distance, 1e-3f);
  if (std::string(c.expected) == "Surface") {
    EXPECT_NEAR(hit.point.y, 0.0f, 1e-2f);
    EXPECT_NEAR(hit.point.z, 6.0f, 1e-2f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);
  }
  if (std::string(c.expected) == "Block") {
    // The ray comes down to y = 2 at about z = 3.55, inside the block's span, so it meets the top
    // and not the front.
    EXPECT_NEAR(hit.point.y, 2.0f, 1e-2f) << "the block's top, scaled with its parent";
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);
  }
}

INSTANTIATE_TEST_SUITE_P(PhysicsScene, RayCasts,
                         ::testing::Values(RayCase{"DrawableOnly", 1u << kDrawable, 100.0f, "Surface"},
                                           RayCase{"MinionFirst", (1u << kDrawable) | (1u << kMinion), 100.0f,
                                                   "Blocker"},
                                           RayCase{"ScaledBlock", 1u << kCourse, 100.0f, "Block"},
                                           RayCase{"TooShort", 1u << kDrawable, 10.0f, nullptr},
                                           RayCase{"NothingOnMask", 1u << 3, 100.0f, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DebrisCase {
  const char* name;
  // Either order must give the same falling body, whichever component finds the other missing when
  // it is added.
  bool bodyFirst;     // Rigidbody added before the collider
  float scrollSpeed;  // of the debris's parent; the ground stays put
};

class Debris : public PhysicsSceneTest, public ::testing::WithParamInterface<DebrisCase> {};

TEST_P(Debris, FallsLandsOnTheGroundAndStays) {
  const DebrisCase& c = GetParam();
  GameObject& ground = Object("Ground", Vec3(0.0f, -0.5f, 0.0f), kDrawable);
  Box(ground, Vec3(40.0f, 1.0f, 40.0f));
  GameObject& holder = Object("Holder", Vec3(0.0f));
  // Moves the chunk through its parent while the simulation moves it too, so both motions have to
  // add up.
  holder.AddComponent<Scroller>().speed = c.scrollSpeed;
  GameObject& chunk = Object("Chunk", Vec3(0.0f, 2.0f, 0.0f), 12, &holder);
  if (c.bodyFirst) Body(chunk, true).mass = 0.25f;
  Box(chunk, Vec3(0.4f));
  if (!c.bodyFirst) Body(chunk, true).mass = 0.25f;
  scene.Awaken(ground);
  scene.Awaken(holder);

  world.Simulate(0.3);
  // After 0.3 s of free fall the chunk has dropped about 0.44 m from y = 2, which puts it near
  // 1.56.
  const float fallen = chunk.transform().position().y;
  EXPECT_LT(fallen, 1.8f) << "gravity acts";
  world.Simulate(2.7);

  const Vec3 p = chunk.transform().position();
  // Half of the chunk's 0.4 m edge, with the ground's top at y = 0.
  EXPECT_NEAR(p.y, 0.2f, 0.05f);
  // 3 s have passed in all, so a parent scrolling at 2 m/s has carried the chunk to about z = -6.
  EXPECT_NEAR(p.z, -c.scrollSpeed * 3.0f, 0.3f) << "carried by its parent";
  // The body's own velocity is near zero even under the scrolling parent, so being carried does
  // not count as speed.
  EXPECT_LT(Length(chunk.GetComponent<Rigidbody>()->velocity()), 0.2f);
  world.Simulate(1.0);
  EXPECT_NEAR(chunk.transform().position().y, 0.2f, 0.05f) << "stays on the ground";
}

INSTANTIATE_TEST_SUITE_P(PhysicsScene, Debris,
                         ::testing::Values(DebrisCase{"ColliderFirst", false, 0.0f}, DebrisCase{"BodyFirst", true, 0.0f},
                                           DebrisCase{"UnderScrollingParent", false, 2.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhysicsSceneTest, CloneOfATemplateWithAColliderJoinsTheWorld) {
  GameObject& zone = Object("Zone", Vec3(0.0f, 0.5f, 5.0f), kCourse);
  Box(zone, Vec3(2.0f, 1.0f, 2.0f), true);
  zone.AddComponent<Recorder>();
  scene.Awaken(zone);
  GameObject& prefab = scene.CreateTemplateObject("Prefab");
  prefab.SetLayer(kMinion);
  Sphere(prefab, 0.25f);
  Body(prefab);
  world.StepFrames(3);
  EXPECT_EQ(Log(), Lines{}) << "a template is outside play";

  // Placed inside the zone from the start, so the enter comes from joining the world and not from
  // moving. The clone is not awakened by hand.
  scene.Clone(prefab, Vec3(0.0f, 0.25f, 5.0f), IdentityRotation()).SetName("Copy");
  world.StepFrames(3);
  // A single line, as the prefab has no Recorder to tell the copy's side.
  EXPECT_EQ(Log(), Lines{"Zone enter Copy"});
}

TEST_F(PhysicsSceneTest, SettingsFromDataTurnOffLayerPairs) {
  DataLoader loader(scene, INKMARCH_DATA_DIR);
  // Layers come first, because the settings name them and the names are looked up in the table
  // loaded here.
  ASSERT_TRUE(loader.LoadLayers());
  Json settings;
  std::string error;
  ASSERT_TRUE(loader.ReadJson("physics.json", settings, &error)) << error;
  ASSERT_TRUE(LoadPhysicsSettings(*physics, settings, &error)) << error;

  const int minion = LayerNames::Find("Minion"), drawable = LayerNames::Find("Drawable"),
            debris = LayerNames::Find("Debris"), character = LayerNames::Find("Character");
  EXPECT_FALSE(bullet().LayersCollide(minion, drawable));
  EXPECT_FALSE(bullet().LayersCollide(character, drawable));
  EXPECT_FALSE(bullet().LayersCollide(minion, debris));
  EXPECT_TRUE(bullet().LayersCollide(debris, drawable)) << "debris lands on the draw surface";
  const int enemy = LayerNames::Find("EnemyMinion");
  EXPECT_TRUE(bullet().LayersCollide(minion, enemy)) << "the two armies meet";
  EXPECT_FALSE(bullet().LayersCollide(minion, minion)) << "minions of one side never matter to each other";
  EXPECT_FALSE(bullet().LayersCollide(enemy, enemy));
}

TEST_F(PhysicsSceneTest, BadSettingsAreRefusedWholeWithThePathOfTheFault) {
  ASSERT_TRUE(DataLoader(scene, INKMARCH_DATA_DIR).LoadLayers());
  struct Case {
    const char* json;
    const char* message;
  };
  // The path in each message counts from 0: /ignore/1/1 is the second name of the second pair. In
  // two cases a valid pair comes before the bad one, which is what could leave a file half
  // applied.
  const Case cases[] = {
      {R"([])", "/: expected an object"},
      {R"({"ignore": {"Minion": "Debris"}})", "/ignore: expected an array"},
      {R"({"ignore": [["Minion", "Debris"], ["Minion"]]})", "/ignore/1: expected a pair"},
      {R"({"ignore": [[9, 12], ["Minion", "Nowhere"]]})", "/ignore/1/1: unknown layer \"Nowhere\""},
      {R"({"ignore": [[9, 40]]})", "/ignore/0/1: unknown layer 40"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(LoadPhysicsSettings(*physics, Json::parse(c.json), &error)) << c.json;
    // rfind from position 0 tests whether the error starts with the message, so further text may
    // follow it.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.json << " gave: " << error;
  }
  // The pair 9 and 12 stood first in a refused file, so it would be off by now if pairs were
  // applied as they were read.
  EXPECT_TRUE(bullet().LayersCollide(9, 12)) << "nothing of a refused file is applied";
}

}  // namespace
