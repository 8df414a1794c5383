/*
 * Draws the win-rate curve into an RGB pixel buffer in memory and hands it over as a PNG.
 * WriteCurvePlot maps levels and percentages to pixels and paints in layers, later ones covering
 * earlier ones: band, grid, axes, labels, then the curve. Lines, text and markers all come down to
 * filled rectangles, which end in one clipped pixel write.
 */
#include "CurvePlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Static, so the engine's own copy of the writer cannot clash with this one.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_easy_font.h>
#include <stb_image_write.h>

#include "platform/data/FileAccess.h"

namespace inkmarch {

namespace {

struct Rgb {
  unsigned char r, g, b;
};
constexpr Rgb kPaper{255, 255, 255}, kInk{40, 40, 40}, kGrid{225, 225, 225}, kBand{214, 240, 222},
    kCurve{61, 126, 255}, kOff{224, 65, 58};

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), rgb_(size_t(w) * size_t(h) * 3) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Put(x, y, kPaper);
  }
  // Pixels outside the picture are dropped here, so callers may draw past an edge without
  // checking.
  void Put(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    unsigned char* p = &rgb_[(size_t(y) * size_t(w_) + size_t(x)) * 3];
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
  }
  // Both corners are included and may come in either order: x - 5 to x + 5 is 11 pixels wide.
  void Fill(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
      for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) Put(x, y, c);
  }
  void Line(int x0, int y0, int x1, int y1, Rgb c, int thick = 1) {
    // Bresenham's line: dy is kept negative so that one error term serves both axes and all
    // directions.
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int err = dx + dy;;) {
      // The square brush spans -1 to +1 around the point for thickness 3, and -1 to 0 for
      // thickness 2.
      Fill(x0 - thick / 2, y0 - thick / 2, x0 + (thick - 1) / 2, y0 + (thick - 1) / 2, c);
      if (x0 == x1 && y0 == y1) break;
      // Taken once before either step, so a diagonal move tests both axes against the same error.
      const int e2 = 2 * err;
      if (e2 >= dy) err += dy, x0 += sx;
      if (e2 <= dx) err += dx, y0 += sy;
    }
  }
  /// Text at (x, y), scaled up from the easy font's 7-pixel glyphs.
  void Text(int x, int y, const std::string& text, Rgb c, int scale = 2) {
    static char buffer[99999];
    const int quads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), nullptr, buffer, sizeof buffer);
    const float* v = reinterpret_cast<const float*>(buffer);
    // Floats 0 and 1 are the top left corner, 4 the right edge and 9 the bottom edge. One is taken
    // off the far edges because Fill includes them: a unit square at scale 2 covers 2 pixels.
    for (int q = 0; q < quads; ++q, v += 16)  // four vertices of x, y, z, colour
      Fill(x + int(v[0]) * scale, y + int(v[1]) * scale, x + int(v[4]) * scale - 1, y + int(v[9]) * scale - 1, c);
  }
  static int TextWidth(const std::string& text, int scale = 2) {
    return stb_easy_font_width(const_cast<char*>(text.c_str())) * scale;
  }
  // Encoded in memory and written by the checked writer: stb's file writer ignores its close.
  bool Write(const std::string& path, std::string& error) const {
    std::string png;
    const auto append = [](void* context, void* data, int size) {
      static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
    };
    if (stbi_write_png_to_func(append, &png, w_, h_, 3, rgb_.data(), w_ * 3) == 0) {
      error = path + ": the picture cannot be encoded";
      return false;
    }
    return platform::WriteFileChecked(path, png, error);
  }

 private:
  int w_, h_;
  std::vector<unsigned char> rgb_;
};

}  // namespace

bool WriteCurvePlot(const CurvePlot& plot, const std::string& path, std::string& error) {
  constexpr int kW = 900, kH = 560, kLeft = 90, kRight = kW - 40, kTop = 90, kBottom = kH - 80;
  Canvas c(kW, kH);
  const size_t n = plot.winRates.size();
  // With 5 levels the 770-pixel span puts level 2 at 90 + 770 * 1 / 4 = 282. A lone level goes in
  // the middle, which also avoids dividing by zero.
  const auto xOf = [&](size_t i) { return n <= 1 ? (kLeft + kRight) / 2 : kLeft + int((kRight - kLeft) * i / (n - 1)); };
  // Pixel rows grow downwards, so 0% is row 480, 50% row 285 and 100% row 90.
  const auto yOf = [&](double percent) { return kBottom - int(std::lround((kBottom - kTop) * percent / 100.0)); };

  if (n > 0) c.Fill(xOf(n - 1) - 14, yOf(plot.lastHigh), xOf(n - 1) + 14, yOf(plot.lastLow), kBand);
  for (int p = 0; p <= 100; p += 20) {
    c.Line(kLeft, yOf(p), kRight, yOf(p), kGrid);
    const std::string label = std::to_string(p) + "%";
    c.Text(kLeft - 14 - Canvas::TextWidth(label), yOf(p) - 6, label, kInk);
  }
  c.Line(kLeft, kTop, kLeft, kBottom, kInk, 2);
  c.Line(kLeft, kBottom, kRight, kBottom, kInk, 2);
  for (size_t i = 0; i < n; ++i) {
    const std::string label = std::to_string(i + 1);
    c.Text(xOf(i) - Canvas::TextWidth(label) / 2, kBottom + 12, label, kInk);
  }
  c.Text((kLeft + kRight - Canvas::TextWidth("level")) / 2, kBottom + 42, "level", kInk);
  c.Text(kLeft, 24, plot.title, kInk, 3);

  // px below zero means there is no point to join to: at the start, and after a level not played,
  // so the curve breaks there instead of bridging the gap.
  int px = -1, py = -1;
  for (size_t i = 0; i < n; ++i) {
    const double rate = plot.winRates[i];
    if (rate < 0.0) {
      c.Text(xOf(i) - 4, yOf(50), "?", kOff, 3);
      px = -1;
      continue;
    }
    const int x = xOf(i), y = yOf(rate);
    // A rise of more than ten points from the level before is drawn in red.
    const bool rises = i > 0 && plot.winRates[i - 1] >= 0.0 && rate > plot.winRates[i - 1] + 10.0;
    if (px >= 0) c.Line(px, py, x, y, rises ? kOff : kCurve, 3);
    c.Fill(x - 5, y - 5, x + 5, y + 5, rises ? kOff : kCurve);
    char value[16];
    std::snprintf(value, sizeof value, "%.0f", rate);
    c.Text(x - Canvas::TextWidth(value) / 2, y - 26, value, kInk);
    px = x, py = y;
  }
  return c.Write(path, error);
}

}  // namespace inkmarch
