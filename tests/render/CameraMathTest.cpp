/*
 * Checks the conversions between world positions and screen pixels, and that they agree with the
 * matrices used for drawing. The tests build a CameraView, often from ChaseCamera, and compare
 * WorldToScreen, ScreenPointToRay and the view and projection matrices with one another instead of
 * with stored numbers. The conventions they pin down are +z forward, +x to the right, and pixel y
 * growing downwards from the top. The last test feeds in broken cameras, screens and points, for
 * which a finite result or no result at all is required.
 */
#include "platform/render/CameraMath.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr Vec2 kScreen(1080.0f, 1920.0f);

// The game's usual view: behind and above the army, looking ahead and down.
CameraView ChaseCamera() {
  CameraView c;
  c.position = Vec3(0.0f, 10.0f, -8.0f);
  // From (0, 10, -8) this direction meets the ground at (0, 0, 6), so that point sits at the
  // centre of the screen.
  c.rotation = LookRotation(Vec3(0.0f, -10.0f, 14.0f));
  return c;
}

// Removes the part of d that runs along the ray and measures the rest, which is right only for a
// direction of unit length. It measures to the whole line, so a point behind the origin can score
// 0 as well.
float DistanceToRay(const Ray& ray, Vec3 p) {
  const Vec3 d = p - ray.origin;
  return glm::length(d - ray.direction * glm::dot(d, ray.direction));
}

TEST(CameraMathTest, WorldToScreenAgreesWithMatricesAndPickingRay) {
  CameraView tilted;
  tilted.position = Vec3(3.0f, 4.0f, -2.0f);
  // The slanted up vector adds roll, so that a mix-up of the camera's right and up axes shows in
  // the results.
  tilted.rotation = LookRotation(Vec3(-0.3f, -0.5f, 1.0f), Vec3(0.2f, 1.0f, 0.0f));
  tilted.fovYDegrees = 40.0f;
  tilted.nearPlane = 0.5f;
  const struct {
    CameraView camera;
    Vec2 screen;
  } setups[] = {{ChaseCamera(), kScreen}, {tilted, Vec2(540.0f, 960.0f)}, {tilted, Vec2(800, 600)}};
  // All four points lie in front of both cameras, as WorldToScreen gives nothing for a point
  // behind.
  const Vec3 points[] = {{0, 0, 5}, {2.5f, 0, 12}, {-3, 1, 30}, {0.5f, 2, 3}};
  for (const auto& s : setups) {
    const Mat4 viewProj = ProjectionMatrix(s.camera, s.screen) * ViewMatrix(s.camera);
    for (const Vec3& p : points) {
      const std::optional<Vec2> pixel = WorldToScreen(s.camera, p, s.screen);
      ASSERT_TRUE(pixel.has_value());
      // Labels are placed with WorldToScreen while meshes go through the matrices.
      const Vec4 clip = viewProj * Vec4(p, 1.0f);
      const Vec2 ndc = Vec2(clip) / clip.w;
      // Maps -1..1 to pixels, with y flipped: on a 1080 by 1920 screen, (0, 1) becomes x = 540, y
      // = 0, the middle of the top edge.
      EXPECT_NEAR(pixel->x, (ndc.x + 1.0f) * 0.5f * s.screen.x, 0.05f);
      EXPECT_NEAR(pixel->y, (1.0f - ndc.y) * 0.5f * s.screen.y, 0.05f);
      const Ray ray = ScreenPointToRay(s.camera, *pixel, s.screen);
      EXPECT_NEAR(glm::length(ray.direction), 1.0f, 1e-5f);
      EXPECT_LT(DistanceToRay(ray, p), 1e-3f) << p.x << "," << p.y << "," << p.z;
      // Needed beside the distance check, which a ray pointing the opposite way would also pass.
      EXPECT_GT(glm::dot(p - ray.origin, ray.direction), 0.0f);
    }
  }
}

TEST(CameraMathTest, ScreenCentreLooksAlongForwardFromTheNearPlane) {
  CameraView c = ChaseCamera();
  c.nearPlane = 0.3f;
  const Ray ray = ScreenPointToRay(c, kScreen * 0.5f, kScreen);
  const Vec3 forward = c.rotation * Vec3(0, 0, 1);
  EXPECT_NEAR(glm::dot(ray.direction, forward), 1.0f, 1e-6f);
  // The ray starts on the near plane, 0.3 ahead of the eye, not at the eye itself.
  EXPECT_LT(glm::length(ray.origin - (c.position + forward * 0.3f)), 1e-5f);
}

