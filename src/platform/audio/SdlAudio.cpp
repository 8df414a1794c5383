/*
 * Opens a device, gives it a mixer at the rate it really got, and lets the callback pull frames
 * from that mixer. Load, Play and SetMuted hold the device lock around their mixer call, because
 * the callback reads and changes the same voices. Either failure in Open yields null, which
 * CreateDefaultAudio turns into a silent output.
 */
#include "platform/audio/SdlAudio.h"

#include <SDL.h>
#include <spdlog/spdlog.h>

namespace platform {

namespace {
// About 11 ms a buffer on the desktop; a browser's audio processing is called less often and
// needs a longer one to play without gaps.
#ifdef __EMSCRIPTEN__
constexpr int kBufferFrames = 2048;
#else
constexpr int kBufferFrames = 512;
#endif
}  // namespace

std::unique_ptr<SdlAudio> SdlAudio::Open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    spdlog::info("audio: no sound ({}); the game plays silent", SDL_GetError());
    return nullptr;
  }
  std::unique_ptr<SdlAudio> audio(new SdlAudio());
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kBufferFrames;
  want.callback = &SdlAudio::Callback;
  // The callback keeps this raw pointer, so the object must stay at its heap address until the
  // device closes.
  want.userdata = audio.get();
  SDL_AudioSpec have{};
  // Opened paused: the callback waits until the mixer knows the device's rate.
  audio->device_ =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  // Returning here destroys the object, which quits the subsystem but has no device to close.
  if (audio->device_ == 0) {
    spdlog::info("audio: no sound device opens ({}); the game plays silent", SDL_GetError());
    return nullptr;
  }
  audio->channels_ = have.channels > 0 ? have.channels : 1;
  // Must come before unpausing: the assignment replaces the whole mixer without the lock.
  audio->mixer_ = Mixer(have.freq);
  SDL_PauseAudioDevice(audio->device_, 0);
  spdlog::info("audio: {} at {} Hz, {} channel(s)", SDL_GetCurrentAudioDriver(), have.freq, int(have.channels));
  return audio;
}

SdlAudio::SdlAudio() : subsystem_(true) {}

SdlAudio::~SdlAudio() {
  // Closing comes first, so that no callback can run while the mixer is being destroyed.
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::Callback(void* self, std::uint8_t* stream, int bytes) {
  auto* audio = static_cast<SdlAudio*>(self);
  // With two channels of 4-byte floats, 4096 bytes make 512 frames.
  const std::size_t frames = std::size_t(bytes) / (sizeof(float) * std::size_t(audio->channels_));
  audio->mixer_.Mix(reinterpret_cast<float*>(stream), frames, audio->channels_);
}

void SdlAudio::Load(int id, std::vector<float> samples, int maxVoices) {
  SDL_LockAudioDevice(device_);
  mixer_.Load(id, std::move(samples), maxVoices);
  SDL_UnlockAudioDevice(device_);
}

void SdlAudio::Play(int id, float gain, float rate) {
  SDL_LockAudioDevice(device_);
  mixer_.Play(id, gain, rate);
  SDL_UnlockAudioDevice(device_);
}

void SdlAudio::SetMuted(bool muted) {
  SDL_LockAudioDevice(device_);
  mixer_.SetMuted(muted);
  SDL_UnlockAudioDevice(device_);
}

std::unique_ptr<AudioOutput> CreateDefaultAudio() {
  if (std::unique_ptr<SdlAudio> audio = SdlAudio::Open()) return audio;
  return std::make_unique<SilentAudio>();
}

}  // namespace platform
