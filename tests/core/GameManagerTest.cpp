/*
 * Runs the whole flow of a run in a prepared world: a level is built on the first frame, the UI
 * starts the run, and a crossing, a death or a beaten boss ends its phases. Tests step one frame
 * before they touch the manager, because the level is built in that frame. Results are read from
 * outside, through recorded analytics, trace events, haptics, stored values and the panels that
 * are on. Timed effects such as the shake and the late game-over panel are sampled on both sides
 * of their deadlines.
 */
#include "core/GameManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "course/MinionScript.h"
#include "course/Obstacle.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "platform/render/SceneComponents.h"
#include "support/RunFlowWorld.h"

using namespace platform;
using testing_support::RunFlowWorld;

namespace {

// Counts instead of returning a flag, so that a run reported twice fails as well as one not
// reported at all.
size_t FinishedReports(const RecordingAnalytics& a) {
  size_t n = 0;
  for (const RecordedReport& r : a.reports)
    if (r.report == Analytics::kGameFinished) ++n;
  return n;
}

// Returns the earliest match, or null when there is none, so callers assert before reading the
// payload. The pointer leads into the recorder's own list, not to a copy.
const RecordedReport* FirstReport(const RecordingAnalytics& a, const char* name) {
  for (const RecordedReport& r : a.reports)
    if (r.report == name) return &r;
  return nullptr;
}

std::string BuiltLevelName(RunFlowWorld& w) {
  Transform& holder = w.Obj("LevelHolder").transform();
  // With anything but exactly one child it returns text such as "(2 levels)", which matches no
  // level name and shows the count in the failure message.
  return holder.childCount() == 1 ? holder.GetChild(0).gameObject().name() : "(" + std::to_string(holder.childCount()) + " levels)";
}

}  // namespace

TEST(GameManager, FirstLaunchBuildsTheFirstTemplateAndReportsLevelZero) {
  RunFlowWorld w;
  ASSERT_TRUE(w.loaded);
  // The test is only about a first launch if nothing is stored yet; a stored 0 would be a
  // different case.
  ASSERT_FALSE(w.store->HasKey("LevelIndex"));
  w.StepFrames(1);

  EXPECT_EQ(w.gm().builtTemplate(), 0);
  EXPECT_EQ(BuiltLevelName(w), "First(Clone)");
  EXPECT_EQ(w.gm().player.get(), &w.Get<PlayerController>("Player"));
  const auto built = w.trace.Named("level_built");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0]["template"], 0);

  w.ui().OnGameStart();
  const RecordedReport* started = FirstReport(w.analytics, Analytics::kGameStarted);
  ASSERT_NE(started, nullptr);
  // The level goes out as a string, so the comparison is with "0" and not with the number.
  EXPECT_EQ(started->payload["level"], "0");
  EXPECT_TRUE(w.gm().moving());
}

TEST(GameManager, AStoredIndexChoosesItsTemplate) {
  RunFlowWorld w(1);
  w.StepFrames(1);
  EXPECT_EQ(w.gm().builtTemplate(), 1);
  EXPECT_EQ(BuiltLevelName(w), "Second(Clone)");
  // The level is built where the holder is and hangs under it.
  EXPECT_FLOAT_EQ(w.Obj("LevelHolder/Second(Clone)/Marker").transform().position().z, 20.0f);
}

TEST(GameManager, AnIndexPastTheTemplatesBuildsARandomOneAndReportsTheStoredIndex) {
  // The templates are 0 and 1, so 2 is the first index past them and 7 lies well beyond.
  for (int stored : {2, 7}) {
    std::set<int> built;
    // A single seed can show only one template. Sixteen fixed seeds give both a chance to appear,
    // and the outcome is the same on each run of the test.
    for (uint64_t seed = 1; seed <= 16; ++seed) {
      RunFlowWorld w(stored, seed);
      w.StepFrames(1);
      built.insert(w.gm().builtTemplate());
      w.ui().OnGameStart();
      const RecordedReport* started = FirstReport(w.analytics, Analytics::kGameStarted);
      ASSERT_NE(started, nullptr);
      // The report carries the stored index, for example "7", even though the level built is
      // template 0 or 1.
      EXPECT_EQ(started->payload["level"], std::to_string(stored));

      // The same seed builds the same level.
      RunFlowWorld again(stored, seed);
      again.StepFrames(1);
      EXPECT_EQ(again.gm().builtTemplate(), w.gm().builtTemplate()) << "seed " << seed;
    }
    // Equality of sets checks two things: both templates turn up, and no other index does.
    EXPECT_EQ(built, (std::set<int>{0, 1})) << "stored index " << stored;
  }
}

