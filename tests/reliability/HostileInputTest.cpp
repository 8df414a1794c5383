// The real game scene under input no honest player sends: pointers at NaN, infinity and far off
// the screen, frame times of zero, below zero, NaN and hours, a window shrunk to nothing, and
// thousands of touches in one frame. Nothing may crash, no transform may go non-finite, and the
// frame clamp must hold.

#include <SDL.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GameHost.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/render/SceneRenderList.h"
#include "platform/ui/Widgets.h"
#include "platform/window/Window.h"
#include "store/TempDir.h"
#include "support/SdlEvents.h"
#include "platform/data/FieldTraits.h"

namespace {

using namespace platform;
using testing_support::PushButton;
using testing_support::PushFinger;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Counts the fixed steps the game scene runs, to check the catch-up cap frame by frame.
class StepCounter : public Behaviour {
 public:
  int steps = 0;
  void FixedUpdate() override { ++steps; }
};
const bool registered = [] {
  TypeRegistry::Global().Register<StepCounter>("ReliabilityStepCounter");
  return true;
}();


// The first object (by path) whose transform or body holds a value that is not finite, or "".
std::string FirstNonFinite(Scene& scene) {
  std::string found;
  const std::function<void(GameObject&, const std::string&)> walk = [&](GameObject& go, const std::string& parent) {
    if (!found.empty()) return;
    const std::string path = parent + "/" + go.name();
    const Transform& t = go.transform();
    const Rigidbody* body = go.GetComponent<Rigidbody>();
    if (!IsFinite(t.localPosition()) || !IsFinite(t.localRotation()) || !IsFinite(t.localScale()) || !IsFinite(t.position()) ||
        !IsFinite(t.rotation()) || !IsFinite(t.lossyScale()) || (body && !IsFinite(body->velocity()))) {
      found = path;
      return;
    }
    for (Transform* child : t.children()) walk(child->gameObject(), path);
  };
  for (GameObject* root : scene.Roots()) walk(*root, "");
  return found;
}

struct HostileFrame {
  double seconds;
  PointerState pointer;
};

class HostileGame : public ::testing::Test {
 protected:
  void SetUp() override {
    inkmarch::GameHostOptions options;
    options.savePath = tmp.path() / "save.db";
    host = std::make_unique<inkmarch::GameHost>(options);
    const LoadResult loaded = host->LoadScene();
    ASSERT_TRUE(loaded.ok) << loaded.error;
  }

  // One frame, then everything the frame must leave true.
  void Play(const HostileFrame& f, const std::string& what) {
    // A reload brings a fresh scene, so the counter is looked up (or added) every frame.
    StepCounter* counter = host->scene().FindObjectOfType<StepCounter>();
    if (!counter) counter = &host->scene().CreateObjectWith<StepCounter>("StepCounter");
    const int before = counter->steps;
    const double timeBefore = host->scene().time().time;
    const LoadResult frame = host->Frame(f.seconds, f.pointer);
    ASSERT_TRUE(frame.ok) << what << ": " << frame.error;
    const FrameTime& time = host->scene().time();
    ASSERT_TRUE(time.deltaTime >= 0.0f && time.deltaTime <= host->scene().loopSettings().maxFrameTime) << what;
    ASSERT_TRUE(std::isfinite(time.time) && time.time >= timeBefore) << what;
    if (host->scene().FindObjectOfType<StepCounter>() == counter) {
      ASSERT_LE(counter->steps - before, host->scene().loopSettings().maxFixedStepsPerFrame) << what;
    }
    const std::string bad = FirstNonFinite(host->scene());
    ASSERT_EQ(bad, "") << what << ": a transform is no longer finite";
  }

  void Click(const std::string& name) {
    GameObject* button = host->scene().Find(name);
    ASSERT_NE(button, nullptr) << name;
    const Vec2 at = button->GetComponent<UiRect>()->Rect().Center();
    Play({1.0 / 60.0, {.pressed = true, .held = true, .released = false, .position = at}}, "click " + name);
    Play({1.0 / 60.0, {.pressed = false, .held = false, .released = true, .position = at}}, "click " + name);
  }

  testing_support::TempDir tmp;
  std::unique_ptr<inkmarch::GameHost> host;
};

TEST_F(HostileGame, PointersAndFrameTimesNoPlayerSendsLeaveEveryTransformFinite) {
  const double frameTimes[] = {0.0,  -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 5.0, 3600.0, 1e300, 1e-300, 1.0 / 60.0};
  const Vec2 positions[] = {Vec2(kNan, kNan), Vec2(kNan, 1500.0f), Vec2(kInf, -kInf), Vec2(-kInf, kInf),
                            Vec2(1e30f, -1e30f), Vec2(-500.0f, 5000.0f), Vec2(1081.0f, 1921.0f), Vec2(-1.0f, -1.0f),
                            Vec2(540.0f, 1500.0f), Vec2(300.0f, 1300.0f)};
  std::mt19937 random(1223);
  const auto pick = [&random](auto& list) { return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(random)]; };

