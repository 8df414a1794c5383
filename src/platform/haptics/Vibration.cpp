/*
 * Turns rumble segments, or one held strength, into alternating on and off times in milliseconds.
 * Neither function keeps state; in both results the even positions are vibrations, the last entry
 * is one too, and an empty list means nothing to play.
 */
#include "platform/haptics/Vibration.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::vector<int> VibrationPattern(const std::vector<RumbleTimeline::Segment>& segments) {
  std::vector<int> out;
  bool lastOn = false;
  for (const RumbleTimeline::Segment& s : segments) {
    if (!std::isfinite(s.seconds) || s.seconds <= 0.0f) continue;
    const int ms = int(std::lround(std::min(s.seconds * 1000.0f, float(kMaxSpanMs))));
    if (ms <= 0) continue;
    const bool on = std::max(s.level.low, s.level.high) > 0.0f;
    if (out.empty() && !on) {
      // Off for 100 ms then on for 50 ms becomes 0, 100, 50.
      out.push_back(0);  // the pattern starts with a vibration, here of nothing
      lastOn = true;
    }
    if (!out.empty() && on == lastOn) {
      out.back() = std::min(out.back() + ms, kMaxSpanMs);
    } else {
      out.push_back(ms);
    }
    lastOn = on;
  }
  if (!out.empty() && !lastOn) out.pop_back();
  // The limit is odd, so a shortened list still ends on a vibration.
  if (out.size() > size_t(kMaxEntries)) out.resize(kMaxEntries);
  // Only a vibration is worth sending.
  if (out.size() == 1 && out[0] == 0) out.clear();
  return out;
}

std::vector<int> HeldVibration(float intensity, float seconds) {
  if (!std::isfinite(intensity) || !std::isfinite(seconds) || intensity <= 0.0f || seconds <= 0.0f) return {};
  const int totalMs = int(std::lround(std::min(seconds * 1000.0f, float(kMaxSpanMs))));
  const int onMs = int(std::lround(std::min(intensity, 1.0f) * kPulsePeriodMs));
  if (onMs <= 0 || totalMs <= 0) return {};
  if (onMs >= kPulsePeriodMs) return {totalMs};
  std::vector<int> out;
  // Only whole periods are added: intensity 0.5 for 0.1 s gives 20, 20, 20 once the last pause is
  // removed.
  for (int t = 0; t + kPulsePeriodMs <= totalMs && int(out.size()) + 2 <= kMaxEntries; t += kPulsePeriodMs) {
    out.push_back(onMs);
    out.push_back(kPulsePeriodMs - onMs);
  }
  if (out.empty()) out.push_back(std::min(onMs, totalMs));
  else out.pop_back();  // ends on a vibration
  return out;
}

}  // namespace platform
