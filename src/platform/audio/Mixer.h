#pragma once
// Mixes the game's short sounds into one output stream: a few voices at once, a cap per sound
// (the oldest voice of a sound is taken over when one more starts), a master level that glides
// when muted, and a peak limiter so that a pile of sounds never clips. Knows no device: the SDL
// backend calls Mix from its audio callback, tests call it directly.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class Mixer {
 public:
  static constexpr int kMaxVoices = 24;
  /// The loudest the output gets (magnitude, below full scale).
  static constexpr float kCeiling = 0.89f;

  explicit Mixer(int sampleRate = 48000);

  int sampleRate() const { return sampleRate_; }
  /// Keeps the mono samples of sound `id` (replacing what it had); at most maxVoices of it play at once.
  void Load(int id, std::vector<float> samples, int maxVoices);
  bool Has(int id) const;
  /// Starts sound `id` at gain (0..1) and rate (1: as recorded; 2: an octave up); unknown ids are ignored.
  void Play(int id, float gain, float rate);
  /// Fades the output out (or back in) over a few milliseconds, without a click.
  void SetMuted(bool muted);
  /// Stops every voice at once.
  void StopAll();

  /// Writes `frames` frames of `channels` interleaved floats (the same signal in each channel).
  void Mix(float* out, std::size_t frames, int channels);

  int activeVoices() const;
  int activeVoices(int id) const;

 private:
  struct Sound {
    std::vector<float> samples;
    int maxVoices = 1;
  };
  struct Voice {
    int id = -1;
    double position = 0.0;
    float rate = 1.0f;
    float gain = 0.0f;
    std::uint64_t started = 0;  // order of starting, for taking over the oldest
  };
  Voice* FreeVoiceFor(int id);

  int sampleRate_;
  std::vector<Sound> sounds_;
  Voice voices_[kMaxVoices];
  std::uint64_t starts_ = 0;
  float master_ = 1.0f;
  float masterTarget_ = 1.0f;
  float masterStep_;
  float envelope_ = 0.0f;
  float release_;
};

}  // namespace platform
