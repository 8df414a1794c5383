// The player's character on the run-flow scene: pointer input through the camera's ray, the
// gate, the refill, damage and the contacts with obstacles, hazards and debris.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "core/GameManager.h"
#include "course/Obstacle.h"
#include "course/SuckerScript.h"
#include "drawing/DrawingWorld.h"
#include "platform/anim/Animator.h"
#include "platform/haptics/Haptics.h"
#include "platform/ui/Widgets.h"

namespace drawing_test {
namespace {

// Drives the player's controller through a whole scene, a fresh DrawingWorld for each test. Most
// tests call StartGame first, which arms the drawer with a supply of 15, then feed pointer frames
// with Press, Hold and Up. Each of those steps the scene by exactly one frame, so state set
// between two calls is seen by the next frame only. Damage and contacts skip the pointer path and
// call the player's hooks directly. Results are read back from the drawer, the animator's
// triggers, the haptics count, the HUD and the trace.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const Vec3 kOnSurface(0, 0, 4);
const Vec3 kBeyondSurface(0, 0, 20);

Animator& PlayerAnimator(DrawingWorld& w) { return w.Get<Animator>("Player"); }

// Each death plays one Failure haptic, so the count also shows a death that happens twice.
size_t Deaths(const DrawingWorld& w) { return w.haptics.CountPlays(HapticKind::Failure); }

enum class Miss { Beyond, NaNPointer, NoPhysics, NotDrawable };

// Indexes the names by enumerator value, so the array must keep the order and length of Miss.
std::string MissName(const ::testing::TestParamInfo<Miss>& info) {
  static const char* const names[] = {"Beyond", "NaNPointer", "NoPhysics", "NotDrawable"};
  return names[int(info.param)];
}

class PressOffTheSurface : public ::testing::TestWithParam<Miss> {};

TEST_P(PressOffTheSurface, StartsNoStrokeEvenWhenDraggedOntoIt) {
  DrawingWorld w;
  w.gm().StartGame();
  PlayerController& player = w.player();
  DrawingManager& d = w.playerDrawer();
  // Kept so that the NotDrawable case can be undone after its one press.
  const LayerMask drawable = player.drawable;
  switch (GetParam()) {
    case Miss::Beyond: w.Press(kBeyondSurface); break;
    // Goes around Press, because ScreenOf only yields pixels of real world points.
    case Miss::NaNPointer: w.FrameAt(Vec2(kNaN, kNaN), true, true); break;
    case Miss::NoPhysics: w.services.physics = nullptr; w.Press(kOnSurface); break;
    case Miss::NotDrawable: player.drawable = LayerMask{}; w.Press(kOnSurface); break;
  }
  // The cause of the miss is removed before the drag. The holds below do hit the surface, so only
  // the missed press can explain why no stroke starts.
  w.services.physics = &w.physics;
  player.drawable = drawable;
  for (float z : {4.0f, 5.0f, 6.0f, 7.0f}) w.Hold(Vec3(0, 0, z));
  EXPECT_FALSE(d.currentLine);
  EXPECT_EQ(w.Minions(), 0);
  EXPECT_EQ(d.minionCount, 15);

  w.Up();
  w.Press(kOnSurface);
  ASSERT_TRUE(d.currentLine) << "the next press on the surface starts one";
  EXPECT_EQ(w.Minions(), 1);
  // The point went from world to pixel and back through a ray, hence a tolerance and not equality.
  EXPECT_LT(Distance(d.currentLine->GetPosition(0), kOnSurface), 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Player, PressOffTheSurface,
                         ::testing::Values(Miss::Beyond, Miss::NaNPointer, Miss::NoPhysics, Miss::NotDrawable),
                         MissName);

TEST(Player, AStrokeThatLeavesTheSurfaceKeepsItsTargetAndGoesOnWhenItComesBack) {
  DrawingWorld w;
  w.gm().StartGame();
  DrawingManager& d = w.playerDrawer();
  w.Press(kOnSurface);
  for (int i = 0; i < 30; ++i) w.Hold(Vec3(0, 0, 7));
  ASSERT_TRUE(d.currentLine);
  LineRenderer* line = d.currentLine.get();
  // One minion at z 4, then one at least every 0.8 units: the 3 units to z 7 leave room for three
  // more, 4 in all.
  EXPECT_GE(w.Minions(), 4);

  // One second without a hit gives the smoothed tip time to reach the old target. The counts are
  // taken only after that, since a tip still moving could go on laying points and minions.
  for (int i = 0; i < 60; ++i) w.Hold(kBeyondSurface);
  EXPECT_LT(Distance(d.targetPos, Vec3(0, 0, 7)), 1e-3f);
  EXPECT_LT(Distance(d.GetSmoothPosition(), Vec3(0, 0, 7)), 1e-2f) << "the tip settles on the last target";
  const int minions = w.Minions();
  const int points = line->positionCount();
  for (int i = 0; i < 10; ++i) w.Hold(kBeyondSurface);
  EXPECT_EQ(w.Minions(), minions) << "drawing stops while the pointer is off the surface";
  EXPECT_EQ(line->positionCount(), points);

  for (int i = 0; i < 30; ++i) w.Hold(Vec3(0, 0, 10));
  EXPECT_EQ(d.currentLine.get(), line) << "the same stroke";
  EXPECT_GT(w.Minions(), minions);
  // The attack is triggered by the release, not by the press or by drawing.
  EXPECT_EQ(PlayerAnimator(w).TriggerCount("Attack"), 0);
  w.Up();
  EXPECT_FALSE(d.currentLine);
  EXPECT_EQ(PlayerAnimator(w).TriggerCount("Attack"), 1);
  for (MinionScript* m : w.scene.FindObjectsOfType<MinionScript>()) EXPECT_TRUE(m->moving());
}

TEST(Player, APressBeforeTheRunDrawsAnEmptyStrokeThatTheNextFrameReleases) {
  DrawingWorld w;
  DrawingManager& d = w.playerDrawer();
  // The drawer is disarmed but also has no supply, and the press still gets through. The next test
  // has the same flag with supply left, and there input is ignored.
  ASSERT_FALSE(d.canDraw);
  ASSERT_EQ(d.minionCount, 0);
  w.Press(kOnSurface);
  ASSERT_TRUE(d.currentLine);
  EXPECT_EQ(d.currentLine->positionCount(), 2);
  EXPECT_EQ(w.Minions(), 0);
  // The stroke ends although the pointer is still held: with no supply, the drawing step releases
  // it.
  w.Hold(Vec3(0, 0, 5));
  EXPECT_FALSE(d.currentLine);
  EXPECT_EQ(PlayerAnimator(w).TriggerCount("Attack"), 1);
  const auto releases = w.trace.Named("release");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0]["side"], "player");
  EXPECT_EQ(releases[0]["minions"], 0);
  // A released stroke object lives one more second, so 1.05 s is just past its end.
  w.Simulate(1.05);
  EXPECT_EQ(w.Strokes(), 0);
}

TEST(Player, ADisarmedDrawerWithSupplyIgnoresInputUntilReArmed) {
  DrawingWorld w;
  w.gm().StartGame();
  DrawingManager& d = w.playerDrawer();
  w.Press(kOnSurface);
  // Five frames are few for a smoothed tip to cover 3 units, so a tip that still followed its
  // target would show up in the position check below.
  for (int i = 0; i < 5; ++i) w.Hold(Vec3(0, 0, 7));
  d.canDraw = false;  // as from the finish line to the end of the countdown
  const Vec3 tip = d.GetSmoothPosition();
  const int casts = w.physics.casts;
  for (int i = 0; i < 10; ++i) w.Up();
  EXPECT_TRUE(d.currentLine) << "neither released";
  EXPECT_EQ(d.GetSmoothPosition(), tip) << "nor moved";
  EXPECT_EQ(w.physics.casts, casts);
  d.canDraw = true;
  // The pointer was already up, so this frame has released = false. The stroke ends all the same:
  // the release must follow from the pointer not being held, not from the moment it is let go.
  w.Up();
  EXPECT_FALSE(d.currentLine);
}

class Refill : public ::testing::TestWithParam<bool> {};

// With 14 of 15 the smooth bar fills toward 15 and one refill interval (0.5 s here) later the
// supply is 15. The cap is only tested before the wait: a supply set to full meanwhile still
// gets the pending unit.
TEST_P(Refill, OneUnitPerIntervalUpToTheCapWhichAResetMidWaitOvershoots) {
  const bool resetMidWait = GetParam();
  DrawingWorld w;
  w.gm().StartGame();
  DrawingManager& d = w.playerDrawer();
  auto& label = w.Get<UiLabel>("HUD/InGamePanel/MinionNumber");
  auto& smooth = w.Get<UiSlider>("HUD/InGamePanel/MinionBarSmooth");
  w.Simulate(1.0);
  ASSERT_EQ(d.minionCount, 15) << "full: nothing to refill";

  d.minionCount = 14;
  // Lets the routine see 14 and begin its wait before the supply is changed again.
  w.StepFrames(1);
  w.Simulate(0.2);
  EXPECT_EQ(d.minionCount, 14);
  if (resetMidWait) d.minionCount = 15;
  // About 0.47 s into the 0.5 s wait, so the unit is still pending. The next 0.1 s crosses the
  // interval and adds it: 14 becomes 15, or 15 becomes 16 after the reset.
  w.Simulate(0.25);
  EXPECT_EQ(d.minionCount, resetMidWait ? 15 : 14);
  w.Simulate(0.1);
  const int expected = resetMidWait ? 16 : 15;
  EXPECT_EQ(d.minionCount, expected);
  EXPECT_EQ(label.text, std::to_string(expected));
  // The bar's goal was fixed before the wait as 14 + 1, so it shows 15 even when the supply ends
  // at 16.
  EXPECT_NEAR(smooth.value, 15.0f, 1e-3f);

  w.Simulate(2.0);
  EXPECT_EQ(d.minionCount, expected) << "at or above the cap the routine only waits";
  d.minionCount = 12;
  // Three units need about 1.5 s. The spare second would show a refill that ran past the cap.
  w.Simulate(2.5);
  EXPECT_EQ(d.minionCount, 15);
}

INSTANTIATE_TEST_SUITE_P(Player, Refill, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ResetMidWait" : "Plain"; });

/// What the default logger writes while it lives.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(text_));
    // Level and message only, without a time, so that a test can compare the whole text.
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }
  // The capturing logger writes into text_, so it must stop being the default before that stream
  // is destroyed.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return text_.str(); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream text_;
};

