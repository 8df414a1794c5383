#pragma once
// Text as signed distance fields: glyphs of the game's two fonts baked once at start-up into one
// single-channel atlas, so one small atlas draws text smooth at any size, with a true outline
// drawn by the shader. CPU only; the renderer uploads the atlas and draws the quads.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math/Math.h"

namespace platform {

struct SdfGlyph {
  float advance = 0.0f;  ///< pen advance, atlas pixels at the bake size
  Vec2 offset{0.0f};     ///< top-left of the bitmap from the pen on the baseline (y down)
  Vec2 size{0.0f};       ///< bitmap size, atlas pixels
  Vec2 uv0{0.0f}, uv1{0.0f};
  bool present = false;
};

struct SdfFace {
  /// Printable ASCII from ' ' on, then the multiplication sign.
  std::array<SdfGlyph, 96> glyphs{};
  float ascent = 0.0f;      ///< atlas pixels above the baseline
  float lineHeight = 0.0f;  ///< ascent + descent: the bake size
  bool loaded = false;

  /// The glyph for a code point; a missing one draws as '?'.
  const SdfGlyph& Glyph(std::uint32_t codepoint) const;
};

struct SdfAtlas {
  static constexpr float kBakePx = 48.0f;
  /// Field reach beyond a glyph's edge, atlas pixels: bounds the widest outline.
  static constexpr int kPadding = 7;
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  ///< one byte a texel; 0.5 is the glyph's edge
  SdfFace regular, bold;

  const SdfFace& Face(bool wantBold) const { return (wantBold && bold.loaded) || !regular.loaded ? bold : regular; }
  bool Ready() const { return regular.loaded || bold.loaded; }
  /// Field units (0..0.5 of the byte range) per atlas pixel of distance from the edge.
  static constexpr float FieldPerPixel() { return 0.5f / float(kPadding); }
};

/// Bakes the printable ASCII (and the multiplication sign) of both fonts. A missing or broken
/// file leaves its face unloaded, says so in error, and the other face stands in.
bool BakeSdfAtlas(SdfAtlas& out, const std::string& regularPath, const std::string& boldPath, std::string* error);

/// Calls visit(glyph, topLeft, size) for each glyph of text laid out at heightPx with its box
/// (width by heightPx) at the origin, and returns the box's width.
template <class Visit>
float LayOutSdfText(const SdfFace& face, std::string_view text, float heightPx, Visit&& visit);

/// Decodes the next UTF-8 code point (invalid bytes give U+FFFD and move on by one).
std::uint32_t NextCodepoint(std::string_view text, std::size_t& i);

template <class Visit>
float LayOutSdfText(const SdfFace& face, std::string_view text, float heightPx, Visit&& visit) {
  if (!(face.lineHeight > 0.0f)) return 0.0f;
  const float k = heightPx / face.lineHeight;
  float pen = 0.0f;
  for (std::size_t i = 0; i < text.size();) {
    const SdfGlyph& g = face.Glyph(NextCodepoint(text, i));
    if (g.size.x > 0.0f) visit(g, Vec2(pen + g.offset.x * k, face.ascent * k + g.offset.y * k), g.size * k);
    pen += g.advance * k;
  }
  return pen;
}

}  // namespace platform
