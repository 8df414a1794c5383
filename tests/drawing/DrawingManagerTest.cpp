// The stroke drawer driven by hand: spacing, one point and one minion per step, empty strokes,
// the zero vector as no point, the release, and a stroke replaced before its release.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "course/MinionScript.h"
#include "drawing/DrawingWorld.h"
#include "platform/haptics/Haptics.h"
#include "platform/ui/Widgets.h"

namespace drawing_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

int Releases(const testing_support::GameWorld& w) { return int(w.trace.Count("release")); }

// Along x from a point whose x is 0, so that each distance below is exactly the offset.
struct SpacingCase {
  const char* name;
  float offset;
  int points;  // polyline points after the step (two at the start, one laid at the start)
  int minions;
};

class Spacing : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(Spacing, BothTestsIncludeEquality) {
  const SpacingCase& c = GetParam();
  DrawingWorld w;
  const Vec3 start(0.0f, 0.0f, 5.0f);
  w.drawer.minionCount = 10;
  w.drawer.CreateBrush(start);
  w.drawer.PointToTipPos();  // lays a point at the start: lastPos is the start from here on
  ASSERT_EQ(w.drawer.currentLine->positionCount(), 3);
  ASSERT_EQ(w.Minions(), 1);

  w.TipAt(start + Vec3(c.offset, 0.0f, 0.0f));
  w.drawer.PointToTipPos();
  EXPECT_EQ(w.drawer.currentLine->positionCount(), c.points);
  EXPECT_EQ(w.Minions(), c.minions);
  EXPECT_EQ(w.drawer.minionCount, 10 - c.minions);
}

INSTANTIATE_TEST_SUITE_P(
    Drawer, Spacing,
    ::testing::Values(SpacingCase{"LineBelow", std::nextafter(0.1f, 0.0f), 3, 1},
                      SpacingCase{"LineExactly", 0.1f, 4, 1},
                      SpacingCase{"MinionBelow", std::nextafter(0.8f, 0.0f), 4, 1},
                      SpacingCase{"MinionExactly", 0.8f, 4, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Drawer, OnePointAndOneMinionPerStepHoweverFarTheTipJumped) {
  DrawingWorld w;
  w.drawer.minionCount = 10;
  w.drawer.CreateBrush(Vec3(0, 0, 2));
  w.TipAt(Vec3(0, 0, 5));  // 3 units in one step
  w.drawer.PointToTipPos();
  EXPECT_EQ(w.drawer.currentLine->positionCount(), 3);
  EXPECT_EQ(w.drawer.currentLine->GetPosition(2), Vec3(0, 0, 5));
  ASSERT_EQ(w.drawer.minions.size(), 2u);
  EXPECT_EQ(w.drawer.minions.items()[1]->transform().position(), Vec3(0, 0, 5));
  EXPECT_EQ(w.drawer.lastSpawnPoint, Vec3(0, 0, 5));

  // The next spawn is measured from where the last minion was cloned, not from marks every
  // 0.8 units along the stroke (z 4.4 would be one).
  w.TipAt(Vec3(0, 0, 5.5f));
  w.drawer.PointToTipPos();
  EXPECT_EQ(w.drawer.minions.size(), 2u);
}

TEST(Drawer, TheTipIsSmoothedTowardTheLastRealTarget) {
  // Both stand for no point: neither may become the target.
  for (const Vec3 none : {Vec3(0.0f), Vec3(kNaN, 0.0f, 1.0f)}) {
    DrawingWorld w;
    w.drawer.minionCount = 10;
    w.drawer.CreateBrush(Vec3(0, 0, 2));
    const Vec3 target(1, 0, 4);
    w.drawer.MoveTip(target);
    const float firstStep = Distance(w.drawer.GetSmoothPosition(), Vec3(0, 0, 2));
    EXPECT_GT(firstStep, 0.0f);
    EXPECT_LT(firstStep, 0.5f) << "smoothed, not snapped";
    w.drawer.PointToTipPos();
    for (int i = 0; i < 120; ++i) {
      w.drawer.MoveTip(none);
      w.drawer.PointToTipPos();
    }
    EXPECT_EQ(w.drawer.targetPos, target);
    EXPECT_LT(Distance(w.drawer.GetSmoothPosition(), target), 1e-3f);
    // Settled within the spacings: drawing has stopped, the stroke is still open.
    const int points = w.drawer.currentLine->positionCount();
    const size_t minions = w.drawer.minions.size();
    EXPECT_GE(minions, 2u);
    w.drawer.MoveTip(none);
    w.drawer.PointToTipPos();
    EXPECT_EQ(w.drawer.currentLine->positionCount(), points);
    EXPECT_EQ(w.drawer.minions.size(), minions);
  }
}

struct ShortSupply {
  int supply;
  int minions;
};

class ShortStroke : public ::testing::TestWithParam<ShortSupply> {};

TEST_P(ShortStroke, IsReleasedAtTheNextStepAndItsObjectGoesASecondLater) {
  DrawingWorld w;
  const Vec3 start(1, 0, 3);
  w.drawer.DestroyBrush();  // idle with an empty list: nothing happens
  EXPECT_EQ(w.realised, 0);
  EXPECT_EQ(Releases(w), 0);

  w.drawer.minionCount = GetParam().supply;
  w.drawer.CreateBrush(start);
  ASSERT_TRUE(w.drawer.currentLine);
  const LineRenderer& line = *w.drawer.currentLine;
  EXPECT_EQ(line.positionCount(), 2);
  EXPECT_EQ(line.GetPosition(0), start);
  EXPECT_EQ(line.GetPosition(1), start);
  EXPECT_EQ(w.Minions(), GetParam().minions);
  EXPECT_EQ(w.drawer.minionCount, 0);

  w.drawer.PointToTipPos();
  EXPECT_FALSE(w.drawer.currentLine);
  EXPECT_EQ(w.realised, 1);
  for (MinionScript* m : w.scene.FindObjectsOfType<MinionScript>()) EXPECT_TRUE(m->moving());
  const auto releases = w.trace.Named("release");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0]["side"], "enemy");
  EXPECT_EQ(releases[0]["minions"], GetParam().minions);

  w.Simulate(0.9);
  EXPECT_EQ(w.Strokes(), 1);
  w.Simulate(0.15);
  EXPECT_EQ(w.Strokes(), 0);
  w.drawer.DestroyBrush();
  EXPECT_EQ(w.realised, 1);
}

