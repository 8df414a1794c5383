/*
 * Follows the game's screens through a run in a world that holds the HUD, the game manager and the
 * player. The tests call the UI or the game manager as the game would, let simulated time pass for
 * the tweens and delays, then read panels, labels and sliders from the scene. A first frame is
 * stepped before the calls, since the menu and the supply bar are set up during it. Many checks
 * look just before and just after a change, so the simulated times are tied to the durations in
 * the UI's animations.
 */
#include "feedback/UiManager.h"

#include <gtest/gtest.h>

#include "core/GameManager.h"
#include "drawing/DrawingManager.h"
#include "platform/tween/SceneTweens.h"
#include "support/RunFlowWorld.h"

using namespace platform;
using testing_support::RunFlowWorld;

namespace {

// The top-level panels only; Win, Lose and Tutorial are checked by path where they matter.
constexpr const char* kPanels[] = {"MenuPanel", "InGamePanel", "FinishPanel", "BossFightPanel", "GameOverPanel"};

// Lists the shown panels in the order of kPanels, not in the order they were switched on. Expected
// strings have to follow that order.
std::string PanelsOn(RunFlowWorld& w) {
  std::string on;
  for (const char* panel : kPanels)
    if (w.On(std::string("HUD/") + panel)) on += std::string(on.empty() ? "" : " ") + panel;
  return on;
}

std::string ActiveName(RunFlowWorld& w) { return w.ui().active() ? w.ui().active()->name() : "none"; }

}  // namespace

TEST(UiManager, PanelsFollowTheRun) {
  RunFlowWorld w;
  EXPECT_EQ(ActiveName(w), "none") << "no active panel before the start";
  w.StepFrames(1);
  EXPECT_EQ(PanelsOn(w), "MenuPanel");
  EXPECT_EQ(ActiveName(w), "MenuPanel");

  w.ui().OnGameStart();
  EXPECT_EQ(PanelsOn(w), "InGamePanel");
  EXPECT_EQ(ActiveName(w), "InGamePanel");

  w.gm().OnFinishLineCrosed();
  EXPECT_EQ(PanelsOn(w), "InGamePanel FinishPanel");
  // The finish panel is laid over the running game and does not become the active one; the same
  // holds for the boss-fight panel below.
  EXPECT_EQ(ActiveName(w), "InGamePanel");

  // Past the whole countdown: the finish panel gives way to the boss fight about 3.7 s after the
  // line.
  w.Simulate(3.8);
  EXPECT_EQ(PanelsOn(w), "InGamePanel BossFightPanel");
  EXPECT_EQ(ActiveName(w), "InGamePanel");

  w.ui().OnGameOver(1);
  EXPECT_EQ(PanelsOn(w), "BossFightPanel GameOverPanel") << "the boss-fight panel stays beside the game over";
  EXPECT_EQ(ActiveName(w), "GameOverPanel");
  EXPECT_TRUE(w.On("HUD/GameOverPanel/Win"));
  EXPECT_FALSE(w.On("HUD/GameOverPanel/Lose"));

  // Every switch is in the trace, in order.
  std::vector<std::string> switches;
  for (const auto& e : w.trace.Named("panel"))
    switches.push_back(e["name"].get<std::string>() + (e["on"].get<bool>() ? "+" : "-"));
  // The order matters where one screen replaces another: the old panel goes off before the new one
  // comes on, and the Win element is on before its panel appears.
  EXPECT_EQ(switches, (std::vector<std::string>{"MenuPanel+", "MenuPanel-", "InGamePanel+", "FinishPanel+", "FinishPanel-",
                                                "BossFightPanel+", "Win+", "InGamePanel-", "GameOverPanel+"}));
}

TEST(UiManager, GameOverShowsTheElementOfTheOutcomeOnly) {
  // 0 is a loss and 1 a win. Each gets its own world, so an element left on by the other outcome
  // cannot hide a mistake.
  for (int place : {0, 1}) {
    RunFlowWorld w;
    w.StepFrames(1);
    w.ui().OnGameStart();
    w.ui().OnGameOver(place);
    EXPECT_EQ(w.On("HUD/GameOverPanel/Lose"), place == 0);
    EXPECT_EQ(w.On("HUD/GameOverPanel/Win"), place == 1);
    // No finish line was crossed here, so there is no boss-fight panel to stay behind.
    EXPECT_EQ(PanelsOn(w), "GameOverPanel");
  }
}

TEST(UiManager, TutorialButtonsSwitchTheOverlay) {
  RunFlowWorld w;
  w.StepFrames(1);
  w.ui().TutorialActivate();
  EXPECT_TRUE(w.On("HUD/Tutorial"));
  w.ui().TutorialDeactivate();
  EXPECT_FALSE(w.On("HUD/Tutorial"));
}

