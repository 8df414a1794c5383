// The bot plays the first level to a win, seeing only what is on screen.

#include <gtest/gtest.h>

#include "AutoplayBot.h"
#include "BotRun.h"
#include "GameHost.h"
#include "store/TempDir.h"

namespace {

// A game host with its save in a folder of its own, on a level (0 is the first).
struct LevelHost {
  explicit LevelHost(int level) : host(Options(dir)) {
    host.store().SetInt("LevelIndex", level);
    loaded = host.LoadScene().ok;
  }
  static inkmarch::GameHostOptions Options(const testing_support::TempDir& dir) {
    inkmarch::GameHostOptions o;
    o.savePath = dir.path() / "save.db";
    return o;
  }
  testing_support::TempDir dir;
  inkmarch::GameHost host;
  bool loaded = false;
};

TEST(AutoplayBot, WinsTheSecondLevelThroughItsGates) {
  testing_support::TempDir dir;
  inkmarch::BotRunOptions o;
  o.level = 1;
  o.seed = 4;
  o.savePath = dir.path() / "save.db";
  const inkmarch::BotRunResult r = inkmarch::PlayLevelWithBot(o);
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.over);
  EXPECT_TRUE(r.won) << "lost at " << r.seconds << " s after " << r.strokes << " strokes";
  EXPECT_GT(r.copiesMade, 0) << "the second level's big walls need the gates' copies";
}

TEST(AutoplayBot, TellsTheCourseApartByLook) {
  LevelHost level(1);
  ASSERT_TRUE(level.loaded);
  inkmarch::GameHost& host = level.host;
  host.Frame(1.0 / 60.0, {});

  using Look = inkmarch::AutoplayBot::Look;
  std::map<Look, std::vector<inkmarch::AutoplayBot::Seen>> seen;
  for (const auto& s : inkmarch::AutoplayBot::See(host.scene())) seen[s.look].push_back(s);
  // Level 2: walls of 4, 10, 6, 14, 18 and 8, three X2 gates; three kill zones along and past the
  // course; the boss is not out yet.
  std::vector<int> walls;
  for (const auto& s : seen[Look::Obstacle]) walls.push_back(s.number);
  EXPECT_EQ(walls, (std::vector<int>{4, 10, 6, 14, 18, 8}));
  ASSERT_EQ(seen[Look::Gate].size(), 3u);
  for (const auto& g : seen[Look::Gate]) EXPECT_EQ(g.number, 2);
  EXPECT_EQ(seen[Look::KillZone].size(), 3u);
  EXPECT_EQ(seen[Look::Boss].size(), 0u);
  EXPECT_EQ(seen[Look::Player].size(), 1u);
}

TEST(AutoplayBot, PlaysWithinAFingersLimits) {
  // Level 1 from the menu into its fight, pointer by pointer: no press sooner than a reaction
  // after the screen it answers, no drag faster than a finger, a lift between strokes.
  LevelHost level(0);
  ASSERT_TRUE(level.loaded);
  inkmarch::GameHost& host = level.host;
  inkmarch::AutoplayBot bot(7);
  const inkmarch::HumanLimits& limits = bot.limits();
  constexpr double kDt = 1.0 / 60.0;
  double t = 0.0, releasedAt = -10.0, clickedAt = -1.0;
  int presses = 0;
  platform::Vec2 last(0.0f);
  bool held = false;
  for (int frame = 0; frame < 60 * 40; ++frame) {
    const platform::PointerState p = bot.Next(host.scene(), kDt);
    t += kDt;
    if (p.pressed) {
      ++presses;
      // The menu is on screen from the first frame; the course from the click on.
      if (presses == 1) {
        EXPECT_GE(t, limits.reactionSeconds) << "the first click";
        clickedAt = t;
      } else if (presses == 2) {
        EXPECT_GE(t - clickedAt, limits.reactionSeconds) << "the first stroke after the click";
      }
      EXPECT_GE(t - releasedAt, limits.liftSeconds - 1e-9) << "press " << presses << " at " << t;
    } else if (p.held && held) {
      EXPECT_LE(glm::length(p.position - last), limits.dragPixelsPerSecond * kDt * 1.001) << "at " << t;
    }
    if (p.released) releasedAt = t;
    held = p.held;
    last = p.position;
    ASSERT_TRUE(host.Frame(kDt, p).ok);
  }
  EXPECT_GT(presses, 4) << "it played";
}

}  // namespace