INSTANTIATE_TEST_SUITE_P(Drawer, ShortStroke, ::testing::Values(ShortSupply{0, 0}, ShortSupply{1, 1}),
                         [](const auto& info) { return "Supply" + std::to_string(info.param.supply); });

TEST(Drawer, NoPointStartsNothing) {
  for (const Vec3 none : {Vec3(0.0f), Vec3(2.0f, kNaN, 3.0f)}) {
    DrawingWorld w;
    w.drawer.minionCount = 5;
    w.TipAt(Vec3(3, 0, 3));
    w.drawer.CreateBrush(none);
    EXPECT_EQ(w.drawer.GetSmoothPosition(), Vec3(0.0f)) << "the tip goes to the origin";
    EXPECT_FALSE(w.drawer.currentLine);
    w.drawer.PointToTipPos();
    w.StepFrames(2);
    EXPECT_EQ(w.Strokes(), 0);
    EXPECT_EQ(w.Minions(), 0);
    EXPECT_EQ(w.drawer.minionCount, 5);
    EXPECT_EQ(w.realised, 0);
    EXPECT_EQ(Releases(w), 0);
  }
}

TEST(Drawer, RemovedAndVanishedMinionsAreNotStarted) {
  DrawingWorld w;
  w.drawer.minionCount = 10;
  w.drawer.CreateBrush(Vec3(0, 0, 1));
  for (float z : {2.0f, 3.0f, 4.0f}) {
    w.TipAt(Vec3(0, 0, z));
    w.drawer.PointToTipPos();
  }
  ASSERT_EQ(w.drawer.minions.size(), 4u);
  MinionScript* removed = w.drawer.minions.items()[1].get();
  MinionScript* vanished = w.drawer.minions.items()[2].get();

  // Not listed here: the call changes nothing.
  MinionScript& stranger = *w.scene.Clone(*w.drawer.minionPrefab, Vec3(4, 0, 4), IdentityRotation()).GetComponent<MinionScript>();
  w.drawer.RemoveMinion(&stranger);
  w.drawer.RemoveMinion(nullptr);
  EXPECT_EQ(w.drawer.minions.size(), 4u);

  w.drawer.RemoveMinion(removed);
  EXPECT_EQ(w.drawer.minions.size(), 3u);
  EXPECT_FALSE(w.drawer.minions.Contains(removed));
  // A minion that hits a character is destroyed without leaving the list.
  w.scene.Destroy(vanished->gameObject());
  w.StepFrames(1);

  w.drawer.DestroyBrush();
  EXPECT_FALSE(removed->moving());
  EXPECT_FALSE(stranger.moving());
  int moving = 0;
  for (MinionScript* m : w.scene.FindObjectsOfType<MinionScript>()) moving += m->moving();
  EXPECT_EQ(moving, 2);
  EXPECT_EQ(w.trace.Named("release").at(0)["minions"], 2);
  EXPECT_TRUE(w.drawer.minions.empty());
}

