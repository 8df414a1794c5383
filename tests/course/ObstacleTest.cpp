/*
 * Drives obstacles through their whole life: counting minions, showing the strength still needed,
 * breaking into debris, and being lifted and dropped. Arrivals come in through PickUp or the
 * minion's own trigger handler, and SelfDestroy breaks an obstacle directly. Destruction takes
 * effect when a frame is stepped, so labels and counts are read before that step and the debris
 * after it. Tests that look at the debris put the obstacle under a course object, which is where
 * the debris ends up.
 */
#include "course/Obstacle.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "course/CourseWorld.h"

namespace course_test {
namespace {

struct LabelCase {
  const char* name;
  int minNumber;
  std::vector<int> strengths;    // of the minions that arrive, in order
  // Holds one entry more than strengths, since the label is also read before the first arrival.
  std::vector<const char*> labels;  // at start, then after each arrival
};

class ObstacleLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ObstacleLabels, ShowStrengthStillNeededAndClearOnce) {
  const LabelCase& c = GetParam();
  CourseWorld w;
  GameObject& course = w.scene.CreateObject("Course");
  GameObject& go = w.Make("obstacle", Vec3(1, 0, 6), IdentityRotation(), &course.transform());
  Obstacle& obstacle = *go.GetComponent<Obstacle>();
  obstacle.minNumber = c.minNumber;
  // This reference turns false once the object is destroyed, while the plain reference go could no
  // longer be used to ask.
  const ObjectRef obstacleObject(&go);
  w.StepFrames(1);
  std::vector<std::string> shown{obstacle.text->text};
  for (int strength : c.strengths) {
    MinionScript& m = w.Minion();
    m.strength = strength;
    m.OnTriggerEnter(*go.GetComponent<BoxCollider>());
    shown.push_back(obstacle.text->text);
  }
  EXPECT_EQ(shown, std::vector<std::string>(c.labels.begin(), c.labels.end()));
  w.StepFrames(1);
  EXPECT_FALSE(obstacleObject);
  EXPECT_EQ(w.trace.Count("obstacle_cleared"), 1u);
  // The debris stays with the course.
  ASSERT_EQ(course.transform().childCount(), 1u);
  EXPECT_EQ(course.transform().GetChild(0).gameObject().name(), "Debris(Clone)");
  EXPECT_NEAR(Length(course.transform().GetChild(0).position() - Vec3(1, 0, 6)), 0.0f, 1e-5f);
}

// With 4 needed, strength 2 leaves 2, and strength 3 then shows 0 and not -1. A need of -3 is
// shown unchanged until the first arrival brings the label to 0.
INSTANTIATE_TEST_SUITE_P(
    Course, ObstacleLabels,
    ::testing::Values(LabelCase{"FiveOnes", 5, {1, 1, 1, 1, 1}, {"5", "4", "3", "2", "1", "0"}},
                      LabelCase{"StrengthThreeClearsTwoNeeded", 4, {2, 3}, {"4", "2", "0"}},
                      LabelCase{"ZeroNeeded", 0, {1}, {"0", "0"}},
                      LabelCase{"NegativeNeedShownAsAuthored", -3, {1}, {"-3", "0"}}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST(Obstacle, CountsAMinionOnce) {
  CourseWorld w;
  Obstacle& obstacle = *w.Make("obstacle", Vec3(0, 0, 6)).GetComponent<Obstacle>();
  w.StepFrames(1);
  MinionScript& m = w.Minion();
  obstacle.PickUp(&m);
  obstacle.PickUp(&m);
  // The third delivery takes the trigger path, so both ways in must share the same record of
  // minions already counted.
  m.OnTriggerEnter(*obstacle.gameObject().GetComponent<BoxCollider>());
  EXPECT_EQ(obstacle.counted(), 1);
  EXPECT_EQ(obstacle.text->text, "2");
  EXPECT_FALSE(m.moving());
  EXPECT_TRUE(m.gameObject().GetComponent<Rigidbody>()->isKinematic);
  w.Settle();
  EXPECT_EQ(w.Count("DeathFx"), 1);
}

TEST(Obstacle, BreaksOnceWhenMoreArriveInTheSameFrame) {
  CourseWorld w;
  GameObject& course = w.scene.CreateObject("Course");
  Obstacle& obstacle = *w.Make("obstacle", Vec3(0, 0, 6), IdentityRotation(), &course.transform()).GetComponent<Obstacle>();
  obstacle.minNumber = 1;
  w.StepFrames(1);
  // The first minion already meets the need of 1. The second is still counted, but neither it nor
  // SelfDestroy may add another debris object or trace record.
  obstacle.PickUp(&w.Minion());
  obstacle.PickUp(&w.Minion());
  obstacle.SelfDestroy();  // the player's character touching it in the same frame
  EXPECT_EQ(obstacle.counted(), 2);  // read now: the frame below destroys the obstacle
  w.StepFrames(1);
  EXPECT_EQ(course.transform().childCount(), 1u);
  EXPECT_EQ(w.trace.Count("obstacle_cleared"), 1u);
}

TEST(Obstacle, DebrisPiecesLeaveOneByOneWithinTheLifetimeRange) {
  CourseWorld w;
  GameManager::Instance().fxLifetime = Vec2(1.0f, 2.0f);
  GameObject& course = w.scene.CreateObject("Course");
  Obstacle& obstacle = *w.Make("obstacle", Vec3(0, 0, 6), IdentityRotation(), &course.transform()).GetComponent<Obstacle>();
  w.StepFrames(1);
  obstacle.SelfDestroy();
  w.StepFrames(1);
  Transform& debris = course.transform().GetChild(0);
  const size_t pieces = debris.childCount();
  ASSERT_GE(pieces, 4u);
  for (size_t i = 0; i < pieces; ++i) {
    EXPECT_TRUE(debris.GetChild(i).gameObject().CompareTag("Chunk"));
    EXPECT_GT(debris.GetChild(i).gameObject().GetComponent<Rigidbody>()->velocity().y, 0.0f) << "bursts upward";
  }
  const ObjectRef root(&debris.gameObject());
  // 0.95 s is just short of the shortest lifetime, 1 s, so no piece may have left yet.
  w.Simulate(0.95);
  EXPECT_EQ(debris.childCount(), pieces);
  std::set<size_t> counts;
  // Scene time includes the two frames stepped before, so 2.1 leaves room for the longest lifetime
  // of 2 s. The set collects distinct piece counts, and more than two of them rule out all pieces
  // leaving at once.
  while (w.scene.time().time < 2.1) {
    w.StepFrames(1);
    counts.insert(debris.childCount());
  }
  EXPECT_EQ(debris.childCount(), 0u);
  EXPECT_GT(counts.size(), 2u) << "pieces leave at their own times";
  EXPECT_TRUE(root) << "the emptied effect stays under the course";
}

TEST(Obstacle, LiftSlidesAwayFromTheCentreAndDropRestsAgain) {
  CourseWorld w;
  GameManager::Instance().maxPushSpeed = 2.0f;
  Obstacle& obstacle = *w.Make("obstacle", Vec3(0, 0, 6)).GetComponent<Obstacle>();
  obstacle.minNumber = 0;
  // Dropping an obstacle that was never lifted must do nothing.
  obstacle.Drop();
  EXPECT_FALSE(obstacle.lifted());
  obstacle.CanMove();
  ASSERT_TRUE(obstacle.lifted());
  GameObject& mesh = *obstacle.meshHolder;
  w.Simulate(0.05);
  obstacle.Drop();  // before the lift has finished
  w.Simulate(0.5);
  EXPECT_NEAR(mesh.transform().localPosition().y, 0.0f, 1e-5f);
  // x = 0 counts as the positive side; 0.05 s of 2 units per second, give or take a frame.
  EXPECT_NEAR(obstacle.transform().position().x, 0.1f, 2.0f / 60.0f + 1e-4f);
  const float x = obstacle.transform().position().x;
  w.Simulate(0.5);
  EXPECT_EQ(obstacle.transform().position().x, x) << "dropped obstacles stay put";
}

}  // namespace
}  // namespace course_test
