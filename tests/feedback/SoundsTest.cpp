// The game's sounds through the real game: a level played by the bot sounds each effect in the
// frame of the event it belongs to, and the menu's mute button is remembered in the save file.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>

#include "AutoplayBot.h"
#include "GameHost.h"
#include "InputScript.h"
#include "feedback/Sounds.h"
#include "feedback/UiManager.h"
#include "platform/audio/Audio.h"
#include "store/TempDir.h"

using namespace inkmarch;
using namespace platform;

namespace {

constexpr double kFrame = 1.0 / 60.0;

// A whole game with its own save and a recording audio output. The host is declared last and so
// destroyed first, while the audio output it points to and the save directory still exist.
struct BotGame {
  testing_support::TempDir dir;
  RecordingAudio audio;
  std::unique_ptr<GameHost> host;
  BotGame(int level, std::function<void(SaveStore&)> prepare = {}) {
    GameHostOptions o;
    o.savePath = dir.path() / "save.db";
    o.audio = &audio;
    if (prepare) {
      // The store lives only in this block, so it is closed before the host opens the same file.
      std::unique_ptr<SaveStore> store = SaveStore::Open(o.savePath);
      prepare(*store);
    }
    host = std::make_unique<GameHost>(o);
    // Has to come before LoadScene, so that the requested level is in the store when the scene is
    // loaded. It also overrides any LevelIndex that prepare may have written.
    host->store().SetInt("LevelIndex", level);
    const LoadResult loaded = host->LoadScene();
    // A fatal assertion cannot be used in a constructor, so a failed load is reported and the test
    // goes on.
    EXPECT_TRUE(loaded.ok) << loaded.error;
  }
  // Plays until the game-over panel (or the cap).
  void PlayWithBot(double capSeconds, std::uint64_t seed = 1) {
    AutoplayBot bot(seed);
    // The cap keeps a bot that never finishes from looping forever: 90 s is about 5400 frames.
    // Callers that need a finished game check the game_over count themselves.
    for (int f = 0; f < int(capSeconds / kFrame) && host->trace().Count("game_over") == 0; ++f)
      ASSERT_TRUE(host->Frame(kFrame, bot.Next(host->scene(), kFrame)).ok);
  }
};

using Json = Trace::Json;

// The mute button's look: whether its icon for sound on (or off) is shown.
bool IconOn(GameHost& host, bool soundOn) {
  // Looked up on each call, so the helper holds no pointer into a scene that may be gone. A
  // missing icon fails the test and reads as not shown.
  const UiManager* ui = host.scene().FindObjectOfType<UiManager>();
  const GameObject* icon = ui ? (soundOn ? ui->soundOnIcon : ui->soundOffIcon).get() : nullptr;
  EXPECT_NE(icon, nullptr);
  return icon && icon->activeSelf();
}

}  // namespace

