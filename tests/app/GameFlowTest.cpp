// The run flow on the game's own data: each authored level is built, run, staged for the boss
// fight at its finish line, and ends in a win or a loss with one report, then reloads.

#include <gtest/gtest.h>

#include "AutoplayBot.h"
#include "GameHost.h"
#include "boss/BossController.h"
#include "boss/FinishLine.h"
#include "core/GameManager.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "feedback/HapticManager.h"
#include "feedback/UiManager.h"
#include "platform/haptics/SdlHaptics.h"
#include "platform/physics/PhysicsComponents.h"
#include "store/TempDir.h"

using namespace inkmarch;
using namespace platform;

namespace {

constexpr double kFrame = 1.0 / 60.0;

struct Flow {
  testing_support::TempDir dir;
  std::unique_ptr<GameHost> host;

  explicit Flow(int level) {
    GameHostOptions o;
    o.savePath = dir.path() / "save.db";
    host = std::make_unique<GameHost>(o);
    host->store().SetInt("LevelIndex", level);
    const LoadResult loaded = host->LoadScene();
    EXPECT_TRUE(loaded.ok) << loaded.error;
    Play(kFrame);
  }
  void Play(double seconds) {
    const double end = host->scene().time().time + seconds - 1e-9;
    while (host->scene().time().time < end) ASSERT_TRUE(host->Frame(kFrame, {}).ok);
  }
  size_t Count(const char* ev) const { return host->trace().Count(ev); }
  // The player's character reaching the finish line, as its trigger reports it.
  void Cross() {
    FinishLine* line = host->scene().FindObjectOfType<FinishLine>();
    ASSERT_NE(line, nullptr);
    GameObject* player = host->scene().Find("Player");
    ASSERT_NE(player, nullptr);
    line->OnTriggerEnter(*player->GetComponent<CapsuleCollider>());
  }
};

}  // namespace

TEST(GameFlow, EachLevelPlaysFromTheMenuToAWonFightAndTheNextLevel) {
  int levels = 1;
  for (int level = 0; level < levels; ++level) {
    SCOPED_TRACE(level);
    Flow f(level);
    GameManager& gm = GameManager::Instance();
    levels = int(gm.levels.size());
    EXPECT_EQ(gm.builtTemplate(), level);
    ASSERT_NE(f.host->scene().FindObjectOfType<FinishLine>(), nullptr) << "every level ends in a finish line";

    gm.ui->OnGameStart();
    f.Play(1.0);
    EXPECT_TRUE(gm.moving());

    f.Cross();
    EXPECT_FALSE(gm.moving());
    f.Play(3.8);
    EXPECT_TRUE(gm.player->drawer->canDraw) << "re-armed by the countdown";
    EXPECT_EQ(f.Count("countdown"), 4u);
    EXPECT_NE(f.host->scene().Find("BossFightPanel"), nullptr);

    BossController* boss = f.host->scene().FindObjectOfType<BossController>();
    ASSERT_NE(boss, nullptr) << "the finish line has brought the boss in";
    boss->TakeDamage(boss->hp);
    f.Play(1.2);
    EXPECT_EQ(f.host->trace().Named("game_over").back()["win"], 1);
    ASSERT_NE(f.host->scene().Find("NextLevelButton"), nullptr);
    EXPECT_NE(f.host->scene().Find("Win"), nullptr);

    gm.ui->NextLevel();
    f.Play(2 * kFrame);
    EXPECT_EQ(f.Count("scene_reload"), 1u);
    EXPECT_EQ(f.host->store().GetInt("LevelIndex"), level + 1);
    // Past the authored levels the next one is drawn at random.
    const int next = GameManager::Instance().builtTemplate();
    if (level + 1 < levels) EXPECT_EQ(next, level + 1);
    else EXPECT_TRUE(next >= 0 && next < levels) << next;
  }
}

