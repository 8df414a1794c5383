#pragma once
// A small synthesiser that makes the game's sound effects from a recipe: layers of an oscillator
// or noise, each with a pitch sweep, an envelope and an optional low-pass sweep. The same recipe
// at the same sample rate gives the same samples, run after run: effects are built, not shipped.

#include <cstdint>
#include <vector>

namespace platform {

enum class Wave { Sine, Triangle, Square, Saw, Noise };

/// One voice of a recipe. Times in seconds from the start of the sound, frequencies in Hz.
struct SynthLayer {
  Wave wave = Wave::Sine;
  float delay = 0.0f;
  float startHz = 440.0f;
  /// The pitch glides exponentially from startHz to endHz over sweepSeconds, then holds.
  float endHz = 440.0f;
  float sweepSeconds = 0.0f;
  float attack = 0.005f;  ///< linear rise
  float hold = 0.0f;      ///< at full level
  float decay = 0.1f;     ///< exponential fall to silence
  float gain = 1.0f;
  /// A one-pole low-pass gliding from lowpassStartHz to lowpassEndHz over the layer's life;
  /// 0 leaves the layer unfiltered. Softens square waves and shapes noise into thuds and hisses.
  float lowpassStartHz = 0.0f;
  float lowpassEndHz = 0.0f;
  float duty = 0.5f;  ///< of a square wave, 0..1
  /// A slow wobble of the pitch, in semitones either way (0: none).
  float vibratoHz = 0.0f;
  float vibratoSemitones = 0.0f;

  float Seconds() const { return delay + attack + hold + decay; }
};

struct SynthRecipe {
  std::vector<SynthLayer> layers;
  /// The rendered sound is scaled so that its loudest sample has this magnitude (0..1).
  float peak = 0.8f;
  /// Seeds the noise layers; two recipes with one seed hiss alike.
  std::uint32_t seed = 1;
};

/// Mono samples in -peak..peak at sampleRate (8000..192000; others are clamped), ending in a short
/// fade so that the sound never stops with a click. Empty for a recipe without layers.
std::vector<float> RenderSynth(const SynthRecipe& recipe, int sampleRate);

}  // namespace platform