TEST(GameSounds, ALevelPlayedToAWinSoundsEachEffectInTheFrameOfItsEvent) {
  BotGame g(1);
  g.PlayWithBot(90.0);
  ASSERT_EQ(g.host->trace().Count("game_over"), 1u);
  // The win is a precondition: after a loss the "win" sound would be missing for good reason.
  // Level index 1 is the second level.
  ASSERT_EQ(g.host->trace().Named("game_over")[0]["win"], 1) << "level 2, seed 1 is a win";

  // The event each effect belongs to; effects with a gap may skip one that comes too soon.
  const std::map<std::string, std::function<bool(const Json&)>> cause = {
      {"spawn", [](const Json& e) { return e["ev"] == "spawn" && e["side"] == "player"; }},
      {"release", [](const Json& e) { return e["ev"] == "release" && e["side"] == "player" && e["minions"] > 0; }},
      {"gate", [](const Json& e) { return e["ev"] == "gate"; }},
      {"wall_break", [](const Json& e) { return e["ev"] == "obstacle_cleared"; }},
      {"wall_hit", [](const Json& e) { return e["ev"] == "minion_died"; }},
      {"kill_zone", [](const Json& e) { return e["ev"] == "minion_died"; }},
      {"hit", [](const Json& e) { return e["ev"] == "damage"; }},
      {"count_3", [](const Json& e) { return e["ev"] == "countdown" && e["text"] == "3"; }},
      {"count_2", [](const Json& e) { return e["ev"] == "countdown" && e["text"] == "2"; }},
      {"count_1", [](const Json& e) { return e["ev"] == "countdown" && e["text"] == "1"; }},
      {"fight", [](const Json& e) { return e["ev"] == "countdown" && e["text"] == "FIGHT!"; }},
      {"win", [](const Json& e) { return e["ev"] == "game_over" && e["win"] == 1; }},
  };
  // Effects whose cause is its own event (not a death of any kind) answer every one of them.
  const std::vector<std::string> everyCause = {"spawn",   "release", "gate",    "wall_break", "hit",
                                               "count_3", "count_2", "count_1", "fight",      "win"};

  // A reference into the trace. The pointers in byFrame point into the same vector, so no more
  // frames may be run while they are in use.
  const std::vector<Json>& events = g.host->trace().events();
  std::map<std::string, std::vector<double>> heard;
  std::map<uint64_t, std::vector<const Json*>> byFrame;
  // Groups by frame number first, since the event that causes a sound may stand before or after it
  // in the trace.
  for (const Json& e : events) byFrame[e["f"].get<uint64_t>()].push_back(&e);
  for (const Json& e : events) {
    if (e["ev"] != "sound") continue;
    const std::string name = e["name"];
    // A sound without an entry in the table fails here, so a new effect has to be given its cause.
    ASSERT_TRUE(cause.count(name)) << "unexpected sound " << name;
    heard[name].push_back(e["t"].get<double>());
    bool found = false;
    // One matching event in the frame is enough; this direction does not ask whether every cause
    // was heard.
    for (const Json* other : byFrame[e["f"].get<uint64_t>()]) found = found || cause.at(name)(*other);
    EXPECT_TRUE(found) << name << " sounded in frame " << e["f"] << " without its event";
  }
  for (const std::string& name : everyCause) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(heard[name].empty()) << "never heard";
    // Found by name, because the trace stores names and the gap belongs to the effect. It stays
    // zero for an effect without a gap.
    float minGap = 0.0f;
    for (int i = 0; i < int(Sound::Count); ++i)
      if (SoundName(Sound(i)) == name) minGap = MakeSoundEffect(Sound(i)).minGapSeconds;
    // Every cause sounded, or fell within the gap after one that did.
    size_t h = 0;
    // Far in the past, so a cause that comes before the first sound counts as not heard.
    double last = -1e9;
    for (const Json& e : events) {
      // Walks causes and sounds together in time order, with last as the latest sound up to this
      // cause. If the gap were 0.1 s, a sound at 2.00 would cover an event at 2.05, but one at
      // 2.20 would need its own. With no gap, each cause needs a sound at its own time.
      if (!cause.at(name)(e)) continue;
      const double t = e["t"].get<double>();
      while (h < heard[name].size() && heard[name][h] <= t + 1e-9) last = heard[name][h++];
      EXPECT_LT(t - last, minGap + 1e-6) << "the event at " << t << " s was not heard";
    }
    // The other half of the rule: an effect never repeats sooner than its gap allows.
    for (size_t i = 1; i < heard[name].size(); ++i) EXPECT_GE(heard[name][i] - heard[name][i - 1], minGap - 1e-6);
  }
  // Checked apart from the list above, because a minion_died event may also belong to kill_zone
  // and so does not demand this sound.
  EXPECT_FALSE(heard["wall_hit"].empty());
  // The trace and the output are separate records; equal counts show that no sound was named
  // without being played.
  EXPECT_EQ(g.audio.plays.size(), g.host->trace().Count("sound")) << "what the trace names reached the output";
}

