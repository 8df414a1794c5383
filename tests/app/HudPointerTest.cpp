// The HUD takes the pointer: a press on a shown button, or on the game-over panel's backdrop, is
// the HUD's from the press to the release and never reaches the draw surface. Played on the
// game's own scene through the host, as every front end plays it.

#include <gtest/gtest.h>

#include "GameHost.h"
#include "InputScript.h"
#include "core/GameManager.h"
#include "drawing/PlayerController.h"
#include "platform/anim/Animator.h"
#include "platform/ui/Widgets.h"
#include "store/TempDir.h"

using namespace inkmarch;
using namespace platform;

namespace {

constexpr double kFrame = 1.0 / 60.0;

class HudPointer : public ::testing::Test {
 protected:
  void SetUp() override {
    GameHostOptions o;
    o.savePath = dir_.path() / "save.db";
    host_ = std::make_unique<GameHost>(o);
    const LoadResult loaded = host_->LoadScene();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    Frame({});
  }

  void Frame(const PointerState& p) { ASSERT_TRUE(host_->Frame(kFrame, p).ok); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame({});
  }
  Vec2 Centre(const std::string& name) {
    const auto at = SceneResolver(host_->scene()).buttonCentre(name);
    EXPECT_TRUE(at.has_value()) << name << " is not shown";
    return at.value_or(Vec2(0.0f));
  }
  Vec2 Ground(Vec3 p) { return SceneResolver(host_->scene()).worldToScreen(p).value_or(Vec2(0.0f)); }

  // A press at `from`, held along to `to` over `frames` frames, released there.
  void Drag(Vec2 from, Vec2 to, int frames) {
    Frame({.pressed = true, .held = true, .released = false, .position = from});
    for (int i = 1; i <= frames; ++i) Frame({.pressed = false, .held = true, .released = false, .position = from + (to - from) * (float(i) / float(frames))});
    Frame({.pressed = false, .held = false, .released = true, .position = to});
  }

  size_t Count(const char* ev) const { return host_->trace().Count(ev); }
  int Attacks() {
    return host_->scene().FindObjectOfType<PlayerController>()->animator->TriggerCount("Attack");
  }

  testing_support::TempDir dir_;
  std::unique_ptr<GameHost> host_;
};

TEST_F(HudPointer, TheStartTapDrawsNothingHoweverItIsTapped) {
  struct Case {
    const char* how;
    bool sameFrame;
  } cases[] = {{"press and release a frame apart", false}, {"press and release in one frame", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    SetUp();
    const Vec2 play = Centre("StartButton");
    if (c.sameFrame) {
      Frame({.pressed = true, .held = false, .released = true, .position = play});
    } else {
      Frame({.pressed = true, .held = true, .released = false, .position = play});
      Frame({.pressed = false, .held = false, .released = true, .position = play});
    }
    Frames(5);
    EXPECT_EQ(host_->trace().Named("analytics").size(), 1u) << "the run started";
    EXPECT_EQ(Count("release"), 0u) << "no empty stroke";
    EXPECT_EQ(Count("spawn"), 0u) << "no minion under the button";
    EXPECT_EQ(Attacks(), 0);
  }
}

TEST_F(HudPointer, ThePressDecidesWhoseTheGestureIs) {
  const Vec2 play = Centre("StartButton");
  const Vec2 onGround = Ground(Vec3(-2.5f, 0.0f, 2.0f));

  // Pressed on PLAY and dragged off it onto the ground: the HUD's to the end, and no click.
  Drag(play, onGround, 20);
  Frames(5);
  EXPECT_EQ(Count("analytics"), 0u);
  EXPECT_EQ(Count("release"), 0u);

  // Pressed on the ground and let go over PLAY: the game's (before the run, an empty stroke),
  // and no click either.
  Drag(onGround, play, 20);
  Frames(5);
  EXPECT_EQ(Count("analytics"), 0u);
  EXPECT_EQ(Count("release"), 1u);
}

TEST_F(HudPointer, TheGameOverBackdropTakesEveryPressAndRetryStillRestarts) {
  const Vec2 play = Centre("StartButton");
  Drag(play, play, 1);
  Frames(5);
  GameManager::Instance().OnPlayerDeath();
  for (int i = 0; i < 90 && Count("game_over") == 0; ++i) Frames(1);
  ASSERT_EQ(Count("game_over"), 1u);
  ASSERT_NE(host_->scene().Find("GameOverPanel"), nullptr);
  EXPECT_EQ(host_->scene().Find("NextLevelButton"), nullptr) << "a loss offers no next level";

  // The drawer stays armed after a death and the supply refills: only the backdrop stops this.
  const size_t spawns = Count("spawn"), releases = Count("release");
  Drag(Ground(Vec3(-3.0f, 0.0f, 3.0f)), Ground(Vec3(3.0f, 0.0f, 3.0f)), 40);
  Frames(10);
  EXPECT_EQ(Count("spawn"), spawns);
  EXPECT_EQ(Count("release"), releases);

  const Vec2 retry = Centre("RestartButton");
  Drag(retry, retry, 1);
  Frames(3);
  EXPECT_EQ(Count("scene_reload"), 1u);
  EXPECT_EQ(Count("spawn"), spawns) << "nothing drawn under RETRY";
}

}  // namespace
