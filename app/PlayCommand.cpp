// The game in a window (no subcommand) and `inkmarch shot`, which plays headless-timed frames
// with the renderer into an offscreen target and writes a PNG.

#include <CLI/CLI.hpp>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <deque>
#include <memory>

#include "Commands.h"
#include "GameHost.h"
#include "InputScript.h"
#include "Replay.h"
#include "platform/audio/SdlAudio.h"
#include "platform/haptics/SdlHaptics.h"
#include "platform/render/Renderer.h"
#include "platform/render/SceneComponents.h"
#include "platform/render/SceneRenderList.h"
#include "platform/tween/Tween.h"
#include "platform/ui/Widgets.h"
#include "platform/window/Window.h"
#include "WindowGame.h"

namespace inkmarch {

namespace {

using namespace platform;

// An hour of frames before the picture; a picture of more minions than a crowd can hold says nothing.
constexpr int kMaxShotFrames = 60 * 3600;
constexpr int kMaxShotMinions = 20000;

// Filled in while CLI11 parses and read by RunWindow afterwards. A seed of 0 stands for "not
// given", so an explicit `--seed 0` also draws its seed from the clock.
struct PlayOptions {
  std::string dataDir = INKMARCH_DATA_DIR;
  std::string savePath;
  std::uint64_t seed = 0;
  std::optional<int> level;
  std::string size = "540x960";
  std::string tracePath;
  double frameSeconds = 0.0;
  bool padRumble = false;
};

// Unlike the windowed game, the seed defaults to a fixed 1, so two shots without --seed start from
// the same random source. An empty `out` is accepted only together with `stats`; the subcommand's
// callback checks that before RunShot is called.
struct ShotOptions {
  std::string dataDir = INKMARCH_DATA_DIR;
  std::string savePath;
  std::uint64_t seed = 1;
  std::string out;
  std::optional<int> level;
  int frames = 120;
  std::string inputPath;
  std::string size = "540x960";
  bool stats = false;
  int minions = 0;
};

// Needs both numbers around an 'x' and each side from 64 to 8192: "540" yields one number and
// fails, "32x960" yields two but fails because 32 is too small. w and h may already be overwritten
// when this returns false, so callers must not go on with them.
bool ParseSize(const std::string& text, int& w, int& h) {
  if (std::sscanf(text.c_str(), "%dx%d", &w, &h) != 2) return false;
  return w >= 64 && h >= 64 && w <= 8192 && h <= 8192;
}

// Returns 2 for a refused argument, 1 when the window or the game cannot open, and otherwise
// whatever the game's own loop returns.
int RunWindow(const PlayOptions& o) {
  int w = 540, h = 960;
  if (!ParseSize(o.size, w, h)) {
    std::fprintf(stderr, "inkmarch: --size wants WIDTHxHEIGHT, e.g. 540x960\n");
    return 2;
  }
  Window window;
  std::string error;
  if (!window.Create(WindowOptions{w, h, false, "inkmarch"}, &error)) {
    std::fprintf(stderr,
                 "inkmarch: cannot open a window: %s\n"
                 "Without a display, play headless instead, for example:\n"
                 "  inkmarch sim --seconds 30 --trace run.jsonl\n"
                 "  inkmarch shot --out frame.png --frames 300\n",
                 error.c_str());
    return 1;
  }
  // Owned here while the game gets a bare pointer, as with the audio output below. Both are
  // declared before `game`, so they are destroyed after it; moving either below it would leave the
  // game holding a dangling pointer during its teardown.
  std::unique_ptr<Haptics> haptics = CreateDefaultHaptics(SdlHapticsOptions{o.padRumble});
  WindowGameOptions options;
  options.dataDir = o.dataDir;
  options.savePath = o.savePath;
  options.seed = o.seed ? o.seed : uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  options.level = o.level;
  options.tracePath = o.tracePath;
  options.frameSeconds = o.frameSeconds;
  options.haptics = haptics.get();
  // No sound device (a server, a container) plays silent rather than failing.
  std::unique_ptr<AudioOutput> audio = CreateDefaultAudio();
  options.audio = audio.get();
  WindowGame game(window, options);
  if (!game.Open(&error)) {
    std::fprintf(stderr, "inkmarch: %s\n", error.c_str());
    return 1;
  }
  return game.Run();
}

// Plays the frames first and draws only at the end: nothing is rendered inside the play loop.
// Returns 2 for refused arguments, 1 for a failure and kStoppedExitCode after a signal.
int RunShot(const ShotOptions& o) {
  int w = 540, h = 960;
  if (!ParseSize(o.size, w, h)) {
    std::fprintf(stderr, "shot: --size wants WIDTHxHEIGHT, e.g. 540x960\n");
    return 2;
  }
  // Read before any GL context is asked for, so a bad script is reported as such even on a machine
  // that cannot render.
  InputScript script;
  std::string error;
  if (!o.inputPath.empty() && !LoadInputScript(o.inputPath, script, error)) {
    std::fprintf(stderr, "shot: input script refused: %s\n", error.c_str());
    return 2;
  }
  Window window;
  if (!window.Create(WindowOptions{w, h, true, "inkmarch"}, &error)) {
    std::fprintf(stderr, "shot: no offscreen GL context: %s\n", error.c_str());
    return 1;
  }
  Renderer renderer;
  // Once Init succeeds, every return below calls renderer.Shutdown() by hand first; a new early
  // return has to do the same.
  if (!renderer.Init(&error)) {
    std::fprintf(stderr, "shot: the renderer cannot start: %s\n", error.c_str());
    return 1;
  }
  GameHostOptions hostOptions;
  hostOptions.dataDir = o.dataDir;
  // A picture of a fresh game unless a save is named; the throwaway save goes on every way out.
  std::optional<ScratchFolder> scratch;
  // `scratch` lives outside the host's block, so the host that uses the save inside it is
  // destroyed before the folder goes.
  if (o.savePath.empty()) {
    scratch.emplace("inkmarch-shot");
    if (scratch->path().empty()) {
      std::fprintf(stderr, "shot: cannot make a folder for the throwaway save under the temp folder\n");
      renderer.Shutdown();
      return 1;
    }
  }
  hostOptions.savePath = scratch ? scratch->path() / "save.db" : std::filesystem::path(o.savePath);
  hostOptions.seed = o.seed;
  int exitCode = 0;
  {
    GameHost host(hostOptions);
    // Stored before LoadScene so that the scene loads with the index already in place. Without
    // --level the store keeps what the save holds.
    if (o.level) host.store().SetInt("LevelIndex", *o.level);
    if (LoadResult loaded = host.LoadScene(); !loaded) {
      std::fprintf(stderr, "shot: %s\n", loaded.error.c_str());
      renderer.Shutdown();
      return 1;
    }
    // This one mapping gives the game its screen size and later builds the render list, so the
    // screen that is played on and the one that is drawn agree.
    ScreenMapping mapping;
    mapping.windowSize = window.Size();
    host.services().screenSize = mapping.ReferenceScreenSize();
    // The input player and host.Frame below are given the same step of 1/60 s; change both
    // together or the script and the game run at different speeds. `script` is moved from here and
    // must not be used again.
    InputPlayer input(std::move(script), 1.0 / 60.0);
    const PointResolver resolver = SceneResolver(host.scene());
    // With --frames 0 the loop is skipped and the picture shows the scene as loaded; the default
    // 120 frames are 2 seconds of play. A failed frame ends the loop but not the shot: the picture
    // is still drawn, and the exit code stays 1.
    for (int i = 0; i < o.frames && !StopRequested(); ++i) {
      if (LoadResult frame = host.Frame(1.0 / 60.0, input.Next(resolver)); !frame) {
        std::fprintf(stderr, "shot: %s\n", frame.error.c_str());
        exitCode = 1;
        break;
      }
    }
    // Extra minion-shaped objects in view, to measure how draw calls grow with their number.
    if (o.minions > 0) {
      std::string why;
      // A missing template only prints the reason; the shot goes on without the extra objects.
      if (GameObject* prefab = host.loader().Template("minion", &why)) {
        for (int i = 0; i < o.minions; ++i) {
          // Columns of 50 across x: i = 0 lands at -5, i = 49 at +5, and i = 50 starts the next
          // row at -5 again.
          const float x = -5.0f + 10.0f * float(i % 50) / 49.0f;
          // Integer division gives the row. With 200 minions there are 4 rows, at z = 1, 4, 7 and
          // 10. The max() keeps the divisor from being 0 when fewer than 50 are asked for.
          const float z = 1.0f + 12.0f * float(i / 50) / float(std::max(1, o.minions / 50));
          // Created after the last played frame, so no game step ever runs with them and the
          // played run is unaffected. They carry only a copy of the template's mesh renderer, none
          // of its other components.
          GameObject& m = host.scene().CreateObject("BenchMinion");
          m.transform().SetPosition(Vec3(x, 0.25f, z));
          if (auto* mr = prefab->GetComponentInChildren<MeshRenderer>()) {
            MeshRenderer& copy = m.AddComponent<MeshRenderer>();
            copy.mesh = mr->mesh;
            copy.color = mr->color;
            copy.size = mr->size;
            copy.offset = mr->offset;
          }
        }
      } else {
        std::fprintf(stderr, "shot: %s\n", why.c_str());
      }
    }
    RenderList list;
    RenderStats stats;
    double buildMs = 0.0;
    // Two frames: ImGui uploads its font atlas on the first.
    for (int pass = 0; pass < 2; ++pass) {
      // Timed and overwritten on each pass, like `stats`, so the printed figures are those of the
      // second pass, free of first-frame uploads.
      const auto t0 = std::chrono::steady_clock::now();
      BuildSceneRenderList(host.scene(), mapping, list);
      buildMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      window.BeginFrame();
      stats = renderer.Render(list, window.Target());
      window.EndFrame(false);
    }
    // Catches a signal that cut the play loop short as well as one that came while drawing;
    // returning here keeps a half-played picture from being saved.
    if (StopRequested()) {
      std::fprintf(stderr, "shot: stopped by a signal; no picture written\n");
      renderer.Shutdown();
      return kStoppedExitCode;
    }
    std::string why;
    // Without --out the short circuit skips saving, and the empty-name test below keeps that from
    // counting as a failure.
    const bool wrote = !o.out.empty() && window.SavePng(o.out, &why);
    if (!o.out.empty() && !wrote) {
      std::fprintf(stderr, "shot: the picture was not written: %s\n", why.c_str());
      exitCode = 1;
    }
    if (o.stats)
      std::printf("shot: %zu objects, %zu meshes, %d draw calls, %d instances, scene list %.3f ms, render cpu %.3f ms\n",
                  host.scene().objectCount(), list.meshes.size(), stats.drawCalls, stats.instances, buildMs, stats.cpuMs);
    if (wrote) std::printf("shot: wrote %s after %d frames\n", o.out.c_str(), o.frames);
  }
  renderer.Shutdown();
  return exitCode;
}

}  // namespace

// CLI11 writes into the option structs and calls the callbacks during the parse, after this
// function has returned. The callbacks' shared_ptr copies keep the structs alive until then; `app`
// and `exitCode` are held by reference and must outlive the parse.
void AddPlayCommands(CLI::App& app, int& exitCode) {
  auto play = std::make_shared<PlayOptions>();
  app.add_option("--data", play->dataDir, "Game data folder")->check(CLI::ExistingDirectory);
  app.add_option("--save", play->savePath, "Save file (default: the player's save file)");
  AddNumberOption(app, "--seed", play->seed, std::uint64_t(0), std::numeric_limits<std::uint64_t>::max(),
                  "Seed of the random source (default: from the clock)");
  AddNumberOption(app, "--level", play->level, 0, kMaxLevelIndex, "Store this level index before the scene loads");
  app.add_option("--size", play->size, "Window size, WIDTHxHEIGHT")->capture_default_str();
  app.add_option("--trace", play->tracePath, "Write the event trace here as JSON Lines while playing");
  app.add_flag("--pad-rumble", play->padRumble, "Let one-shot haptics (spawns, deaths) rumble a game controller too");
  app.add_option("--frame-seconds", play->frameSeconds,
                 "Play every frame as this many seconds whatever the clock says (for driving the window frame by frame)")
      ->check(CLI::Range(0.0, 1.0));
  // This callback runs even when a subcommand was given, so without the test `inkmarch shot` would
  // open the game window too.
  app.final_callback([&app, play, &exitCode] {
    if (!app.get_subcommands().empty()) return;
    exitCode = RunWindow(*play);
  });

  auto shot = std::make_shared<ShotOptions>();
  CLI::App* cmd = app.add_subcommand("shot", "Play headless-timed frames with the renderer and write a PNG");
  cmd->add_option("--out", shot->out, "PNG file to write");
  AddNumberOption(*cmd, "--frames", shot->frames, 0, kMaxShotFrames, "Frames to play before the picture");
  cmd->add_option("--input", shot->inputPath, "Input script (JSON) to play");
  cmd->add_option("--size", shot->size, "Picture size, WIDTHxHEIGHT")->capture_default_str();
  cmd->add_option("--data", shot->dataDir, "Game data folder")->check(CLI::ExistingDirectory);
  cmd->add_option("--save", shot->savePath, "Save file (default: none, a fresh game)");
  AddNumberOption(*cmd, "--seed", shot->seed, std::uint64_t(0), std::numeric_limits<std::uint64_t>::max(),
                  "Seed of the random source");
  AddNumberOption(*cmd, "--level", shot->level, 0, kMaxLevelIndex, "Store this level index before the scene loads");
  cmd->add_flag("--stats", shot->stats, "Print draw calls and frame CPU time");
  AddNumberOption(*cmd, "--minions", shot->minions, 0, kMaxShotMinions, "Extra minion-shaped objects to put in view (for measuring)");
  // The rule that one of two options must be present is checked here, once both are parsed, and
  // reported through exitCode.
  cmd->callback([shot, &exitCode] {
    if (shot->out.empty() && !shot->stats) {
      std::fprintf(stderr, "shot: give --out FILE.png (or --stats)\n");
      exitCode = 2;
      return;
    }
    exitCode = RunShot(*shot);
  });
}

}  // namespace inkmarch
