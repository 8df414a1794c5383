/*
 * Checks HapticManager against a recording backend inside a small game world, and checks the trace
 * events it leaves. Each case builds its own GameWorld, so the recorded calls and the trace start
 * empty and can be counted exactly. The manager is reached through Instance(), the backend through
 * the world's services, and time moves only when a test steps or simulates frames. That is how the
 * tests see the fade and the stop which OnPerfect spreads over later frames. The pattern test
 * swaps in a backend of its own that keeps whole patterns.
 */
#include "feedback/HapticManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/data/Loader.h"
#include "support/GameWorld.h"

using namespace platform;
using testing_support::GameWorld;

namespace {

// Filters by call name and keeps the recorded order, so a test can compare neighbouring updates.
// The result is a copy and does not grow with later frames; call it again after stepping.
std::vector<RecordingHaptics::Call> CallsOf(const RecordingHaptics& h, const std::string& what) {
  std::vector<RecordingHaptics::Call> out;
  for (const auto& c : h.calls)
    if (c.what == what) out.push_back(c);
  return out;
}

// Keeps the whole pattern, which the recording backend does not.
class PatternCatcher final : public Haptics {
 public:
  void Play(HapticKind) override {}
  void StartContinuous(const ContinuousHaptic&) override {}
  void UpdateContinuous(float, float) override {}
  void StopAll() override {}
  // Stores a copy, so the test can still read the pattern after Pattern() has returned.
  void PlayPattern(const HapticPattern& p) override { patterns.push_back(p); }
  std::vector<HapticPattern> patterns;
};

}  // namespace

TEST(HapticManager, OneShotsPlayTheirKindAndAppearInTheTrace) {
  struct Case {
    // A pointer to member lets one loop drive all five one-shots, which share this signature.
    void (HapticManager::*play)();
    HapticKind kind;
    const char* name;
  };
  const Case cases[] = {
      {&HapticManager::Light, HapticKind::Light, "light"},       {&HapticManager::Medium, HapticKind::Medium, "medium"},
      {&HapticManager::Heavy, HapticKind::Heavy, "heavy"},       {&HapticManager::Success, HapticKind::Success, "success"},
      {&HapticManager::Failure, HapticKind::Failure, "failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each kind keeps the counts below at exactly one call and one event.
    GameWorld w;
    // No HapticManager in the scene: the first call makes one.
    (HapticManager::Instance().*c.play)();
    EXPECT_NE(w.scene.Find("HapticManager (Singleton)"), nullptr);
    // Fatal, because the next lines index the first call.
    ASSERT_EQ(w.haptics.calls.size(), 1u);
    EXPECT_EQ(w.haptics.calls[0].what, "play");
    EXPECT_EQ(w.haptics.calls[0].kind, c.kind);
    const auto events = w.trace.Named("haptic");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], c.name);
  }
}

TEST(HapticManager, OnPerfectChoosesTheFallbackKindFromCountAndFever) {
  struct Case {
    int count;
    bool fever;
    // Empty means that no continuous haptic may start for this count.
    std::optional<HapticKind> fallback;
  };
  // Without fever, counts 1, 2 and 3 give Soft, Light and Heavy, and anything outside that range
  // gives nothing. Fever gives Heavy whatever the count: 2 is Light without it and Heavy with it,
  // and even 0 starts one.
  const Case cases[] = {
      {1, false, HapticKind::Soft},  {2, false, HapticKind::Light}, {3, false, HapticKind::Heavy},
      {0, true, HapticKind::Heavy},  {2, true, HapticKind::Heavy},  {0, false, std::nullopt},
      {5, false, std::nullopt},      {-1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "count " << c.count << " fever " << c.fever);
    GameWorld w;
    w.StepFrames(1);
    HapticManager::Instance().OnPerfect(2.0f, c.count, c.fever);
    ASSERT_FALSE(w.haptics.calls.empty());
    // The Success one-shot comes first in every case, also when no continuous haptic follows.
    EXPECT_EQ(w.haptics.calls[0].what, "play");
    EXPECT_EQ(w.haptics.calls[0].kind, HapticKind::Success);
    const auto starts = CallsOf(w.haptics, "start");
    if (c.fallback) {
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].kind, *c.fallback);
      EXPECT_FLOAT_EQ(starts[0].intensity, 0.5f);
      EXPECT_FLOAT_EQ(starts[0].sharpness, 0.2f);
      // The start call carries a fixed 500, not the 2 seconds given to OnPerfect, so the effect
      // ends through the manager's own stop.
      EXPECT_FLOAT_EQ(starts[0].duration, 500.0f);
    } else {
      EXPECT_TRUE(starts.empty());
    }
    // The fade and the stop run either way.
    w.Simulate(2.1);
    // 2.1 s is just past the 2 s duration, so the fade is over and the single stop has been sent.
    EXPECT_FALSE(CallsOf(w.haptics, "update").empty());
    EXPECT_EQ(CallsOf(w.haptics, "stop").size(), 1u);
  }
}

