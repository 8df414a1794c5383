/*
 * Writes health to a label as a whole percentage and eases a slider to the raw value; either may
 * be null.
 */
#include "feedback/HealthBar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/tween/SceneTweens.h"

namespace {
constexpr float kSliderSeconds = 0.1f;
}  // namespace

void ShowHealth(platform::TextLabel* label, platform::UiSlider* slider, float hp, float maxHp) {
  if (label) {
    // Single precision on purpose: from 10 health the labels read 90%, 80%, ... exactly.
    const float percent = maxHp > 0.0f ? std::floor(hp / maxHp * 100.0f) : 0.0f;
    // Health of -3 out of 10 gives -30 and shows 0%; NaN must not reach the int cast.
    const float clamped = std::isfinite(percent) ? std::clamp(percent, 0.0f, 100.0f) : 0.0f;
    label->text = std::to_string(int(clamped)) + "%";
  }
  if (slider) platform::tweens::SliderValue(*slider, hp, kSliderSeconds);
}
