// `inkmarch storyboard`: the moments of each level a player sees (menu, a stroke, a wall break, a
// gate, the crossing, each countdown step, mid-fight, a win and a loss) rendered offscreen into
// one contact sheet. The win is the autoplay bot's run; the loss is a run in which the player
// presses PLAY and then does nothing. Moments are found by the trace events, so the sheet follows
// the levels as they are tuned.

#include <CLI/CLI.hpp>
#include <imgui.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AutoplayBot.h"
#include "Commands.h"
#include "GameHost.h"
#include "InputScript.h"
#include "platform/render/Renderer.h"
#include "platform/render/SceneRenderList.h"
#include "platform/window/Window.h"

namespace inkmarch {
namespace {

using namespace platform;
using Json = nlohmann::json;

// Plays each level at least twice, once from the loss script and once or more with the bot, and
// pastes thumbnails of chosen moments into one PNG row per level. Studio::Run steps a game,
// matches its trace events against a list of moments and has Take render and read back each
// picture when it falls due; Sheet then lays the rows out. One window and one renderer serve all
// the runs, so both must be ready before the Studio is used. An error string that stays empty
// means success all the way through.
struct StoryboardOptions {
  std::string dataDir = INKMARCH_DATA_DIR;
  std::string out;
  std::string levels = "1,2,3,4,5";
  std::string size = "540x960";
  int thumbWidth = 180;
  std::uint64_t seed = 1;
  std::string lossScript;
  // Empty means that no full-size frames are written.
  std::string framesDir;
};

/// One picture of the sheet: taken `delay` frames after the first event that `matches`.
struct Moment {
  std::string caption;
  // Asked about the events in order until it first says yes, so it may keep a count of its own.
  std::function<bool(const Json&)> matches;
  int delay = 0;
};

// An event without an "ev" field matches no name.
bool Is(const Json& e, const char* name) { return e.value("ev", std::string()) == name; }

// The order here is the order of the columns, and "win" must stay last because RunStoryboard reads
// the last picture to see whether the bot won. The list is built anew for each run: the stroke
// matcher counts spawns inside itself, and a reused list would start from the old count.
std::vector<Moment> WinMoments() {
  const auto countdown = [](const char* text) {
    // The closure owns a copy of the text, as it outlives this call.
    return [text = std::string(text)](const Json& e) { return Is(e, "countdown") && e.value("text", "") == text; };
  };
  return {
      // Mid-stroke: the sixth minion of the run has just sprung up.
      {"stroke", [n = 0](const Json& e) mutable { return Is(e, "spawn") && e.value("side", "") == "player" && ++n == 6; }, 0},
      {"wall break", [](const Json& e) { return Is(e, "obstacle_cleared"); }, 5},
      {"gate", [](const Json& e) { return Is(e, "gate"); }, 8},
      // Mid-swing, with the boss dropping in.
      {"crossing", [](const Json& e) { return Is(e, "finish_line"); }, 36},
      {"3", countdown("3"), 6},
      {"2", countdown("2"), 6},
      {"1", countdown("1"), 6},
      {"FIGHT!", countdown("FIGHT!"), 6},
      {"mid-fight", countdown("FIGHT!"), 150},
      {"win", [](const Json& e) { return Is(e, "game_over") && e.value("win", 0) == 1; }, 45},
  };
}

// RunStoryboard puts the first entry at the start of the row and the last one at its end. A
// game_over without a "win" value counts neither as a loss here nor as a win above.
std::vector<Moment> IdleMoments() {
  return {{"menu", [](const Json& e) { return Is(e, "level_built"); }, 25},
          {"loss", [](const Json& e) { return Is(e, "game_over") && e.value("win", 1) == 0; }, 45}};
}

struct Picture {
  // Filled in even when no picture is taken, so a missing moment can be reported by name.
  std::string caption;
  std::vector<std::uint8_t> rgba;  ///< thumbnail, empty when the moment never came
};

// Cells have one fixed size: a thumbnail that is not empty must hold exactly thumbW x thumbH RGBA
// pixels, as Write indexes it on that basis.
class Sheet {
 public:
  Sheet(int columns, int thumbW, int thumbH) : columns_(columns), w_(thumbW), h_(thumbH) {}

  void AddRow(std::vector<Picture> row) { rows_.push_back(std::move(row)); }

