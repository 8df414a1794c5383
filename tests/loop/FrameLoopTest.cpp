/*
 * Feeds a scene hand-picked frame times and checks which hooks run, how often and in what order,
 * and how routines and delayed calls resume or get dropped. Two probe behaviours do the recording:
 * one counts hooks and can write them to a shared log, the other writes down how far its routine
 * has come. Both are registered by name during static initialisation, before a test runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/TestWorld.h"
#include "platform/data/FieldTraits.h"

using namespace platform;
using testing_support::TestWorld;

namespace {

class Counter : public Behaviour {
 public:
  // Static, so it outlives the test whose local vector it points to: set it back to null before
  // that vector dies. Null means hooks are counted but not written down.
  static inline std::vector<std::string>* log = nullptr;
  int fixed = 0, updates = 0, starts = 0;
  void Start() override {
    ++starts;
    if (log) log->push_back("start");
  }
  void FixedUpdate() override {
    ++fixed;
    if (log) log->push_back("fixed");
  }
  void Update() override {
    ++updates;
    if (log) log->push_back("update");
  }
  void Ping() {
    // Time in sixtieths of a second, rounded so float error cannot shift the label: 31/60 s gives
    // "ping@31".
    if (log) log->push_back("ping@" + std::to_string(int(std::lround(time().time * 60))));
  }
};

class Timeline : public Behaviour {
 public:
  std::vector<std::string> events;
  Routine Script() {
    events.push_back("begin");
    co_await NextFrame{};
    events.push_back("frame " + std::to_string(time().frameCount));
    co_await Seconds{0.9f};
    events.push_back("after 0.9 at frame " + std::to_string(time().frameCount));
    // Has no end of its own, so the routine stays counted until it is stopped or its object is
    // destroyed.
    for (;;) {
      co_await NextFrame{};
      events.push_back("tick");
    }
  }
};

struct Registered {
  Registered() {
    TypeRegistry::Global().Register<Counter>("TestCounter").Method("Ping", &Counter::Ping);
    TypeRegistry::Global().Register<Timeline>("TestTimeline");
  }
};
const Registered registered;

}  // namespace

TEST(FrameLoop, FixedStepsFollowTheAccumulatorAndTheClamp) {
  struct Case {
    std::vector<double> frames;
    uint64_t steps;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The fixed step is 0.02 s. Six frames of 1/60 s add up to 0.1 s, hence 5 steps. After the 5 s
  // stall a 0.02 s frame adds one step, so the time cut off is not paid back later.
  const Case cases[] = {
      {{0.02, 0.02, 0.02}, 3},
      {{0.01, 0.01, 0.01, 0.01}, 2},
      {{1.0 / 60, 1.0 / 60, 1.0 / 60, 1.0 / 60, 1.0 / 60, 1.0 / 60}, 5},
      {{5.0}, 5},  // a 5-second stall is clamped: at most the cap of catch-up steps
      {{5.0, 0.02}, 6},
      {{0.0, -1.0, nan, std::numeric_limits<double>::infinity()}, 0},
  };
  for (const Case& c : cases) {
    TestWorld w;
    Counter& counter = w.scene.CreateObjectWith<Counter>("Counter");
    for (double f : c.frames) w.scene.Frame(f);
    EXPECT_EQ(uint64_t(counter.fixed), c.steps) << "after " << c.frames.size() << " frames";
    EXPECT_TRUE(std::isfinite(w.scene.time().time));
  }
}

TEST(FrameLoop, StartRunsOnceBeforeAnyOtherHook) {
  TestWorld w;
  std::vector<std::string> log;
  Counter::log = &log;
  GameObject& go = w.scene.CreateObject("Late");
  // Switched off before the component is added, so the first frame finds nothing to start.
  go.SetActive(false);
  Counter& c = go.AddComponent<Counter>();
  w.scene.Frame(0.02);
  EXPECT_TRUE(log.empty()) << "an inactive object neither starts nor updates";
  go.SetActive(true);
  w.scene.Frame(0.02);
  w.scene.Frame(0.02);
  Counter::log = nullptr;
  EXPECT_EQ(c.starts, 1);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "start");
  EXPECT_EQ(log[1], "fixed");
  EXPECT_EQ(log[2], "update");
}

TEST(FrameLoop, RoutineRunsEagerlyThenWaitsFramesAndSeconds) {
  TestWorld w;
  Timeline& t = w.scene.CreateObjectWith<Timeline>("T");
  w.StepFrames(1);  // frame 1
  t.StartRoutine(t.Script());
  ASSERT_EQ(t.events.size(), 1u) << "the first step runs inside StartRoutine";
  w.StepFrames(1);  // frame 2
  ASSERT_EQ(t.events.size(), 2u);
  EXPECT_EQ(t.events[1], "frame 2");
  // 0.9 s at 60 frames per second is 54 frames after frame 2.
  w.StepFrames(53);
  EXPECT_EQ(t.events.size(), 2u);
  w.StepFrames(1);
  ASSERT_EQ(t.events.size(), 3u);
  EXPECT_EQ(t.events[2], "after 0.9 at frame 56");
  // The resume at frame 56 ran on to the loop's NextFrame, so two more frames add two ticks: 3 + 2
  // = 5.
  w.StepFrames(2);
  EXPECT_EQ(t.events.size(), 5u);

  t.StopAllRoutines();
  EXPECT_EQ(w.scene.routines().count(), 0u);
  w.StepFrames(3);
  EXPECT_EQ(t.events.size(), 5u);
}

TEST(FrameLoop, RoutinesDieWithTheirObject) {
  TestWorld w;
  Timeline& t = w.scene.CreateObjectWith<Timeline>("T");
  t.StartRoutine(t.Script());
  w.StepFrames(2);
  EXPECT_EQ(w.scene.routines().count(), 1u);
  w.scene.Destroy(t.gameObject());
  w.StepFrames(1);
  EXPECT_EQ(w.scene.routines().count(), 0u);
  w.StepFrames(2);  // nothing resumes a dead routine (ASan would catch it)
}

TEST(FrameLoop, DelayedCallRunsTheNamedOperationOnItsBehaviour) {
  TestWorld w;
  std::vector<std::string> log;
  Counter& c = w.scene.CreateObjectWith<Counter>("C");
  w.StepFrames(1);
  Counter::log = &log;
  c.Invoke("Ping", 0.5f);
  c.Invoke("NoSuchOperation", 0.1f);  // logged, not fatal
  // Invoked at frame 1, a 0.5 s delay is 30 frames, so the call is due at frame 31 and these steps
  // end at frame 30.
  w.StepFrames(29);
  EXPECT_EQ(std::count(log.begin(), log.end(), "ping@31"), 0);
  w.StepFrames(1);
  Counter::log = nullptr;
  EXPECT_EQ(std::count(log.begin(), log.end(), "ping@31"), 1);

  // A delayed call on a destroyed behaviour does nothing.
  c.Invoke("Ping", 0.1f);
  w.scene.Destroy(c.gameObject());
  w.StepFrames(10);
  EXPECT_EQ(w.scene.pendingDelayedCalls(), 0u);
}