TEST(GameFlow, ADeathInTheFightIsLostOnceWhateverFollows) {
  Flow f(0);
  GameManager& gm = GameManager::Instance();
  gm.ui->OnGameStart();
  f.Play(0.5);
  f.Cross();
  f.Play(4.5);
  BossController* boss = f.host->scene().FindObjectOfType<BossController>();
  ASSERT_NE(boss, nullptr);

  // Every further hit on a dead player ends the run again; the boss dies after the player.
  for (int i = 0; i < 4; ++i) {
    gm.OnPlayerDeath();
    f.Play(0.4);
  }
  boss->TakeDamage(boss->hp);
  f.Play(2.0);

  size_t finished = 0;
  for (const auto& e : f.host->trace().Named("analytics"))
    if (e["report"] == "game_finished") {
      ++finished;
      EXPECT_EQ(e["completed"], false);
    }
  EXPECT_EQ(finished, 1u);
  EXPECT_EQ(f.Count("game_over"), 1u);
  EXPECT_NE(f.host->scene().Find("Lose"), nullptr);
  EXPECT_EQ(f.host->scene().Find("Win"), nullptr);
  ASSERT_NE(f.host->scene().Find("RestartButton"), nullptr);

  gm.ui->Restart();
  f.Play(2 * kFrame);
  EXPECT_EQ(f.host->store().GetInt("LevelIndex"), 0);
  EXPECT_EQ(GameManager::Instance().builtTemplate(), 0);
}

// The bot plays the first level to its finish line; from the frame the character crosses it
// (through the physics), the countdown's steps and the panel switch land on their exact frames.
TEST(GameFlow, TheCountdownKeepsItsTimesFromTheCrossingToTheFightPanel) {
  testing_support::TempDir dir;
  GameHostOptions o;
  o.savePath = dir.path() / "save.db";
  GameHost host(o);
  host.store().SetInt("LevelIndex", 0);
  ASSERT_TRUE(host.LoadScene().ok);
  AutoplayBot bot;
  const auto frameOf = [&](const char* ev, const char* field, const char* value) -> int64_t {
    for (const auto& e : host.trace().Named(ev))
      if (e[field] == value) return e["f"].get<int64_t>();
    return -1;
  };
  int64_t crossed = -1;
  int64_t rearmed = -1;
  for (int i = 0; i < 60 * 120 && (crossed < 0 || host.scene().time().frameCount < uint64_t(crossed) + 240); ++i) {
    ASSERT_TRUE(host.Frame(kFrame, bot.Next(host.scene(), kFrame)).ok);
    if (crossed < 0 && host.trace().Count("finish_line") > 0)
      crossed = host.trace().Named("finish_line").front()["f"].get<int64_t>();
    GameManager& gm = GameManager::Instance();
    if (crossed >= 0 && rearmed < 0 && gm.player->drawer->canDraw) rearmed = int64_t(host.scene().time().frameCount);
  }
  ASSERT_GE(crossed, 0) << "the bot reaches the finish line";
  // 60 frames a second: 0.9 s is 54 frames, 3.2 s 192 and 3.7 s 222.
  EXPECT_EQ(frameOf("countdown", "text", "3") - crossed, 0);
  EXPECT_EQ(frameOf("countdown", "text", "2") - crossed, 54);
  EXPECT_EQ(frameOf("countdown", "text", "1") - crossed, 108);
  EXPECT_EQ(frameOf("countdown", "text", "FIGHT!") - crossed, 162);
  EXPECT_EQ(rearmed - crossed, 192);
  int64_t fightOn = -1;
  int64_t finishOff = -1;
  for (const auto& e : host.trace().Named("panel")) {
    if (e["name"] == "BossFightPanel" && e["on"] == true) fightOn = e["f"].get<int64_t>();
    if (e["name"] == "FinishPanel" && e["on"] == false) finishOff = e["f"].get<int64_t>();
  }
  EXPECT_EQ(fightOn - crossed, 222);
  EXPECT_EQ(finishOff - crossed, 222);
}

