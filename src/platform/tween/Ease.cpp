#include "platform/tween/Ease.h"

#include <cmath>
#include <numbers>

namespace platform {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kElasticPeriod = 0.3f;
constexpr float kInOutElasticPeriod = kElasticPeriod * 1.5f;
constexpr float kBackOvershoot = 1.70158f;

// Amplitude 1 puts the phase shift at a quarter period, so the curve starts its swing at the
// rest value.
float InElastic(float t) {
  const float shift = kElasticPeriod / 4.0f;
  const float u = t - 1.0f;
  return -std::exp2(10.0f * u) * std::sin((u - shift) * kTwoPi / kElasticPeriod);
}

float OutElastic(float t) {
  const float shift = kElasticPeriod / 4.0f;
  return std::exp2(-10.0f * t) * std::sin((t - shift) * kTwoPi / kElasticPeriod) + 1.0f;
}

float InOutElastic(float t) {
  const float shift = kInOutElasticPeriod / 4.0f;
  const float u = 2.0f * t - 1.0f;
  const float wave = std::sin((u - shift) * kTwoPi / kInOutElasticPeriod);
  if (u < 0.0f) return -0.5f * std::exp2(10.0f * u) * wave;
  return 0.5f * std::exp2(-10.0f * u) * wave + 1.0f;
}

}  // namespace

float Evaluate(Ease ease, float t) {
  // The endpoints are returned as such: the formulas only reach them up to rounding (the
  // elastic ones not even that), and a finished tween must sit exactly on its end value.
  if (!(t > 0.0f)) return 0.0f;
  if (t >= 1.0f) return 1.0f;
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return t * (2.0f - t);
    case Ease::InOutQuad: {
      if (t < 0.5f) return 2.0f * t * t;
      const float u = 2.0f - 2.0f * t;
      return 1.0f - u * u / 2.0f;
    }
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic: {
      const float u = 1.0f - t;
      return 1.0f - u * u * u;
    }
    case Ease::InOutCubic: {
      if (t < 0.5f) return 4.0f * t * t * t;
      const float u = 2.0f - 2.0f * t;
      return 1.0f - u * u * u / 2.0f;
    }
    case Ease::InElastic:
      return InElastic(t);
    case Ease::OutElastic:
      return OutElastic(t);
    case Ease::InOutElastic:
      return InOutElastic(t);
    case Ease::OutBack: {
      const float u = t - 1.0f;
      return u * u * ((kBackOvershoot + 1.0f) * u + kBackOvershoot) + 1.0f;
    }
  }
  return t;  // a value outside the enum (bad cast or data): move linearly rather than stall
}

}  // namespace platform
