// The distance-field atlas baked from the game's fonts, and text laid out from it.

#include "platform/render/SdfText.h"

#include <gtest/gtest.h>

#include "platform/render/UiFonts.h"

namespace platform {
namespace {

float FieldAt(const SdfAtlas& atlas, const SdfGlyph& g, Vec2 within) {
  const Vec2 texel = glm::mix(g.uv0, g.uv1, within) * Vec2(float(atlas.width), float(atlas.height));
  return float(atlas.pixels[size_t(int(texel.y)) * size_t(atlas.width) + size_t(int(texel.x))]) / 255.0f;
}

TEST(SdfTextTest, BothFacesBakeEveryPrintableGlyphAsAFieldAcrossItsEdge) {
  SdfAtlas atlas;
  std::string error;
  ASSERT_TRUE(BakeSdfAtlas(atlas, kRegularFontPath, kBoldFontPath, &error)) << error;
  for (const SdfFace* face : {&atlas.regular, &atlas.bold}) {
    ASSERT_TRUE(face->loaded);
    for (std::uint32_t c = 0x21; c < 0x7F; ++c) {
      const SdfGlyph& g = face->Glyph(c);
      EXPECT_GT(g.size.x, 0.0f) << char(c);
      EXPECT_GT(g.advance, 0.0f) << char(c);
    }
    // An "O": clear in its hole and at the bitmap's corner, solid on its ring.
    const SdfGlyph& o = face->Glyph('O');
    EXPECT_LT(FieldAt(atlas, o, Vec2(0.5f, 0.5f)), 0.5f);
    EXPECT_LT(FieldAt(atlas, o, Vec2(0.02f, 0.02f)), 0.1f);
    float ring = 0.0f;
    for (float x = 0.1f; x < 0.5f; x += 0.02f) ring = std::max(ring, FieldAt(atlas, o, Vec2(x, 0.5f)));
    EXPECT_GT(ring, 0.6f);
  }
  EXPECT_GT(atlas.bold.Glyph('W').advance, atlas.regular.Glyph('W').advance) << "bold is wider";
  EXPECT_EQ(&atlas.regular.Glyph(0x2603), &atlas.regular.Glyph('?')) << "a glyph it lacks draws as '?'";

  // Text keeps its shape at any height: twice as high, twice as wide.
  const float small = LayOutSdfText(atlas.bold, "FIGHT!", 50.0f, [](const SdfGlyph&, Vec2, Vec2) {});
  const float big = LayOutSdfText(atlas.bold, "FIGHT!", 100.0f, [](const SdfGlyph&, Vec2, Vec2) {});
  EXPECT_GT(small, 50.0f);
  EXPECT_NEAR(big, 2.0f * small, 1e-3f);
  int glyphs = 0;
  LayOutSdfText(atlas.regular, "X\xc3\x97 2", 40.0f, [&](const SdfGlyph&, Vec2, Vec2) { ++glyphs; });
  EXPECT_EQ(glyphs, 3) << "UTF-8 decoded; the space has no quad";

  SdfAtlas missing;
  error.clear();
  EXPECT_FALSE(BakeSdfAtlas(missing, "/nonexistent/a.ttf", "/nonexistent/b.ttf", &error));
  EXPECT_FALSE(missing.Ready());
  EXPECT_NE(error.find("/nonexistent/a.ttf"), std::string::npos);
}

}  // namespace
}  // namespace platform
