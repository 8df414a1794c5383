#include "platform/render/CameraMath.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace platform {
namespace {

// Reference portrait screen, used as the shape of an empty or broken screen size.
constexpr float kFallbackAspect = 1080.0f / 1920.0f;
constexpr float kDefaultFovY = 60.0f;
constexpr float kDefaultNear = 0.1f;
constexpr float kDefaultFar = 500.0f;
// Points closer than this in front of the eye cannot be given a pixel.
constexpr float kMinDepth = 1e-5f;
constexpr float kMaxNdc = 1e4f;


bool HasArea(Vec2 size) { return IsFinite(size) && size.x >= 1.0f && size.y >= 1.0f; }

float Aspect(Vec2 size) { return HasArea(size) ? size.x / size.y : kFallbackAspect; }

// One broken camera field must not poison every matrix of the frame.
CameraView Sanitize(const CameraView& in) {
  CameraView c;
  c.position = Sanitized(in.position);
  const Quat q = in.rotation;
  const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  c.rotation = (std::isfinite(len) && len > 1e-6f) ? q / len : IdentityRotation();
  c.fovYDegrees = std::isfinite(in.fovYDegrees) ? std::clamp(in.fovYDegrees, 1.0f, 179.0f)
                                                : kDefaultFovY;
  c.nearPlane = (std::isfinite(in.nearPlane) && in.nearPlane > 0.0f) ? in.nearPlane : kDefaultNear;
  c.farPlane = (std::isfinite(in.farPlane) && in.farPlane > c.nearPlane * 1.001f)
                   ? in.farPlane
                   : std::max(kDefaultFar, c.nearPlane * 1000.0f);
  return c;
}

float TanHalfFov(const CameraView& c) { return std::tan(glm::radians(c.fovYDegrees) * 0.5f); }

}  // namespace

Mat4 ViewMatrix(const CameraView& camera) {
  const CameraView c = Sanitize(camera);
  // The inverse of the camera's placement: rotate back, after moving the eye to the origin.
  return glm::mat4_cast(glm::conjugate(c.rotation)) * glm::translate(Mat4(1.0f), -c.position);
}

Mat4 ProjectionMatrix(const CameraView& camera, Vec2 screenSize) {
  const CameraView c = Sanitize(camera);
  return glm::perspectiveLH_NO(glm::radians(c.fovYDegrees), Aspect(screenSize), c.nearPlane,
                               c.farPlane);
}

Ray ScreenPointToRay(const CameraView& camera, Vec2 screenPoint, Vec2 screenSize) {
  const CameraView c = Sanitize(camera);
  Vec2 ndc(0.0f);
  if (HasArea(screenSize) && IsFinite(screenPoint)) {
    ndc.x = 2.0f * screenPoint.x / screenSize.x - 1.0f;
    ndc.y = 1.0f - 2.0f * screenPoint.y / screenSize.y;
    // Far past the screen edge the direction no longer changes, but squaring it would overflow.
    ndc = glm::clamp(ndc, Vec2(-kMaxNdc), Vec2(kMaxNdc));
  }
  const float tanHalf = TanHalfFov(c);
  // The point of the view-space plane z = 1 that projects onto ndc.
  const Vec3 onUnitPlane(ndc.x * tanHalf * Aspect(screenSize), ndc.y * tanHalf, 1.0f);
  Ray ray;
  ray.origin = c.position + c.rotation * (onUnitPlane * c.nearPlane);
  ray.direction = glm::normalize(c.rotation * onUnitPlane);
  return ray;
}

std::optional<Vec2> WorldToScreen(const CameraView& camera, Vec3 world, Vec2 screenSize) {
  if (!HasArea(screenSize) || !IsFinite(world)) return std::nullopt;
  const CameraView c = Sanitize(camera);
  const Vec3 v = glm::conjugate(c.rotation) * (world - c.position);
  if (!(v.z > kMinDepth)) return std::nullopt;
  const float tanHalf = TanHalfFov(c);
  const Vec2 ndc(v.x / (v.z * tanHalf * Aspect(screenSize)), v.y / (v.z * tanHalf));
  const Vec2 pixel((ndc.x + 1.0f) * 0.5f * screenSize.x, (1.0f - ndc.y) * 0.5f * screenSize.y);
  if (!IsFinite(pixel)) return std::nullopt;
  return pixel;
}

}  // namespace platform