  bool Write(const std::string& path) const {
    constexpr int kGap = 4;
    // One gap before each cell and one after the last: 12 columns of 180 pixels make 12 * 184 + 4
    // = 2212.
    const int width = columns_ * (w_ + kGap) + kGap;
    const int height = int(rows_.size()) * (h_ + kGap) + kGap;
    // This grey shows in the gaps and wherever a row has fewer pictures than there are columns.
    std::vector<std::uint8_t> px(size_t(width) * height * 3, 40);
    for (size_t r = 0; r < rows_.size(); ++r)
      for (size_t c = 0; c < rows_[r].size() && int(c) < columns_; ++c) {
        const Picture& p = rows_[r][c];
        const int x0 = kGap + int(c) * (w_ + kGap), y0 = kGap + int(r) * (h_ + kGap);
        for (int y = 0; y < h_; ++y)
          for (int x = 0; x < w_; ++x) {
            std::uint8_t* d = &px[(size_t(y0 + y) * width + x0 + x) * 3];
            // The cross is found without dividing: a pixel is on a diagonal when x * h is close to
            // y * w, here within two rows of it.
            if (p.rgba.empty()) {
              // A moment that never came: a dark cell with a red cross.
              const bool cross = std::abs(x * h_ - y * w_) < 2 * w_ || std::abs(x * h_ - (h_ - y) * w_) < 2 * w_;
              d[0] = cross ? 200 : 70, d[1] = cross ? 40 : 70, d[2] = cross ? 40 : 70;
              continue;
            }
            const std::uint8_t* s = &p.rgba[(size_t(y) * w_ + x) * 4];
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
          }
      }
    return stbi_write_png(path.c_str(), width, height, 3, px.data(), width * 3) != 0;
  }

 private:
  int columns_, w_, h_;
  std::vector<std::vector<Picture>> rows_;
};

// Box-filters a frame down to the thumbnail size.
std::vector<std::uint8_t> Shrink(const std::vector<std::uint8_t>& rgba, int w, int h, int tw, int th) {
  std::vector<std::uint8_t> out(size_t(tw) * th * 4);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      // A cell's end is the next cell's start, so no source pixel is skipped when shrinking. From
      // 540 to 180 wide, x = 1 covers columns 3 to 5. At least one pixel is taken, which keeps n
      // from being zero.
      const int sx0 = x * w / tw, sx1 = std::max(sx0 + 1, (x + 1) * w / tw);
      const int sy0 = y * h / th, sy1 = std::max(sy0 + 1, (y + 1) * h / th);
      unsigned sum[3] = {0, 0, 0}, n = 0;
      for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx, ++n)
          for (int k = 0; k < 3; ++k) sum[k] += rgba[(size_t(sy) * w + sx) * 4 + k];
      for (int k = 0; k < 3; ++k) out[(size_t(y) * tw + x) * 4 + k] = std::uint8_t(sum[k] / n);
      out[(size_t(y) * tw + x) * 4 + 3] = 255;
    }
  return out;
}

// Holds the options, window and renderer by reference, so they must outlive it. The runs share its
// warm-up state.
class Studio {
 public:
  Studio(const StoryboardOptions& o, Window& window, Renderer& renderer, int thumbW, int thumbH)
      : o_(o), window_(window), renderer_(renderer), tw_(thumbW), th_(thumbH) {}

