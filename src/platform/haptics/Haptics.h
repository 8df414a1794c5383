#pragma once
// The haptics library the game talks to. Backends: a recording one for tests, a silent one, and
// one on SDL2 that rumbles a game controller or vibrates a device where SDL offers one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

/// The one-shot kinds: the standard notification and impact feedback kinds of phones.
enum class HapticKind { Success, Failure, Light, Medium, Heavy, Soft };
const char* HapticKindName(HapticKind kind);

struct ContinuousHaptic {
  float intensity = 0.5f;  ///< 0..1
  float sharpness = 0.2f;  ///< 0..1
  float durationSeconds = 0.0f;
  HapticKind fallback = HapticKind::Light;  ///< for devices without continuous haptics
  bool rumbleController = true;
};

struct HapticPattern {
  std::string ahap;                 ///< the iOS pattern text (AHAP JSON)
  std::vector<int64_t> timingsMs;   ///< Android waveform: segment durations
  std::vector<int> amplitudes;      ///< one per timing, 0..255 (0 is off)
  HapticKind fallback = HapticKind::Light;
};

class Haptics {
 public:
  virtual ~Haptics() = default;
  virtual void Play(HapticKind kind) = 0;
  virtual void StartContinuous(const ContinuousHaptic& h) = 0;
  virtual void UpdateContinuous(float intensity, float sharpness) = 0;
  /// Stops every haptic this backend started, controller rumble included (a held rumble would
  /// otherwise run on for its whole duration).
  virtual void StopAll() = 0;
  virtual void PlayPattern(const HapticPattern& p) = 0;
  /// Advances timed output (pattern segments); called once per frame by the host.
  virtual void Tick(float /*dt*/) {}
};

/// Keeps every call, for tests and the event trace.
class RecordingHaptics final : public Haptics {
 public:
  struct Call {
    std::string what;  ///< "play", "start", "update", "stop", "pattern"
    HapticKind kind = HapticKind::Light;
    float intensity = 0.0f;
    float sharpness = 0.0f;
    float duration = 0.0f;
  };
  void Play(HapticKind kind) override { calls.push_back({"play", kind}); }
  void StartContinuous(const ContinuousHaptic& h) override {
    calls.push_back({"start", h.fallback, h.intensity, h.sharpness, h.durationSeconds});
  }
  void UpdateContinuous(float intensity, float sharpness) override {
    calls.push_back({"update", HapticKind::Light, intensity, sharpness});
  }
  void StopAll() override { calls.push_back({"stop"}); }
  void PlayPattern(const HapticPattern& p) override { calls.push_back({"pattern", p.fallback}); }
  size_t CountPlays(HapticKind kind) const {
    size_t n = 0;
    for (const Call& c : calls)
      if (c.what == "play" && c.kind == kind) ++n;
    return n;
  }
  std::vector<Call> calls;
};

class SilentHaptics final : public Haptics {
 public:
  void Play(HapticKind) override {}
  void StartContinuous(const ContinuousHaptic&) override {}
  void UpdateContinuous(float, float) override {}
  void StopAll() override {}
  void PlayPattern(const HapticPattern&) override {}
};

}  // namespace platform