TEST(GameManager, NextLevelStoresTheNextIndexAndRestartKeepsIt) {
  RunFlowWorld w(3);
  w.StepFrames(1);
  w.gm().Restart();
  EXPECT_TRUE(w.services.reloadRequested);
  EXPECT_EQ(w.store->GetInt("LevelIndex"), 3);

  // Cleared by hand, so that the next check sees the request made by NextLevel and not the one
  // left by Restart.
  w.services.reloadRequested = false;
  w.ui().NextLevel();
  EXPECT_TRUE(w.services.reloadRequested);
  EXPECT_EQ(w.store->GetInt("LevelIndex"), 4);
  EXPECT_EQ(w.gm().LevelIndex(), 4);
}

TEST(GameManager, TheCourseScrollsTowardThePlayerOnlyWhileTheRunIsOn) {
  // Yaw of the holder: the scroll is taken in the holder's own axes, so both of these bring the
  // course toward the player along world -z.
  for (float yaw : {0.0f, 180.0f}) {
    RunFlowWorld w;
    Transform& holder = w.Obj("LevelHolder").transform();
    // At 180 degrees the holder's own z axis points along world -z. A scroll with a fixed local
    // sign would carry the course away from the player in one of the two cases.
    holder.SetRotation(glm::angleAxis(glm::radians(yaw), Vec3(0, 1, 0)));
    w.StepFrames(1);
    w.Simulate(1.0);
    EXPECT_NEAR(holder.position().z, 0.0f, 1e-5f) << "still before the start";

    w.ui().OnGameStart();
    w.Simulate(1.0);  // speed 4 units a second
    EXPECT_NEAR(holder.position().x, 0.0f, 1e-3f) << "yaw " << yaw;
    EXPECT_NEAR(holder.position().z, -4.0f, 1e-3f) << "yaw " << yaw;

    w.gm().OnFinishLineCrosed();
    // Taken right after the stop, so even one more frame of scrolling would show as a difference.
    const Vec3 stopped = holder.position();
    w.Simulate(0.5);
    EXPECT_NEAR(glm::length(holder.position() - stopped), 0.0f, 1e-6f);
  }
}

TEST(GameManager, CrossingTheFinishLineStopsTheCourseDisarmsThePlayerAndClearsMinions) {
  RunFlowWorld w;
  w.StepFrames(1);
  w.ui().OnGameStart();
  GameObject* minion = w.loader.Template("minion", nullptr);
  ASSERT_NE(minion, nullptr);
  for (int i = 0; i < 3; ++i) w.scene.Clone(*minion, Vec3(float(i), 0, 3), IdentityRotation());
  // Gives the clones frames of their own before they are counted; the count of three proves there
  // is something to clear.
  w.StepFrames(2);
  ASSERT_EQ(w.scene.FindObjectsOfType<MinionScript>().size(), 3u);

  w.gm().OnFinishLineCrosed();
  EXPECT_FALSE(w.gm().moving());
  EXPECT_FALSE(w.Get<DrawingManager>("Player").canDraw);
  EXPECT_TRUE(w.On("HUD/FinishPanel"));
  // Minions do not have to be gone at once: half a second leaves time for their removal.
  w.Simulate(0.5);
  EXPECT_TRUE(w.scene.FindObjectsOfType<MinionScript>().empty());
  EXPECT_EQ(FinishedReports(w.analytics), 0u) << "the run goes on into the boss fight";
}

TEST(GameManager, ADeathShakesTheCameraStopsObstaclesClearsMinionsAndShowsTheLossLater) {
  RunFlowWorld w;
  w.StepFrames(1);
  w.ui().OnGameStart();
  Obstacle& pushed = w.scene.CreateObjectWith<Obstacle>("Pushed");
  GameObject* minion = w.loader.Template("minion", nullptr);
  ASSERT_NE(minion, nullptr);
  w.scene.Clone(*minion, Vec3(0, 0, 3), IdentityRotation());
  w.StepFrames(1);
  // The obstacle is lifted first and asserted so, otherwise the check after the death would pass
  // on one that never moved.
  pushed.CanMove();
  ASSERT_TRUE(pushed.lifted());

  Transform& camera = w.Obj("Main Camera").transform();
  const Vec3 rest = camera.position();
  // Read before the death, since the deadlines below are counted from it.
  const double diedAt = w.scene.time().time;
  w.gm().OnPlayerDeath();
  EXPECT_FALSE(w.gm().moving());
  EXPECT_FALSE(pushed.lifted());
  EXPECT_EQ(w.haptics.CountPlays(HapticKind::Failure), 1u);

  // At 0.15 s the camera must be off its place, and at 0.45 s in total it must be back.
  w.Simulate(0.15);
  EXPECT_GT(glm::length(camera.position() - rest), 1e-3f) << "shaking";
  w.Simulate(0.3);
  EXPECT_LT(glm::length(camera.position() - rest), 1e-4f) << "the shake ends where it began";
  EXPECT_TRUE(w.scene.FindObjectsOfType<MinionScript>().empty());

  // The report and the panel come endingTime (1 s) after the death.
  w.Simulate(diedAt + 0.95 - w.scene.time().time);
  EXPECT_EQ(FinishedReports(w.analytics), 0u);
  EXPECT_FALSE(w.On("HUD/GameOverPanel"));
  w.Simulate(0.1);
  ASSERT_EQ(FinishedReports(w.analytics), 1u);
  const RecordedReport& finished = w.analytics.reports.back();
  EXPECT_EQ(finished.payload, (nlohmann::json{{"completed", false}, {"score", 0}}));
  const auto over = w.trace.Named("game_over");
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0]["win"], 0);
  // The event can only fall on a frame, so it may come up to one frame late, with a millisecond
  // more for rounding.
  EXPECT_NEAR(over[0]["t"].get<double>(), diedAt + 1.0, 1.0 / 60.0 + 1e-3);
  EXPECT_TRUE(w.On("HUD/GameOverPanel"));
  EXPECT_TRUE(w.On("HUD/GameOverPanel/Lose"));
  EXPECT_FALSE(w.On("HUD/GameOverPanel/Win"));
  EXPECT_FALSE(w.On("HUD/InGamePanel"));
}

