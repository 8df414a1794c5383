#include "platform/window/Window.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "support/SdlEvents.h"

namespace platform {
namespace {

using testing_support::PushButton;
using testing_support::PushFinger;

// Runs body with the given variables removed from the environment, then puts them back.
template <class Body>
void WithoutEnv(std::initializer_list<const char*> names, Body body) {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    unsetenv(n);
  }
  body();
  for (const auto& [n, v] : saved) {
    if (v) setenv(n.c_str(), v->c_str(), 1);
  }
}

TEST(WindowTest, WithoutADisplayCreateFailsAndSaysHowToRunHeadless) {
  WithoutEnv({"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, [] {
    Window window;
    std::string error;
    if (window.Create(WindowOptions{}, &error)) GTEST_SKIP() << "this machine has a display";
    EXPECT_FALSE(window.IsOpen());
    EXPECT_NE(error.find("offscreen"), std::string::npos) << error;
  });
}

TEST(WindowTest, OneTouchIsOnePressAndMouseAndKeysAreHeard) {
  Window window;
  std::string error;
  if (!window.Create(WindowOptions::Offscreen(200, 400), &error)) GTEST_SKIP() << "no offscreen window: " << error;
  const WindowInput& input = window.Input();
  window.PollEvents();  // whatever the window said about itself on opening

  // A touch, preceded (as SDL does) by the mouse twin it makes of it, rounded differently; then a
  // second finger that must not steal the pointer.
  PushButton(SDL_MOUSEBUTTONDOWN, 49, 199, SDL_TOUCH_MOUSEID);
  PushFinger(SDL_FINGERDOWN, 1, 0.25f, 0.5f);
  PushFinger(SDL_FINGERDOWN, 2, 0.9f, 0.9f);
  window.PollEvents();
  EXPECT_TRUE(input.pointer.pressed && input.pointer.held && !input.pointer.released);
  EXPECT_EQ(input.pointer.position, Vec2(50.0f, 200.0f));

  PushFinger(SDL_FINGERMOTION, 2, 0.9f, 0.9f);
  PushFinger(SDL_FINGERMOTION, 1, 0.5f, 0.25f);
  window.PollEvents();
  EXPECT_FALSE(input.pointer.pressed);
  EXPECT_TRUE(input.pointer.held);
  EXPECT_EQ(input.pointer.position, Vec2(100.0f, 100.0f));

  PushFinger(SDL_FINGERUP, 2, 0.9f, 0.9f);
  window.PollEvents();
  EXPECT_TRUE(input.pointer.held);
  PushButton(SDL_MOUSEBUTTONUP, 99, 99, SDL_TOUCH_MOUSEID);
  PushFinger(SDL_FINGERUP, 1, 0.5f, 0.25f);
  window.PollEvents();
  EXPECT_TRUE(input.pointer.released && !input.pointer.held && !input.pointer.pressed);
  EXPECT_EQ(input.pointer.position, Vec2(100.0f, 100.0f));

  // A mouse click within one frame: pressed and released both seen.
  PushButton(SDL_MOUSEBUTTONDOWN, 10, 20);
  PushButton(SDL_MOUSEBUTTONUP, 12, 22);
  window.PollEvents();
  EXPECT_TRUE(input.pointer.pressed && input.pointer.released && !input.pointer.held);
  EXPECT_EQ(input.pointer.position, Vec2(12.0f, 22.0f));

  // A touch SDL made up from the mouse is not a second pointer.
  PushFinger(SDL_FINGERDOWN, 3, 0.5f, 0.5f, SDL_MOUSE_TOUCHID);
  window.PollEvents();
  EXPECT_FALSE(input.pointer.pressed);

  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_F1;
  SDL_PushEvent(&key);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  window.PollEvents();
  EXPECT_TRUE(input.debugOverlayRequested);
  EXPECT_TRUE(input.quitRequested);
  EXPECT_EQ(window.Size(), Vec2(200.0f, 400.0f));
}

}  // namespace
}  // namespace platform
