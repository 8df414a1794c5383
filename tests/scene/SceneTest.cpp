/*
 * Exercises the scene graph: cloning, immediate, queued and delayed removal, the order of object
 * lists, world poses and lookup by path. Each test builds its own TestWorld, so objects are not
 * shared between tests. What they do share is the global type registry, which the static objects
 * below fill before any test runs and which decides what a clone copies. One clone test adds a
 * field to that registry, and the field stays for the rest of the process.
 */
#include "platform/scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestWorld.h"
#include "platform/data/FieldTraits.h"

using namespace platform;
using testing_support::TestWorld;

namespace {

// Holds the three kinds of field a clone treats differently: a plain value, a handle to an object
// and a handle to a component.
class Piece : public Behaviour {
 public:
  float speed = 1.0f;
  ObjectRef target;
  Ref<Piece> sibling;
  int runtimeCounter = 0;  // run-time state: not a registered field
};

// Registers Piece from a constructor, so that a static instance does the work during start-up. A
// clone copies just the fields named here, which is why runtimeCounter must stay off the list.
struct Registered {
  Registered() {
    TypeRegistry::Global()
        .Register<Piece>("TestPiece")
        .Field("speed", &Piece::speed)
        .Field("target", &Piece::target)
        .Field("sibling", &Piece::sibling);
  }
};
const Registered registered;

// Tells a shared log of its fixed steps and of its object's removal, by its number.
class Logger : public Behaviour {
 public:
  int number = 0;
  // The test owns both logs. A null pointer switches that log off, so a test sets only the one it
  // reads.
  std::vector<int>* steps = nullptr;
  std::vector<int>* removals = nullptr;
  void FixedUpdate() override {
    if (steps) steps->push_back(number);
  }
  void OnDestroy() override {
    if (removals) removals->push_back(number);
  }
};
// The comma expression runs the registration and then yields true, which gives a static constant
// to hang the call on. No fields are registered, so a clone of a Logger would start with number 0
// and no logs.
const bool loggerRegistered = (TypeRegistry::Global().Register<Logger>("TestLogger"), true);

// Plain fields side by side and apart, run-time state between them, a base's fields, a string.
class Gauge : public Behaviour {
 public:
  // low and high are neighbours in memory, while readings separates them from lit. Copying fields
  // in joined blocks is right only if a block ends before readings.
  float low = 0.0f;
  float high = 0.0f;
  int readings = 0;  // run-time state between two fields: a copy starts without it
  bool lit = false;
  Vec3 at{0.0f};
  std::string label;
  Color tint;
  int late = 0;  // registered only after a first clone
  Vec3 reachFrom{0.0f};  // with reachTo, a run of more than 16 bytes
  Vec3 reachTo{0.0f};
};
// Adds one registered and one run-time member behind the base's, to show that inherited and own
// fields are both copied.
class DialGauge : public Gauge {
 public:
  int notches = 0;
  float lastRead = 0.0f;  // run-time state
};

// high is registered before low, the reverse of their layout, so copying must not depend on the
// two orders agreeing. readings and late are left out on purpose of the checks below: neither may
// reach a clone yet.
struct GaugesRegistered {
  GaugesRegistered() {
    TypeRegistry::Global()
        .Register<Gauge>("TestGauge")
        .Field("high", &Gauge::high)
        .Field("low", &Gauge::low)
        .Field("lit", &Gauge::lit)
        .Field("at", &Gauge::at)
        .Field("label", &Gauge::label)
        .Field("tint", &Gauge::tint)
        .Field("reachFrom", &Gauge::reachFrom)
        .Field("reachTo", &Gauge::reachTo);
    // Must follow the registration of Gauge, because Inherit takes the base's fields as they stand
    // at this moment. A field added to Gauge later does not reach DialGauge.
    TypeRegistry::Global().Register<DialGauge>("TestDialGauge").Inherit<Gauge>().Field("notches", &DialGauge::notches);
  }
};
const GaugesRegistered gaugesRegistered;

}  // namespace