struct Hit {
  float hpBefore;
  float amount;
  const char* label;
  bool dead;
};

class Damage : public ::testing::TestWithParam<Hit> {};

TEST_P(Damage, ShowsTheWholePercentAndKillsAtZero) {
  const Hit& h = GetParam();
  DrawingWorld w;
  w.gm().StartGame();  // maxHp becomes 10
  PlayerController& player = w.player();
  DrawingManager& d = w.playerDrawer();
  player.hp = h.hpBefore;
  {
    // The inner scope limits the capture to TakeDamage, and puts the previous logger back before
    // the scene runs on.
    LogCapture log;
    player.TakeDamage(h.amount);
    EXPECT_EQ(log.text(), "info Damage\n");
  }
  EXPECT_EQ(w.Get<TextLabel>("Player/HealthBar/HpLabel").text, h.label);
  EXPECT_EQ(PlayerAnimator(w).TriggerCount("Hit"), 1);
  EXPECT_EQ(PlayerAnimator(w).GetBool("Death"), h.dead);
  EXPECT_EQ(d.canDraw, !h.dead);
  EXPECT_EQ(Deaths(w), h.dead ? 1u : 0u);
  w.Simulate(0.15);
  // The bar gets there over time and takes the raw health: 0.5 - 2 gives -1.5 here, while the
  // label stops at 0%.
  EXPECT_FLOAT_EQ(w.Get<UiSlider>("Player/HealthBar").value, h.hpBefore - h.amount);
}

