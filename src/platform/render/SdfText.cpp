/*
 * Turns two font files into one single-channel distance-field atlas and decodes the UTF-8 text
 * drawn from it. Baking has two stages: each face renders its glyphs into temporary bitmaps and
 * takes places from one shared shelf, then the atlas is sized, the bitmaps are copied in and the
 * texel positions become UVs. The second stage must come last because the atlas height depends on
 * every placed glyph.
 */
#include "platform/render/SdfText.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

// A private copy, so no other module's stb_truetype can clash with it.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

namespace platform {
namespace {

constexpr std::uint32_t kTimes = 0x00D7;
constexpr int kAtlasWidth = 1024;

// Slots 0 to 94 hold 0x20 to 0x7E and slot 95 the multiplication sign, so 'A' (0x41) gives 33.
// CodepointAt must stay the exact inverse, as baking fills the slots through it.
int IndexOf(std::uint32_t codepoint) {
  if (codepoint >= 0x20 && codepoint < 0x7F) return int(codepoint - 0x20);
  if (codepoint == kTimes) return 95;
  return -1;
}

std::uint32_t CodepointAt(int index) { return index == 95 ? kTimes : std::uint32_t(0x20 + index); }

struct Bitmap {
  std::vector<std::uint8_t> pixels;
  int w = 0, h = 0;
};

// Shelf packing: glyphs left to right, a new row when the width runs out.
struct Shelf {
  // Starting at 1 and stepping by w + 1 keeps an empty texel between neighbouring glyphs and along
  // the atlas border.
  int x = 1, y = 1, rowHeight = 0;
  Vec2i Place(int w, int h) {
    if (x + w + 1 > kAtlasWidth) x = 1, y += rowHeight + 1, rowHeight = 0;
    const Vec2i at(x, y);
    x += w + 1;
    rowHeight = std::max(rowHeight, h);
    return at;
  }
};

// Appends to bitmaps and places in step, so equal indices mean the same glyph across both faces.
// On failure the face stays unloaded and nothing is appended.
bool BakeFace(const std::string& path, SdfFace& face, std::vector<Bitmap>& bitmaps, std::vector<Vec2i>& places,
              Shelf& shelf, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  // stb_truetype keeps a pointer into these bytes rather than a copy, so they must outlive every
  // use of info.
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  stbtt_fontinfo info;
  if (file.empty() || stbtt_GetNumberOfFonts(file.data()) < 1 ||
      !stbtt_InitFont(&info, file.data(), stbtt_GetFontOffsetForIndex(file.data(), 0))) {
    if (error) *error += "font not found or not readable: " + path + "\n";
    return false;
  }
  const float scale = stbtt_ScaleForPixelHeight(&info, SdfAtlas::kBakePx);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  face.ascent = float(ascent) * scale;
  face.lineHeight = float(ascent - descent) * scale;
  constexpr unsigned char kEdge = 128;
  // 128 / 7 is about 18.3 byte levels a pixel: the field falls from 128 on the edge to 0 at
  // kPadding pixels outside.
  constexpr float kStep = float(kEdge) / float(SdfAtlas::kPadding);
  for (int i = 0; i < int(face.glyphs.size()); ++i) {
    const std::uint32_t cp = CodepointAt(i);
    SdfGlyph& g = face.glyphs[size_t(i)];
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info, int(cp), &advance, &bearing);
    g.advance = float(advance) * scale;
    // Glyph index 0 is the font's missing-glyph shape; a space counts as present regardless, so it
    // never turns into '?'.
    g.present = stbtt_FindGlyphIndex(&info, int(cp)) != 0 || cp == ' ';
    int w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned char* sdf = stbtt_GetCodepointSDF(&info, scale, int(cp), SdfAtlas::kPadding, kEdge, kStep, &w, &h, &xoff, &yoff);
    // A glyph without an outline, such as the space, gives no bitmap: its size stays zero and
    // layout only advances the pen.
    if (sdf && w > 0 && h > 0) {
      g.offset = Vec2(float(xoff), float(yoff));
      g.size = Vec2(float(w), float(h));
      bitmaps.push_back(Bitmap{std::vector<std::uint8_t>(sdf, sdf + size_t(w) * size_t(h)), w, h});
      places.push_back(shelf.Place(w, h));
      // The atlas height is known only at the end: keep the place, set the UVs later.
      g.uv0 = Vec2(float(places.back().x), float(places.back().y));
      g.uv1 = g.uv0 + g.size;
    }
    if (sdf) stbtt_FreeSDF(sdf, nullptr);
  }
  face.loaded = true;
  return true;
}

}  // namespace

const SdfGlyph& SdfFace::Glyph(std::uint32_t codepoint) const {
  const int i = IndexOf(codepoint);
  if (i >= 0 && glyphs[size_t(i)].present) return glyphs[size_t(i)];
  return glyphs[size_t('?' - 0x20)];
}

// Needs i < text.size(), since the lead byte is read unchecked.
std::uint32_t NextCodepoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return std::uint32_t(static_cast<unsigned char>(text[k])); };
  const std::uint32_t b0 = byte(i);
  int extra = 0;
  std::uint32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text is
  // rejected before it is read.
  if (i + std::size_t(extra) >= text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const std::uint32_t b = byte(i + std::size_t(k));
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // For C3 97 the lead byte leaves 3, and (3 << 6) | 0x17 gives 0xD7.
    cp = (cp << 6) | (b & 0x3F);
  }
  i += std::size_t(extra) + 1;
  return cp;
}

bool BakeSdfAtlas(SdfAtlas& out, const std::string& regularPath, const std::string& boldPath, std::string* error) {
  out = SdfAtlas{};
  std::vector<Bitmap> bitmaps;
  std::vector<Vec2i> places;
  Shelf shelf;
  const bool regularOk = BakeFace(regularPath, out.regular, bitmaps, places, shelf, error);
  const bool boldOk = BakeFace(boldPath, out.bold, bitmaps, places, shelf, error);
  if (!out.Ready()) return false;
  out.width = kAtlasWidth;
  out.height = shelf.y + shelf.rowHeight + 1;
  out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
  for (size_t b = 0; b < bitmaps.size(); ++b)
    for (int y = 0; y < bitmaps[b].h; ++y)
      std::copy_n(bitmaps[b].pixels.begin() + std::ptrdiff_t(y) * bitmaps[b].w, bitmaps[b].w,
                  out.pixels.begin() + std::ptrdiff_t(places[b].y + y) * out.width + places[b].x);
  const Vec2 texels(float(out.width), float(out.height));
  for (SdfFace* face : {&out.regular, &out.bold})
    for (SdfGlyph& g : face->glyphs) g.uv0 /= texels, g.uv1 /= texels;
  // False can still leave a usable atlas with one face; Ready() tells that apart from having none.
  return regularOk && boldOk;
}

}  // namespace platform