TEST(GameManager, TheFirstEndCallDecidesTheOutcomeAndItsOneReport) {
  struct Case {
    const char* calls;  // d: the player dies, b: the boss is beaten; one call every 0.6 s
    bool won;
  };
  // Each letter pair is tried in both orders, and repeated deaths are added, so a later call has
  // the chance to overturn the outcome or report it again.
  for (const Case c : {Case{"d", false}, Case{"ddd", false}, Case{"db", false}, Case{"b", true}, Case{"bd", true},
                       Case{"bdd", true}}) {
    RunFlowWorld w;
    w.StepFrames(1);
    w.ui().OnGameStart();
    for (const char* call = c.calls; *call; ++call) {
      if (*call == 'd') w.gm().OnPlayerDeath();
      else w.gm().OnLevelFinished();
      // In "ddd" the deaths come at 0, 0.6 and 1.2 s while the loss is shown at 1 s, so one repeat
      // falls before the panel and one after it.
      w.Simulate(0.6);
    }
    // Long enough for the last call's delayed ending to come due, so a second report would be
    // counted.
    w.Simulate(2.0);

    SCOPED_TRACE(c.calls);
    const std::string calls = c.calls;
    EXPECT_EQ(w.haptics.CountPlays(HapticKind::Failure), size_t(std::count(calls.begin(), calls.end(), 'd')))
        << "every death plays the failure haptic";
    EXPECT_EQ(FinishedReports(w.analytics), 1u);
    EXPECT_EQ(w.analytics.reports.back().payload["completed"], c.won);
    // The outcome is 1 for a win and 0 for a loss.
    EXPECT_EQ(w.gm().outcome(), c.won ? 1 : 0);
    EXPECT_EQ(w.trace.Count("game_over"), 1u);
    EXPECT_EQ(w.On("HUD/GameOverPanel/Win"), c.won);
    EXPECT_EQ(w.On("HUD/GameOverPanel/Lose"), !c.won);
  }
}

TEST(GameManager, LaterDeathsStillShakeTheCameraAndPlayTheFailureHaptic) {
  RunFlowWorld w;
  w.StepFrames(1);
  w.ui().OnGameStart();
  w.gm().OnPlayerDeath();
  w.Simulate(1.5);  // past the game-over panel
  Transform& camera = w.Obj("Main Camera").transform();
  // Read again after the first shake is over, so the distance below measures the second shake
  // alone.
  const Vec3 rest = camera.position();
  w.gm().OnPlayerDeath();
  w.Simulate(0.15);
  EXPECT_GT(glm::length(camera.position() - rest), 1e-3f);
  EXPECT_FALSE(w.gm().moving());
  EXPECT_EQ(w.haptics.CountPlays(HapticKind::Failure), 2u);
  EXPECT_EQ(w.trace.Count("game_over"), 1u);
}

TEST(GameManager, UpdateProggressShowsTheCountOnTheSupplyBar) {
  RunFlowWorld w;
  w.StepFrames(1);
  w.ui().OnGameStart();
  w.Simulate(0.2);
  // Zero is the edge case: the label has to show "0" rather than stay blank. The label is read at
  // once, the slider only after a further 0.2 s.
  w.gm().UpdateProggress(0);
  EXPECT_EQ(w.Get<UiLabel>("HUD/InGamePanel/MinionNumber").text, "0");
  w.Simulate(0.2);
  EXPECT_FLOAT_EQ(w.Get<UiSlider>("HUD/InGamePanel/MinionBar").value, 0.0f);
}
