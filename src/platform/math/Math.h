#pragma once
// Vector maths shared by the engine and the game, on top of GLM.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace platform {

using Vec2 = glm::vec2;
using Vec2i = glm::ivec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

/// Squared distance below which two positions count as the same point.
inline constexpr float kVec3EqualEpsilonSq = 9.99999944e-11f;

/// The game's equality of positions: squared length of the difference below the epsilon.
inline bool Equal(const Vec3& a, const Vec3& b) {
  const Vec3 d = a - b;
  return glm::dot(d, d) < kVec3EqualEpsilonSq;
}
inline bool IsZero(const Vec3& v) { return Equal(v, Vec3(0.0f)); }

inline float Length(const Vec3& v) { return glm::length(v); }
inline float Distance(const Vec3& a, const Vec3& b) { return glm::length(a - b); }

/// Unit vector along v, or the zero vector when v is too short to have a direction.
Vec3 Normalized(const Vec3& v);

/// Linear interpolation with t clamped to [0, 1].
Vec3 Lerp(const Vec3& a, const Vec3& b, float t);
float Lerp(float a, float b, float t);

/// Moves current toward target by at most maxDelta; lands exactly on target when within reach.
Vec3 MoveTowards(const Vec3& current, const Vec3& target, float maxDelta);

/// Critically damped smoothing toward target with a velocity state updated in place.
/// smoothTime in seconds (clamped to a small positive minimum); no maximum speed.
Vec3 SmoothDamp(const Vec3& current, const Vec3& target, Vec3& velocity, float smoothTime,
                float deltaTime);
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime);

inline Quat IdentityRotation() { return Quat(1.0f, 0.0f, 0.0f, 0.0f); }
/// The identity to the bit (a -0 part is not it): it turns every vector into exactly itself.
inline bool IsIdentityBits(const Quat& q) {
  return ((std::bit_cast<uint32_t>(q.w) ^ std::bit_cast<uint32_t>(1.0f)) | std::bit_cast<uint32_t>(q.x) |
          std::bit_cast<uint32_t>(q.y) | std::bit_cast<uint32_t>(q.z)) == 0;
}

/// Equal to the bit: -0 is not 0, and a NaN is equal to its own bits only.
inline bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
inline bool SameBits(const Vec3& a, const Vec3& b) { return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z); }

/// Rotation that maps +z (the game's forward) onto forward, keeping up as close to world up as
/// possible. A zero forward gives the identity.
Quat LookRotation(const Vec3& forward, const Vec3& up = Vec3(0.0f, 1.0f, 0.0f));

/// Whether every component is a number, neither NaN nor infinite.
inline bool IsFinite(float v) { return std::isfinite(v); }
template <glm::length_t N, glm::qualifier Q>
inline bool IsFinite(const glm::vec<N, float, Q>& v) {
  for (glm::length_t i = 0; i < N; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}
inline bool IsFinite(const Quat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
/// Without a branch per element: x * 0 is 0 for every finite x and NaN for NaN or infinity, and a
/// sum of zeros cannot overflow the way a sum of large finite values does.
inline bool IsFinite(const Mat4& m) {
  const Vec4 zero = m[0] * 0.0f + m[1] * 0.0f + m[2] * 0.0f + m[3] * 0.0f;
  return std::isfinite(zero.x + zero.y + zero.z + zero.w);
}

/// v where it is a number, else the fallback.
inline float FiniteOr(float v, float fallback = 0.0f) { return std::isfinite(v) ? v : fallback; }
/// v clamped to [0, 1], with NaN taken as 0 (intensities, fractions).
inline float ClampUnit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

/// Clamps non-finite components to zero so that one bad input cannot poison a transform.
inline Vec3 Sanitized(const Vec3& v) {
  return Vec3(std::isfinite(v.x) ? v.x : 0.0f, std::isfinite(v.y) ? v.y : 0.0f,
              std::isfinite(v.z) ? v.z : 0.0f);
}

}  // namespace platform
