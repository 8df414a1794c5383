#pragma once
// The health a character shows: a percentage on its label and its slider easing to the value.

#include "platform/render/SceneComponents.h"
#include "platform/ui/Widgets.h"

/// Shows hp of maxHp on either part that is there ("70%", floored and kept within 0..100).
void ShowHealth(platform::TextLabel* label, platform::UiSlider* slider, float hp, float maxHp);
