#pragma once
// Haptics as a plain vibration pattern, the only form a browser offers (navigator.vibrate): on and
// off durations in milliseconds, starting with on, with no strength. Pure timing; knows no device.

#include <vector>

#include "platform/haptics/SdlHaptics.h"

namespace platform {

/// The segments' on and off spans (a segment with any motor above 0 is on), merged where they
/// run on, 0 ms spans dropped and the trailing off span cut. A pattern that starts off starts with
/// a 0 ms vibration. Spans are capped at kMaxSpanMs and the pattern at kMaxEntries.
std::vector<int> VibrationPattern(const std::vector<RumbleTimeline::Segment>& segments);

/// A held haptic of intensity 0..1 for `seconds` as pulses: each kPulsePeriodMs period vibrates for
/// its intensity's share of it. Empty when nothing is felt.
std::vector<int> HeldVibration(float intensity, float seconds);

inline constexpr int kMaxSpanMs = 10'000;
inline constexpr int kMaxEntries = 99;
inline constexpr int kPulsePeriodMs = 40;

}  // namespace platform
