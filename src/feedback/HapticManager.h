#pragma once
// The game's haptics: five one-shot kinds, a patterned wobble and a fading continuous haptic.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "platform/haptics/Haptics.h"

class HapticManager : public Singleton<HapticManager> {
 public:
  /// The iOS pattern (AHAP text), an asset of the level data.
  platform::TextAsset AHAPFile;

  void Light();
  void Medium();
  void Heavy();
  void Success();
  void Failure();
  void Pattern();
  void OnPerfect(float duration, int count, bool feverMode);

  float currentIntensity() const { return intensity; }

  void StopHaptick();

 protected:
  std::vector<int64_t> _wobbleAndroidPattern{0, 40, 40, 80};
  std::vector<int> _wobbleAndroidAmplitude{0, 40, 0, 80};

 private:
  platform::Routine Fever(int count, bool fever, float duration);
  void CheckCount(int count, bool fever);
  void PlayOneShot(platform::HapticKind kind);
  float intensity = 0.5f;
  float sharpness = 0.2f;
};
