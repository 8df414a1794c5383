/*
 * Sends one-shot, patterned and continuous haptics to the platform service and does nothing on the
 * device when that service is absent. OnPerfect combines them: a success tap, a continuous haptic
 * that Fever weakens every frame, and a delayed StopHaptick. The intensity member links these
 * steps.
 */
#include "feedback/HapticManager.h"

#include "platform/haptics/Haptics.h"
#include "platform/scene/Services.h"
#include "platform/trace/Trace.h"

using namespace platform;

namespace {
// Long enough to outlast any fade; the delayed StopHaptick is what really ends it.
constexpr float kContinuousSeconds = 500.0f;
constexpr float kPerfectIntensity = 0.5f;
}  // namespace

// The trace event is written even without a haptics service.
void HapticManager::PlayOneShot(HapticKind kind) {
  if (Trace* trace = scene().services().trace) trace->Event("haptic", {{"kind", HapticKindName(kind)}});
  if (Haptics* haptics = scene().services().haptics) haptics->Play(kind);
}

void HapticManager::Light() { PlayOneShot(HapticKind::Light); }
void HapticManager::Medium() { PlayOneShot(HapticKind::Medium); }
void HapticManager::Heavy() { PlayOneShot(HapticKind::Heavy); }
void HapticManager::Success() { PlayOneShot(HapticKind::Success); }
void HapticManager::Failure() { PlayOneShot(HapticKind::Failure); }

void HapticManager::Pattern() {
  Haptics* haptics = scene().services().haptics;
  if (!haptics) return;
  HapticPattern pattern;
  pattern.ahap = AHAPFile.text;
  pattern.timingsMs = _wobbleAndroidPattern;
  pattern.amplitudes = _wobbleAndroidAmplitude;
  pattern.fallback = HapticKind::Light;
  haptics->PlayPattern(pattern);
}

void HapticManager::OnPerfect(float duration, int count, bool feverMode) {
  // Must be set before Fever starts, since CheckCount reads it as the starting strength and the
  // loop fades it from there.
  intensity = kPerfectIntensity;
  PlayOneShot(HapticKind::Success);
  StartRoutine(Fever(count, feverMode, duration));
  Invoke("StopHaptick", duration);
}

void HapticManager::CheckCount(int count, bool fever) {
  HapticKind fallback;
  // Fever mode wins over the count. Counts other than 1 to 3 start no continuous haptic outside
  // fever mode.
  if (fever || count == 3)
    fallback = HapticKind::Heavy;
  else if (count == 2)
    fallback = HapticKind::Light;
  else if (count == 1)
    fallback = HapticKind::Soft;
  else
    return;
  Haptics* haptics = scene().services().haptics;
  if (!haptics) return;
  ContinuousHaptic h;
  h.intensity = intensity;
  h.sharpness = sharpness;
  h.durationSeconds = kContinuousSeconds;
  h.fallback = fallback;
  h.rumbleController = true;
  haptics->StartContinuous(h);
}

Routine HapticManager::Fever(int count, bool fever, float duration) {
  CheckCount(count, fever);
  // The loss per second is 1 / duration, so from 0.5 with a duration of 2 the fade reaches zero
  // after about 1 second, before the delayed stop is due.
  for (;;) {
    if (intensity <= 0.0f) co_return;
    // A duration of 0 (or less) has nothing to fade over: it ends at once.
    intensity = duration > 0.0f ? intensity - time().deltaTime / duration : 0.0f;
    if (Haptics* haptics = scene().services().haptics) haptics->UpdateContinuous(intensity, sharpness);
    co_await NextFrame{};
  }
}

void HapticManager::StopHaptick() {
  if (Haptics* haptics = scene().services().haptics) haptics->StopAll();
}