  /// Plays one run of a level and takes a picture at each moment. `bot` plays when there is no script.
  std::vector<Picture> Run(int level, const std::vector<Moment>& moments, const InputScript* script,
                           const std::string& tag, std::uint64_t seed, std::string* error) {
    // Sized up front, so the caller gets one entry per moment even when the run fails.
    std::vector<Picture> pictures(moments.size());
    for (size_t i = 0; i < moments.size(); ++i) pictures[i].caption = moments[i].caption;
    const std::filesystem::path scratch = MakeScratchFolder("inkmarch-storyboard");
    if (scratch.empty()) {
      *error = "cannot make a folder for the throwaway save";
      return pictures;
    }
    {
      // The host lives in this inner block, so that on the normal way out it is destroyed before
      // the folder with its save is removed.
      GameHostOptions hostOptions;
      hostOptions.dataDir = o_.dataDir;
      hostOptions.savePath = scratch / "save.db";
      hostOptions.seed = seed;
      GameHost host(hostOptions);
      // Levels are numbered from 1 on the command line and from 0 in the store.
      host.store().SetInt("LevelIndex", level - 1);
      if (LoadResult loaded = host.LoadScene(); !loaded) {
        *error = loaded.error;
        std::filesystem::remove_all(scratch);
        return pictures;
      }
      ScreenMapping mapping;
      mapping.windowSize = window_.Size();
      // The game is told the size that the mapping derives from the offscreen window, so its
      // layout and the rendered picture agree.
      host.services().screenSize = mapping.ReferenceScreenSize();
      InputPlayer input(script ? *script : InputScript{}, 1.0 / 60.0);
      const PointResolver resolver = SceneResolver(host.scene());
      AutoplayBot bot;
      // The frame at which each picture is to be taken, unset until the moment's event has come.
      std::vector<std::optional<std::uint64_t>> due(moments.size());
      size_t seen = 0;
      RenderList list;
      // The run ends a little after the last moment, or after three simulated minutes.
      constexpr int kMaxFrames = 60 * 180;
      bool overSeen = false;
      int afterOver = 0;
      // The 120 frames after game_over leave room for the win and loss pictures, which are taken
      // 45 frames after that event.
      for (int f = 0; f < kMaxFrames && afterOver < 120; ++f) {
        const PointerState pointer = script ? input.Next(resolver) : bot.Next(host.scene(), 1.0 / 60.0);
        if (LoadResult frame = host.Frame(1.0 / 60.0, pointer); !frame) {
          *error = frame.error;
          break;
        }
        const auto& events = host.trace().events();
        for (; seen < events.size(); ++seen) {
          overSeen = overSeen || Is(events[seen], "game_over");
          // The first match fixes the date: a finish_line seen at frame 900 makes "crossing" due
          // at 936. One event may serve several moments, as "FIGHT!" does for its own picture and
          // for "mid-fight" 150 frames on.
          for (size_t m = 0; m < moments.size(); ++m)
            if (!due[m] && moments[m].matches(events[seen])) due[m] = host.scene().time().frameCount + moments[m].delay;
        }
        // Built every frame so effects start when they would in the window.
        BuildSceneRenderList(host.scene(), mapping, list);
        // If the pixels could not be read the picture stays empty, and the next frame tries again.
        for (size_t m = 0; m < moments.size(); ++m)
          if (due[m] && *due[m] <= host.scene().time().frameCount && pictures[m].rgba.empty()) {
            pictures[m].rgba = Take(list, tag + " " + moments[m].caption, level, moments[m].caption);
          }
        if (overSeen) ++afterOver;
        if (std::all_of(pictures.begin(), pictures.end(), [](const Picture& p) { return !p.rgba.empty(); })) break;
      }

    }
    std::filesystem::remove_all(scratch);
    return pictures;
  }

 private:
  // Renders the list again for each picture needed and returns the captioned one as a thumbnail,
  // or nothing when the pixels cannot be read.
  std::vector<std::uint8_t> Take(const RenderList& list, const std::string& caption, int level, const std::string& moment) {
    // The caption goes into ImGui's foreground list, so it has to be added between BeginFrame and
    // EndFrame.
    const auto draw = [&](bool captioned) {
      window_.BeginFrame();
      renderer_.Render(list, window_.Target());
      if (captioned) {
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        const std::string text = "L" + std::to_string(level) + "  " + caption;
        fg->AddRectFilled(ImVec2(0, 0), ImVec2(window_.Size().x, 34), IM_COL32(0, 0, 0, 170));
        fg->AddText(ImGui::GetFont(), 26.0f, ImVec2(8, 4), IM_COL32(255, 255, 255, 255), text.c_str());
      }
      window_.EndFrame(false);
    };
    // The first frame uploads ImGui's font atlas.
    if (!warm_) draw(false);
    warm_ = true;
    std::vector<std::uint8_t> rgba;
    const Vec2i fb = window_.FramebufferSize();
    if (!o_.framesDir.empty()) {
      // Full-size frames go without the caption (their file names say what they are), so one
      // can be used as a picture of the game as it stands.
      draw(false);
      if (!window_.ReadPixels(rgba)) return {};
      // For level 2, "FIGHT!" becomes L2_FIGHT_.png. The seed is not part of the name, so a later
      // try for a win overwrites the frames of the one before.
      std::string name = "L" + std::to_string(level) + "_" + moment + ".png";
      for (char& c : name)
        if (c == ' ' || c == '!') c = '_';
      // Alpha left over from blending would make parts of the PNG see-through.
      for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
      stbi_write_png((std::filesystem::path(o_.framesDir) / name).c_str(), fb.x, fb.y, 4, rgba.data(), fb.x * 4);
    }
    draw(true);
    if (!window_.ReadPixels(rgba)) return {};
    return Shrink(rgba, fb.x, fb.y, tw_, th_);
  }

  const StoryboardOptions& o_;
  Window& window_;
  Renderer& renderer_;
  int tw_, th_;
  bool warm_ = false;
};

// Refuses the whole list at the first bad item: an empty one, as in "1,,2", makes stoi throw. The
// output may then already hold the numbers before it.
bool ParseLevels(const std::string& text, std::vector<int>& out) {
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    try {
      const int n = std::stoi(item);
      if (n < 1 || n > 999) return false;
      out.push_back(n);
    } catch (...) {
      return false;
    }
  }
  return !out.empty();
}

