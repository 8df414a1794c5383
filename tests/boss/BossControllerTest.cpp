/*
 * Runs a boss through fights in a small scene built in code and checks its wave sizes, the path of
 * its point, its routines, its health display and its death. The wave tests set the boss's fields
 * and patterns, step one frame, call StartCombat and then read the state frame by frame. The
 * health test calls TakeDamage without starting combat, and the death test strikes in the middle
 * of a wave. Each case builds its own arena, so no boss carries over to the next.
 */
#include "boss/BossController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "boss/BossArena.h"
#include "core/GameManager.h"
#include "course/MinionScript.h"

using namespace platform;
using boss_testing::BossArena;

namespace {
constexpr float kFrame = 1.0f / 60.0f;
}

TEST(BossWaves, DefaultWaveSizesRunFromFiveToNineAndNeverTen) {
  std::set<int> seen;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    BossArena a(seed);
    a.AddPattern({{-4, 0, 4}, {4, 0, 4}});
    a.AddPattern({{-3, 0, 3}, {0, 0, 6}, {3, 0, 3}});
    a.StepFrames(1);
    a.boss->StartCombat();
    // The first check comes straight after StartCombat, before any step, so a wave must already be
    // under way. Six seconds per seed let later waves be checked too.
    for (int frame = 0; frame < 6 * 60; ++frame) {
      const int size = a.boss->waveSize();
      ASSERT_GE(size, 5) << "seed " << seed;
      ASSERT_LE(size, 9) << "seed " << seed;
      seen.insert(size);
      ASSERT_TRUE(a.drawer->canDraw);
      a.StepFrames(1);
    }
  }
  EXPECT_EQ(seen, (std::set<int>{5, 6, 7, 8, 9}));
}