// Against a maximum of 10, 7.25 - 0.5 leaves 6.75, or 67.5%, and the label cuts it to 67%. The
// last two cases reach zero exactly and pass below it.
INSTANTIATE_TEST_SUITE_P(Player, Damage,
                         ::testing::Values(Hit{10, 1, "90%", false}, Hit{7.25f, 0.5f, "67%", false},
                                           Hit{1, 1, "0%", true}, Hit{0.5f, 2, "0%", true}));

TEST(Player, EveryHitAtOrBelowZeroDiesAgain) {
  DrawingWorld w;
  w.gm().StartGame();
  PlayerController& player = w.player();
  player.hp = 1;
  // Health goes 0, -1, -2, and each hit runs the full death again.
  for (int i = 0; i < 3; ++i) player.TakeDamage(1);
  EXPECT_EQ(Deaths(w), 3u);
  EXPECT_EQ(PlayerAnimator(w).TriggerCount("Hit"), 3);
  EXPECT_TRUE(PlayerAnimator(w).GetBool("Death"));
  EXPECT_EQ(w.Get<TextLabel>("Player/HealthBar/HpLabel").text, "0%");

  player.TakeDamage(kNaN);
  EXPECT_EQ(player.hp, -2.0f) << "a hit of no finite size is no hit";
  // Death hides the health bar. The finish line shows it again, even with health still below zero.
  EXPECT_FALSE(w.On("Player/HealthBar"));
  player.OnFinishLineCrosed();
  EXPECT_TRUE(w.On("Player/HealthBar"));
}

