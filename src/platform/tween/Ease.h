#pragma once
// Easing curves: map linear progress in [0, 1] to eased progress.

#include <cstdint>

namespace platform {

enum class Ease : uint8_t {
  Linear,
  InQuad,
  OutQuad,
  InOutQuad,
  InCubic,
  OutCubic,
  InOutCubic,
  InElastic,
  OutElastic,
  InOutElastic,
  OutBack,
};

/// The ease of every tween that names none.
inline constexpr Ease kDefaultEase = Ease::OutQuad;

/// Eased progress for t clamped to [0, 1] (NaN counts as 0). Exactly 0 at t = 0 and 1 at t = 1;
/// the elastic and back eases leave [0, 1] in between.
float Evaluate(Ease ease, float t);

}  // namespace platform
