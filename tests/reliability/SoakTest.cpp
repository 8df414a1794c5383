// Short soaks of the real game (bench/soak runs them for half an hour and 100 reloads): nothing
// piles up in a boss fight that goes on after the player's death, nor across level reloads.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../bench/soak.h"
#include "boss/BossArena.h"
#include "store/TempDir.h"

namespace {

using soak::Sample;

// The second half of a curve may not climb above the first half's peak by more than the slack.
template <class Get>
void ExpectBounded(const std::vector<Sample>& samples, const char* what, Get get, double slack) {
  ASSERT_GE(samples.size(), 4u);
  double first = 0.0, second = 0.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    double& peak = i < samples.size() / 2 ? first : second;
    peak = std::max(peak, double(get(samples[i])));
  }
  EXPECT_LE(second, first + slack) << what << " kept growing: peak " << first << " then " << second;
}

TEST(Soak, AFightPlayedOnAfterThePlayersDeathPilesNothingUp) {
  testing_support::TempDir tmp;
  soak::FightOptions o;
  o.savePath = tmp.path() / "save.db";
  o.minutesAfterDeath = 4.0;
  o.sampleSeconds = 5.0;
  const soak::FightResult r = soak::RunFightAfterDeath(o);
  ASSERT_EQ(r.error, "");
  ExpectBounded(r.samples, "objects", [](const Sample& s) { return s.objects; }, 100.0);
  ExpectBounded(r.samples, "tweens", [](const Sample& s) { return s.tweens; }, 5.0);
  ExpectBounded(r.samples, "heap", [](const Sample& s) { return s.heapMb; }, 0.5);
  for (const Sample& s : r.samples) ASSERT_LE(s.routines, 10u) << "at " << s.t << " s after the death";
}

TEST(Soak, LevelReloadsInARowLeaveNothingBehind) {
  testing_support::TempDir tmp;
  soak::ReloadOptions o;
  o.savePath = tmp.path() / "save.db";
  o.reloads = 20;
  o.secondsPerLoad = 2.0;
  const soak::ReloadResult r = soak::RunReloads(o);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.samples.size(), 21u);
  ExpectBounded(r.samples, "objects", [](const Sample& s) { return s.objects; }, 150.0);
  ExpectBounded(r.samples, "routines", [](const Sample& s) { return s.routines; }, 2.0);
  ExpectBounded(r.samples, "tweens", [](const Sample& s) { return s.tweens; }, 5.0);
  ExpectBounded(r.samples, "heap", [](const Sample& s) { return s.heapMb; }, 0.5);
}

// Found by the soak: a wave that began while the last wave's path was still being drawn left both
// paths pulling the boss's point between them, for ever, one more with every wave.
TEST(Soak, AWaveBegunBeforeTheLastPathEndsTakesThePointOver) {
  boss_testing::BossArena a;
  a.boss->drawSpeed = 2.0f;
  a.boss->timeBetweenWaves = platform::Vec2(0.5f, 1.5f);
  // Paths of four seconds or more, in opposite directions.
  a.AddPattern({{-4, 0, 4}, {4, 0, 4}});
  a.AddPattern({{4, 0, 8}, {-4, 0, 8}});
  a.StepFrames(1);
  a.boss->StartCombat();
  size_t most = 0;
  for (int frame = 0; frame < 60 * 60; ++frame) {
    a.StepFrames(1);
    most = std::max(most, a.BossRoutines());
  }
  EXPECT_LE(most, 2u) << "the waves' brain and one path at most";
}

}  // namespace