TEST(HapticManager, OnPerfectFadesInHalfItsDurationAndStopsAtItsEnd) {
  GameWorld w;
  HapticManager& haptics = HapticManager::Instance();
  w.StepFrames(1);
  const double start = w.scene.time().time;
  haptics.OnPerfect(2.0f, 1, false);
  // Set once, at the first frame in which a stop is seen. The loop runs a second past the expected
  // end so that a repeated stop would show up in the count below.
  std::optional<double> stoppedAt;
  while (w.scene.time().time < start + 3.0) {
    w.StepFrames(1);
    if (!stoppedAt && !CallsOf(w.haptics, "stop").empty()) stoppedAt = w.scene.time().time - start;
  }
  const auto updates = CallsOf(w.haptics, "update");
  ASSERT_GE(updates.size(), 2u);
  // Strictly falling: a repeated level would mean that a frame sent an update without fading.
  for (size_t i = 1; i < updates.size(); ++i) EXPECT_LT(updates[i].intensity, updates[i - 1].intensity);
  for (const auto& u : updates) EXPECT_FLOAT_EQ(u.sharpness, 0.2f);
  // 0.5 lost at 1/duration per second: gone after 1 s, one frame's rounding aside.
  EXPECT_LE(updates.back().intensity, 0.0f);
  // One frame takes off 0.5 / 60, about 0.008, so the last value may undershoot zero by less than
  // 1/60.
  EXPECT_GT(updates.back().intensity, -1.0f / 60.0f);
  // The update before the last is still above zero, so updates end with the first one that reaches
  // it.
  EXPECT_GT(updates[updates.size() - 2].intensity, 0.0f);
  // One update per frame for about 1 s makes some 60 of them, give or take two frames.
  EXPECT_NEAR(double(updates.size()) / 60.0, 1.0, 2.5 / 60.0);
  EXPECT_LE(haptics.currentIntensity(), 0.0f);
  ASSERT_TRUE(stoppedAt.has_value());
  EXPECT_NEAR(*stoppedAt, 2.0, 1e-6);
  EXPECT_EQ(CallsOf(w.haptics, "stop").size(), 1u);
}

TEST(HapticManager, PatternSendsTheWobbleAndTheLevelsAhapText) {
  GameWorld w;
  PatternCatcher catcher;
  // Replaces the world's recording backend before Pattern() is called, so the pattern lands in the
  // catcher.
  w.services.haptics = &catcher;
  DataLoader loader(w.scene, INKMARCH_DATA_DIR);
  const Json doc = Json::parse(R"({"objects": [{"name": "Haptics", "components": [
      {"type": "HapticManager", "AHAPFile": {"asset": "haptics/wobble.ahap"}}]}]})");
  const LoadResult r = loader.LoadSceneJson(doc, "haptics.json");
  // Fatal with the loader's message: without the component from this scene, Instance() would make
  // a manager that has no AHAPFile.
  ASSERT_TRUE(r.ok) << r.error;
  HapticManager::Instance().Pattern();
  ASSERT_EQ(catcher.patterns.size(), 1u);
  const HapticPattern& p = catcher.patterns[0];
  EXPECT_EQ(p.timingsMs, (std::vector<int64_t>{0, 40, 40, 80}));
  // Paired with the timings by index: 0 ms off, 40 ms at 40, 40 ms off, 80 ms at 80.
  EXPECT_EQ(p.amplitudes, (std::vector<int>{0, 40, 0, 80}));
  EXPECT_EQ(p.fallback, HapticKind::Light);

  // The iOS form plays the same wobble: on at 0 s for 40 ms, on again at 80 ms for 80 ms.
  const Json ahap = Json::parse(p.ahap);
  // Start time and duration of each continuous event, in seconds; events of other types are
  // skipped.
  std::vector<std::pair<double, double>> continuous;
  for (const Json& e : ahap.at("Pattern"))
    if (e.at("Event").at("EventType") == "HapticContinuous")
      continuous.emplace_back(e["Event"]["Time"].get<double>(), e["Event"]["EventDuration"].get<double>());
  ASSERT_EQ(continuous.size(), 2u);
  EXPECT_NEAR(continuous[0].first, 0.0, 1e-9);
  EXPECT_NEAR(continuous[0].second, 0.04, 1e-9);
  EXPECT_NEAR(continuous[1].first, 0.08, 1e-9);
  EXPECT_NEAR(continuous[1].second, 0.08, 1e-9);
}

TEST(HapticManager, WithoutABackendEveryCallIsQuietAndStillTraced) {
  GameWorld w;
  w.services.haptics = nullptr;
  HapticManager& haptics = HapticManager::Instance();
  haptics.Light();
  haptics.Pattern();
  // The fade for 0.5 s runs at 2 per second, so 0.5 is gone after 0.25 s, well within the second
  // simulated below.
  haptics.OnPerfect(0.5f, 3, true);
  haptics.StopHaptick();
  w.Simulate(1.0);
  EXPECT_EQ(w.trace.Count("haptic"), 2u);
  // The intensity is the manager's own state and fades even with nothing to send it to.
  EXPECT_LE(haptics.currentIntensity(), 0.0f);
}