// The scene's own HapticManager carries the wobble pattern from the level data, and the SDL
// backend plays its AHAP events as timed steps: 40 ms soft, 40 ms rest, 80 ms strong.
TEST(GameFlow, TheScenesWobblePatternPlaysItsAhapEventsOnTheSdlBackend) {
  testing_support::TempDir dir;
  SdlHaptics sdl;
  GameHostOptions o;
  o.savePath = dir.path() / "save.db";
  o.haptics = &sdl;
  GameHost host(o);
  ASSERT_TRUE(host.LoadScene().ok);
  const size_t objects = host.scene().objectCount();
  HapticManager& haptics = HapticManager::Instance();
  EXPECT_EQ(host.scene().objectCount(), objects) << "found in the scene, not made";
  EXPECT_EQ(haptics.AHAPFile.path, "haptics/wobble.ahap");
  haptics.Pattern();
  struct Moment {
    float at;
    float strength;  // of the strong motor
  };
  const Moment moments[] = {{0.01f, 0.16f}, {0.03f, 0.16f}, {0.06f, 0.0f}, {0.09f, 0.31f}, {0.15f, 0.31f}, {0.17f, 0.0f}};
  float now = 0.0f;
  for (const Moment& m : moments) {
    sdl.Tick(m.at - now);
    now = m.at;
    SCOPED_TRACE(m.at);
    EXPECT_NEAR(sdl.deviceTimeline().Current().low, m.strength, 1e-5f);
    EXPECT_NEAR(sdl.padTimeline().Current().low, m.strength, 1e-5f);
  }
}

// An obstacle that reaches the character breaks there; its pieces that the physics brings onto
// the character are taken off the attractor's list and removed, long before their lifetimes end.
TEST(GameFlow, DebrisThatReachesTheCharacterIsRemovedOnContact) {
  Flow f(0);
  GameManager& gm = GameManager::Instance();
  gm.ui->OnGameStart();
  GameObject* holder = f.host->scene().Find("LevelHolder");
  GameObject* obstacle = f.host->loader().Template("obstacle", nullptr);
  ASSERT_TRUE(holder && obstacle);
  f.host->scene().Clone(*obstacle, Vec3(0, 0, 1.2f), IdentityRotation(), &holder->transform());
  const auto chunks = [&] {
    int n = 0;
    for (Rigidbody* body : f.host->scene().FindObjectsOfType<Rigidbody>()) n += body->gameObject().CompareTag("Chunk") ? 1 : 0;
    return n;
  };
  int most = 0;
  for (int i = 0; i < 45; ++i) {  // 0.75 s: every piece lives at least 1 s
    f.Play(kFrame);
    most = std::max(most, chunks());
  }
  EXPECT_GT(most, 0) << "the obstacle broke at the character";
  EXPECT_LT(chunks(), most) << "pieces that reached the character are gone";
}

// The HUD's own extras on the game's data: the level's number, the course's progress toward the
// finish line, and the tutorial's hint, which goes once a stroke has been drawn and never stays
// over the countdown.
TEST(GameFlow, TheHudShowsTheLevelAndTheCourseAndTheHintLeavesAfterTheFirstStroke) {
  Flow f(2);
  UiManager* ui = f.host->scene().FindObjectOfType<UiManager>();
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(ui->levelLabels.size(), 2u);
  for (const auto& label : ui->levelLabels) {
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text, "LEVEL 3");
  }
  ASSERT_TRUE(ui->progressBar);
  ui->TutorialActivate();
  ui->OnGameStart();
  f.Play(1.0);
  const float early = ui->progressBar->value;
  f.Play(3.0);
  EXPECT_GT(ui->progressBar->value, early + 0.02f) << "fills as the course scrolls";
  EXPECT_LT(ui->progressBar->value, 0.9f);
  EXPECT_TRUE(ui->Tutorial->activeSelf()) << "the hint waits for the first stroke";

  PointerState press;
  press.pressed = press.held = true;
  press.position = Vec2(540, 1500);
  ASSERT_TRUE(f.host->Frame(kFrame, press).ok);
  PointerState release;
  release.released = true;
  release.position = press.position;
  ASSERT_TRUE(f.host->Frame(kFrame, release).ok);
  EXPECT_FALSE(ui->Tutorial->activeSelf());

  ui->TutorialActivate();
  f.Cross();
  EXPECT_FALSE(ui->Tutorial->activeSelf()) << "the countdown is never covered";
}
