/*
 * Renders a recipe by adding each layer into one buffer of doubles, fading the end and scaling the
 * whole to the wanted peak. RenderLayer takes each sample through pitch, waveform, optional filter
 * and envelope, carrying phase, filter and noise state to the next. The sum may pass full scale on
 * the way, as the final scaling sets the level; a layer's gain thus counts only relative to the
 * others.
 */
#include "platform/audio/Synth.h"

#include <algorithm>
#include <cmath>

#include "platform/math/Math.h"

namespace platform {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Long enough for a jingle; a broken recipe cannot ask for minutes of samples.
constexpr float kMaxSeconds = 4.0f;
constexpr float kMinAttack = 0.001f;
constexpr float kTailFadeSeconds = 0.004f;
// The decay falls to -60 dB over its time.
constexpr double kDecayRate = 6.9;

// Smooths the jump of a square or saw wave over one sample, so high notes do not alias into hiss.
double PolyBlep(double t, double dt) {
  // Here t is the phase and dt its step per sample, so only samples within one step of the jump
  // change. At t = 0 the result is -1, which puts a saw at 0, midway through its jump.
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

// A xorshift generator: a zero state would stay zero forever, hence the replacement seed. Next
// maps the state onto -1..1.
struct Noise {
  std::uint32_t state;
  explicit Noise(std::uint32_t seed) : state(seed ? seed : 0x9e3779b9u) {}
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return double(state) / 2147483647.5 - 1.0;
  }
};

void RenderLayer(const SynthLayer& layer, std::uint32_t seed, int rate, std::vector<double>& out) {
  const double delay = std::max(0.0f, FiniteOr(layer.delay));
  const double attack = std::max(kMinAttack, FiniteOr(layer.attack));
  const double hold = std::max(0.0f, FiniteOr(layer.hold));
  const double decay = std::max(kMinAttack, FiniteOr(layer.decay));
  const double life = attack + hold + decay;
  // The lower bound keeps the sweep's ratio and power valid; the upper one stays under half the
  // sample rate, 21600 Hz at 48000.
  const double startHz = std::clamp(FiniteOr(layer.startHz, 440.0f), 1.0f, float(rate) * 0.45f);
  const double endHz = std::clamp(FiniteOr(layer.endHz, 440.0f), 1.0f, float(rate) * 0.45f);
  const double sweep = std::max(0.0f, FiniteOr(layer.sweepSeconds));
  const double duty = std::clamp(FiniteOr(layer.duty, 0.5f), 0.05f, 0.95f);
  const double gain = FiniteOr(layer.gain);
  const bool filtered = layer.lowpassStartHz > 0.0f && layer.lowpassEndHz > 0.0f;

  Noise noise(seed);
  double phase = 0.0;
  double low = 0.0;
  const size_t first = size_t(delay * rate);
  const size_t count = size_t(life * rate);
  for (size_t i = 0; i < count && first + i < out.size(); ++i) {
    const double t = double(i) / rate;
    // Equal times give equal musical intervals: from 880 to 220 Hz, the halfway point is 440, not
    // 550.
    double hz = sweep > 0.0 ? startHz * std::pow(endHz / startHz, std::min(1.0, t / sweep)) : endHz;
    if (layer.vibratoSemitones != 0.0f && layer.vibratoHz > 0.0f)
      hz *= std::exp2(FiniteOr(layer.vibratoSemitones) * std::sin(kTwoPi * FiniteOr(layer.vibratoHz) * t) / 12.0);
    // Vibrato can lift the pitch above the earlier clamp. With at most half a cycle a sample, one
    // subtraction is enough to wrap the phase.
    const double dt = std::min(0.5, hz / rate);

    double x = 0.0;
    switch (layer.wave) {
      case Wave::Sine: x = std::sin(kTwoPi * phase); break;
      case Wave::Triangle: x = 4.0 * std::abs(phase - std::floor(phase + 0.5)) - 1.0; break;
      case Wave::Square: {
        x = phase < duty ? 1.0 : -1.0;
        x += PolyBlep(phase, dt);
        // The fall comes at phase == duty; the shift moves that point to 0, where PolyBlep expects
        // its jump.
        x -= PolyBlep(std::fmod(phase + 1.0 - duty, 1.0), dt);
        // A narrow pulse sits off centre; centred it spends no headroom and starts no thump.
        x -= 2.0 * duty - 1.0;
        break;
      }
      case Wave::Saw: x = 2.0 * phase - 1.0 - PolyBlep(phase, dt); break;
      case Wave::Noise: x = noise.Next(); break;
    }
    // Adding up steps, rather than computing phase from t, keeps the wave continuous while the
    // pitch moves.
    phase += dt;
    if (phase >= 1.0) phase -= 1.0;

    if (filtered) {
      const double f = layer.lowpassStartHz * std::pow(double(layer.lowpassEndHz) / layer.lowpassStartHz, t / life);
      // The coefficient is recomputed for each sample because the cutoff glides along with t.
      const double a = 1.0 - std::exp(-kTwoPi * std::min(f, rate * 0.45) / rate);
      low += a * (x - low);
      x = low;
    }

    double env;
    // The decay ends at exp(-6.9), about 0.001 of full level.
    if (t < attack) env = t / attack;
    else if (t < attack + hold) env = 1.0;
    else env = std::exp(-kDecayRate * (t - attack - hold) / decay);
    out[first + i] += x * env * gain;
  }
}

}  // namespace

std::vector<float> RenderSynth(const SynthRecipe& recipe, int sampleRate) {
  if (recipe.layers.empty()) return {};
  const int rate = std::clamp(sampleRate, 8000, 192000);
  float seconds = 0.0f;
  for (const SynthLayer& layer : recipe.layers) seconds = std::max(seconds, FiniteOr(layer.Seconds()));
  // Layers running past the cap are cut off by RenderLayer's bounds check, and the fade below then
  // softens the cut.
  seconds = std::min(seconds + kTailFadeSeconds, kMaxSeconds);
  std::vector<double> mix(size_t(std::ceil(seconds * rate)), 0.0);

  for (size_t i = 0; i < recipe.layers.size(); ++i) {
    // Each noise layer hisses on its own, yet the same way every time.
    RenderLayer(recipe.layers[i], recipe.seed * 2654435761u + std::uint32_t(i) * 40503u + 1u, rate, mix);
  }

  const size_t fade = std::min(mix.size(), size_t(kTailFadeSeconds * rate) + 1);
  // Runs backwards from the end: the last sample is multiplied by 0, earlier ones by steadily
  // more.
  for (size_t i = 0; i < fade; ++i) mix[mix.size() - 1 - i] *= double(i) / double(fade);

  double loudest = 0.0;
  for (double v : mix) loudest = std::max(loudest, std::abs(v));
  const double peak = std::clamp(FiniteOr(recipe.peak), 0.0f, 1.0f);
  // A silent mix gets scale 0 instead of a division by zero. A loudest value of 1.6 with peak 0.8
  // gives 0.5.
  const double scale = loudest > 0.0 ? peak / loudest : 0.0;
  std::vector<float> out(mix.size());
  for (size_t i = 0; i < mix.size(); ++i) out[i] = float(mix[i] * scale);
  return out;
}

}  // namespace platform
