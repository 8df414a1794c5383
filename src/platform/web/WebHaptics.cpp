#include "platform/web/WebHaptics.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/haptics/SdlHaptics.h"
#include "platform/haptics/Vibration.h"
#include "platform/math/Math.h"

// Every call replaces what the device is playing; an empty pattern stops it.
EM_JS(void, inkmarch_vibrate, (const int* ms, int count), {
  if (typeof navigator === 'undefined' || typeof navigator.vibrate !== 'function') return;
  const pattern = [];
  for (let i = 0; i < count; ++i) pattern.push(HEAP32[(ms >> 2) + i]);
  try {
    navigator.vibrate(pattern.length === 0 ? 0 : pattern);
  } catch (e) {
  }
});

EM_JS(int, inkmarch_can_vibrate, (), {
  return (typeof navigator !== 'undefined' && typeof navigator.vibrate === 'function') ? 1 : 0;
});

namespace platform {

namespace {
// A held haptic is sent a second at a time and renewed halfway, so a stalled page stops on its own.
constexpr float kHoldSendSeconds = 1.0f;
constexpr float kRenewSeconds = 0.5f;
// Intensity updates come every frame; the pulse train is re-sent at most this often.
constexpr float kUpdateSeconds = 0.1f;

}  // namespace

bool WebHaptics::Available() { return inkmarch_can_vibrate() != 0; }

void WebHaptics::SendPulses(const std::vector<int>& pattern) {
  if (pattern.empty()) return;
  inkmarch_vibrate(pattern.data(), int(pattern.size()));
  pulseLeft_ = float(std::accumulate(pattern.begin(), pattern.end(), 0)) / 1000.0f;
  holdOnSent_ = -1;  // the pulses replaced the hold; it is sent again after them
}

void WebHaptics::Play(HapticKind kind) { SendPulses(VibrationPattern(RumbleTimeline::PulsesFor(kind))); }

void WebHaptics::PlayPattern(const HapticPattern& p) {
  SendPulses(VibrationPattern(RumbleTimeline::FromWaveform(p.timingsMs, p.amplitudes)));
}

void WebHaptics::StartContinuous(const ContinuousHaptic& h) {
  holding_ = std::isfinite(h.durationSeconds) && h.durationSeconds > 0.0f;
  holdLeft_ = holding_ ? h.durationSeconds : 0.0f;
  intensity_ = ClampUnit(h.intensity);
  holdOnSent_ = -1;
  if (holding_ && pulseLeft_ <= 0.0f) SendHold();
}

void WebHaptics::UpdateContinuous(float intensity, float /*sharpness*/) {
  if (holding_) intensity_ = ClampUnit(intensity);
}

void WebHaptics::StopAll() {
  holding_ = false;
  pulseLeft_ = 0.0f;
  holdOnSent_ = -1;
  inkmarch_vibrate(nullptr, 0);
}

void WebHaptics::SendHold() {
  const std::vector<int> pattern = HeldVibration(intensity_, std::min(holdLeft_, kHoldSendSeconds));
  inkmarch_vibrate(pattern.data(), int(pattern.size()));
  holdOnSent_ = pattern.empty() ? 0 : pattern.front();
  sinceHoldSent_ = 0.0f;
}

void WebHaptics::Tick(float dt) {
  if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;
  pulseLeft_ = std::max(0.0f, pulseLeft_ - dt);
  sinceHoldSent_ += dt;
  if (!holding_) return;
  holdLeft_ -= dt;
  if (holdLeft_ <= 0.0f) {
    holding_ = false;
    if (holdOnSent_ > 0) inkmarch_vibrate(nullptr, 0);
    holdOnSent_ = -1;
    return;
  }
  if (pulseLeft_ > 0.0f) return;
  const std::vector<int> now = HeldVibration(intensity_, kPulsePeriodMs / 1000.0f);
  const int width = now.empty() ? 0 : now.front();
  if (holdOnSent_ < 0 || sinceHoldSent_ >= kRenewSeconds ||
      (width != holdOnSent_ && sinceHoldSent_ >= kUpdateSeconds)) {
    SendHold();
  }
}

}  // namespace platform
