#include "platform/math/Math.h"

#include <algorithm>
#include <cmath>

namespace platform {

Vec3 Normalized(const Vec3& v) {
  const float len = glm::length(v);
  if (!(len > 1e-5f)) return Vec3(0.0f);
  return v / len;
}

float Lerp(float a, float b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return a + (b - a) * t;
}

Vec3 Lerp(const Vec3& a, const Vec3& b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return a + (b - a) * t;
}

Vec3 MoveTowards(const Vec3& current, const Vec3& target, float maxDelta) {
  const Vec3 d = target - current;
  const float distSq = glm::dot(d, d);
  if (distSq == 0.0f || (maxDelta >= 0.0f && distSq <= maxDelta * maxDelta)) return target;
  const float dist = std::sqrt(distSq);
  return current + d / dist * maxDelta;
}

// The closed form of a critically damped spring, approximated as in Game Programming Gems 4
// ("Critically Damped Ease-In/Ease-Out Smoothing"); it never overshoots a fixed target.
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime) {
  smoothTime = std::max(0.0001f, smoothTime);
  if (!(deltaTime > 0.0f)) return current;
  const float omega = 2.0f / smoothTime;
  const float x = omega * deltaTime;
  const float exp = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  const float change = current - target;
  const float temp = (velocity + omega * change) * deltaTime;
  velocity = (velocity - omega * temp) * exp;
  float output = target + (change + temp) * exp;
  // Guard against passing the target within one step.
  if ((target - current > 0.0f) == (output > target)) {
    output = target;
    velocity = (output - target) / deltaTime;
  }
  return output;
}

Vec3 SmoothDamp(const Vec3& current, const Vec3& target, Vec3& velocity, float smoothTime,
                float deltaTime) {
  smoothTime = std::max(0.0001f, smoothTime);
  if (!(deltaTime > 0.0f)) return current;
  const float omega = 2.0f / smoothTime;
  const float x = omega * deltaTime;
  const float exp = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  const Vec3 change = current - target;
  const Vec3 temp = (velocity + omega * change) * deltaTime;
  velocity = (velocity - omega * temp) * exp;
  Vec3 output = target + (change + temp) * exp;
  // Stop at the target instead of passing it.
  const Vec3 toTargetBefore = target - current;
  const Vec3 toTargetAfter = target - output;
  if (glm::dot(toTargetBefore, toTargetAfter) < 0.0f) {
    output = target;
    velocity = Vec3(0.0f);
  }
  return output;
}

Quat LookRotation(const Vec3& forward, const Vec3& up) {
  const Vec3 f = Normalized(forward);
  if (IsZero(f)) return IdentityRotation();
  Vec3 u = up;
  // Looking straight up or down: pick another up so the basis stays defined.
  if (std::abs(glm::dot(f, Normalized(u))) > 0.9999f) u = Vec3(0.0f, 0.0f, 1.0f);
  const Vec3 right = glm::normalize(glm::cross(u, f));
  const Vec3 realUp = glm::cross(f, right);
  glm::mat3 m(right, realUp, f);  // columns: x, y, z axes
  return glm::normalize(glm::quat_cast(m));
}

}  // namespace platform
