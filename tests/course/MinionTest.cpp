/*
 * Follows one minion through growing in, marching and stopping. A test asks CourseWorld for a
 * cloned and started minion, lets Simulate run the clock, then reads its transform and counts the
 * effects left in the scene.
 */
#include "course/MinionScript.h"

#include <gtest/gtest.h>

#include "course/CourseWorld.h"

namespace course_test {
namespace {

TEST(Minion, GrowsInThenMarchesOnceReleased) {
  CourseWorld w;
  MinionScript& m = w.Minion("minion", Vec3(1, 0, 2));
  EXPECT_EQ(m.transform().localScale(), Vec3(0.2f));
  EXPECT_EQ(w.Count("SpawnFx"), 1);
  w.Simulate(0.5);
  EXPECT_NEAR(m.transform().localScale().x, 1.0f, 1e-5f);
  EXPECT_EQ(m.transform().position(), Vec3(1, 0, 2)) << "waits for its stroke's release";

  m.transform().SetForward(Vec3(-1, 0, 0));
  m.StartMoving();
  EXPECT_TRUE(m.anim->GetBool("Move"));
  const uint64_t steps = w.scene.fixedStepCount();
  w.Simulate(1.0);
  // The distance comes from the fixed steps that really ran, at 0.02 s and 5 units per second: 50
  // steps would give 5 units.
  const float marched = float(w.scene.fixedStepCount() - steps) * 0.02f * 5.0f;
  EXPECT_NEAR(m.transform().position().x, 1.0f - marched, 1e-4f);
  EXPECT_NEAR(m.transform().position().z, 2.0f, 1e-4f);
  EXPECT_EQ(m.gameObject().GetComponent<Rigidbody>()->velocity(), Vec3(0.0f));

  m.Stop();
  EXPECT_FALSE(m.anim->GetBool("Move"));
  const Vec3 stopped = m.transform().position();
  w.Simulate(0.2);
  EXPECT_EQ(m.transform().position(), stopped);
  w.Simulate(5.0);
  EXPECT_EQ(w.Count("SpawnFx"), 0) << "the spawn effect is removed after 5 s";
}

TEST(Minion, NonUniformScaleGrowsBackToItsX) {
  CourseWorld w;
  std::string error;
  GameObject& t = *w.loader.Template("minion", &error);
  // The template is changed before the clone is made, so the minion grows to 0.8 on each axis and
  // drops 1.5 and 2.0.
  t.transform().SetLocalScale(Vec3(0.8f, 1.5f, 2.0f));
  MinionScript& m = w.Minion();
  w.Simulate(0.3);
  EXPECT_NEAR(Length(m.transform().localScale() - Vec3(0.8f)), 0.0f, 1e-5f);
}

}  // namespace
}  // namespace course_test