TEST(UiManager, SetUpBarMakesOneMarkPerUnitAndSetsBothMaxima) {
  RunFlowWorld w;
  w.StepFrames(1);  // the game manager sets up the bar for the player's full supply
  GameObject& holder = w.Obj("HUD/InGamePanel/SegmentHolder");
  ASSERT_EQ(holder.transform().childCount(), 15u);
  for (size_t i = 0; i < 15; ++i) {
    // Marks are copies of a template, hence the (Clone) in the name, with their scale set back to
    // 1.
    const Transform& mark = holder.transform().GetChild(i);
    EXPECT_EQ(mark.gameObject().name(), "Mark(Clone)");
    EXPECT_EQ(mark.localScale(), Vec3(1.0f)) << "the template's scale is 0.5";
  }
  EXPECT_FLOAT_EQ(w.Get<UiSlider>("HUD/InGamePanel/MinionBar").maxValue, 15.0f);
  EXPECT_FLOAT_EQ(w.Get<UiSlider>("HUD/InGamePanel/MinionBarSmooth").maxValue, 15.0f);

  // A second call adds 4 marks to the 15 but replaces the maximum, so marks and maximum agree only
  // after a single call.
  w.ui().SetUpBar(4);
  EXPECT_EQ(holder.transform().childCount(), 19u) << "marks are added, not replaced";
  EXPECT_FLOAT_EQ(w.Get<UiSlider>("HUD/InGamePanel/MinionBar").maxValue, 4.0f);
}

TEST(UiManager, StartShowsTheFullSupplyWithAPulse) {
  RunFlowWorld w;
  w.StepFrames(1);
  w.ui().OnGameStart();
  auto& label = w.Get<UiLabel>("HUD/InGamePanel/MinionNumber");
  auto& bar = w.Get<UiSlider>("HUD/InGamePanel/MinionBar");
  EXPECT_EQ(label.text, "15");
  // The top of the pulse: the label is at 1.2 and the bar is full after 0.1 s. Another 0.1 s
  // brings the label back to 1.
  w.Simulate(0.1);
  EXPECT_NEAR(label.transform().localScale().x, 1.2f, 1e-4f);
  EXPECT_NEAR(bar.value, 15.0f, 1e-4f);
  w.Simulate(0.1);
  EXPECT_NEAR(label.transform().localScale().x, 1.0f, 1e-4f);
}

TEST(UiManager, ASpawnWhileTheSmoothBarFillsDropsItAtOnce) {
  RunFlowWorld w;
  w.StepFrames(1);
  auto& bar = w.Get<UiSlider>("HUD/InGamePanel/MinionBar");
  auto& smooth = w.Get<UiSlider>("HUD/InGamePanel/MinionBarSmooth");
  // Both bars start level, so any later difference comes from the calls under test.
  bar.value = 12.0f;
  smooth.value = 12.0f;

  w.ui().FillSmoth(13.0f);  // over the refill time, 0.5 s
  // 0.2 s of the 0.5 s refill, so the smooth bar is caught between 12 and 13.
  w.Simulate(0.2);
  ASSERT_GT(smooth.value, 12.0f);
  ASSERT_LT(smooth.value, 13.0f);

  // 11 is below the smooth bar's present value, which is what makes it drop and not go on filling.
  w.ui().UpdateBar(11.0f);
  EXPECT_EQ(w.Get<UiLabel>("HUD/InGamePanel/MinionNumber").text, "11");
  EXPECT_FLOAT_EQ(smooth.value, 11.0f) << "at once";
  // Longer than the 0.3 s the fill had left; a fill still alive would have pulled the bar up to
  // 13.
  w.Simulate(0.5);
  EXPECT_FLOAT_EQ(smooth.value, 11.0f) << "its fill is cancelled";
  EXPECT_NEAR(bar.value, 11.0f, 1e-5f);
}

TEST(UiManager, ARefillStepLeavesTheSmoothBarFilling) {
  RunFlowWorld w;
  w.StepFrames(1);
  auto& bar = w.Get<UiSlider>("HUD/InGamePanel/MinionBar");
  auto& smooth = w.Get<UiSlider>("HUD/InGamePanel/MinionBarSmooth");
  bar.value = 13.0f;
  smooth.value = 13.0f;

  w.ui().FillSmoth(14.0f);
  w.Simulate(0.2);
  // Somewhere between 13 and 14. The update to 14 lies above it, so the smooth bar must not jump.
  const float filling = smooth.value;
  w.ui().UpdateBar(14.0f);
  EXPECT_FLOAT_EQ(smooth.value, filling);
  // 0.3 s into the fill: the main bar has arrived while the smooth one is still on its way.
  w.Simulate(0.1);
  EXPECT_NEAR(bar.value, 14.0f, 1e-5f);
  EXPECT_LT(smooth.value, 14.0f);
  // 0.55 s in all, just past the 0.5 s refill.
  w.Simulate(0.25);
  EXPECT_FLOAT_EQ(smooth.value, 14.0f);
}