TEST(GameSounds, TheMuteButtonIsKeptInTheSaveAndTheNextLaunchStartsMuted) {
  testing_support::TempDir keep;
  const std::filesystem::path save = keep.path() / "save.db";
  {
    // Makes a save in which the test itself writes only LevelIndex and no mute value.
    BotGame g(0, [](SaveStore&) {});
    // Copied to a directory that belongs to the whole test, so both launches below use the same
    // file.
    std::filesystem::copy_file(g.dir.path() / "save.db", save);
  }
  GameHostOptions o;
  o.savePath = save;
  {
    RecordingAudio audio;
    o.audio = &audio;
    GameHost host(o);
    ASSERT_TRUE(host.LoadScene().ok);
    EXPECT_FALSE(host.sound().muted()) << "a save from before the button sounds";
    ASSERT_TRUE(host.Frame(kFrame, {}).ok);
    // Taken after the first frame, so panels switched on by the start of the scene are not blamed
    // on the press.
    const size_t panels = host.trace().Count("panel");
    const std::optional<Vec2> at = SceneResolver(host.scene()).buttonCentre("MuteButton");
    ASSERT_TRUE(at);
    // The press and the release need a frame each, as with a real tap: pressed and held first,
    // then released at the same place.
    ASSERT_TRUE(host.Frame(kFrame, PointerState{true, true, false, *at}).ok);
    ASSERT_TRUE(host.Frame(kFrame, PointerState{false, false, true, *at}).ok);
    EXPECT_TRUE(host.sound().muted());
    // The flag has to reach the output as well as the game's own state.
    EXPECT_TRUE(audio.muted);
    EXPECT_EQ(host.trace().Count("panel"), panels) << "the press is the button's: the menu stays, no run starts";
    EXPECT_EQ(host.trace().Count("analytics"), 0u);
    // Exactly one icon is shown, so both are checked.
    EXPECT_FALSE(IconOn(host, true));
    EXPECT_TRUE(IconOn(host, false));
  }
  {
    RecordingAudio audio;
    o.audio = &audio;
    // The first host and its output are gone by now, so the muted state can only come from the
    // save file.
    GameHost host(o);
    ASSERT_TRUE(host.LoadScene().ok);
    EXPECT_TRUE(host.sound().muted()) << "the next launch remembers";
    EXPECT_TRUE(audio.muted);
    ASSERT_TRUE(host.Frame(kFrame, {}).ok);
    EXPECT_TRUE(IconOn(host, false));
    // The window's M key switches it back; the button follows.
    host.sound().SetMuted(false);
    // The icons are compared after a frame has run, which gives the button its chance to follow
    // the change.
    ASSERT_TRUE(host.Frame(kFrame, {}).ok);
    EXPECT_TRUE(IconOn(host, true));
    EXPECT_FALSE(IconOn(host, false));
  }
}

TEST(GameSounds, ACorruptMuteValueInTheSaveSoundsAsBefore) {
  // SQL literals: integers other than 0 and 1, a text and a real number. The inner quotes make
  // 'yes' a text value.
  for (const char* stored : {"7", "-1", "'yes'", "1.5"}) {
    SCOPED_TRACE(stored);
    testing_support::TempDir dir;
    const std::filesystem::path save = dir.path() / "save.db";
    { SaveStore::Open(save)->SetInt("LevelIndex", 0); }
    sqlite3* db = nullptr;
    // Goes through SQLite directly, since SetInt could not store a text or a real number. The
    // table is there because the store was opened on this file first.
    ASSERT_EQ(sqlite3_open(save.c_str(), &db), SQLITE_OK);
    const std::string sql = std::string("INSERT OR REPLACE INTO kv (key, value) VALUES ('Muted', ") + stored + ")";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the game opens the same file.
    sqlite3_close(db);
    GameHostOptions o;
    o.savePath = save;
    GameHost host(o);
    // Checked before the scene is loaded: the value is already read when the host is built.
    EXPECT_FALSE(host.sound().muted());
    EXPECT_TRUE(host.LoadScene().ok);
  }
}

// Muting may change only what is heard. The same level and the default seed are played twice, and
// the trace hashes have to match.
TEST(GameSounds, AMutedGameAndASoundingOnePlayTheSameRun) {
  struct Run {
    uint64_t hash;
    size_t sounds, heard;
  };
  // One game at a time: the game's single-instance access reaches the scene made last.
  const auto play = [](bool muted) {
    // Written before the host opens the save, so the game is muted from its first frame and not
    // switched midway.
    BotGame g(0, [muted](SaveStore& s) { s.SetInt(SoundPlayer::kMutedKey, muted ? 1 : 0); });
    EXPECT_EQ(g.host->sound().muted(), muted);
    g.PlayWithBot(20.0);
    return Run{g.host->trace().Hash(), g.host->trace().Count("sound"), g.audio.plays.size()};
  };
  const Run sounding = play(false);
  const Run muted = play(true);
  // Makes sure that the run has enough sounds for the comparison to mean something.
  EXPECT_GT(sounding.sounds, 10u);
  EXPECT_EQ(sounding.heard, sounding.sounds);
  // The hash covers the trace, so a muted game has to go through the same events as a sounding
  // one.
  EXPECT_EQ(muted.hash, sounding.hash);
  // Nothing may reach the output while muted, though the trace goes on as before.
  EXPECT_EQ(muted.heard, 0u);
}
