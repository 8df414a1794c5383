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

TEST(AutoplayBot, PlaysWithinAFingersLimits) {
  // Level 1 from the menu into its fight, pointer by pointer: no press sooner than a reaction
  // after the screen it answers, no drag faster than a finger, a lift between strokes.
  testing_support::TempDir dir;
  inkmarch::GameHostOptions o;
  o.savePath = dir.path() / "save.db";
  inkmarch::GameHost host(o);
  host.store().SetInt("LevelIndex", 0);
  ASSERT_TRUE(host.LoadScene().ok);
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
