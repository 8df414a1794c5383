// Soak: a boss fight played on for half an hour after the player's death, then 100 level reloads
// in a row, headless. Prints the object, routine, tween, minion and memory curves, writes them as
// CSV and draws them into a PNG.
//
//   soak [--minutes 30] [--reloads 100] [--out DIR]   (writes DIR/soak-fight.csv,
//   DIR/soak-reloads.csv and DIR/soak.png)

#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#include <stb_easy_font.h>

#include "platform/data/FileAccess.h"
#include "soak.h"

namespace {

using soak::Sample;

// These six share one signature so that a panel can hold them as plain function pointers; the
// counts are widened to double to share the plotting and peak code with the memory figures.
double Objects(const Sample& s) { return double(s.objects); }
double Routines(const Sample& s) { return double(s.routines); }
double Tweens(const Sample& s) { return double(s.tweens); }
double Minions(const Sample& s) { return double(s.minions); }
double Rss(const Sample& s) { return s.rssMb; }
double Heap(const Sample& s) { return s.heapMb; }

// One plot: a title and the curves that share its vertical scale. DrawPanel picks a curve's colour
// by its position here, so a panel can hold no more curves than kColours has entries.
struct Panel {
  const char* title;
  std::vector<std::pair<const char*, double (*)(const Sample&)>> lines;
};

// PrintCurve walks this whole table, but main draws panels 0 to 3 and sizes the image for four
// across, so adding or removing a panel means changing main too.
const Panel kPanels[] = {
    {"objects (and minions)", {{"objects", Objects}, {"minions", Minions}}},
    {"routines", {{"routines", Routines}}},
    {"tweens", {{"tweens", Tweens}}},
    {"memory MB (resident, heap)", {{"resident", Rss}, {"heap", Heap}}},
};

// --- a small raster for the plot ---------------------------------------------------------------

struct Image {
  int w, h;
  std::vector<unsigned char> rgb;
  // Starts all white, three bytes per pixel, row after row without padding. The cast comes first
  // so that the product is computed in size_t rather than int.
  Image(int width, int height) : w(width), h(height), rgb(size_t(width) * height * 3, 255) {}
  void Put(int x, int y, const unsigned char* c) {
    // Clipping happens here, so Line and Text may run past the edges without checks of their own.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    std::copy(c, c + 3, &rgb[(size_t(y) * w + x) * 3]);
  }
  // Bresenham's line in integers, for every direction: dy is kept negative and err carries both
  // axes. From (0,0) to (4,2) it visits (1,1), (2,1) and (3,2) on the way.
  void Line(int x0, int y0, int x1, int y1, const unsigned char* c) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int err = dx + dy;;) {
      Put(x0, y0, c);
      // The second pixel, one row below, thickens flat strokes; a vertical line stays one pixel
      // wide.
      Put(x0, y0 + 1, c);
      if (x0 == x1 && y0 == y1) break;
      // Taken once before either step, because both tests must see the same error even when the
      // first one changes err.
      const int e2 = 2 * err;
      if (e2 >= dy) err += dy, x0 += sx;
      if (e2 <= dx) err += dx, y0 += sy;
    }
  }
  void Text(int x, int y, const std::string& text, const unsigned char* c) {
    // Static to keep 60,000 bytes off the stack, so calls share it and must not overlap. A quad
    // takes 64 bytes, which leaves room for 937 of them per string.
    static char buffer[60000];
    const int quads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), nullptr, buffer, sizeof buffer);
    const float* v = reinterpret_cast<const float*>(buffer);
    for (int q = 0; q < quads; ++q, v += 16) {  // four vertices of x, y, z, colour
      // Each quad is an upright rectangle: v[0] and v[1] are its first corner, v[4] the right edge
      // and v[9] the bottom, with both far edges excluded. The text is laid out at the origin and
      // moved to x, y here.
      for (int py = int(v[1]); py < int(v[9]); ++py)
        for (int px = int(v[0]); px < int(v[4]); ++px) Put(x + px, y + py, c);
    }
  }
};

const unsigned char kInk[] = {40, 40, 40};
const unsigned char kGrid[] = {220, 220, 220};
const unsigned char kColours[][3] = {{61, 126, 255}, {224, 65, 58}};

// Axis labels stay narrow: 12.5 gives "12.5", while 3 gives "3" and 137.6 gives "138".
std::string Short(double v) {
  char text[32];
  std::snprintf(text, sizeof text, v >= 100 || v == std::floor(v) ? "%.0f" : "%.1f", v);
  return text;
}

