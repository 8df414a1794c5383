/*
 * Runs the rumble timeline by hand and checks the levels it gives over time, then drives the SDL
 * backend built on such timelines. A timeline takes one-shots, timed segments and a held rumble,
 * and reports the level of its current moment; it moves on only through Advance, so the tests
 * decide the clock. The backend tests need no hardware: they read its device and controller
 * timelines to see what each would play.
 */
#include "platform/haptics/SdlHaptics.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace {
using Level = RumbleTimeline::Level;

// Either motor counts, so a level with only one of them running is still on.
bool On(const Level& l) { return l.low > 0.0f || l.high > 0.0f; }
float Strength(const Level& l) { return l.low + l.high; }

struct Sample {
  float at;  // seconds after the start
  Level level;
};
// Advances a timeline in 5 ms steps and records what it plays.
std::vector<Sample> Play(RumbleTimeline& t, float seconds) {
  std::vector<Sample> out;
  // Samples before advancing, so the first entry is the level at the very start and a pulse that
  // begins at once is not missed.
  for (float at = 0.0f; at < seconds; at += 0.005f) {
    out.push_back({at, t.Current()});
    t.Advance(0.005f);
  }
  return out;
}
// Counts changes from off to on. Two segments that touch without a pause between them count as one
// pulse.
int PulseCount(const std::vector<Sample>& samples) {
  int pulses = 0;
  bool was = false;
  for (const Sample& s : samples) {
    if (On(s.level) && !was) ++pulses;
    was = On(s.level);
  }
  return pulses;
}
float OnTime(const std::vector<Sample>& samples) {
  float t = 0.0f;
  // Each sample that is on stands for one 5 ms step, so the sum is only as exact as that step.
  for (const Sample& s : samples) t += On(s.level) ? 0.005f : 0.0f;
  return t;
}
}  // namespace