  // Twenty seconds of play, in three runs: hostile pointers at a steady frame time, hostile
  // frame times under honest strokes, and both at once.
  for (int part = 0; part < 3; ++part) {
    // A run the hostile part ended is retried: the game-over panel keeps strokes off the ground.
    if (host->scene().Find("GameOverPanel") && host->scene().Find("RestartButton")) {
      Click("RestartButton");
      Play({1.0 / 60.0, {}}, "after the retry");
    }
    if (host->scene().Find("StartButton")) Click("StartButton");
    const size_t spawnsBefore = host->trace().Count("spawn");
    for (int i = 0; i < 400; ++i) {
      HostileFrame f{1.0 / 60.0, {}};
      if (part != 0) f.seconds = pick(frameTimes);
      if (part != 1) {
        const int flags = std::uniform_int_distribution<int>(0, 7)(random);
        f.pointer = {.pressed = bool(flags & 1), .held = bool(flags & 2), .released = bool(flags & 4), .position = pick(positions)};
      } else {
        // Press, draw across the ground for a while, release, again.
        const int phase = i % 40;
        f.pointer = {.pressed = phase == 0, .held = phase < 39, .released = phase == 39,
                     .position = Vec2(200.0f + 17.0f * float(phase), 1250.0f - 6.0f * float(phase))};
      }
      Play(f, "part " + std::to_string(part) + " frame " + std::to_string(i) + " dt " + std::to_string(f.seconds));
      if (HasFatalFailure()) return;
    }
    // Honest strokes still draw, whatever the frame times around them.
    if (part == 1) {
      EXPECT_GT(host->trace().Count("spawn"), spawnsBefore);
    }
  }
}

TEST_F(HostileGame, APressAndAReleaseEveryFrameForAThousandFrames) {
  Click("StartButton");
  for (int i = 0; i < 1000 && !HasFatalFailure(); ++i) {
    const Vec2 at(float(i % 1080), 1100.0f + float(i % 800));
    Play({1.0 / 60.0, {.pressed = true, .held = i % 2 == 0, .released = true, .position = at}}, "storm frame " + std::to_string(i));
  }
}

TEST_F(HostileGame, AWindowShrunkToNothingMapsFinitePointsAndTheGamePlaysOn) {
  struct Case {
    Vec2 window;
  };
  const Case cases[] = {{Vec2(0, 0)}, {Vec2(0, 1920)}, {Vec2(1080, 0)}, {Vec2(-5, -5)}, {Vec2(1, 1)}, {Vec2(1e-20f, 1e-20f)},
                        {Vec2(1e20f, 1e20f)}, {Vec2(200, 400)}};
  const Vec2 points[] = {Vec2(0, 0), Vec2(-1e6f, 1e6f), Vec2(100, 100), Vec2(1e7f, 1e7f)};
  Click("StartButton");
  for (const Case& c : cases) {
    ScreenMapping mapping;
    mapping.windowSize = c.window;
    const Vec2 screen = mapping.ReferenceScreenSize();
    EXPECT_TRUE(std::isfinite(mapping.Scale()) && mapping.Scale() > 0.0f) << c.window.x << "x" << c.window.y;
    EXPECT_TRUE(std::isfinite(screen.x) && std::isfinite(screen.y)) << c.window.x << "x" << c.window.y;
    host->services().screenSize = screen;
    for (const Vec2& p : points) {
      const Vec2 ref = mapping.ToReference(p);
      EXPECT_TRUE(std::isfinite(ref.x) && std::isfinite(ref.y)) << c.window.x << "x" << c.window.y << " at " << p.x;
      Play({1.0 / 60.0, {.pressed = true, .held = true, .released = false, .position = ref}}, "window " + std::to_string(c.window.x));
      Play({1.0 / 60.0, {.pressed = false, .held = true, .released = false, .position = ref + Vec2(30, -30)}}, "window");
      Play({1.0 / 60.0, {.pressed = false, .held = false, .released = true, .position = ref}}, "window");
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(HostileGame, ThousandsOfTouchesInOneFrameBecomeOnePointerStateTheGameTakes) {
  Window window;
  std::string error;
  if (!window.Create(WindowOptions::Offscreen(270, 480), &error)) GTEST_SKIP() << "no offscreen window: " << error;
  const WindowInput& input = window.Input();
  window.PollEvents();
  Click("StartButton");

  const float odd[] = {kNan, kInf, -kInf, -3.0f, 40.0f, 0.5f};
  for (int i = 0; i < 3000; ++i) {
    PushFinger(SDL_FINGERDOWN, 1 + i % 3, odd[i % 6], odd[(i + 1) % 6]);
    PushFinger(SDL_FINGERMOTION, 1 + i % 3, odd[(i + 2) % 6], odd[(i + 3) % 6]);
    PushFinger(SDL_FINGERUP, 1 + i % 3, odd[(i + 4) % 6], 0.5f);
    if (i % 10 == 0) {
      PushButton(SDL_MOUSEBUTTONDOWN, INT_MAX, INT_MIN);
      PushButton(SDL_MOUSEBUTTONUP, -100000, 100000);
    }
  }
  window.PollEvents();
  EXPECT_TRUE(input.pointer.pressed);
  EXPECT_TRUE(input.pointer.released);
  EXPECT_FALSE(input.pointer.held);

  ScreenMapping mapping;
  mapping.windowSize = window.Size();
  host->services().screenSize = mapping.ReferenceScreenSize();
  PointerState pointer = input.pointer;
  pointer.position = mapping.ToReference(pointer.position);
  Play({1.0 / 60.0, pointer}, "the frame of the touch storm");
  for (int i = 0; i < 60 && !HasFatalFailure(); ++i) Play({1.0 / 60.0, {}}, "after the storm");
}

}  // namespace
