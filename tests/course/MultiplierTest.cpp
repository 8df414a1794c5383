/*
 * Sends minions through gates and checks how many copies come out, where they stand, how they
 * march and what the burst does to the warm heap. Gate() clones a gate and sets its number, Pass()
 * hands it a minion's collider, and a stepped frame lets the result settle before the scene is
 * counted. The warm heap is shared by the whole process, so its test compares readings taken
 * before and after a burst.
 */
#include "course/Multiplier.h"

#include <gtest/gtest.h>

#include "course/CourseWorld.h"
#include "platform/base/WarmHeap.h"

namespace course_test {
namespace {

Multiplier& Gate(CourseWorld& w, int number, float z) {
  Multiplier& gate = *w.Make("gate", Vec3(0, 0, z)).GetComponent<Multiplier>();
  gate.number = number;
  return gate;
}

// Calling the handler directly fixes the order of arrivals, with no need for the physics step to
// find an overlap.
void Pass(Multiplier& gate, MinionScript& m) { gate.OnTriggerEnter(ColliderOf(m)); }

TEST(Multiplier, ChainOfThreeThenTwoGivesTwelve) {
  CourseWorld w;
  Multiplier& x3 = Gate(w, 3, 2);
  Multiplier& x2 = Gate(w, 2, 4);
  w.StepFrames(1);
  EXPECT_EQ(x3.text->text, "X3");
  EXPECT_EQ(x2.text->text, "X2");
  Pass(x3, w.Minion());
  w.StepFrames(1);
  ASSERT_EQ(w.Minions(), 4);
  for (MinionScript* m : w.scene.FindObjectsOfType<MinionScript>()) {
    Pass(x3, *m);  // the copies appear inside the gate: none is multiplied again
    Pass(x2, *m);
  }
  // One minion and 3 copies make 4; each of those gains 2 at the second gate, so 4 + 8 = 12. The
  // trace holds 1 + 4 = 5 passes because the repeated ones through the first gate leave no record.
  w.StepFrames(1);
  EXPECT_EQ(w.Minions(), 12);
  EXPECT_EQ(x3.usedMinions().size(), 4u);
  EXPECT_EQ(x2.usedMinions().size(), 12u);
  const auto gates = w.trace.Named("gate");
  ASSERT_EQ(gates.size(), 5u);
  EXPECT_EQ(gates[0]["copies"], 3);
  EXPECT_EQ(gates[4]["copies"], 2);
}

TEST(Multiplier, CopiesScatterAroundTheSourceAndMarchUpTheCourse) {
  CourseWorld w;
  Multiplier& gate = Gate(w, 3, 2);
  MinionScript& source = w.Minion("minion", Vec3(1, 0.5f, 2));
  source.transform().SetForward(Vec3(1, 0, 0));
  w.StepFrames(1);
  // The copies take 0.6 as their full size, so they stay at 0.6 and don't grow on to 1.
  source.transform().SetLocalScale(Vec3(0.6f));  // still growing in
  Pass(gate, source);
  std::vector<MinionScript*> copies;
  for (MinionScript* m : w.scene.FindObjectsOfType<MinionScript>()) {
    if (m == &source) continue;
    copies.push_back(m);
    const Vec3 p = m->transform().position();
    EXPECT_LT(std::abs(p.x - 1.0f), 1.0f);
    EXPECT_LT(std::abs(p.z - 2.0f), 1.0f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
  }
  ASSERT_EQ(copies.size(), 3u);
  const float z0 = copies[0]->transform().position().z;
  w.Simulate(0.5);
  for (MinionScript* m : copies) {
    EXPECT_TRUE(m->moving());
    EXPECT_EQ(m->drawer.get(), w.drawer);
    EXPECT_EQ(m->originalScaleValue(), 0.6f);
    EXPECT_NEAR(m->transform().localScale().x, 0.6f, 1e-4f);
    // Identity rotation: up the world's forward axis, whichever way the source faced.
    EXPECT_NEAR(m->transform().forward().z, 1.0f, 1e-6f);
  }
  EXPECT_NEAR(copies[0]->transform().position().z - z0, 25 * 0.02f * 5.0f, 1e-3f);
}

TEST(Multiplier, ZeroMarksTheMinionWithoutCopies) {
  CourseWorld w;
  Multiplier& gate = Gate(w, 0, 2);
  MinionScript& m = w.Minion();
  Pass(gate, m);
  w.StepFrames(1);
  EXPECT_EQ(w.Minions(), 1);
  EXPECT_EQ(gate.usedMinions().size(), 1u);
}

// The pages a gate's burst will want are touched while the level loads; a burst hands them to
// the allocator, and they come back a piece a frame, never past the bound.
TEST(Multiplier, HoldsWarmPagesForItsBurstAndTakesThemBackAPieceAFrame) {
  CourseWorld w;
  Gate(w, 2, 2);
  const std::size_t full = platform::memory::WarmBytes();
  if (full == 0) GTEST_SKIP() << "nothing is held under AddressSanitizer";
  EXPECT_GE(full, std::size_t(2) << 20);  // two copies for each of a crowd's front
  EXPECT_LE(full, platform::memory::kMostWarm);
  Multiplier& greedy = Gate(w, 100, 4);
  EXPECT_LE(platform::memory::WarmBytes(), platform::memory::kMostWarm);

  std::vector<MinionScript*> crowd;
  for (int i = 0; i < 10; ++i) crowd.push_back(&w.Minion("minion", Vec3(0.1f * float(i), 0, 4)));
  w.StepFrames(1);
  const std::size_t before = platform::memory::WarmBytes();
  for (MinionScript* m : crowd) Pass(greedy, *m);
  const std::size_t after = platform::memory::WarmBytes();
  EXPECT_LT(after, before);
  std::size_t last = after;
  for (int frame = 0; frame < 200 && last < before; ++frame) {
    w.StepFrames(1);
    const std::size_t now = platform::memory::WarmBytes();
    // The subtraction is unsigned, so a drop between two frames would wrap to a huge number and
    // fail as well. The check therefore also proves that the amount never shrinks while it
    // refills.
    EXPECT_LE(now - last, std::size_t(64) << 10);
    last = now;
  }
  EXPECT_EQ(last, before);
}

}  // namespace
}  // namespace course_test
