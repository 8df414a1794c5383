#pragma once
// Haptic patterns in AHAP form (the JSON pattern format of iOS haptics), read into timed events
// and flattened into steps of constant strength that any backend can play: rumble motors step by
// step, a vibrator as an on/off pattern.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct AhapEvent {
  float time = 0.0f;         ///< seconds from the start of the pattern
  float duration = 0.0f;     ///< seconds; a transient's is the length of a tap (kTransientSeconds)
  bool continuous = false;   ///< HapticContinuous; otherwise HapticTransient
  float intensity = 1.0f;    ///< 0..1
  float sharpness = 0.5f;    ///< 0..1
};

struct AhapPattern {
  std::vector<AhapEvent> events;  ///< in the file's order
};

/// One stretch of the flattened pattern; intensity 0 is a pause.
struct HapticStep {
  float intensity = 0.0f;  ///< 0..1
  float sharpness = 0.0f;  ///< 0..1
  float seconds = 0.0f;
};

/// How long a transient (a tap) is felt.
inline constexpr float kTransientSeconds = 0.02f;
/// Bounds on what a pattern file may ask for.
inline constexpr size_t kMaxAhapEvents = 512;
inline constexpr float kMaxAhapSeconds = 30.0f;

/// Reads AHAP text: a JSON object whose "Pattern" array holds {"Event": {...}} entries of type
/// HapticTransient or HapticContinuous (with "Time", for continuous ones "EventDuration", and
/// "EventParameters" HapticIntensity and HapticSharpness, 0..1; missing ones take 1 and 0.5).
/// Other entries (parameter curves, audio events) are skipped. False, with what is wrong, when
/// the text is not such a pattern or holds no haptic event.
bool ParseAhap(std::string_view text, AhapPattern& out, std::string& error);

/// The pattern as consecutive steps from its time 0: where events overlap the strongest one is
/// felt; gaps become pauses. Empty for a pattern without events.
std::vector<HapticStep> PatternSteps(const AhapPattern& pattern);

}  // namespace platform