enum class Touch { Obstacle, Hazard, ListedChunk, UnlistedChunk };

struct ContactCase {
  const char* name;
  Touch touch;
  bool dies;
  float suckerPower;  // the scene's attractor pulls with 3
};

class Contact : public ::testing::TestWithParam<ContactCase> {};

TEST_P(Contact, AppliesItsRule) {
  const ContactCase& c = GetParam();
  DrawingWorld w;
  w.gm().StartGame();
  PlayerController& player = w.player();
  DrawingManager& d = w.playerDrawer();
  SuckerScript& sucker = *player.sucker;

  GameObject& other = w.scene.CreateObject(c.name);
  BoxCollider& collider = other.AddComponent<BoxCollider>();
  collider.isTrigger = true;
  // An obstacle that is also tagged as a hazard still dies once: nothing more is done for it.
  if (c.touch == Touch::Obstacle) other.AddComponent<Obstacle>();
  if (c.touch == Touch::Obstacle || c.touch == Touch::Hazard) other.SetTag("Movable");
  // A piece that stays in the list whatever happens to the one touched.
  GameObject& bystander = w.scene.CreateObject("Bystander");
  bystander.SetTag("Chunk");
  // With this entry present, the size check below catches both a listed piece left behind and an
  // unlisted one that removes the wrong entry.
  sucker.chunks.emplace_back(&bystander.AddComponent<Rigidbody>());
  if (c.touch == Touch::ListedChunk || c.touch == Touch::UnlistedChunk) {
    other.SetTag("Chunk");
    Rigidbody& body = other.AddComponent<Rigidbody>();
    if (c.touch == Touch::ListedChunk) sucker.chunks.emplace_back(&body);
  }
  const ObjectRef otherRef(&other);

  w.Press(kOnSurface);
  w.Hold(Vec3(0, 0, 6));
  ASSERT_TRUE(d.currentLine);
  player.OnTriggerEnter(collider);
  // One more frame, still held, completes the destruction and lets the drawer notice an empty
  // supply.
  w.Hold(Vec3(0, 0, 8));

  EXPECT_EQ(bool(d.currentLine), !c.dies) << "a death's empty supply releases the stroke";
  EXPECT_EQ(Deaths(w), c.dies ? 1u : 0u);
  EXPECT_EQ(PlayerAnimator(w).GetBool("Death"), c.dies);
  EXPECT_EQ(sucker.power, c.suckerPower);
  EXPECT_EQ(bool(otherRef), c.touch == Touch::Hazard) << "obstacles and debris are destroyed";
  ASSERT_EQ(sucker.chunks.size(), 1u);
  EXPECT_EQ(sucker.chunks[0].get(), bystander.GetComponent<Rigidbody>());
  // Unlike a death by damage, a death by contact empties the supply but leaves the drawer armed.
  EXPECT_TRUE(d.canDraw);
  if (c.dies) {
    EXPECT_EQ(d.minionCount, 0);
    // The wait began when the stroke spent its first unit, so 0.6 s more passes one 0.5 s interval
    // but not a second.
    w.Simulate(0.6);
    EXPECT_EQ(d.minionCount, 1) << "still armed: the refill goes on";
  }
}

// The Obstacle case also carries the hazard tag. Power 0 and a single death show that the obstacle
// rule is applied alone; a plain hazard leaves the pull at 3.
INSTANTIATE_TEST_SUITE_P(Player, Contact,
                         ::testing::Values(ContactCase{"Obstacle", Touch::Obstacle, true, 0.0f},
                                           ContactCase{"Hazard", Touch::Hazard, true, 3.0f},
                                           ContactCase{"ListedChunk", Touch::ListedChunk, false, 3.0f},
                                           ContactCase{"UnlistedChunk", Touch::UnlistedChunk, false, 3.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drawing_test