TEST(BossWaves, PointTravelsThroughEveryWaypointAtDrawSpeedAndDrawingEndsOneFrameLater) {
  struct Case {
    const char* name;
    std::vector<Vec3> waypoints;
    bool straight;
  };
  const Case cases[] = {
      {"two waypoints", {{-4, 0, 4}, {4, 0, 4}}, true},
      {"zigzag with an off-grid corner", {{-4, 0, 3.5f}, {-1.37f, 0, 6.11f}, {1.5f, 0, 3.5f}, {4, 0, 6}}, false},
      {"a repeated waypoint", {{0, 0, 3}, {0, 0, 3}, {2, 0, 5}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BossArena a;
    a.boss->drawSpeed = 4.0f;
    // A gap of 100 s keeps a second wave from cutting the path short: the loop below gives up
    // after 2000 frames, about 33 s.
    a.boss->timeBetweenWaves = Vec2(100.0f, 100.0f);
    const std::vector<Vec3> path = BossArena::WorldWaypoints(a.AddPattern(c.waypoints));
    a.StepFrames(1);
    a.boss->StartCombat();

    std::vector<Vec3> positions{a.PointPos()};
    std::vector<bool> drawing{a.boss->isDrawing()};
    // The first step runs at once: from waypoint 0, one frame's step toward waypoint 1.
    const Vec3 toNext = path[1] - path[0];
    // One step is 4 / 60, about 0.067 units. A repeated waypoint makes toNext zero, and the length
    // test then picks path[1], so a zero vector is never normalised.
    const Vec3 expectedFirst = Length(toNext) <= 4.0f * kFrame ? path[1] : path[0] + Normalized(toNext) * (4.0f * kFrame);
    EXPECT_LT(Distance(positions[0], expectedFirst), 1e-4f);
    while (drawing.back() && positions.size() < 2000) {
      a.StepFrames(1);
      positions.push_back(a.PointPos());
      drawing.push_back(a.boss->isDrawing());
    }
    ASSERT_FALSE(drawing.back()) << "the path never ended";

    for (size_t i = 1; i < positions.size(); ++i)
      ASSERT_LE(Distance(positions[i - 1], positions[i]), 4.0f * kFrame + 1e-4f) << "frame " << i;
    // The index is not set back between waypoints, so they must be touched in order, and each one
    // exactly, with no corner cut. A repeated waypoint may match on the same frame as its twin.
    size_t at = 0;
    for (size_t w = 1; w < path.size(); ++w) {
      while (at < positions.size() && !Equal(positions[at], path[w])) ++at;
      ASSERT_LT(at, positions.size()) << "waypoint " << w << " was never touched";
    }
    // `at` is the first frame on the last waypoint: drawing is still true then, false one frame later.
    EXPECT_TRUE(drawing[at]);
    EXPECT_EQ(positions.size(), at + 2);
    if (c.straight) {
      const Vec3 dir = Normalized(path[1] - path[0]);
      // dir has length 1, so the length of the cross product is the point's distance from the
      // line.
      for (const Vec3& p : positions) EXPECT_LT(Length(glm::cross(p - path[0], dir)), 1e-4f);
    }
  }
}

TEST(BossHealth, LabelSliderAndDeathFollowEachHit) {
  struct Case {
    float hp;
    std::vector<std::string> labels;  // one hit of 1 per label
    size_t killingHit;                // 1-based
  };
  // Percentages are cut, not rounded: 2 of 3 left is 66.7 and shows 66%. The fourth hit on 3 hp
  // leaves -1, yet the label stays at 0%.
  const Case cases[] = {
      {10.0f, {"90%", "80%", "70%", "60%", "50%", "40%", "30%", "20%", "10%", "0%"}, 10},
      {3.0f, {"66%", "33%", "0%", "0%"}, 3},
      {0.5f, {"0%"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hp);
    BossArena a;
    // Set before the first frame, because the slider has taken its range from hp once that frame
    // is over.
    a.boss->hp = c.hp;
    a.StepFrames(1);
    EXPECT_EQ(a.slider->maxValue, c.hp);
    EXPECT_EQ(a.slider->value, c.hp);
    EXPECT_EQ(a.label->text, "100%") << "the label keeps the level's text until the first hit";
    for (size_t i = 0; i < c.labels.size(); ++i) {
      a.boss->TakeDamage(1.0f);
      EXPECT_EQ(a.label->text, c.labels[i]) << "hit " << i + 1;
      EXPECT_EQ(a.animator->GetBool("Death"), i + 1 >= c.killingHit) << "hit " << i + 1;
      EXPECT_EQ(a.animator->TriggerCount("Hit"), int(i + 1));
    }
    // One hit on 0.5 hp leaves -0.5: unlike the label, the slider and the trace go below zero.
    const float left = c.hp - float(c.labels.size());
    EXPECT_EQ(GameManager::Instance().outcome(), 1) << "the killing hit finishes the level as won";
    a.Simulate(0.2);
    EXPECT_FLOAT_EQ(a.slider->value, left) << "the slider is tweened to the health left, below 0 too";
    const std::vector<nlohmann::json> damage = a.trace.Named("damage");
    ASSERT_EQ(damage.size(), c.labels.size());
    EXPECT_EQ(damage.back()["target"], "boss");
    EXPECT_FLOAT_EQ(damage.back()["hp"].get<float>(), left);
  }
}

TEST(BossHealth, DeathEndsEveryRoutineAndNoWaveOrMinionFollows) {
  BossArena a;
  a.boss->drawSpeed = 1.0f;  // slow paths, so each wave cuts the last one short
  a.boss->timeBetweenWaves = Vec2(0.5f, 0.5f);
  a.AddPattern({{-4, 0, 4}, {4, 0, 4}});
  a.StepFrames(1);
  a.boss->StartCombat();
  // The 8-unit path takes 8 s at this speed and waves come every 0.5 s, so after 1.2 s a path is
  // still being drawn. A count of 2 shows that the paths cut short have ended.
  a.Simulate(1.2);
  ASSERT_EQ(a.BossRoutines(), 2u) << "the wave loop and the path being drawn";

  a.boss->TakeDamage(a.boss->hp);
  EXPECT_EQ(a.BossRoutines(), 0u);
  a.StepFrames(1);
  const Vec3 stoppedAt = a.PointPos();
  const int lastWave = a.boss->waveSize();
  a.Simulate(5.0);
  EXPECT_EQ(a.BossRoutines(), 0u);
  EXPECT_TRUE(Equal(a.PointPos(), stoppedAt)) << "the point stays where the death left it";
  EXPECT_EQ(a.boss->waveSize(), lastWave);
  EXPECT_FALSE(a.drawer->canDraw);
  EXPECT_EQ(a.drawer->minionCount, 0) << "the stroke in progress has nothing left to spawn";
  EXPECT_TRUE(a.scene.FindObjectsOfType<MinionScript>().empty()) << "no enemy minion after the boss died";
}

TEST(BossWaves, BrokenDataSkipsWavesOrPatternsInsteadOfHanging) {
  struct Case {
    const char* name;
    float drawSpeed;
    bool shortPatterns;
    bool validPattern;
    bool expectWaves;
  };
  const Case cases[] = {
      {"drawSpeed 0", 0.0f, false, true, false},
      {"negative drawSpeed", -2.0f, false, true, false},
      {"only patterns with fewer than two waypoints", 5.0f, true, false, false},
      {"no patterns at all", 5.0f, false, false, false},
      {"short patterns beside a good one", 5.0f, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BossArena a;
    a.boss->drawSpeed = c.drawSpeed;
    a.boss->timeBetweenWaves = Vec2(0.3f, 0.6f);
    if (c.shortPatterns) {
      a.AddPattern({{1, 0, 4}});
      a.AddPattern({});
      a.boss->patterns.emplace_back();  // a reference that resolves to nothing
    }
    std::vector<Vec3> good;
    if (c.validPattern) good = BossArena::WorldWaypoints(a.AddPattern({{-3, 0, 5}, {3, 0, 5}}));
    if (c.shortPatterns) a.AddPattern({{2, 0, 6}});
    a.StepFrames(1);
    const Vec3 start = a.PointPos();
    a.boss->StartCombat();
    bool sawWave = false;
    for (int frame = 0; frame < 5 * 60; ++frame) {
      a.StepFrames(1);
      // The good line lies at world z = 13 - 5 = 8 and the short patterns at 9 and 7, so following
      // one of those would show. The at() call throws on an empty list, should a wave be drawn
      // with no usable pattern.
      if (a.boss->isDrawing()) {
        sawWave = true;
        // Every wave follows the one usable pattern: the point stays on its line.
        EXPECT_NEAR(a.PointPos().z, good.at(0).z, 1e-4f);
      }
    }
    EXPECT_EQ(sawWave, c.expectWaves);
    if (!c.expectWaves) {
      EXPECT_EQ(a.boss->waveSize(), 0);
      EXPECT_FALSE(a.drawer->canDraw);
      EXPECT_TRUE(Equal(a.PointPos(), start));
      EXPECT_EQ(a.BossRoutines(), 1u) << "the wave loop waits on, so fixed data brings the waves back";
    }
  }
}