TEST(RumbleTimeline, OneShotKindsAreShortPulsesOfFittingStrength) {
  struct Case {
    HapticKind kind;
    int pulses;
  };
  const Case cases[] = {{HapticKind::Light, 1}, {HapticKind::Soft, 1}, {HapticKind::Medium, 1},
                        {HapticKind::Heavy, 1}, {HapticKind::Success, 2}, {HapticKind::Failure, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(HapticKindName(c.kind));
    RumbleTimeline t;
    t.PlayOneShot(c.kind);
    const std::vector<Sample> samples = Play(t, 1.0f);
    EXPECT_EQ(PulseCount(samples), c.pulses);
    EXPECT_GT(OnTime(samples), 0.0f);
    EXPECT_LT(OnTime(samples), 0.3f) << "a one-shot is short";
    // One second is longer than any one-shot, so nothing may be left to play.
    EXPECT_TRUE(t.idle());
  }
  RumbleTimeline light, medium, heavy;
  light.PlayOneShot(HapticKind::Light);
  medium.PlayOneShot(HapticKind::Medium);
  heavy.PlayOneShot(HapticKind::Heavy);
  // Compared before any Advance, so these are the levels at the first moment of each pulse.
  EXPECT_LT(Strength(light.Current()), Strength(medium.Current()));
  EXPECT_LT(Strength(medium.Current()), Strength(heavy.Current()));
  // The next change of a single pulse is its end, so this compares lengths: the light one is
  // shorter.
  EXPECT_LT(light.SecondsToNextChange(), heavy.SecondsToNextChange());
}

TEST(RumbleTimeline, WaveformPlaysItsTimedSegments) {
  RumbleTimeline t;
  t.PlaySegments(RumbleTimeline::FromWaveform({0, 40, 40, 80}, {0, 40, 0, 80}));
  struct Expect {
    float at;
    float level;
  };
  // The segments meet at 0.04, 0.08 and 0.16 s. The moments lie near these edges but never on
  // them, so float rounding cannot decide a check. Amplitudes are out of 255, and both motors get
  // the same level.
  const Expect expects[] = {{0.01f, 40 / 255.0f}, {0.035f, 40 / 255.0f}, {0.05f, 0.0f}, {0.075f, 0.0f},
                            {0.09f, 80 / 255.0f}, {0.155f, 80 / 255.0f}, {0.17f, 0.0f}};
  float now = 0.0f;
  for (const Expect& e : expects) {
    // Advance takes a step, not a time, hence the difference from the last moment looked at.
    t.Advance(e.at - now);
    now = e.at;
    EXPECT_NEAR(t.Current().low, e.level, 1e-6f) << "at " << e.at;
    EXPECT_NEAR(t.Current().high, e.level, 1e-6f) << "at " << e.at;
  }
  EXPECT_TRUE(t.idle());
}

TEST(RumbleTimeline, HeldRumbleFollowsUpdatesUnderPulsesUntilStoppedOrExpired) {
  RumbleTimeline t;
  t.UpdateHold(1.0f, 1.0f);
  EXPECT_FALSE(On(t.Current())) << "an update without a held rumble starts nothing";
  t.Hold(0.5f, 0.2f, 3.0f);
  EXPECT_FLOAT_EQ(t.Current().low, 0.5f);
  // The low motor takes the intensity and the high one intensity times sharpness: 0.5 * 0.2 = 0.1.
  EXPECT_FLOAT_EQ(t.Current().high, 0.1f);
  t.UpdateHold(0.25f, 0.2f);
  EXPECT_FLOAT_EQ(t.Current().low, 0.25f);
  t.PlayOneShot(HapticKind::Heavy);
  EXPECT_GT(t.Current().low, 0.25f) << "a pulse plays over the held rumble";
  // Outlasts the heavy pulse but not the 3 s hold, so the held level shows again.
  t.Advance(0.2f);
  EXPECT_FLOAT_EQ(t.Current().low, 0.25f) << "and the held rumble comes back";
  // Covers a level below zero and a sharpness that is not a number in one update; neither may
  // reach the motors.
  t.UpdateHold(-3.0f, std::nanf(""));
  EXPECT_FALSE(On(t.Current())) << "a fade past 0 is off, not negative";
  // Raises the held rumble again, so that StopAll has something to silence.
  t.UpdateHold(0.4f, 0.2f);
  t.StopAll();
  EXPECT_FALSE(On(t.Current()));
  EXPECT_TRUE(t.idle());

  t.Hold(0.5f, 0.2f, 1.0f);
  t.Advance(0.99f);
  EXPECT_TRUE(On(t.Current()));
  // 0.99 + 0.02 passes the 1 s duration without any StopAll.
  t.Advance(0.02f);
  EXPECT_FALSE(On(t.Current())) << "the held rumble ends after its duration";
}

TEST(SdlHaptics, WithoutADeviceEveryCallIsAccepted) {
  std::unique_ptr<Haptics> h = CreateDefaultHaptics();
  ASSERT_NE(h, nullptr);
  for (HapticKind kind : {HapticKind::Success, HapticKind::Failure, HapticKind::Light, HapticKind::Medium,
                          HapticKind::Heavy, HapticKind::Soft})
    h->Play(kind);
  ContinuousHaptic c;
  c.intensity = 0.5f;
  c.sharpness = 0.2f;
  // Far longer than the ten ticks below, so the idle checks at the end show that StopAll ended the
  // hold and not its own expiry.
  c.durationSeconds = 500.0f;
  h->StartContinuous(c);
  h->UpdateContinuous(0.3f, 0.2f);
  h->PlayPattern({"{}", {0, 40, 40, 80}, {0, 40, 0, 80}, HapticKind::Light});
  // An empty pattern has no timings at all and must be accepted too.
  h->PlayPattern({});
  for (int i = 0; i < 10; ++i) h->Tick(1.0f / 60.0f);
  // A time step that is not a number must not leave a timeline stuck: both have to be idle after
  // the stop.
  h->Tick(std::nanf(""));
  h->StopAll();
  // The factory returns the interface; the timelines are only reachable on the concrete class.
  auto* sdl = dynamic_cast<SdlHaptics*>(h.get());
  ASSERT_NE(sdl, nullptr);
  EXPECT_TRUE(sdl->deviceTimeline().idle());
  EXPECT_TRUE(sdl->padTimeline().idle());
  // A second backend alongside the first shares SDL's subsystems without trouble.
  SdlHaptics other;
  other.Play(HapticKind::Light);
}

// One-shots are the device's own haptics; a game controller rumbles for them only when asked,
// and for the held haptic and patterns always.
TEST(SdlHaptics, OneShotsLeaveTheControllerAloneUnlessPadRumbleIsOn) {
  for (const bool padRumble : {false, true}) {
    SCOPED_TRACE(padRumble);
    SdlHaptics h(SdlHapticsOptions{padRumble});
    h.Play(HapticKind::Light);
    EXPECT_TRUE(On(h.deviceTimeline().Current()));
    // The option alone decides whether the controller joins in a one-shot.
    EXPECT_EQ(On(h.padTimeline().Current()), padRumble);
    // Clears the one-shot, so the next check can only see the held haptic.
    h.StopAll();
    ContinuousHaptic c;
    // Intensity keeps its default, which has to be above zero for the controller check to hold.
    c.durationSeconds = 1.0f;
    h.StartContinuous(c);
    EXPECT_TRUE(On(h.padTimeline().Current()));
    h.StopAll();
    h.PlayPattern({"", {0, 40, 40, 80}, {0, 40, 0, 80}, HapticKind::Light});
    // The first span lasts 0 ms and is passed over, so the 40 ms vibration is already playing
    // before any Tick.
    EXPECT_TRUE(On(h.padTimeline().Current()));
    EXPECT_TRUE(On(h.deviceTimeline().Current()));
  }
}
