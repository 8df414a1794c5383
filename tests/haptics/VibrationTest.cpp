/*
 * Checks how rumble segments and a held rumble become lists of whole milliseconds for a vibrator
 * that can only be on or off. A list starts with a vibration and then alternates with pauses, so
 * strength is lost for timed segments and turns into pulse width for a held rumble.
 */
#include "platform/haptics/Vibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

using Segments = std::vector<RumbleTimeline::Segment>;
constexpr RumbleTimeline::Level kOff{0.0f, 0.0f};
constexpr RumbleTimeline::Level kOn{0.4f, 0.4f};

TEST(VibrationPattern, OneShotsAreShortPulsesOfTheirKindsLength) {
  struct Case {
    HapticKind kind;
    std::vector<int> want;
  };
  // Three entries are vibration, pause, vibration: Success is 50 ms on, 60 ms off, 60 ms on.
  const Case cases[] = {
      {HapticKind::Light, {30}},          {HapticKind::Soft, {40}},
      {HapticKind::Medium, {50}},         {HapticKind::Heavy, {90}},
      {HapticKind::Success, {50, 60, 60}}, {HapticKind::Failure, {90, 70, 120}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VibrationPattern(RumbleTimeline::PulsesFor(c.kind)), c.want) << HapticKindName(c.kind);
  }
}

TEST(VibrationPattern, AWaveformBecomesItsOnAndOffTimings) {
  // The wobble: 0 ms off, 40 ms at 40, 40 ms off, 80 ms at 80.
  EXPECT_EQ(VibrationPattern(RumbleTimeline::FromWaveform({0, 40, 40, 80}, {0, 40, 0, 80})), (std::vector<int>{40, 40, 80}));
  // A pattern that starts with a pause keeps it; spans at one level run together; a trailing
  // pause is not worth sending.
  EXPECT_EQ(VibrationPattern(RumbleTimeline::FromWaveform({30, 20, 20, 50, 100}, {0, 10, 200, 0, 0})),
            (std::vector<int>{0, 30, 40}));
  // Nothing but silence gives an empty list, not a list of pauses.
  EXPECT_EQ(VibrationPattern(RumbleTimeline::FromWaveform({100, 100}, {0, 0})), std::vector<int>{});
}

TEST(VibrationPattern, BadSpansAreDroppedAndLongOnesCapped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first two are dropped. The 20 ms span and the very long one run together across the empty
  // pause, and their sum is capped to a single entry.
  const Segments segments{{kOn, nan}, {kOn, -1.0f}, {kOn, 0.02f}, {kOff, 0.0f}, {kOn, 1e6f}};
  EXPECT_EQ(VibrationPattern(segments), (std::vector<int>{kMaxSpanMs}));
  Segments many;
  // On and off take turns, so no spans merge and the list would be far longer than the limit.
  for (int i = 0; i < 200; ++i) many.push_back({i % 2 ? kOff : kOn, 0.01f});
  EXPECT_EQ(VibrationPattern(many).size(), size_t(kMaxEntries));
}

TEST(HeldVibration, PulseWidthFollowsIntensity) {
  const std::vector<int> half = HeldVibration(0.5f, 1.0f);
  ASSERT_FALSE(half.empty());
  // Half intensity is on for half of each period.
  EXPECT_EQ(half.front(), kPulsePeriodMs / 2);
  EXPECT_EQ(half.size() % 2, 1u) << "ends on a vibration";
  int total = 0;
  for (int ms : half) total += ms;
  EXPECT_LE(total, 1000);
  // The pulses fill the second asked for, short by at most one period, since a trailing pause is
  // left out.
  EXPECT_GE(total, 1000 - kPulsePeriodMs);
  // Full intensity leaves no pauses, so it is one vibration for the whole time.
  EXPECT_EQ(HeldVibration(1.0f, 0.5f), std::vector<int>{500});
  EXPECT_EQ(HeldVibration(0.0f, 1.0f), std::vector<int>{});
  EXPECT_EQ(HeldVibration(-0.2f, 1.0f), std::vector<int>{});
  // An intensity that is not a number gives silence, as zero and negative ones do.
  EXPECT_EQ(HeldVibration(std::nanf(""), 1.0f), std::vector<int>{});
  EXPECT_EQ(HeldVibration(0.5f, 0.0f), std::vector<int>{});
}

}  // namespace
}  // namespace platform