// With +z ahead and +y up, having +x on the right makes the view left-handed; matrices built for a
// right-handed one would mirror the picture.
TEST(CameraMathTest, ChaseCameraShowsWorldXOnTheRightAndTheNearGroundLow) {
  const CameraView c = ChaseCamera();
  const std::optional<Vec2> right = WorldToScreen(c, Vec3(3, 0, 5), kScreen);
  const std::optional<Vec2> left = WorldToScreen(c, Vec3(-3, 0, 5), kScreen);
  const std::optional<Vec2> nearGround = WorldToScreen(c, Vec3(0, 0, 0), kScreen);
  const std::optional<Vec2> farGround = WorldToScreen(c, Vec3(0, 0, 20), kScreen);
  ASSERT_TRUE(right && left && nearGround && farGround);
  EXPECT_GT(right->x, kScreen.x * 0.5f);
  EXPECT_LT(left->x, kScreen.x * 0.5f);
  EXPECT_GT(nearGround->y, farGround->y);  // y grows downwards
  // The camera is aimed at z = 6 on the ground, so the ground at z = 0 has to fall in the lower
  // half.
  EXPECT_GT(nearGround->y, kScreen.y * 0.5f);
  // The camera's up is up on the screen.
  const std::optional<Vec2> above = WorldToScreen(c, Vec3(0, 1, 5), kScreen);
  const std::optional<Vec2> below = WorldToScreen(c, Vec3(0, 0, 5), kScreen);
  ASSERT_TRUE(above && below);
  EXPECT_LT(above->y, below->y);
}

TEST(CameraMathTest, BadInputGivesFiniteResultsOrNothing) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  CameraView broken;
  broken.position = Vec3(kNaN, 1.0f, kInf);
  // A quaternion of zero length cannot be normalised, yet the rays below must still come out with
  // unit length.
  broken.rotation = Quat(0.0f, 0.0f, 0.0f, 0.0f);
  broken.fovYDegrees = kNaN;
  broken.nearPlane = -1.0f;
  broken.farPlane = kNaN;
  CameraView nanRotation = ChaseCamera();
  nanRotation.rotation.x = kNaN;
  const CameraView cameras[] = {ChaseCamera(), broken, nanRotation};
  const Vec2 screens[] = {kScreen, Vec2(0.0f), Vec2(kNaN, 100.0f), Vec2(-5.0f, 10.0f)};
  const Vec2 points[] = {Vec2(10, 10), Vec2(kNaN, kNaN), Vec2(kInf, 0), Vec2(1e30f, -1e30f)};
  for (const CameraView& c : cameras) {
    for (const Vec2& screen : screens) {
      const Mat4 m = ProjectionMatrix(c, screen) * ViewMatrix(c);
      EXPECT_TRUE(IsFinite(m));
      for (const Vec2& p : points) {
        const Ray ray = ScreenPointToRay(c, p, screen);
        EXPECT_TRUE(IsFinite(ray.origin) && IsFinite(ray.direction));
        EXPECT_NEAR(glm::length(ray.direction), 1.0f, 1e-4f);
      }
      const std::optional<Vec2> pixel = WorldToScreen(c, Vec3(0.2f, 0.0f, 6.0f), screen);
      // Either answer is accepted for these cameras and screens; only a pixel that is not finite
      // is wrong.
      if (pixel) {
        EXPECT_TRUE(std::isfinite(pixel->x) && std::isfinite(pixel->y));
      }
      EXPECT_FALSE(WorldToScreen(c, Vec3(kNaN, 0.0f, 6.0f), screen));
    }
  }
  EXPECT_FALSE(WorldToScreen(ChaseCamera(), Vec3(0, 0, 5), Vec2(0.0f)));
  // Behind the camera, and exactly at the eye.
  EXPECT_FALSE(WorldToScreen(ChaseCamera(), Vec3(0, 12, -12), kScreen));
  // At the eye the depth is zero, so the perspective divide has no answer.
  EXPECT_FALSE(WorldToScreen(ChaseCamera(), ChaseCamera().position, kScreen));
}

}  // namespace
}  // namespace platform