TEST(UiManager, TheCountdownRunsThreeTwoOneFightThenReArmsThePlayer) {
  RunFlowWorld w;
  w.StepFrames(1);
  w.ui().OnGameStart();
  w.Simulate(1.0);
  auto& drawer = w.Get<DrawingManager>("Player");
  // A supply well below full, and no refill step due during the countdown.
  w.gm().refillTime = 1000.0f;
  drawer.minionCount = 4;
  const double crossed = w.scene.time().time;
  w.gm().OnFinishLineCrosed();
  // Drawing is locked in the same call that reports the crossing, before any frame runs.
  ASSERT_FALSE(drawer.canDraw);

  // Seconds after the crossing at which to look, and what should be seen then.
  struct Moment {
    double at;
    const char* text;
    bool canDraw;
    bool fightPanel;
  };
  // The text changes every 0.9 s, at 0, 0.9, 1.8 and 2.7. Drawing comes back between 3.15 and 3.25
  // s, and the boss-fight panel between 3.65 and 3.75 s. Each moment lies 0.05 s from a change,
  // which is three frames at 60 per second.
  const Moment moments[] = {
      {0.05, "3", false, false}, {0.95, "2", false, false}, {1.85, "1", false, false},
      {2.75, "FIGHT!", false, false}, {3.15, "FIGHT!", false, false}, {3.25, "FIGHT!", true, false},
      {3.65, "FIGHT!", true, false}, {3.75, "FIGHT!", true, true},
  };
  auto& counter = w.Get<UiLabel>("HUD/FinishPanel/Counter");
  for (const Moment& m : moments) {
    // Simulates only what is left until the moment, measured from the crossing, so frame rounding
    // does not add up from row to row.
    w.Simulate(crossed + m.at - w.scene.time().time);
    SCOPED_TRACE(m.at);
    EXPECT_EQ(counter.text, m.text);
    EXPECT_EQ(drawer.canDraw, m.canDraw);
    EXPECT_EQ(w.On("HUD/BossFightPanel"), m.fightPanel);
    // The two panels swap in one step; at no moment looked at are both shown or both hidden.
    EXPECT_EQ(w.On("HUD/FinishPanel"), !m.fightPanel);
  }
  EXPECT_EQ(drawer.minionCount, 15) << "re-armed with the full supply";
  EXPECT_NEAR(counter.transform().localScale().x, 0.0f, 1e-5f) << "the label has shrunk away";

  // The trace has each text at its time from the crossing.
  const auto texts = w.trace.Named("countdown");
  ASSERT_EQ(texts.size(), 4u);
  const char* expected[] = {"3", "2", "1", "FIGHT!"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(texts[i]["text"], expected[i]);
    // The times are 0, 0.9, 1.8 and 2.7 s, compared within a millisecond.
    EXPECT_NEAR(texts[i]["t"].get<double>() - crossed, 0.9 * double(i), 1e-3);
  }
}

TEST(UiManager, EachDigitPopsInFromZero) {
  RunFlowWorld w;
  w.StepFrames(1);
  w.gm().OnFinishLineCrosed();
  auto& counter = w.Get<UiLabel>("HUD/FinishPanel/Counter");
  // Zero at once, without a frame between, so the digit never shows at full size first.
  EXPECT_EQ(counter.transform().localScale(), Vec3(0.0f));
  w.Simulate(0.2);
  EXPECT_NEAR(counter.transform().localScale().x, 1.1f, 1e-4f);
  // The next digit starts from zero again.
  while (counter.text == "3") w.StepFrames(1);
  EXPECT_EQ(counter.text, "2");
  // The loop stops at the first frame with the new text, when the digit has hardly begun to grow.
  // Without the reset it would still have the size of the last one.
  EXPECT_LT(std::abs(counter.transform().localScale().x), 0.3f);
}

TEST(UiManager, TheTutorialFingerFollowsATapOnlyWhenEnabled) {
  for (bool enabled : {false, true}) {
    RunFlowWorld w;
    // Set before the first frame, so the setting is in place when the component starts.
    w.ui().finger = enabled;
    w.StepFrames(1);
    GameObject& finger = w.Obj("HUD/Finger");

    w.services.pointer = {.pressed = true, .held = true, .released = false, .position = Vec2(300, 1200)};
    w.StepFrames(1);
    // Still held but moved, so the check on the position shows that the finger follows the drag
    // and not just the first touch.
    w.services.pointer = {.pressed = false, .held = true, .released = false, .position = Vec2(320, 1180)};
    w.Simulate(0.2);
    SCOPED_TRACE(enabled);
    EXPECT_EQ(finger.activeSelf(), enabled);
    if (enabled) {
      EXPECT_EQ(finger.transform().position(), Vec3(320, 1180, 0));
      EXPECT_NEAR(finger.transform().localScale().x, 1.0f, 1e-4f);
    }

    w.services.pointer = {.pressed = false, .held = false, .released = true, .position = Vec2(320, 1180)};
    w.StepFrames(1);
    // Clears the release after its one frame; left in place, it would be read as a new release on
    // every frame simulated below.
    w.services.pointer = {};
    w.Simulate(0.2);
    EXPECT_EQ(finger.activeSelf(), enabled) << "it stays on at zero scale";
    if (enabled) {
      EXPECT_NEAR(finger.transform().localScale().x, 0.0f, 1e-4f);
      EXPECT_EQ(finger.transform().position(), Vec3(320, 1180, 0)) << "released where it was let go";
    }
  }
}
