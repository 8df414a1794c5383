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

namespace {

// The closed form of a critically damped spring, approximated as in Game Programming Gems 4
// ("Critically Damped Ease-In/Ease-Out Smoothing"); it never overshoots a fixed target. One step
// of it for a scalar or a vector: the offset from the target and the velocity decay together.
template <class V>
V DampStep(const V& current, const V& target, V& velocity, float smoothTime, float deltaTime) {
  smoothTime = std::max(0.0001f, smoothTime);
  const float omega = 2.0f / smoothTime;
  const float x = omega * deltaTime;
  const float exp = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  const V change = current - target;
  const V temp = (velocity + omega * change) * deltaTime;
  velocity = (velocity - omega * temp) * exp;
  return target + (change + temp) * exp;
}

}  // namespace

float SmoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime) {
  if (!(deltaTime > 0.0f)) return current;
  float output = DampStep(current, target, velocity, smoothTime, deltaTime);
  // Guard against passing the target within one step.
  if ((target - current > 0.0f) == (output > target)) {
    output = target;
    velocity = (output - target) / deltaTime;
  }
  return output;
}

Vec3 SmoothDamp(const Vec3& current, const Vec3& target, Vec3& velocity, float smoothTime,
                float deltaTime) {
  if (!(deltaTime > 0.0f)) return current;
  Vec3 output = DampStep(current, target, velocity, smoothTime, deltaTime);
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