TEST(Scene, CloneRemapsInternalReferencesAndKeepsExternalOnes) {
  TestWorld w;
  GameObject& outside = w.scene.CreateObject("Outside");
  GameObject& root = w.scene.CreateObject("Minion");
  root.SetTag("Enemy");
  GameObject& child = w.scene.CreateObject("Body");
  child.transform().SetParent(&root.transform());
  child.transform().SetLocalPosition(Vec3(0, 1, 0));
  Piece& rootPiece = root.AddComponent<Piece>();
  Piece& childPiece = child.AddComponent<Piece>();
  rootPiece.speed = 7.0f;
  // Both handles of the root point inside the tree that is cloned, while the child's handle points
  // outside it, so one clone shows both outcomes.
  rootPiece.target = ObjectRef(&child);
  rootPiece.sibling = Ref<Piece>(&childPiece);
  childPiece.target = ObjectRef(&outside);
  rootPiece.runtimeCounter = 42;

  GameObject& copy = w.scene.Clone(root, Vec3(5, 0, 0), IdentityRotation());
  ASSERT_EQ(copy.transform().childCount(), 1u);
  GameObject& copyChild = copy.transform().GetChild(0).gameObject();
  Piece* copyPiece = copy.GetComponent<Piece>();
  ASSERT_NE(copyPiece, nullptr);
  EXPECT_EQ(copy.tag(), "Enemy");
  EXPECT_FLOAT_EQ(copyPiece->speed, 7.0f);
  EXPECT_EQ(copyPiece->target.get(), &copyChild);                        // into the tree: the copy's
  EXPECT_EQ(copyPiece->sibling.get(), copyChild.GetComponent<Piece>());  // component too
  EXPECT_EQ(copyChild.GetComponent<Piece>()->target.get(), &outside);    // outside: kept
  EXPECT_EQ(copyPiece->runtimeCounter, 0);                               // run-time state fresh
  // The root is placed at (5, 0, 0) and the child keeps its local offset (0, 1, 0), which gives
  // (5, 1, 0).
  EXPECT_EQ(copyChild.transform().position(), Vec3(5, 1, 0));
}

// Copies share their name's text; renaming one object must still leave every other one alone.
TEST(Scene, CopiesNameTheirSourceAndRenamesStayApart) {
  TestWorld w;
  GameObject& root = w.scene.CreateObject("Minion");
  w.scene.CreateObject("Body").transform().SetParent(&root.transform());
  GameObject& a = w.scene.Clone(root, Vec3(0.0f), IdentityRotation());
  GameObject& b = w.scene.Clone(root, Vec3(0.0f), IdentityRotation());
  // Cloning a copy adds a second suffix to the root's name. Children keep their plain names at any
  // depth of copying.
  GameObject& ofCopy = w.scene.Clone(a, Vec3(0.0f), IdentityRotation());
  EXPECT_EQ(ofCopy.name(), "Minion(Clone)(Clone)");
  EXPECT_EQ(ofCopy.transform().GetChild(0).gameObject().name(), "Body");
  // b and ofCopy got their names from the same source text, so the new name must be stored for a
  // alone.
  a.SetName("Renamed");
  EXPECT_EQ(b.name(), "Minion(Clone)");
  EXPECT_EQ(w.scene.Clone(a, Vec3(0.0f), IdentityRotation()).name(), "Renamed(Clone)");
  root.SetName("Other");
  EXPECT_EQ(w.scene.Clone(root, Vec3(0.0f), IdentityRotation()).name(), "Other(Clone)");
  EXPECT_EQ(b.name(), "Minion(Clone)");
  EXPECT_EQ(w.scene.Clone(b, Vec3(0.0f), IdentityRotation()).name(), "Minion(Clone)(Clone)");
  // A dormant clone takes the source's current name without the suffix.
  EXPECT_EQ(w.scene.CloneDormant(root).name(), "Other");
  // The clone called "Renamed(Clone)" also exists by now, so Find has to match the whole name.
  EXPECT_EQ(w.scene.Find("Renamed"), &a);
}

