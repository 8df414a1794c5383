/*
 * Keeps sounds by id and a fixed array of voices that play them: Play claims a voice, and Mix
 * advances the voices frame by frame, sums them, then applies the mute level and the limiter. A
 * voice with a negative id is free. Nothing here locks, so callers on different threads must keep
 * their calls apart.
 */
#include "platform/audio/Mixer.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
constexpr float kMuteSeconds = 0.02f;
// How fast the limiter lets go once a loud moment has passed.
constexpr float kReleaseSeconds = 0.08f;
constexpr float kMaxRate = 4.0f;
}  // namespace

// The step and release use the clamped rate, which works because sampleRate_ is declared before
// them.
Mixer::Mixer(int sampleRate)
    : sampleRate_(std::clamp(sampleRate, 8000, 192000)),
      masterStep_(1.0f / (kMuteSeconds * float(sampleRate_))),
      release_(std::exp(-1.0f / (kReleaseSeconds * float(sampleRate_)))) {}

void Mixer::Load(int id, std::vector<float> samples, int maxVoices) {
  if (id < 0) return;
  if (size_t(id) >= sounds_.size()) sounds_.resize(size_t(id) + 1);
  // Voices on the old samples stop, since their positions belong to the data being replaced.
  for (Voice& v : voices_)
    if (v.id == id) v.id = -1;
  sounds_[size_t(id)] = Sound{std::move(samples), std::clamp(maxVoices, 1, kMaxVoices)};
}

bool Mixer::Has(int id) const { return id >= 0 && size_t(id) < sounds_.size() && !sounds_[size_t(id)].samples.empty(); }

// Needs an id that Has accepts, as it indexes sounds_ unchecked. Never returns null: the cap is at
// least 1, and with no voice free, oldest is set.
Mixer::Voice* Mixer::FreeVoiceFor(int id) {
  const int cap = sounds_[size_t(id)].maxVoices;
  Voice* oldestSame = nullptr;
  Voice* oldest = nullptr;
  Voice* free = nullptr;
  int same = 0;
  for (Voice& v : voices_) {
    if (v.id < 0) {
      if (!free) free = &v;
      continue;
    }
    if (!oldest || v.started < oldest->started) oldest = &v;
    if (v.id == id) {
      ++same;
      if (!oldestSame || v.started < oldestSame->started) oldestSame = &v;
    }
  }
  // A sound at its cap restarts its oldest voice rather than stacking another on top.
  if (same >= cap) return oldestSame;
  return free ? free : oldest;
}

void Mixer::Play(int id, float gain, float rate) {
  if (!Has(id) || !std::isfinite(gain) || !std::isfinite(rate) || gain <= 0.0f || rate <= 0.0f) return;
  Voice* v = FreeVoiceFor(id);
  *v = Voice{id, 0.0, std::min(rate, kMaxRate), std::min(gain, 1.0f), ++starts_};
}

void Mixer::SetMuted(bool muted) { masterTarget_ = muted ? 0.0f : 1.0f; }

void Mixer::StopAll() {
  for (Voice& v : voices_) v.id = -1;
}

void Mixer::Mix(float* out, std::size_t frames, int channels) {
  if (!out || channels <= 0) return;
  for (std::size_t f = 0; f < frames; ++f) {
    float x = 0.0f;
    for (Voice& v : voices_) {
      if (v.id < 0) continue;
      const std::vector<float>& s = sounds_[size_t(v.id)].samples;
      const std::size_t i = std::size_t(v.position);
      // Interpolation reads s[i + 1], so a voice ends on reaching its last sample; a one-sample
      // sound is never heard.
      if (i + 1 >= s.size()) {
        v.id = -1;
        continue;
      }
      const float frac = float(v.position - double(i));
      x += (s[i] + (s[i + 1] - s[i]) * frac) * v.gain;
      v.position += v.rate;
    }
    // Stops exactly at the target. At 48000 Hz a full fade takes 0.02 * 48000 = 960 frames.
    if (master_ < masterTarget_) master_ = std::min(masterTarget_, master_ + masterStep_);
    else if (master_ > masterTarget_) master_ = std::max(masterTarget_, master_ - masterStep_);
    x *= master_;

    // The envelope is never below the sample, so the output never passes the ceiling.
    envelope_ = std::max(std::abs(x), envelope_ * release_);
    // An envelope of 1.78 gives a factor of 0.89 / 1.78 = 0.5.
    if (envelope_ > kCeiling) x *= kCeiling / envelope_;
    for (int c = 0; c < channels; ++c) out[f * std::size_t(channels) + std::size_t(c)] = x;
  }
}

int Mixer::activeVoices() const {
  int n = 0;
  for (const Voice& v : voices_) n += v.id >= 0 ? 1 : 0;
  return n;
}

int Mixer::activeVoices(int id) const {
  int n = 0;
  for (const Voice& v : voices_) n += v.id == id ? 1 : 0;
  return n;
}

}  // namespace platform
