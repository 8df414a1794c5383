// The bot plays the first level to a win, seeing only what is on screen.

#include <gtest/gtest.h>

#include "AutoplayBot.h"
#include "BotRun.h"
#include "GameHost.h"
#include "store/TempDir.h"

namespace {

TEST(AutoplayBot, WinsTheFirstLevel) {
  testing_support::TempDir dir;
  inkmarch::BotRunOptions o;
  o.level = 0;
  o.seed = 3;
  o.savePath = dir.path() / "save.db";
  const inkmarch::BotRunResult r = inkmarch::PlayLevelWithBot(o);
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.over);
  EXPECT_TRUE(r.won) << "lost at " << r.seconds << " s after " << r.strokes << " strokes";
  EXPECT_GT(r.copiesMade, 0) << "the first level's big wall needs the gate's copies";
}

TEST(AutoplayBot, TellsTheCourseApartByLook) {
  testing_support::TempDir dir;
  inkmarch::GameHostOptions o;
  o.savePath = dir.path() / "save.db";
  inkmarch::GameHost host(o);
  host.store().SetInt("LevelIndex", 0);
  ASSERT_TRUE(host.LoadScene().ok);
  host.Frame(1.0 / 60.0, {});

  using Look = inkmarch::AutoplayBot::Look;
  std::map<Look, std::vector<inkmarch::AutoplayBot::Seen>> seen;
  for (const auto& s : inkmarch::AutoplayBot::See(host.scene())) seen[s.look].push_back(s);
  // Level 1: a wall of 4, an X2 gate, a wall of 20; three kill zones; the boss is not out yet.
  ASSERT_EQ(seen[Look::Obstacle].size(), 2u);
  EXPECT_EQ(seen[Look::Obstacle][0].number, 4);
  EXPECT_EQ(seen[Look::Obstacle][1].number, 20);
  ASSERT_EQ(seen[Look::Gate].size(), 1u);
  EXPECT_EQ(seen[Look::Gate][0].number, 2);
  EXPECT_EQ(seen[Look::KillZone].size(), 3u);
  EXPECT_EQ(seen[Look::Boss].size(), 0u);
  EXPECT_EQ(seen[Look::Player].size(), 1u);
}

}  // namespace