int RunStoryboard(const StoryboardOptions& o) {
  int w = 540, h = 960;
  if (std::sscanf(o.size.c_str(), "%dx%d", &w, &h) != 2 || w < 64 || h < 64 || w > 4096 || h > 4096) {
    std::fprintf(stderr, "storyboard: --size wants WIDTHxHEIGHT, e.g. 540x960\n");
    return 2;
  }
  std::vector<int> levels;
  if (!ParseLevels(o.levels, levels)) {
    std::fprintf(stderr, "storyboard: --levels wants level numbers from 1, e.g. 1,2,3\n");
    return 2;
  }
  InputScript loss;
  std::string error;
  if (!LoadInputScript(o.lossScript, loss, error)) {
    std::fprintf(stderr, "storyboard: input script refused: %s\n", error.c_str());
    return 2;
  }
  if (!o.framesDir.empty()) std::filesystem::create_directories(o.framesDir);
  Window window;
  // The window comes first because it brings the GL context that the renderer needs.
  if (!window.Create(WindowOptions{w, h, true, "inkmarch"}, &error)) {
    std::fprintf(stderr, "storyboard: no offscreen GL context: %s\n", error.c_str());
    return 1;
  }
  Renderer renderer;
  if (!renderer.Init(&error)) {
    std::fprintf(stderr, "storyboard: the renderer cannot start: %s\n", error.c_str());
    return 1;
  }
  const Vec2i fb = window.FramebufferSize();
  const int tw = std::clamp(o.thumbWidth, 32, fb.x);
  // Keeps the frame's proportions: 540x960 at a width of 180 gives 320 rows.
  const int th = tw * fb.y / fb.x;
  // The two extra columns are the menu and the loss from the idle run.
  Sheet sheet(int(WinMoments().size()) + 2, tw, th);
  Studio studio(o, window, renderer, tw, th);
  int missing = 0;
  for (int level : levels) {
    std::vector<Picture> idle = studio.Run(level, IdleMoments(), &loss, "idle", o.seed, &error);
    // The bot does not win every seed of the harder levels: the next seeds are tried for a win.
    std::vector<Picture> row;
    // With seed 1 the tries are 1 to 6. If none wins, the row of the last try is kept and its win
    // cell shows the cross.
    for (std::uint64_t seed = o.seed; seed < o.seed + 6 && error.empty(); ++seed) {
      row = studio.Run(level, WinMoments(), nullptr, "bot", seed, &error);
      if (!row.back().rgba.empty()) break;
    }
    row.insert(row.begin(), idle.front());
    row.push_back(idle.back());
    // Checked once for both kinds of run: a failed idle run has already kept the bot loop from
    // starting. One failing level gives up the whole sheet.
    if (!error.empty()) {
      std::fprintf(stderr, "storyboard: level %d: %s\n", level, error.c_str());
      renderer.Shutdown();
      return 1;
    }
    // Missing moments are reported and counted but do not change the exit code.
    for (const Picture& p : row)
      if (p.rgba.empty()) {
        std::printf("storyboard: level %d: no \"%s\" moment\n", level, p.caption.c_str());
        ++missing;
      }
    sheet.AddRow(std::move(row));
  }
  renderer.Shutdown();
  if (!sheet.Write(o.out)) {
    std::fprintf(stderr, "storyboard: cannot write %s\n", o.out.c_str());
    return 1;
  }
  std::printf("storyboard: wrote %s (%zu levels, %d moments missing)\n", o.out.c_str(), levels.size(), missing);
  return 0;
}

}  // namespace

void AddStoryboardCommand(CLI::App& app, int& exitCode) {
  // Size and levels stay text at this point; RunStoryboard parses them and returns 2 when they
  // make no sense.
  auto o = std::make_shared<StoryboardOptions>();
  CLI::App* cmd = app.add_subcommand("storyboard", "Render each level's key moments into one contact sheet PNG");
  cmd->add_option("--out", o->out, "PNG file to write")->required();
  cmd->add_option("--loss-input", o->lossScript, "Input script of the losing run")->required()->check(CLI::ExistingFile);
  cmd->add_option("--levels", o->levels, "Level numbers, from 1, comma-separated")->capture_default_str();
  cmd->add_option("--size", o->size, "Frame size, WIDTHxHEIGHT")->capture_default_str();
  cmd->add_option("--thumb", o->thumbWidth, "Width of a picture on the sheet")->capture_default_str();
  cmd->add_option("--seed", o->seed, "Seed of the random source")->capture_default_str();
  cmd->add_option("--data", o->dataDir, "Game data folder")->check(CLI::ExistingDirectory);
  cmd->add_option("--frames", o->framesDir, "Also write every full-size frame into this folder");
  cmd->callback([o, &exitCode] { exitCode = RunStoryboard(*o); });
}

}  // namespace inkmarch
