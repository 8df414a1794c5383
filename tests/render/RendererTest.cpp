/*
 * Draws one fixed scene into an offscreen window, reads the frame back and checks the colour of
 * chosen pixels, once per kind of GL context. MakeScene fills the render list and keeps the
 * positions and colours it used, so the test can project those same points with WorldToScreen and
 * look for each colour where the camera maths puts it. Image wraps the bytes that were read back.
 * A last test drives a Renderer without creating a window and expects a reported failure and no
 * draw calls.
 */
#include "platform/render/Renderer.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "platform/render/CameraMath.h"
#include "platform/window/Window.h"

namespace platform {
namespace {

constexpr int kWidth = 270;
constexpr int kHeight = 480;

// The scale applies first and the translation last, so the position is not scaled: a mesh point p
// lands at position + scale * p.
Mat4 Placed(Vec3 position, Vec3 scale) {
  return glm::scale(glm::translate(Mat4(1.0f), position), scale);
}

struct Image {
  std::vector<std::uint8_t> rgba;
  Vec4 At(int x, int y) const {
    // Rows start at the top and are kWidth pixels long with four bytes each, and nothing is
    // range-checked here: At(42, 28) starts at byte (28 * 270 + 42) * 4 = 30408.
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
    return Vec4(p[0], p[1], p[2], p[3]) / 255.0f;
  }
  // Pixels in [x0, x1) x [y0, y1) that pass the test.
  template <class Pred>
  int Count(int x0, int y0, int x1, int y1, Pred pred) const {
    int n = 0;
    // Clamping to the frame lets a caller centre a box on a projected point near an edge; pixels
    // outside do not count.
    for (int y = std::max(0, y0); y < std::min(kHeight, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(kWidth, x1); ++x) n += pred(At(x, y)) ? 1 : 0;
    }
    return n;
  }
};

// The colour tests mostly compare channels with each other, so shading may darken a surface
// without failing them. The red box leads by 0.75 and passes Reddish, while the yellow one leads
// green by only 0.1 and fails.
bool Reddish(Vec4 c) { return c.x > c.y + 0.25f && c.x > c.z + 0.25f; }
bool Purple(Vec4 c) { return c.x > c.y + 0.15f && c.z > c.y + 0.15f; }
bool BlueGrey(Vec4 c) { return c.z > c.x + 0.05f && c.z > c.y && c.x > 0.15f; }
bool White(Vec4 c) { return c.x > 0.85f && c.y > 0.85f && c.z > 0.85f; }
bool Dark(Vec4 c) { return c.x < 0.2f && c.y < 0.2f && c.z < 0.2f; }

struct Scene {
  RenderList list;
  Vec3 redBox{-2.2f, 0.6f, 5.0f};
  Vec3 obstacle{0.0f, 1.2f, 11.0f};
  Vec3 strokeMid{0.0f, 0.0f, 1.0f};
  UiRectItem badge{{12, 12}, {72, 44}, Vec4(1.0f, 0.55f, 0.1f, 1.0f), 6.0f};
  UiRectItem banner{{60, 400}, {210, 460}, Vec4(0.08f, 0.08f, 0.12f, 1.0f), 10.0f};
};

Scene MakeScene() {
  Scene s;
  RenderList& l = s.list;
  l.camera.position = Vec3(0.0f, 10.0f, -8.0f);
  // From y = 10 this direction meets the ground at z = -8 + 14 = 6, amid the objects.
  l.camera.rotation = LookRotation(Vec3(0.0f, -10.0f, 14.0f));
  l.meshes.push_back({MeshKind::Plane, Placed(Vec3(0, 0, 30), Vec3(1.2f, 1, 8)), Vec4(0.45f, 0.5f, 0.62f, 1)});
  l.meshes.push_back({MeshKind::Box, Placed(s.redBox, Vec3(1.2f)), Vec4(0.9f, 0.15f, 0.15f, 1)});
  l.meshes.push_back({MeshKind::Box, Placed(Vec3(2.2f, 0.6f, 5.0f), Vec3(1.2f)), Vec4(0.95f, 0.85f, 0.2f, 1)});
  l.meshes.push_back({MeshKind::Box, Placed(s.obstacle, Vec3(3.0f, 2.4f, 1.0f)), Vec4(0.6f, 0.6f, 0.62f, 1)});
  l.meshes.push_back({MeshKind::Box, Placed(Vec3(0, 1.5f, 18), Vec3(6, 3, 0.3f)), Vec4(0.2f, 0.9f, 0.3f, 0.5f)});
  for (int i = 0; i < 7; ++i) {
    l.meshes.push_back({MeshKind::Capsule, Placed(Vec3(-1.5f + i * 0.5f, 0.3f, 3.0f), Vec3(0.3f)),
                        Vec4(0.2f, 0.45f, 0.95f, 1)});
  }
  l.meshes.push_back({MeshKind::Sphere, Placed(Vec3(0, 1.5f, 25), Vec3(2.5f)), Vec4(0.85f, 0.1f, 0.1f, 1)});
  l.meshes.push_back({MeshKind::Cylinder, Placed(Vec3(-3.5f, 1, 14), Vec3(0.6f, 1, 0.6f)), Vec4(0.3f, 0.3f, 0.35f, 1)});
  Ribbon& stroke = l.AddRibbon(0.35f, Vec4(0.6f, 0.1f, 0.75f, 1));
  for (int i = 0; i <= 20; ++i) {
    const float t = static_cast<float>(i) / 20.0f;
    // One full sine period over 21 points: x runs from -2.5 to 2.5 and z swings 0.6 either side of
    // 1.
    stroke.points.push_back(Vec3(-2.5f + 5.0f * t, 0.0f, 1.0f + std::sin(t * 6.283f) * 0.6f));
  }
  // Point 10 has t = 0.5, where the sine is almost zero, so it lies at about (0, 0, 1).
  s.strokeMid = stroke.points[10];
  for (int i = 0; i < 6; ++i) l.particles.push_back({Vec3(2.5f + i * 0.2f, 1.8f, 5), 0.15f, Vec4(1, 0.9f, 0.2f, 1)});
  // The obstacle is 1 deep, so its near face is at z = 10.5; the label at 10.4 stands just in
  // front and is not hidden by it.
  l.AddLabel(s.obstacle + Vec3(0, 0, -0.6f), "25", 40.0f, Vec4(1), Vec4(0, 0, 0, 1));
  l.ui.Rect(s.badge.min, s.badge.max, s.badge.color, s.badge.rounding);
  l.ui.Rect(s.banner.min, s.banner.max, s.banner.color, s.banner.rounding);
  l.ui.Text((s.banner.min + s.banner.max) * 0.5f, "LEVEL 1", 30.0f, Vec4(1), true);
  l.ui.Circle(Vec2(240, 28), 14, Vec4(0.2f, 0.8f, 0.3f, 1));
  return s;
}

class RendererTest : public ::testing::TestWithParam<bool> {};

TEST_P(RendererTest, OffscreenFrameShowsTheSceneWhereTheCameraMathSaysItIs) {
  const bool gles = GetParam();
  Window window;
  std::string error;
  WindowOptions options = WindowOptions::Offscreen(kWidth, kHeight);
  options.forceGles = gles;
  // A machine without a GL context skips the test; every failure after this point counts.
  if (!window.Create(options, &error)) GTEST_SKIP() << "no offscreen GL context: " << error;
  ASSERT_EQ(window.IsGles(), gles);
  Renderer renderer;
  ASSERT_TRUE(renderer.Init(&error)) << error;
  EXPECT_TRUE(renderer.HasSdfText()) << "labels and UI text from the distance-field atlas";

  const Scene s = MakeScene();
  RenderStats stats;
  for (int frame = 0; frame < 2; ++frame) {  // the first frame uploads ImGui's font atlas
    window.BeginFrame();
    stats = renderer.Render(s.list, window.Target());
    window.EndFrame(false);
  }
  EXPECT_EQ(stats.drawCalls, renderer.LastBatches().DrawCalls());
  // Ribbon, label and UI items are not instances: 14 meshes and 6 particles make 20.
  EXPECT_EQ(stats.instances, static_cast<int>(s.list.meshes.size() + s.list.particles.size()));

  Image img;
  ASSERT_TRUE(window.ReadPixels(img.rgba));
  // At indexes without checks, so the size must be exact: 270 * 480 * 4 = 518400 bytes.
  ASSERT_EQ(img.rgba.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
  const std::string png = ::testing::TempDir() + (gles ? "inkmarch_render_gles.png" : "inkmarch_render_core.png");
  EXPECT_TRUE(window.SavePng(png));
  std::cout << "frame saved to " << png << "\n";

  // Not blank, not noise: a handful of colours, each over a real area.
  std::array<int, 4096> histogram{};
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    // The top four bits of red, green and blue form a 12-bit bin, hence 4096 bins. Bytes (255,
    // 140, 26) fall in 0xF81 = 3969.
    ++histogram[(img.rgba[i] >> 4) << 8 | (img.rgba[i + 1] >> 4) << 4 | (img.rgba[i + 2] >> 4)];
  }
  int distinct = 0, dominant = 0;
  // A colour needs 30 pixels to count, which keeps thin blended edges from passing as colours of
  // their own.
  for (int n : histogram) distinct += n >= 30 ? 1 : 0, dominant = std::max(dominant, n);
  EXPECT_GE(distinct, 8);
  EXPECT_LT(dominant, kWidth * kHeight * 7 / 10);

  const Vec2 screen(kWidth, kHeight);
  // Ground fills the lower part, on both sides of the stroke and the minions.
  EXPECT_TRUE(BlueGrey(img.At(20, 330))) << img.At(20, 330).x << "," << img.At(20, 330).y << "," << img.At(20, 330).z;
  EXPECT_TRUE(BlueGrey(img.At(250, 330)));

  const std::optional<Vec2> box = WorldToScreen(s.list.camera, s.redBox, screen);
  ASSERT_TRUE(box.has_value());
  EXPECT_LT(box->x, kWidth / 2);  // world -x shows on the left
  const int bx = static_cast<int>(box->x), by = static_cast<int>(box->y);
  // The box is 7 by 7 pixels, so 40 of 49 must be red.
  EXPECT_GE(img.Count(bx - 3, by - 3, bx + 4, by + 4, Reddish), 40);

  const std::optional<Vec2> mid = WorldToScreen(s.list.camera, s.strokeMid, screen);
  ASSERT_TRUE(mid.has_value());
  const int mx = static_cast<int>(mid->x), my = static_cast<int>(mid->y);
  EXPECT_GE(img.Count(mx - 2, my - 2, mx + 3, my + 3, Purple), 10);

  // The label sits on the obstacle: white glyphs edged in black.
  const std::optional<Vec2> label = WorldToScreen(s.list.camera, s.list.labels[0].position, screen);
  ASSERT_TRUE(label.has_value());
  const int lx = static_cast<int>(label->x), ly = static_cast<int>(label->y);
  EXPECT_GE(img.Count(lx - 25, ly - 20, lx + 25, ly + 20, White), 60);
  EXPECT_GE(img.Count(lx - 25, ly - 20, lx + 25, ly + 20, Dark), 60);

  // UI shapes are exact colours at their window pixels (rows from the top).
  const Vec4 badge = img.At(42, 28);
  EXPECT_NEAR(badge.x, s.badge.color.x, 0.02f);
  EXPECT_NEAR(badge.y, s.badge.color.y, 0.02f);
  EXPECT_NEAR(badge.z, s.badge.color.z, 0.02f);
  const int textPixels = img.Count(70, 410, 200, 450, White);
  EXPECT_GE(textPixels, 150);
  // At most half of the 5200 pixels may be white: glyphs, not a filled block.
  EXPECT_LE(textPixels, 130 * 40 / 2);
  EXPECT_EQ(img.Count(62, 402, 208, 408, White), 0);  // the text stays inside its banner
  EXPECT_NEAR(img.At(240, 28).y, 0.8f, 0.02f);

  // Shut down while the window, and with it the GL context, still exists.
  renderer.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Contexts, RendererTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gles3" : "Core33"; });

TEST(RendererTest, RenderWithoutContextOrFrameDoesNothingHarmful) {
  Renderer renderer;
  std::string error;
  // No window was created in this test, so Init has to fail and give a reason, and Render must
  // then cope with a renderer that never started.
  EXPECT_FALSE(renderer.Init(&error));
  EXPECT_FALSE(error.empty());
  const Scene s = MakeScene();
  const RenderStats stats = renderer.Render(s.list, RenderTarget{Vec2(0.0f), Vec2i(0), nullptr});
  EXPECT_EQ(stats.drawCalls, 0);
}

}  // namespace
}  // namespace platform
