#pragma once
// Where the game's sounds go. Backends: SDL's audio device with our own mixer (SdlAudio.h), a
// silent one for headless runs and machines without a sound device, and a recording one for tests.

#include <vector>

namespace platform {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  /// Samples a second the output plays at; 0 when it plays nothing, so sounds need not be made.
  virtual int sampleRate() const = 0;
  /// Keeps the samples of sound `id`; at most maxVoices of it sound at once.
  virtual void Load(int id, std::vector<float> samples, int maxVoices) = 0;
  /// gain 0..1; rate 1 plays the samples as made, 2 an octave higher.
  virtual void Play(int id, float gain, float rate) = 0;
  virtual void SetMuted(bool muted) = 0;
};

class SilentAudio final : public AudioOutput {
 public:
  int sampleRate() const override { return 0; }
  void Load(int, std::vector<float>, int) override {}
  void Play(int, float, float) override {}
  void SetMuted(bool) override {}
};

/// Keeps every call, for tests.
class RecordingAudio final : public AudioOutput {
 public:
  struct Call {
    int id = -1;
    float gain = 0.0f;
    float rate = 0.0f;
  };
  int sampleRate() const override { return rate; }
  void Load(int id, std::vector<float> samples, int) override {
    if (id >= 0 && size_t(id) >= loaded.size()) loaded.resize(size_t(id) + 1);
    if (id >= 0) loaded[size_t(id)] = samples.size();
  }
  void Play(int id, float gain, float rate) override { plays.push_back({id, gain, rate}); }
  void SetMuted(bool m) override { muted = m; }

  int rate = 0;  ///< what sampleRate() reports: 0 skips making the samples
  std::vector<size_t> loaded;  ///< sample counts by id
  std::vector<Call> plays;
  bool muted = false;
};

}  // namespace platform