void DrawPanel(Image& img, int x0, int y0, int w, int h, const Panel& p, const std::vector<Sample>& samples,
               double xScale, const char* xLabel) {
  const int left = x0 + 50, right = x0 + w - 12, top = y0 + 28, bottom = y0 + h - 30;
  // The scale starts at zero and ends a tenth above the highest curve, so a peak of 200 gives 220.
  // Starting hi at 1 keeps the division by hi - lo valid for a curve that is zero throughout.
  double lo = 0.0, hi = 1.0;
  for (const Sample& s : samples)
    for (const auto& [name, get] : p.lines) hi = std::max(hi, get(s) * 1.1);
  // The last sample sets the width, so samples must be in time order. The tiny floor avoids
  // dividing by zero when the only sample is at t = 0.
  const double xMax = samples.empty() ? 1.0 : std::max(1e-9, samples.back().t * xScale);
  for (int k = 0; k <= 4; ++k) {
    // Multiplying before dividing makes k = 4 land exactly on the top edge despite integer
    // division.
    const int y = bottom - (bottom - top) * k / 4;
    img.Line(left, y, right, y, kGrid);
    img.Text(x0 + 4, y - 4, Short(lo + (hi - lo) * k / 4), kInk);
    const int x = left + (right - left) * k / 4;
    img.Text(x - 8, bottom + 6, Short(xMax * k / 4), kInk);
  }
  img.Line(left, top, left, bottom, kInk);
  img.Line(left, bottom, right, bottom, kInk);
  img.Text(left, y0 + 8, p.title, kInk);
  img.Text(right - 8 * int(std::string(xLabel).size()) / 2 - 20, bottom + 18, xLabel, kInk);
  for (size_t l = 0; l < p.lines.size(); ++l) {
    // Minus one means no previous point yet; real x positions start at the left margin and are
    // never negative. A curve with a single sample therefore draws nothing.
    int px = -1, py = -1;
    for (const Sample& s : samples) {
      // With left 50 and right 388, reload 50 of 100 lands at 50 + 169 = 219. The y below is
      // subtracted from bottom because image rows count downwards.
      const int x = left + int(double(right - left) * (s.t * xScale) / xMax);
      const int y = bottom - int(double(bottom - top) * (p.lines[l].second(s) - lo) / (hi - lo));
      if (px >= 0) img.Line(px, py, x, y, kColours[l]);
      px = x, py = y;
    }
    if (p.lines.size() > 1) img.Text(right - 70, top + 4 + 12 * int(l), p.lines[l].first, kColours[l]);
  }
}

// Writes t unscaled, unlike the printed table and the plot, so the fight's first column is in
// seconds. The value order must match the header.
void WriteCsv(const std::string& path, const char* xName, const std::vector<Sample>& samples) {
  std::ofstream out(path);
  out << xName << ",objects,routines,tweens,minions,resident_mb,heap_mb\n";
  for (const Sample& s : samples)
    out << s.t << ',' << s.objects << ',' << s.routines << ',' << s.tweens << ',' << s.minions << ',' << s.rssMb << ','
        << s.heapMb << '\n';
}