TEST(Drawer, AStrokeReplacedBeforeItsReleaseGoesASecondLaterAndItsMinionsWaitForTheNext) {
  DrawingWorld w;
  w.drawer.minionCount = 10;
  w.drawer.CreateBrush(Vec3(-2, 0, 2));
  w.TipAt(Vec3(-2, 0, 3));
  w.drawer.PointToTipPos();
  GameObject& first = w.drawer.currentLine->gameObject();
  const ObjectRef firstRef(&first);

  w.drawer.CreateBrush(Vec3(2, 0, 2));
  GameObject& second = w.drawer.currentLine->gameObject();
  EXPECT_NE(&first, &second);
  EXPECT_TRUE(firstRef) << "still on screen for now";
  EXPECT_EQ(w.realised, 0) << "a replaced stroke is not released";
  EXPECT_EQ(Releases(w), 0);
  ASSERT_EQ(w.drawer.minions.size(), 3u);
  for (const auto& m : w.drawer.minions) EXPECT_FALSE(m->moving());

  w.Simulate(0.9);
  EXPECT_TRUE(firstRef);
  w.Simulate(0.15);
  EXPECT_FALSE(firstRef) << "the replaced stroke is gone a second after its replacement";
  const ObjectRef secondRef(&second);
  EXPECT_TRUE(secondRef);

  w.drawer.DestroyBrush();
  EXPECT_EQ(w.realised, 1);
  int moving = 0;
  for (MinionScript* m : w.scene.FindObjectsOfType<MinionScript>()) moving += m->moving();
  EXPECT_EQ(moving, 3) << "both strokes' minions start together";
  EXPECT_EQ(w.trace.Named("release").at(0)["minions"], 3);
  w.Simulate(1.05);
  EXPECT_FALSE(secondRef);
}

TEST(Drawer, SubscribersRunInOrderUntilUnsubscribed) {
  DrawingWorld w;
  std::string calls;
  const int a = w.drawer.SubscribeOnRealise([&] { calls += 'a'; });
  w.drawer.SubscribeOnRealise([&] { calls += 'b'; });
  w.drawer.CreateBrush(Vec3(0, 0, 1));
  w.drawer.DestroyBrush();
  w.drawer.UnsubscribeOnRealise(a);
  w.drawer.CreateBrush(Vec3(0, 0, 1));
  w.drawer.DestroyBrush();
  EXPECT_EQ(calls, "abb");
  EXPECT_EQ(w.realised, 2);
}

// Each spawn of the player's drawer: one light haptic and the supply after it on the HUD. The
// boss's drawer gives neither; each drawer's minions face the way its owner faces.
TEST(Drawer, SpawnFeedbackAndFacingFollowTheOwner) {
  DrawingWorld w;
  auto& label = w.Get<UiLabel>("HUD/InGamePanel/MinionNumber");
  const auto lights = [&] { return w.haptics.CountPlays(HapticKind::Light); };

  DrawingManager& player = w.playerDrawer();
  ASSERT_TRUE(player.player) << "set by the controller when it starts";
  player.minionCount = 3;
  label.text = "-";
  player.CreateBrush(Vec3(0, 0, 2));
  EXPECT_EQ(lights(), 1u);
  EXPECT_EQ(label.text, "2");
  label.text = "-";
  player.tip->transform().SetPosition(Vec3(0, 0, 3));
  player.PointToTipPos();
  EXPECT_EQ(lights(), 2u);
  EXPECT_EQ(label.text, "1");

  // The boss faces the player, down the course.
  w.drawer.transform().SetForward(Vec3(0, 0, -1));
  w.drawer.minionCount = 3;
  label.text = "-";
  w.drawer.CreateBrush(Vec3(0, 0, 9));
  w.TipAt(Vec3(0, 0, 8));
  w.drawer.PointToTipPos();
  EXPECT_EQ(lights(), 2u);
  EXPECT_EQ(label.text, "-");

  for (const auto& m : player.minions) EXPECT_LT(Distance(m->transform().forward(), Vec3(0, 0, 1)), 1e-5f);
  for (const auto& m : w.drawer.minions) {
    EXPECT_LT(Distance(m->transform().forward(), Vec3(0, 0, -1)), 1e-5f);
    EXPECT_EQ(m->drawer.get(), &w.drawer);
  }

  const auto spawns = w.trace.Named("spawn");
  ASSERT_EQ(spawns.size(), 4u);
  EXPECT_EQ(spawns[0]["side"], "player");
  EXPECT_EQ(spawns[1]["supply"], 1);
  EXPECT_EQ(spawns[3]["side"], "enemy");
  EXPECT_EQ(spawns[3]["pos"], nlohmann::json({0.0, 0.0, 8.0}));
  EXPECT_EQ(spawns[3]["supply"], 1);
}

}  // namespace
}  // namespace drawing_test