TEST(Scene, CloneCopiesEveryRegisteredFieldAndNoRunTimeState) {
  TestWorld w;
  GameObject& source = w.scene.CreateObject("Gauges");
  Gauge& gauge = source.AddComponent<Gauge>();
  DialGauge& dial = source.AddComponent<DialGauge>();
  // Both components are filled through the base type, so the same values can be checked on each.
  for (Gauge* g : {static_cast<Gauge*>(&gauge), static_cast<Gauge*>(&dial)}) {
    g->low = -2.5f;
    g->high = 9.0f;
    g->readings = 17;
    g->lit = true;
    g->at = Vec3(1, 2, 3);
    // Text this long lives outside the string object. Copying the raw bytes would leave two
    // strings owning one buffer, so this field has to be copied as a string.
    g->label = "a label too long for a string's own buffer";
    g->tint.rgba = Vec4(0.1f, 0.2f, 0.3f, 0.4f);
    g->reachFrom = Vec3(4, 5, 6);
    g->reachTo = Vec3(7, 8, 9);
    // Set from the start although unregistered: a clone shows 0 until the field is registered and
    // 5 afterwards.
    g->late = 5;
  }
  dial.notches = 12;
  dial.lastRead = 3.5f;

  auto expectCopied = [](const Gauge& c, int late) {
    EXPECT_EQ(c.low, -2.5f);
    EXPECT_EQ(c.high, 9.0f);
    EXPECT_EQ(c.readings, 0);
    EXPECT_TRUE(c.lit);
    EXPECT_EQ(c.at, Vec3(1, 2, 3));
    EXPECT_EQ(c.label, "a label too long for a string's own buffer");
    EXPECT_EQ(c.tint.rgba, Vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(c.reachFrom, Vec3(4, 5, 6));
    EXPECT_EQ(c.reachTo, Vec3(7, 8, 9));
    EXPECT_EQ(c.late, late);
  };
  for (int round = 0; round < 2; ++round) {
    // The second round clones after a new field was registered: it is copied from then on.
    if (round == 1) TypeRegistry::Global().Register<Gauge>("TestGauge").Field("late", &Gauge::late);
    // Asks the registry instead of the round number, because a field registered by an earlier run
    // in the same process is still there in round 0.
    const int late = gauge.type().FindField("late") ? 5 : 0;
    for (int i = 0; i < 2; ++i) {  // the first clone learns how, the second follows what it learnt
      GameObject& copy = w.scene.Clone(source, Vec3(0.0f), IdentityRotation());
      ASSERT_EQ(copy.components().size(), 2u);
      // The casts rely on a clone keeping its components in the order they were added: Gauge
      // first, DialGauge second.
      const auto& g = static_cast<const Gauge&>(*copy.components()[0]);
      const auto& d = static_cast<const DialGauge&>(*copy.components()[1]);
      SCOPED_TRACE(testing::Message() << "round " << round << ", clone " << i);
      expectCopied(g, late);
      expectCopied(d, 0);  // the dial took its base's fields before "late" existed
      EXPECT_EQ(d.notches, 12);
      EXPECT_EQ(d.lastRead, 0.0f);
    }
  }
}

TEST(Scene, DestroyedObjectsTestAbsentAndTakeTheirChildren) {
  TestWorld w;
  GameObject& parent = w.scene.CreateObject("Parent");
  GameObject& child = w.scene.CreateObject("Child");
  child.transform().SetParent(&parent.transform());
  // Takes a handle to the child's component as well, since removing the parent must clear handles
  // to objects and to components alike.
  Ref<Piece> part(&child.AddComponent<Piece>());
  ObjectRef parentRef(&parent), childRef(&child);

  w.scene.Destroy(parent);
  EXPECT_TRUE(parentRef) << "removal waits for the end of the frame";
  w.StepFrames(1);
  EXPECT_FALSE(parentRef);
  EXPECT_FALSE(childRef);
  EXPECT_FALSE(part);
  EXPECT_TRUE(part == nullptr);

  // A reused slot does not revive an old handle.
  GameObject& fresh = w.scene.CreateObject("Fresh");
  EXPECT_FALSE(childRef);
  // The new object may occupy the slot just freed, so its id has to differ from the old one for
  // stale handles to stay empty.
  EXPECT_NE(ObjectRef(&fresh).id(), childRef.id());
}

TEST(Scene, DelayedDestroyWaitsItsTime) {
  TestWorld w;
  ObjectRef ref(&w.scene.CreateObject("Stroke"));
  w.scene.Destroy(*ref, 1.0f);
  // The delay of 1.0 ends between the two checks: the object is still there at 0.95 and gone at
  // 1.05.
  w.Simulate(0.95);
  EXPECT_TRUE(ref);
  w.Simulate(0.1);
  EXPECT_FALSE(ref);
}

TEST(Scene, DelayedDestroysDueTogetherGoAndTheOthersKeepTheirTime) {
  TestWorld w;
  std::vector<ObjectRef> early, late;
  for (int i = 0; i < 6; ++i) {
    GameObject& go = w.scene.CreateObject("Effect");
    // Objects 0, 2 and 4 are due at 0.5 and the others at 1.5. The checks at 1.0 and 1.6 fall
    // after each group, so removing the first must not disturb the waiting entries.
    const bool soon = i % 2 == 0;
    w.scene.Destroy(go, soon ? 0.5f : 1.5f);
    (soon ? early : late).emplace_back(&go);
  }
  w.Simulate(1.0);
  for (const ObjectRef& r : early) EXPECT_FALSE(r);
  for (const ObjectRef& r : late) EXPECT_TRUE(r);
  w.Simulate(0.6);
  for (const ObjectRef& r : late) EXPECT_FALSE(r);
}

// Several due in one frame go in the order they were asked for, whatever their delays: the
// order of removals decides which slots later objects reuse, which replays rely on.
TEST(Scene, DelayedDestroysDueInOneFrameGoInTheOrderAsked) {
  TestWorld w;
  std::vector<int> removals;
  const float delays[] = {0.09f, 0.02f, 0.3f, 0.05f, 0.08f, 0.01f};
  for (int i = 0; i < 6; ++i) {
    Logger& l = w.scene.CreateObjectWith<Logger>("Effect");
    l.number = i;
    l.removals = &removals;
    w.scene.Awaken(l.gameObject());
    w.scene.Destroy(l.gameObject(), delays[i]);
  }
  // One long frame, so that five delays run out together. Sorted by delay they would go 5, 1, 3,
  // 4, 0; the order asked for is 0, 1, 3, 4, 5. Number 2, with 0.3, waits until the total reaches
  // 0.35.
  w.scene.Frame(0.1);
  EXPECT_EQ(removals, (std::vector<int>{0, 1, 3, 4, 5}));
  w.Simulate(0.25);
  EXPECT_EQ(removals, (std::vector<int>{0, 1, 3, 4, 5, 2}));
}

// Removals scattered over several frames, with objects made between them: every list keeps the
// survivors in creation order and removes exactly the ones that went.
TEST(Scene, ListsKeepCreationOrderThroughRemovalsOverFrames) {
  TestWorld w;
  std::vector<int> steps;
  std::vector<GameObject*> objects;
  std::vector<int> alive;
  // Numbers must be handed out in sequence from 0, because remove uses a number as the index into
  // objects.
  const auto make = [&](int n) {
    Logger& l = w.scene.CreateObjectWith<Logger>("Logger");
    l.number = n;
    l.steps = &steps;
    objects.push_back(&l.gameObject());
    alive.push_back(n);
  };
  // Call it once for each number, and only while that number is alive: the pointer in objects is
  // left behind after the object goes, and erase needs an entry that was found.
  const auto remove = [&](int n) {
    w.scene.Destroy(*objects[size_t(n)]);
    alive.erase(std::find(alive.begin(), alive.end(), n));
  };
  for (int i = 0; i < 12; ++i) make(i);
  // The empty round checks a frame without removals. Numbers 12 and 13 are made at the end of
  // round 0, so the later rounds also remove objects created between removals.
  const std::vector<std::vector<int>> rounds = {{2, 5}, {0, 11, 7}, {}, {12, 8}, {1, 3, 4, 6, 9, 10, 13}};
  for (size_t round = 0; round < rounds.size(); ++round) {
    for (int n : rounds[round]) remove(n);
    // This frame carries out the queued removals before new objects are made, so the new ones can
    // take freed slots and must still come last in the lists.
    w.StepFrames(1, 0.02);
    make(12 + int(round) * 2);
    make(13 + int(round) * 2);
    // Drops what the removal frame logged. The next frame alone is compared, and each survivor
    // must appear in it exactly once.
    steps.clear();
    w.StepFrames(1, 0.02);
    EXPECT_EQ(steps, alive) << "round " << round;
    std::vector<int> found;
    for (Logger* l : w.scene.FindObjectsOfType<Logger>()) found.push_back(l->number);
    EXPECT_EQ(found, alive) << "round " << round;
  }
}

TEST(Scene, ReparentingKeepsTheWorldPose) {
  TestWorld w;
  GameObject& holder = w.scene.CreateObject("Holder");
  holder.transform().SetPosition(Vec3(0, 0, 10));
  // The holder faces world +x, so the child's local pose has to change on reparenting for its
  // world pose to stay the same.
  holder.transform().SetRotation(LookRotation(Vec3(1, 0, 0)));
  GameObject& obj = w.scene.CreateObject("Level");
  obj.transform().SetPosition(Vec3(1, 2, 3));
  obj.transform().SetParent(&holder.transform());
  // Compared with a tolerance, since converting into the holder's space and back may round.
  EXPECT_NEAR(glm::length(obj.transform().position() - Vec3(1, 2, 3)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::length(obj.transform().forward() - Vec3(0, 0, 1)), 0.0f, 1e-5f);

  // Translating in the holder's own axes: its forward is world +x.
  holder.transform().Translate(Vec3(0, 0, -2), Space::Self);
  // The holder's forward is +x, so -2 along its own z moves it from (0, 0, 10) to (-2, 0, 10). The
  // child moves by the same world offset, from x = 1 to x = -1.
  EXPECT_NEAR(glm::length(holder.transform().position() - Vec3(-2, 0, 10)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::length(obj.transform().position() - Vec3(-1, 2, 3)), 0.0f, 1e-5f);
}

// The marching step's move: the very bits SetLocalPosition gives for the same sum, a bad or
// overflowing distance included, and children follow it.
TEST(Scene, MovingAlongLocalZIsTheSetterOfTheSum) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The cases cover signed zeros, infinities, NaN and sums beyond the float range: 3e38 + 3e38
  // overflows to infinity.
  const std::tuple<Vec3, float> cases[] = {
      {Vec3(1, 2, 3), 0.1f},          {Vec3(-0.0f, 0.5f, -7), -2.0f}, {Vec3(-0.0f, -0.0f, 0), 0.0f},
      {Vec3(1, 2, 3), kInf},          {Vec3(1, 2, 3), -kInf},         {Vec3(1, 2, 3), std::nanf("")},
      {Vec3(1, 2, 3e38f), 3e38f},     {Vec3(1, 2, -3e38f), -3e38f},
  };
  TestWorld w;
  for (const auto& [start, distance] : cases) {
    SCOPED_TRACE(testing::Message() << start.z << " + " << distance);
    Transform& moved = w.scene.CreateObject("Moved").transform();
    Transform& set = w.scene.CreateObject("Set").transform();
    moved.SetLocalPosition(start);
    set.SetLocalPosition(start);
    moved.MoveRootLocalZ(distance);
    (void)set.rotation();
    // The whole vector is multiplied, so x and y take part too. With an infinite distance 0 *
    // infinity is NaN and spoils x and y, and -0 + 0 turns into +0. MoveRootLocalZ has to
    // reproduce such effects, not just add to z.
    set.SetLocalPosition(set.localPosition() + Vec3(0.0f, 0.0f, 1.0f) * distance);
    // Compares bytes because == would reject two equal NaNs and accept -0 for +0.
    EXPECT_EQ(std::memcmp(&moved.localPosition(), &set.localPosition(), sizeof(Vec3)), 0);
  }
  GameObject& parent = w.scene.CreateObject("Parent");
  GameObject& child = w.scene.CreateObject("Child");
  child.transform().SetParent(&parent.transform(), false);
  child.transform().SetLocalPosition(Vec3(1, 0, 0));
  EXPECT_EQ(child.transform().position(), Vec3(1, 0, 0));  // read: kept until something above moves
  // The child's world position was read just before, so moving the parent has to make the child
  // work it out anew: 0 + 2 = 2 in z.
  parent.transform().MoveRootLocalZ(2.0f);
  EXPECT_EQ(child.transform().position(), Vec3(1, 0, 2));
  parent.transform().MoveRootLocalZ(2.0f);  // read again since: forgotten again
  EXPECT_EQ(child.transform().position(), Vec3(1, 0, 4));
}

// World poses are kept between reads: every change above an object, after its pose was read,
// must reach it, and give the very bits the chain of local poses gives.
TEST(Scene, WorldPoseFollowsEveryChangeAboveIt) {
  TestWorld w;
  GameObject& a = w.scene.CreateObject("A");
  GameObject& b = w.scene.CreateObject("B");
  GameObject& c = w.scene.CreateObject("C");
  GameObject& other = w.scene.CreateObject("Other");
  other.transform().SetPosition(Vec3(5, 0, 0));
  b.transform().SetParent(&a.transform());
  c.transform().SetParent(&b.transform());
  c.transform().SetLocalPosition(Vec3(0.3f, 0.7f, 1.1f));
  c.transform().SetLocalRotation(LookRotation(Vec3(0.2f, 0, 1)));
  // Works out the expected matrix, rotation and scale from local poses alone, without using any
  // stored world pose.
  const auto chain = [](const Transform& t) {
    Mat4 m(1.0f);
    Quat r = IdentityRotation();
    Vec3 s(1.0f);
    std::vector<const Transform*> up;
    // Inserting at the front puts the root first, which is the order the products below need.
    for (const Transform* p = &t; p; p = p->parent()) up.insert(up.begin(), p);
    for (const Transform* p : up) {
      const Mat4 local = glm::translate(Mat4(1.0f), p->localPosition()) * glm::mat4_cast(p->localRotation()) *
                         glm::scale(Mat4(1.0f), p->localScale());
      // The root's pose is taken as it is, not multiplied by an identity, because that product
      // could turn -0 into +0 and break the comparison of bits.
      m = p == up.front() ? local : m * local;
      r = p == up.front() ? p->localRotation() : r * p->localRotation();
      s = p == up.front() ? p->localScale() : s * p->localScale();
    }
    return std::tuple(m, r, s);
  };
  // The changes build on one another and run in this order. They alter the direct parent, the
  // grandparent and the parent links, but never c itself.
  const std::vector<std::function<void()>> changes = {
      [&] { a.transform().SetLocalPosition(Vec3(1, 2, 3)); },
      [&] { a.transform().SetLocalRotation(LookRotation(Vec3(1, 0, 1))); },
      [&] { b.transform().SetLocalScale(Vec3(2.0f)); },
      [&] { a.transform().Translate(Vec3(0, 0, -0.25f)); },
      [&] { b.transform().SetRotation(LookRotation(Vec3(-1, 0, 0.5f))); },
      [&] { b.transform().SetParent(&other.transform()); },
      [&] { other.transform().SetPosition(Vec3(-4, 1, 9)); },
      [&] { b.transform().SetParent(nullptr); },
      [&] { b.transform().SetLocalPosition(Vec3(-0.0f, -1.5f, 0.0f)); },
      [&] { b.transform().SetLocalRotation(Quat(0.0f, -1.0f, 0.0f, -0.0f)); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    (void)c.transform().position(), (void)c.transform().rotation(), (void)c.transform().lossyScale();
    // The world pose of c was read just before, so a value kept from that read is now out of date
    // and must not be returned.
    changes[i]();
    const auto [m, r, s] = chain(c.transform());
    // The expected position is the parent's matrix applied to the local position. It is not taken
    // from the last column of m, whose rounding may differ in the final bits.
    const Vec3 p = c.transform().parent() ? Vec3(c.transform().parent()->LocalToWorld() * Vec4(c.transform().localPosition(), 1.0f))
                                          : c.transform().localPosition();
    // To the bit: a zero's sign shows in a trace.
    const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    EXPECT_TRUE(same(c.transform().LocalToWorld(), m)) << "change " << i;
    EXPECT_TRUE(same(c.transform().rotation(), r)) << "change " << i;
    EXPECT_TRUE(same(c.transform().lossyScale(), s)) << "change " << i;
    EXPECT_TRUE(same(c.transform().position(), p)) << "change " << i;
  }
}

TEST(Scene, FindsLiveActiveObjectsInCreationOrder) {
  TestWorld w;
  GameObject& a = w.scene.CreateObject("A");
  GameObject& b = w.scene.CreateObject("B");
  GameObject& c = w.scene.CreateObject("C");
  Piece& pa = a.AddComponent<Piece>();
  c.AddComponent<Piece>();
  Piece& pb = b.AddComponent<Piece>();
  // The object is switched off after it got its component. It still exists, but the search must
  // leave it out.
  c.SetActive(false);
  auto found = w.scene.FindObjectsOfType<Piece>();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], &pa);
  EXPECT_EQ(found[1], &pb);

  Piece& made = w.scene.CreateObjectWith<Piece>("Made");
  EXPECT_EQ(made.gameObject().name(), "Made");
  // The three are those on A and B and the new one; C is still switched off.
  EXPECT_EQ(w.scene.FindObjectsOfType<Piece>().size(), 3u);
}

TEST(Scene, FindPathWalksNamesFromTheRootsOrFromAnObject) {
  TestWorld w;
  GameObject& hud = w.scene.CreateObject("HUD");
  GameObject& panel = w.scene.CreateObject("Panel");
  GameObject& bar = w.scene.CreateObject("Bar");
  GameObject& boss = w.scene.CreateObject("Boss");
  panel.transform().SetParent(&hud.transform());
  bar.transform().SetParent(&panel.transform());
  panel.SetActive(false);  // switched off, still found
  // A null from starts at the roots, and a null expected means the path leads nowhere.
  struct Case {
    const char* path;
    GameObject* from;
    GameObject* expected;
  };
  // Empty parts and "." are skipped and ".." goes up one level, so "../../Panel" from Bar climbs
  // to HUD and then finds Panel. The first name of a path from the roots must be a root itself, so
  // "Panel" alone finds nothing. An empty path gives the starting object, or null without one.
  const Case cases[] = {
      {"HUD/Panel/Bar", nullptr, &bar}, {"Boss", nullptr, &boss},      {"HUD//Panel/./Bar", nullptr, &bar},
      {"Panel", nullptr, nullptr},      {"HUD/Bar", nullptr, nullptr}, {"", nullptr, nullptr},
      {"..", nullptr, nullptr},         {"Bar", &panel, &bar},         {"../../Panel", &bar, &panel},
      {"", &bar, &bar},                 {"..", &hud, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(w.scene.FindPath(c.path, c.from), c.expected) << "'" << c.path << "' from " << (c.from ? c.from->name() : "the roots");
}

TEST(Scene, AnObjectQueuedForDestructionMayStillBeRemovedAtOnce) {
  TestWorld w;
  GameObject& doomed = w.scene.CreateObject("Doomed");
  ObjectRef ref(&doomed);
  w.scene.Destroy(doomed);
  // The object is already in the queue for the end of the frame, so removing it now leaves that
  // queue to cope with an entry whose object is gone.
  w.scene.DestroyImmediate(doomed);
  EXPECT_FALSE(ref);
  // The end of the frame must not touch the removed object (the sanitizer build catches it).
  GameObject& other = w.scene.CreateObject("Other");
  // Gives the end of the frame a live object to remove as well. The count of zero then shows that
  // it was still handled after the stale entry.
  w.scene.Destroy(other);
  w.StepFrames(1);
  EXPECT_EQ(w.scene.objectCount(), 0u);
}
