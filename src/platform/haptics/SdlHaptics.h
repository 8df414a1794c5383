#pragma once
// Haptics on SDL2: a device's own haptics (an SDL haptic device that is no game controller, such
// as a phone's vibrator on Android) get everything; a connected game controller rumbles for the
// continuous haptic and patterns, and for one-shots only when asked (padRumble). Without either
// it is silent.

#include <memory>
#include <vector>

#include "platform/haptics/Haptics.h"

struct _SDL_GameController;
struct _SDL_Haptic;

namespace platform {

/// What the two rumble motors should do over time: short timed pulses (one-shots, pattern
/// segments) over a held rumble (the continuous haptic). Pure timing; knows no device.
class RumbleTimeline {
 public:
  struct Level {
    float low = 0.0f;   ///< low-frequency (strong) motor, 0..1
    float high = 0.0f;  ///< high-frequency (sharp) motor, 0..1
    friend bool operator==(const Level&, const Level&) = default;
  };
  struct Segment {
    Level level;
    float seconds = 0.0f;
  };

  /// Replaces any pulses still playing (a new one-shot is felt at once, not queued).
  void PlayOneShot(HapticKind kind);
  void PlaySegments(std::vector<Segment> segments);
  /// Holds a rumble from intensity and sharpness (0..1) for seconds.
  void Hold(float intensity, float sharpness, float seconds);
  /// Changes the held rumble's strength, if one is held.
  void UpdateHold(float intensity, float sharpness);
  void StopAll();
  void Advance(float seconds);

  /// The pulse playing now, else the held rumble, else off.
  Level Current() const;
  /// Seconds until Current() changes by itself; a large number when nothing is scheduled.
  float SecondsToNextChange() const;
  bool idle() const { return pulses_.empty() && !holding_; }

  /// The pulses a one-shot kind plays: light is short and weak, heavy longer and strong,
  /// success and failure a double pulse.
  static std::vector<Segment> PulsesFor(HapticKind kind);
  /// An Android waveform (segment durations in ms, amplitudes 0..255) as segments.
  static std::vector<Segment> FromWaveform(const std::vector<int64_t>& timingsMs, const std::vector<int>& amplitudes);
  /// What a pattern plays on rumble motors: its AHAP events (intensity on the strong motor,
  /// sharpness adding the sharp one) when the text is a valid pattern, else its waveform, else
  /// the fallback kind's pulses.
  static std::vector<Segment> ForPattern(const HapticPattern& p);

 private:
  std::vector<Segment> pulses_;  // the first is playing
  float pulseElapsed_ = 0.0f;
  bool holding_ = false;
  Level hold_;
  float holdLeft_ = 0.0f;
};

struct SdlHapticsOptions {
  /// One-shots rumble a game controller too (the phone design keeps them to device haptics).
  bool padRumble = false;
};

class SdlHaptics final : public Haptics {
 public:
  /// Starts SDL's haptic and game-controller subsystems (either may be missing) and opens a
  /// controller and a device haptic where there are.
  explicit SdlHaptics(SdlHapticsOptions options = {});
  ~SdlHaptics() override;
  SdlHaptics(const SdlHaptics&) = delete;
  SdlHaptics& operator=(const SdlHaptics&) = delete;

  void Play(HapticKind kind) override;
  void StartContinuous(const ContinuousHaptic& h) override;
  void UpdateContinuous(float intensity, float sharpness) override;
  void StopAll() override;
  void PlayPattern(const HapticPattern& p) override;
  void Tick(float dt) override;

  bool hasDevice() const { return controller_ != nullptr || haptic_ != nullptr; }
  /// What the device's own haptics play.
  const RumbleTimeline& deviceTimeline() const { return device_.timeline; }
  /// What a game controller plays.
  const RumbleTimeline& padTimeline() const { return pad_.timeline; }

 private:
  struct Output {
    RumbleTimeline timeline;
    RumbleTimeline::Level sent;
    float sinceSent = 0.0f;
  };
  void OpenDevices();
  void CloseDevices();
  /// One info line per open device; false when none is open.
  bool LogDevices() const;
  /// Sends each timeline's level to its device when it changed or a held rumble needs renewing.
  void Apply();
  bool Due(Output& out) const;

  SdlHapticsOptions options_;
  Output device_;
  Output pad_;
  bool controllerSystem_ = false;
  bool hapticSystem_ = false;
  _SDL_GameController* controller_ = nullptr;
  _SDL_Haptic* haptic_ = nullptr;
  float sinceScan_ = 0.0f;
};

/// The haptics a windowed game uses: the SDL backend.
std::unique_ptr<Haptics> CreateDefaultHaptics(SdlHapticsOptions options = {});

}  // namespace platform
