// The synthesiser and the mixer on the game's own effects: the same samples every time, short and
// clean, and never a clipped output however many sound at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "feedback/Sounds.h"
#include "platform/audio/Mixer.h"
#include "platform/audio/Synth.h"

using namespace platform;

namespace {

constexpr int kRate = 48000;

std::vector<SoundEffect> GameEffects() {
  std::vector<SoundEffect> out;
  for (int i = 0; i < int(Sound::Count); ++i) out.push_back(MakeSoundEffect(Sound(i)));
  return out;
}

// The loudest 20 ms of a sound, as RMS.
float LoudestStretch(const std::vector<float>& s) {
  const size_t window = kRate / 50;
  float best = 0.0f;
  for (size_t i = 0; i + window <= s.size(); i += window / 4) {
    double sum = 0.0;
    for (size_t j = i; j < i + window; ++j) sum += double(s[j]) * s[j];
    best = std::max(best, float(std::sqrt(sum / double(window))));
  }
  return best;
}

}  // namespace

TEST(Synth, EveryEffectIsTheSameEachTimeWhateverWasMadeBefore) {
  const std::vector<SoundEffect> effects = GameEffects();
  std::vector<std::vector<float>> first;
  for (const SoundEffect& e : effects) first.push_back(RenderSynth(e.recipe, kRate));
  // Made again in the opposite order: no state may carry from one sound to the next.
  for (size_t i = effects.size(); i-- > 0;) {
    SCOPED_TRACE(effects[i].name);
    EXPECT_EQ(RenderSynth(effects[i].recipe, kRate), first[i]);
  }
  // Noise layers with another seed hiss differently: the seed is what makes them alike.
  SynthRecipe breakWithOtherSeed = MakeSoundEffect(Sound::WallBreak).recipe;
  ++breakWithOtherSeed.seed;
  EXPECT_NE(RenderSynth(breakWithOtherSeed, kRate), first[size_t(Sound::WallBreak)]);
}

TEST(Synth, EveryEffectIsShortAudibleAndStartsAndEndsWithoutAClick) {
  for (const SoundEffect& e : GameEffects()) {
    SCOPED_TRACE(e.name);
    const std::vector<float> s = RenderSynth(e.recipe, kRate);
    ASSERT_FALSE(s.empty());
    const double seconds = double(s.size()) / kRate;
    EXPECT_GT(seconds, 0.05);
    EXPECT_LT(seconds, 1.6) << "a casual game's effects are short";
    float peak = 0.0f;
    double sum = 0.0;
    for (float v : s) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::abs(v));
      sum += v;
    }
    EXPECT_NEAR(peak, e.recipe.peak, 1e-4f);
    EXPECT_LE(peak, 0.95f);
    EXPECT_GT(LoudestStretch(s), 0.1f) << "heard, not a whisper";
    EXPECT_LT(std::abs(sum / double(s.size())), 0.02) << "no offset pushing the speaker";
    EXPECT_LT(std::abs(s.front()), 0.01f);
    EXPECT_LT(std::abs(s.back()), 1e-3f);
    EXPECT_GT(e.gain, 0.0f);
    EXPECT_LE(e.gain, 1.0f);
  }
}

TEST(Synth, ALowerSampleRateKeepsTheLengthAndPitch) {
  const SynthRecipe beep = MakeSoundEffect(Sound::Count1).recipe;
  const std::vector<float> a = RenderSynth(beep, 48000);
  const std::vector<float> b = RenderSynth(beep, 22050);
  EXPECT_NEAR(double(a.size()) / 48000.0, double(b.size()) / 22050.0, 0.001);
  // The same pitch: as many sign changes in the first tenth of a second.
  const auto crossings = [](const std::vector<float>& s, size_t n) {
    int c = 0;
    for (size_t i = 1; i < n; ++i) c += (s[i - 1] < 0.0f) != (s[i] < 0.0f) ? 1 : 0;
    return c;
  };
  EXPECT_NEAR(crossings(a, 4800), crossings(b, 2205), 4);
}

TEST(Mixer, EveryEffectAtItsVoiceCapAtOnceStaysBelowFullScale) {
  Mixer mixer(kRate);
  const std::vector<SoundEffect> effects = GameEffects();
  for (size_t i = 0; i < effects.size(); ++i)
    mixer.Load(int(i), RenderSynth(effects[i].recipe, kRate), effects[i].maxVoices);
  std::vector<float> out(2 * kRate / 100);
  float peak = 0.0f;
  // A hundred requests of each, at full gain, over the first 20 ms: far beyond any real frame.
  for (int buffer = 0; buffer < 150; ++buffer) {
    if (buffer < 2) {
      for (int n = 0; n < 100; ++n)
        for (size_t i = 0; i < effects.size(); ++i) mixer.Play(int(i), 1.0f, 1.0f + 0.01f * float(n % 7));
      for (size_t i = 0; i < effects.size(); ++i) {
        SCOPED_TRACE(effects[i].name);
        EXPECT_LE(mixer.activeVoices(int(i)), effects[i].maxVoices);
      }
      EXPECT_LE(mixer.activeVoices(), Mixer::kMaxVoices);
    }
    mixer.Mix(out.data(), out.size() / 2, 2);
    for (float v : out) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::abs(v));
    }
  }
  EXPECT_LE(peak, Mixer::kCeiling + 1e-6f);
  EXPECT_GT(peak, 0.5f) << "the pile is loud, just not clipped";
  EXPECT_EQ(mixer.activeVoices(), 0) << "after 1.5 s every effect has ended";
}

TEST(Mixer, AnEffectAtItsCapRestartsItsOldestVoiceAndMuteFadesOutWithoutAJump) {
  Mixer mixer(kRate);
  mixer.Load(0, std::vector<float>(kRate, 0.5f), 2);
  mixer.Load(1, std::vector<float>(kRate, 0.25f), 4);
  std::vector<float> out(480);
  mixer.Play(1, 1.0f, 1.0f);
  for (int i = 0; i < 5; ++i) mixer.Play(0, 1.0f, 1.0f);
  EXPECT_EQ(mixer.activeVoices(0), 2);
  EXPECT_EQ(mixer.activeVoices(1), 1) << "another effect's voice is not taken";
  mixer.Mix(out.data(), out.size(), 1);

  mixer.SetMuted(true);
  std::vector<float> fade(1200);
  mixer.Mix(fade.data(), fade.size(), 1);
  for (size_t i = 1; i < fade.size(); ++i) ASSERT_LT(std::abs(fade[i] - fade[i - 1]), 0.01f) << "a click at " << i;
  EXPECT_EQ(fade.back(), 0.0f) << "silent within 25 ms";
  mixer.SetMuted(false);
  mixer.Mix(out.data(), out.size(), 1);
  EXPECT_GT(out.back(), 0.5f);
}
