// `inkmarch sim`: plays the game headless at a fixed frame time, optionally driven by an input
// script, writes the event trace and prints a one-line summary.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "Commands.h"
#include "GameHost.h"
#include "InputScript.h"

namespace inkmarch {

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

struct SimOptions {
  std::string dataDir = INKMARCH_DATA_DIR;
  std::string savePath;
  std::uint64_t seed = 1;
  std::optional<int> level;
  std::optional<std::uint64_t> frames;
  std::optional<double> seconds;
  std::string inputPath;
  std::string tracePath;
};

const char* Outcome(const platform::Trace& trace) {
  const auto overs = trace.Named("game_over");
  if (overs.empty()) return "none";
  return overs.back().value("win", 0) == 1 ? "win" : "loss";
}

int RunSim(const SimOptions& o) {
  InputScript script;
  if (!o.inputPath.empty()) {
    std::string error;
    if (!LoadInputScript(o.inputPath, script, error)) {
      std::fprintf(stderr, "sim: input script refused: %s\n", error.c_str());
      return 2;
    }
  }
  const std::uint64_t frames = o.frames ? *o.frames : std::uint64_t(std::llround(o.seconds.value_or(10.0) / kFrameSeconds));

  const auto wallStart = std::chrono::steady_clock::now();
  GameHostOptions hostOptions;
  hostOptions.dataDir = o.dataDir;
  hostOptions.savePath = o.savePath;
  hostOptions.seed = o.seed;
  GameHost host(hostOptions);
  // A designer's "play level N": stored before the scene loads, as if reached by playing.
  if (o.level) host.store().SetInt("LevelIndex", *o.level);

  int exitCode = 0;
  std::uint64_t played = 0;
  if (platform::LoadResult loaded = host.LoadScene(); !loaded) {
    std::fprintf(stderr, "sim: %s\n", loaded.error.c_str());
    exitCode = 1;
  } else {
    InputPlayer input(std::move(script), kFrameSeconds);
    const PointResolver resolver = SceneResolver(host.scene());
    for (; played < frames; ++played) {
      if (platform::LoadResult frame = host.Frame(kFrameSeconds, input.Next(resolver)); !frame) {
        std::fprintf(stderr, "sim: scene reload failed: %s\n", frame.error.c_str());
        exitCode = 1;
        ++played;
        break;
      }
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  if (!o.tracePath.empty()) {
    std::ofstream out(o.tracePath, std::ios::binary | std::ios::trunc);
    out << host.trace().ToJsonLines();
    if (!out) {
      std::fprintf(stderr, "sim: cannot write the trace to %s\n", o.tracePath.c_str());
      exitCode = exitCode ? exitCode : 1;
    }
  }
  std::printf("sim: %llu frames, %.3f s simulated, outcome %s, wall %.3f s, trace %016llx (%zu events)\n",
              static_cast<unsigned long long>(played), host.scene().time().time, Outcome(host.trace()), wall,
              static_cast<unsigned long long>(host.trace().Hash()), host.trace().events().size());
  return exitCode;
}

}  // namespace

void AddSimCommand(CLI::App& app, int& exitCode) {
  auto o = std::make_shared<SimOptions>();
  CLI::App* sim = app.add_subcommand("sim", "Play the game headless at 60 frames a second and print a summary");
  sim->add_option("--data", o->dataDir, "Game data folder")->check(CLI::ExistingDirectory)->capture_default_str();
  sim->add_option("--save", o->savePath, "Save file (default: the player's save file)");
  sim->add_option("--seed", o->seed, "Seed of the random source")->capture_default_str();
  sim->add_option("--level", o->level, "Store this level index before the scene loads")->check(CLI::NonNegativeNumber);
  auto* frames = sim->add_option("--frames", o->frames, "Frames to play")->check(CLI::PositiveNumber);
  auto* seconds = sim->add_option("--seconds", o->seconds, "Seconds to play (default 10)")->check(CLI::Range(0.0, 86400.0));
  frames->excludes(seconds);
  sim->add_option("--input", o->inputPath, "JSON script of timed pointer actions")->check(CLI::ExistingFile);
  sim->add_option("--trace", o->tracePath, "Write the event trace here as JSON Lines");
  sim->callback([o, &exitCode] { exitCode = RunSim(*o); });
}

}  // namespace inkmarch
