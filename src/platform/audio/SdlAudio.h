#pragma once
// Sound through SDL2's audio: one output device fed by our mixer from SDL's audio callback (its
// own thread on the desktop, the page's audio processing in a browser). A machine without a sound
// device, or an SDL without audio, gets silence, never a failure.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/Audio.h"
#include "platform/audio/Mixer.h"

namespace platform {

class SdlAudio final : public AudioOutput {
 public:
  /// Null (with an info line saying why) when no audio device opens.
  static std::unique_ptr<SdlAudio> Open();
  ~SdlAudio() override;
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  int sampleRate() const override { return mixer_.sampleRate(); }
  void Load(int id, std::vector<float> samples, int maxVoices) override;
  void Play(int id, float gain, float rate) override;
  void SetMuted(bool muted) override;

 private:
  SdlAudio();
  static void Callback(void* self, std::uint8_t* stream, int bytes);

  bool subsystem_;  // SDL's audio subsystem is ours to quit
  std::uint32_t device_ = 0;
  int channels_ = 1;
  Mixer mixer_;
};

/// The sound a windowed game uses: SDL's device when one opens, else a silent output.
std::unique_ptr<AudioOutput> CreateDefaultAudio();

}  // namespace platform
