#pragma once
// Haptics in a browser through the Vibration API (navigator.vibrate). One-shots are short pulses of
// the kind's length, a pattern plays its waveform's timings, a held haptic is a pulse train whose
// duty follows its intensity. Silent where the browser has no vibration (iOS Safari, desktops).

#include "platform/haptics/Haptics.h"

namespace platform {

class WebHaptics final : public Haptics {
 public:
  void Play(HapticKind kind) override;
  void StartContinuous(const ContinuousHaptic& h) override;
  void UpdateContinuous(float intensity, float sharpness) override;
  void StopAll() override;
  void PlayPattern(const HapticPattern& p) override;
  void Tick(float dt) override;

  /// Whether the browser offers vibration at all.
  static bool Available();

 private:
  void SendPulses(const std::vector<int>& pattern);
  void SendHold();

  bool holding_ = false;
  float intensity_ = 0.0f;
  float holdLeft_ = 0.0f;
  float pulseLeft_ = 0.0f;  // a one-shot or pattern still playing: the hold waits for it
  float sinceHoldSent_ = 0.0f;
  int holdOnSent_ = -1;  // the pulse width last sent, -1 when no hold is playing
};

}  // namespace platform
