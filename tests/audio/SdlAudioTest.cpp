// The SDL backend on SDL's own drivers: the disk driver writes what the mixer plays to a file (in
// real time, from SDL's audio thread), and no driver at all gives silence instead of a failure.

#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "feedback/Sounds.h"
#include "platform/audio/SdlAudio.h"
#include "platform/audio/SoundPlayer.h"
#include "store/TempDir.h"

using namespace platform;

namespace {

// Sets an environment variable for one scope.
struct Env {
  std::string name;
  std::string old;
  bool had;
  Env(const char* n, const std::string& value) : name(n) {
    const char* v = getenv(n);
    had = v != nullptr;
    if (had) old = v;
    setenv(n, value.c_str(), 1);
  }
  ~Env() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

}  // namespace

TEST(SdlAudio, TheDiskDriverHearsAFightThroughTheMixer) {
  testing_support::TempDir dir;
  const std::string file = (dir.path() / "out.raw").string();
  {
    Env driver("SDL_AUDIODRIVER", "disk");
    Env out("SDL_DISKAUDIOFILE", file);
    std::unique_ptr<SdlAudio> audio = SdlAudio::Open();
    ASSERT_NE(audio, nullptr) << SDL_GetError();
    ASSERT_GT(audio->sampleRate(), 0);
    SoundPlayer player(audio.get(), nullptr, nullptr);
    AddGameSounds(player);
    ASSERT_TRUE(player.Play(int(Sound::Fight), 1.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), sizeof(float) * 1000);
  float peak = 0.0f;
  for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
    float v;
    std::memcpy(&v, bytes.data() + i, sizeof v);
    ASSERT_TRUE(std::isfinite(v));
    peak = std::max(peak, std::abs(v));
  }
  EXPECT_GT(peak, 0.1f) << "the fight's stab reached the device";
  EXPECT_LE(peak, Mixer::kCeiling + 1e-6f);
}

TEST(SdlAudio, NoSoundDevicePlaysSilentRatherThanFailing) {
  Env driver("SDL_AUDIODRIVER", "no-such-driver");
  EXPECT_EQ(SdlAudio::Open(), nullptr);
  std::unique_ptr<AudioOutput> fallback = CreateDefaultAudio();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->sampleRate(), 0);
  fallback->Play(0, 1.0f, 1.0f);
}
