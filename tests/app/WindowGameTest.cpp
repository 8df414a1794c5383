// The window's front end driven through SDL's own event queue: the events a touch screen sends
// go through Window::PollEvents and the game's frame exactly as in a play session.

#include "WindowGame.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "InputScript.h"
#include "store/TempDir.h"
#include "support/SdlEvents.h"

using namespace inkmarch;
using namespace platform;

namespace {

constexpr double kFrame = 1.0 / 60.0;
constexpr int kWidth = 540, kHeight = 960;

// Pushed events wait in SDL's queue until the next game frame polls them, so an event changes
// nothing before a Frames call follows it.
class WindowGameTouch : public ::testing::Test {
 protected:
  // Where no offscreen window can be made the test is skipped, not failed. Event keeping is
  // switched on before Open, so what opening traces is kept as well.
  void SetUp() override {
    std::string error;
    if (!window_.Create(WindowOptions::Offscreen(kWidth, kHeight), &error)) GTEST_SKIP() << "no offscreen window: " << error;
    WindowGameOptions o;
    o.savePath = dir_.path() / "save.db";
    o.seed = 1;
    game_ = std::make_unique<WindowGame>(window_, o);
    game_->host().trace().keepEvents = true;
    ASSERT_TRUE(game_->Open(&error)) << error;
    Frames(3);
  }

  // A failed assertion here leaves only this helper, and the test's body carries on with its next
  // line.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(game_->Frame(kFrame, false)) << game_->error();
  }

  // Window pixels of a button's centre or of a world point, as the player's screen shows them.
  Vec2 OnWindow(Vec2 reference) const {
    ScreenMapping mapping;
    mapping.windowSize = Vec2(float(kWidth), float(kHeight));
    return mapping.ToWindow(reference);
  }
  // The centre is looked up in the scene as it stands at this call. A missing name fails the test
  // and yields reference point (0, 0) instead of reading an empty optional.
  Vec2 Button(const std::string& name) {
    const auto at = SceneResolver(game_->host().scene()).buttonCentre(name);
    EXPECT_TRUE(at.has_value()) << name;
    return OnWindow(at.value_or(Vec2(0.0f)));
  }
  Vec2 World(Vec3 p) {
    const auto at = SceneResolver(game_->host().scene()).worldToScreen(p);
    EXPECT_TRUE(at.has_value());
    return OnWindow(at.value_or(Vec2(0.0f)));
  }

  // SDL's touch events carry positions as fractions of the window, so pixels are divided by its
  // size: x = 270 of 540 becomes 0.5.
  static void Finger(Uint32 type, SDL_FingerID id, Vec2 windowPx) {
    testing_support::PushFinger(type, id, windowPx.x / float(kWidth), windowPx.y / float(kHeight), 3);
  }
  // A tap on PLAY, which starts the run and draws no stroke.
  void TapPlay() {
    const Vec2 play = Button("StartButton");
    Finger(SDL_FINGERDOWN, 1, play);
    Frames(1);
    Finger(SDL_FINGERUP, 1, play);
    Frames(2);
  }
  static void Key(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
  }

  std::vector<Trace::Json> Named(const char* name) const { return game_->host().trace().Named(name); }

  // Destruction runs in reverse order: the game goes before the window it was built on, and both
  // go before the directory holding the save.
  testing_support::TempDir dir_;
  Window window_;
  std::unique_ptr<WindowGame> game_;
};

TEST_F(WindowGameTouch, AFingerDragDrawsOneStrokeAndASecondFingerChangesNothing) {
  TapPlay();
  ASSERT_EQ(Named("analytics").size(), 1u) << "the tap on PLAY started the run";
  const size_t releasesBefore = Named("release").size();
  EXPECT_EQ(releasesBefore, 0u) << "the tap on PLAY is the HUD's: no stroke";

  // About six units across the ground, one finger position a frame, then held while the tip
  // settles; a second finger lands and moves meanwhile.
  const Vec3 from(-3.1f, 0.0f, 3.0f), to(3.1f, 0.0f, 3.0f);
  Finger(SDL_FINGERDOWN, 1, World(from));
  Frames(2);
  // The first finger covers 6.2 units in 30 steps, about 0.21 a frame. The second lands at step 10
  // and slides from z = 6.9 at step 11 to 5.0 at step 30, where it then lifts.
  for (int i = 1; i <= 30; ++i) {
    Finger(SDL_FINGERMOTION, 1, World(from + (to - from) * (float(i) / 30.0f)));
    if (i == 10) Finger(SDL_FINGERDOWN, 2, World(Vec3(0.0f, 0.0f, 8.0f)));
    if (i > 10) Finger(SDL_FINGERMOTION, 2, World(Vec3(0.0f, 0.0f, 8.0f - float(i) * 0.1f)));
    Frames(1);
  }
  Finger(SDL_FINGERUP, 2, World(Vec3(0.0f, 0.0f, 5.0f)));
  Frames(20);
  EXPECT_EQ(Named("release").size(), releasesBefore) << "held all along: nothing released yet";
  Finger(SDL_FINGERUP, 1, World(to));
  Frames(2);

  const auto releases = Named("release");
  ASSERT_EQ(releases.size(), releasesBefore + 1);
  EXPECT_EQ(releases.back()["side"], "player");
  EXPECT_GE(releases.back()["minions"].get<int>(), 8) << "one minion per 0.8 units of a six-unit stroke";
  int spawns = 0;
  for (const auto& s : Named("spawn")) spawns += s["side"] == "player" ? 1 : 0;
  EXPECT_EQ(spawns, releases.back()["minions"].get<int>());
}

TEST_F(WindowGameTouch, F1KeepsTheOverlayOnUntilPressedAgain) {
  EXPECT_FALSE(game_->overlayShown());
  Key(SDLK_F1);
  // Ninety frames are 1.5 seconds of game time with no further key event, so an overlay that
  // lasted only a moment would be caught.
  for (int i = 0; i < 90; ++i) {
    Frames(1);
    ASSERT_TRUE(game_->overlayShown()) << "frame " << i << " after F1";
  }
  Key(SDLK_F1);
  Frames(1);
  EXPECT_FALSE(game_->overlayShown());
}

TEST_F(WindowGameTouch, LosingTheFocusReleasesAStrokeInProgress) {
  TapPlay();
  const size_t releasesBefore = Named("release").size();
  Finger(SDL_FINGERDOWN, 1, World(Vec3(-2.0f, 0.0f, 3.0f)));
  Frames(2);
  Finger(SDL_FINGERMOTION, 1, World(Vec3(1.0f, 0.0f, 3.0f)));
  Frames(30);
  // No finger-up is pushed for the stroke in this test, so its release can come only from the
  // focus event.
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&focus);
  Frames(2);
  const auto releases = Named("release");
  ASSERT_EQ(releases.size(), releasesBefore + 1) << "the stroke is let go, not left stuck";
  EXPECT_GE(releases.back()["minions"].get<int>(), 3);
}

}  // namespace
