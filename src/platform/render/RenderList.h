#pragma once
// What the renderer draws in one frame, as plain data. The scene fills it each frame; the renderer
// knows nothing else about the game.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/math/Math.h"
#include "platform/render/CameraMath.h"

namespace platform {

/// Unit meshes, scaled by the instance's model matrix:
/// Box 1 x 1 x 1 centred on the origin; Sphere diameter 1 centred; Capsule height 2 (end to end)
/// and radius 0.5 along y, centred; Cylinder height 2 and radius 0.5 along y, centred, capped;
/// Plane 10 x 10 in xz through the origin, facing +y and seen from above only.
/// Minion, Hero (the player's character) and Boss are characters in the capsule's box (height 2,
/// width 1, centred; the minion fills it from y = -0.5 up, so a minion placed like a capsule sunk
/// a quarter into the ground stands on it), facing +z, with painted eyes that keep their colour;
/// Blob is a soft shadow: a disc of diameter 1 in xz, dark in the middle and clear at its rim.
/// Stripes is the unit box painted with diagonal hazard stripes, the instance's colour and a near
/// black, at a fixed pitch in the world however the box is scaled.
enum class MeshKind : std::uint8_t { Box, Sphere, Capsule, Cylinder, Plane, Minion, Hero, Boss, Blob, Stripes };
inline constexpr int kMeshKindCount = 10;

struct MeshInstance {
  MeshKind mesh = MeshKind::Box;
  Mat4 model{1.0f};
  /// Linear RGBA in [0, 1]; alpha below 1 is blended after the opaque pass.
  Vec4 color{1.0f};
};

/// A stroke on the ground: a flat strip facing up through the points, with round ends.
struct Ribbon {
  std::vector<Vec3> points;
  float width = 0.15f;  ///< metres
  Vec4 color{1.0f};
};

/// One effect particle, drawn as a small lit ball.
struct Particle {
  Vec3 position{0.0f};
  float size = 0.1f;  ///< diameter, metres
  Vec4 color{1.0f};
};

/// Text at a world point, drawn upright over the 3D scene with an outline.
struct WorldLabel {
  Vec3 position{0.0f};
  std::string text;
  float heightPx = 48.0f;  ///< window pixels
  Vec4 color{1.0f};
  Vec4 outline{0.0f, 0.0f, 0.0f, 1.0f};
};

// Screen-space UI, in window pixels (origin top-left, y down). The filler scales from the
// 1080 x 1920 reference. (Named ...Item to stay apart from the HUD's UiRect component.)
struct UiRectItem {
  Vec2 min{0.0f};
  Vec2 max{0.0f};
  Vec4 color{1.0f};
  float rounding = 0.0f;  ///< corner radius, pixels
};

struct UiTextItem {
  Vec2 center{0.0f};
  std::string text;
  float heightPx = 32.0f;
  Vec4 color{1.0f};
  bool bold = false;
  Vec4 outline{0.0f};  ///< drawn around the glyphs when its alpha is above zero
};

/// A filled convex quad (corners in order), for turned pieces such as confetti.
struct UiQuadItem {
  Vec2 corners[4]{};
  Vec4 color{1.0f};
};

struct UiCircleItem {
  Vec2 center{0.0f};
  float radius = 10.0f;  ///< pixels
  Vec4 color{1.0f};
};

namespace detail {
// Keeps the buffers of cleared strings and point lists, so a warm frame refills without
// allocating.
template <class T>
class SparePool {
 public:
  T Take() {
    if (spare_.empty()) return T{};
    T t = std::move(spare_.back());
    spare_.pop_back();
    return t;
  }
  void Give(T&& t) {
    t.clear();
    spare_.push_back(std::move(t));
  }

 private:
  std::vector<T> spare_;
};
}  // namespace detail

/// UI shapes in draw order (later ones on top).
struct UiDrawList {
  using Item = std::variant<UiRectItem, UiTextItem, UiCircleItem, UiQuadItem>;
  std::vector<Item> items;

  void Rect(Vec2 min, Vec2 max, Vec4 color, float rounding = 0.0f) {
    items.emplace_back(UiRectItem{min, max, color, rounding});
  }
  void Circle(Vec2 center, float radius, Vec4 color) {
    items.emplace_back(UiCircleItem{center, radius, color});
  }
  void Quad(Vec2 a, Vec2 b, Vec2 c, Vec2 d, Vec4 color) { items.emplace_back(UiQuadItem{{a, b, c, d}, color}); }
  /// Adds text, reusing the buffer of a text cleared earlier.
  void Text(Vec2 center, std::string_view text, float heightPx, Vec4 color, bool bold = false,
            Vec4 outline = Vec4(0.0f));
  /// Empties the list, keeping its storage.
  void Clear();

 private:
  detail::SparePool<std::string> spareText_;
};

struct RenderList {
  CameraView camera;
  /// The way the sunlight travels (from the sun into the scene); need not be unit length.
  Vec3 lightDirection{-0.35f, -1.0f, 0.45f};
  /// Sky colour; distant geometry fades into it.
  Vec4 clearColor{0.62f, 0.78f, 0.92f, 1.0f};
  float fogStart = 45.0f;  ///< metres from the camera where fog begins
  float fogEnd = 180.0f;   ///< metres from the camera where only fog is left

  std::vector<MeshInstance> meshes;
  std::vector<Ribbon> ribbons;
  std::vector<Particle> particles;
  std::vector<WorldLabel> labels;
  /// World labels are cut above min and below max (window pixels from the top).
  Vec2 labelClip{0.0f, 1e9f};
  UiDrawList ui;

  /// Adds an empty ribbon, reusing the point storage of a ribbon cleared earlier.
  Ribbon& AddRibbon(float width, Vec4 color);
  /// Adds a label, reusing the text storage of a label cleared earlier.
  WorldLabel& AddLabel(Vec3 position, std::string_view text, float heightPx, Vec4 color,
                       Vec4 outline = Vec4(0.0f, 0.0f, 0.0f, 1.0f));

  /// Empties every list but keeps their storage; camera, light and colours stay as they were.
  void Clear();

 private:
  detail::SparePool<std::vector<Vec3>> sparePoints_;
  detail::SparePool<std::string> spareText_;
};

}  // namespace platform
