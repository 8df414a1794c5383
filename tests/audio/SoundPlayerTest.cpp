// The sound player between the game and the output: which requests sound, at what pitch, what the
// trace names, and the mute switch kept in the save.

#include <gtest/gtest.h>

#include <cmath>

#include "feedback/Sounds.h"
#include "platform/audio/Audio.h"
#include "platform/audio/SoundPlayer.h"
#include "platform/store/SaveStore.h"
#include "platform/trace/Trace.h"

using namespace platform;

namespace {

// The sound player is given the addresses of out, store and trace, so they are declared first and
// outlive it. The trace's clock captures this, so a Player must stay where it was built.
struct Player {
  RecordingAudio out;
  std::unique_ptr<SaveStore> store = SaveStore::InMemory();
  Trace trace;
  double now = 0.0;
  std::unique_ptr<SoundPlayer> player;
  Player() {
    trace.SetClock([] { return uint64_t(0); }, [this] { return now; });
    player = std::make_unique<SoundPlayer>(&out, store.get(), &trace);
    AddGameSounds(*player);
  }
};

// A rate of 1 is 0 semitones and a doubled rate is 12, which makes rates comparable with an
// effect's steps.
float Semitones(float rate) { return float(12.0 * std::log2(double(rate))); }

}  // namespace

TEST(SoundPlayer, AStrokeOfThirtyQuickSpawnsSoundsAsARisingScaleNotThirtyStackedBloops) {
  Player p;
  const int spawn = int(Sound::Spawn);
  const float gap = p.player->effect(spawn)->minGapSeconds;
  // Thirty spawns, one every frame at 60 frames a second: half a second of a fast stroke.
  int sounded = 0;
  for (int i = 0; i < 30; ++i, p.now += 1.0 / 60.0) sounded += p.player->Play(spawn, p.now) ? 1 : 0;
  EXPECT_EQ(size_t(sounded), p.out.plays.size());
  EXPECT_EQ(p.trace.Count("sound"), p.out.plays.size()) << "the trace names what sounded, and only that";
  // With a gap of 0.0625 s, for example, half a second holds 8 gaps, and from 7 to 9 sounds pass.
  EXPECT_LE(sounded, int(std::ceil(0.5 / gap)) + 1);
  EXPECT_GE(sounded, int(0.5 / gap) - 1);
  const std::vector<float>& steps = p.player->effect(spawn)->steps;
  for (size_t i = 1; i < p.out.plays.size(); ++i) {
    EXPECT_GE(p.out.plays[i].rate, p.out.plays[i - 1].rate) << "the scale climbs, then holds at its top";
  }
  EXPECT_NEAR(Semitones(p.out.plays.back().rate), steps.back(), 1e-3f);

  // After a pause the next stroke starts at the bottom again.
  p.now += 1.0;
  EXPECT_TRUE(p.player->Play(spawn, p.now));
  EXPECT_NEAR(Semitones(p.out.plays.back().rate), steps.front(), 1e-3f);
}

// Play is given its time by the caller: half a second after 40.0 is too soon for Win, while an
// earlier time counts as a new clock and is let through.
TEST(SoundPlayer, AReloadedSceneWhoseClockStartsOverIsNotHeldBackByTheLastOne) {
  Player p;
  EXPECT_TRUE(p.player->Play(int(Sound::Win), 40.0));
  EXPECT_FALSE(p.player->Play(int(Sound::Win), 40.5)) << "a second end call does not play the jingle twice";
  EXPECT_TRUE(p.player->Play(int(Sound::Win), 0.5)) << "the next scene's clock is back near 0";
  EXPECT_FALSE(p.player->Play(int(Sound::Count), 1.0)) << "no such effect";
  // NaN compares false with every number, so a bad time needs refusing in its own right.
  EXPECT_FALSE(p.player->Play(int(Sound::Spawn), std::nan("")));
}

TEST(SoundPlayer, MutedTheTraceStillNamesEachEffectButNothingReachesTheOutput) {
  Player p;
  p.player->SetMuted(true);
  EXPECT_TRUE(p.out.muted);
  // The default of -1 tells a key that was never written from a stored 0.
  EXPECT_EQ(p.store->GetInt(SoundPlayer::kMutedKey, -1), 1);
  EXPECT_TRUE(p.player->Play(int(Sound::Gate), 1.0));
  EXPECT_TRUE(p.out.plays.empty());
  EXPECT_EQ(p.trace.Count("sound"), 1u);
  p.player->SetMuted(false);
  EXPECT_EQ(p.store->GetInt(SoundPlayer::kMutedKey, -1), 0);
  EXPECT_TRUE(p.player->Play(int(Sound::Gate), 2.0));
  EXPECT_EQ(p.out.plays.size(), 1u);
}

TEST(SoundPlayer, SamplesAreMadeOnlyForAnOutputThatPlaysThem) {
  RecordingAudio silent;
  SoundPlayer quiet(&silent, nullptr, nullptr);
  AddGameSounds(quiet);
  EXPECT_TRUE(silent.loaded.empty()) << "headless runs make no samples";

  RecordingAudio playing;
  // The rate has to be set before the effects are added, since their samples are made then.
  playing.rate = 22050;
  SoundPlayer loud(&playing, nullptr, nullptr);
  AddGameSounds(loud);
  ASSERT_EQ(playing.loaded.size(), size_t(Sound::Count));
  // 22050 / 20 is 1102 in whole numbers, so every effect must last longer than 50 ms.
  for (size_t n : playing.loaded) EXPECT_GT(n, 22050u / 20);
}