// Every few rows of a curve, and how its second half compares with its first.
void PrintCurve(const char* title, const char* xName, double xScale, const std::vector<Sample>& samples) {
  std::printf("\n%s\n%10s %8s %8s %7s %8s %11s %9s\n", title, xName, "objects", "routines", "tweens", "minions",
              "resident MB", "heap MB");
  // Aims for about fifteen rows: 101 samples give a step of 6 and rows 0 to 96, and the check
  // after the loop adds sample 100. A multiple of the step is already printed, so it is not
  // repeated.
  const size_t step = std::max<size_t>(1, samples.size() / 15);
  for (size_t i = 0; i < samples.size(); i += step) {
    const Sample& s = samples[i];
    std::printf("%10.1f %8zu %8zu %7d %8zu %11.1f %9.2f\n", s.t * xScale, s.objects, s.routines, s.tweens, s.minions,
                s.rssMb, s.heapMb);
  }
  // Needs at least one sample.
  const Sample& s = samples.back();
  if ((samples.size() - 1) % step)
    std::printf("%10.1f %8zu %8zu %7d %8zu %11.1f %9.2f\n", s.t * xScale, s.objects, s.routines, s.tweens, s.minions,
                s.rssMb, s.heapMb);
  // An odd count puts the middle sample in the second half: 101 samples split into 50 and 51. A
  // second peak well above the first suggests growth that has not levelled off.
  const size_t half = samples.size() / 2;
  for (const Panel& p : kPanels) {
    for (const auto& [name, get] : p.lines) {
      double firstMax = 0.0, secondMax = 0.0;
      for (size_t i = 0; i < samples.size(); ++i) {
        double& peak = i < half ? firstMax : secondMax;
        peak = std::max(peak, get(samples[i]));
      }
      std::printf("  %-9s peak %9.2f in the first half, %9.2f in the second\n", name, firstMax, secondMax);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Soak: a long boss fight after the player's death, and many level reloads");
  double minutes = 30.0;
  int reloads = 100;
  std::string out = ".";
  std::uint64_t seed = 1;
  app.add_option("--minutes", minutes, "Minutes of the fight after the player's death")->capture_default_str();
  app.add_option("--reloads", reloads, "Level reloads in a row")->capture_default_str();
  app.add_option("--out", out, "Folder for soak-fight.csv, soak-reloads.csv and soak.png")->capture_default_str();
  app.add_option("--seed", seed, "First seed tried")->capture_default_str();
  // Returns from main by itself on a bad option or after printing the help.
  CLI11_PARSE(app, argc, argv);
  spdlog::set_level(spdlog::level::warn);

  // A private folder for the runs' save files, not a guessable name in the shared temp folder.
  const platform::ScratchFolder folder("inkmarch-soak");
  if (folder.path().empty()) {
    std::perror("soak: no scratch folder");
    return 1;
  }
  const std::filesystem::path& scratch = folder.path();

  auto wall = std::chrono::steady_clock::now();
  soak::FightOptions fightOptions;
  fightOptions.savePath = scratch / "fight.db";
  fightOptions.minutesAfterDeath = minutes;
  fightOptions.seed = seed;
  const soak::FightResult fight = soak::RunFightAfterDeath(fightOptions);
  const double fightWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  // Checked before the samples are used, since a failed run may return none.
  if (!fight.error.empty()) {
    std::fprintf(stderr, "soak: the fight: %s\n", fight.error.c_str());
    return 1;
  }
  std::printf("fight: seed %llu, finish line at %.1f s, player died at %.1f s, then %.0f minutes played in %.1f s of wall time\n",
              static_cast<unsigned long long>(fight.seed), fight.fightAt, fight.deathAt, minutes, fightWall);
  // Sample times are seconds, so 1/60 turns 600 into 10.0 minutes.
  PrintCurve("the fight after the player's death", "minutes", 1.0 / 60.0, fight.samples);

  wall = std::chrono::steady_clock::now();
  soak::ReloadOptions reloadOptions;
  reloadOptions.savePath = scratch / "reloads.db";
  reloadOptions.reloads = reloads;
  // The reloads use the seed as given, not the later one the fight may have settled on.
  reloadOptions.seed = seed;
  const soak::ReloadResult reload = soak::RunReloads(reloadOptions);
  const double reloadWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  if (!reload.error.empty()) {
    std::fprintf(stderr, "soak: the reloads: %s\n", reload.error.c_str());
    return 1;
  }
  std::printf("\nreloads: %d, each after %.0f s of the bot's play, in %.1f s of wall time\n", reloads,
              reloadOptions.secondsPerLoad, reloadWall);
  PrintCurve("after each reload", "reload", 1.0, reload.samples);

  // Files are written only once both runs have succeeded, so a failure in either leaves earlier
  // results untouched.
  WriteCsv(out + "/soak-fight.csv", "seconds_after_death", fight.samples);
  WriteCsv(out + "/soak-reloads.csv", "reload", reload.samples);
  constexpr int kPanelW = 400, kPanelH = 300;
  // This makes 1600 by 640 pixels: a 30-pixel heading strip, two rows of 300 and 10 spare at the
  // bottom.
  Image img(kPanelW * 4, kPanelH * 2 + 40);
  img.Text(10, 8, "inkmarch soak: top, the boss fight after the player's death; bottom, level reloads in a row", kInk);
  for (int i = 0; i < 4; ++i) {
    DrawPanel(img, i * kPanelW, 30, kPanelW, kPanelH, kPanels[i], fight.samples, 1.0 / 60.0, "minutes after death");
    DrawPanel(img, i * kPanelW, 30 + kPanelH, kPanelW, kPanelH, kPanels[i], reload.samples, 1.0, "reload");
  }
  const std::string png = out + "/soak.png";
  // The last argument is the bytes per row, which matches Image's unpadded layout; a zero result
  // means the write failed.
  if (!stbi_write_png(png.c_str(), img.w, img.h, 3, img.rgb.data(), img.w * 3)) {
    std::fprintf(stderr, "soak: cannot write %s\n", png.c_str());
    return 1;
  }
  std::printf("\nwrote %s/soak-fight.csv, %s/soak-reloads.csv and %s\n", out.c_str(), out.c_str(), png.c_str());
  return 0;
}
