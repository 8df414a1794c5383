#pragma once
// Camera maths shared by the renderer and the game (touch picking, label placement). No GL, so the
// game's headless runs use it too. The display is left-handed: view space has +x right, +y up and
// +z forward, which shows world +x on the right for a camera looking along +z.

#include <optional>

#include "platform/math/Math.h"
#include "platform/math/Ray.h"

namespace platform {

struct CameraView {
  Vec3 position{0.0f};
  /// Maps the camera's local +z to its forward and +y to its up.
  Quat rotation = IdentityRotation();
  float fovYDegrees = 60.0f;
  float nearPlane = 0.1f;  ///< metres
  float farPlane = 500.0f;  ///< metres
};

/// World to view space (left-handed, camera looking along +z).
Mat4 ViewMatrix(const CameraView& camera);

/// View to GL clip space; screenSize only sets the aspect ratio (portrait reference when empty).
Mat4 ProjectionMatrix(const CameraView& camera, Vec2 screenSize);

/// The ray under a screen pixel (origin top-left, y down). It starts on the near plane, so a hit
/// closer than the near plane is not reported by casting it. A non-finite point or an empty
/// screen gives the ray through the centre of the view.
Ray ScreenPointToRay(const CameraView& camera, Vec2 screenPoint, Vec2 screenSize);

/// Screen pixel (origin top-left, y down) of a world point; points outside the view still map
/// (off the screen). nullopt behind the camera, for non-finite input or an empty screen.
std::optional<Vec2> WorldToScreen(const CameraView& camera, Vec3 world, Vec2 screenSize);

}  // namespace platform
