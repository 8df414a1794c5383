// `inkmarch sim`: plays the game headless at a fixed frame time, optionally driven by an input
// script, writes the event trace and prints a one-line summary.

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "AutoplayBot.h"
#include "Commands.h"
#include "GameHost.h"
#include "InputScript.h"
#include "Replay.h"
#include "platform/data/FileAccess.h"

namespace inkmarch {

namespace {

// Sets up one game run from the command line or from a replay file, steps it frame by frame
// through a GameHost and reports how it ended. AddSimCommand binds the flags to a SimOptions and
// passes it to RunSim, whose return value becomes the exit code. Every frame takes its pointer
// state from one of three sources (replay, bot or script) and hands it to both the recorder and
// the host, so a run of any kind can be saved as a replay. The level index has to be in the store
// before LoadScene. Trace, recording and summary are still produced when loading or a frame fails.
constexpr double kFrameSeconds = 1.0 / 60.0;
// The bot plays a level to its end unless told how long; a run still going by then is stuck.
constexpr double kAutoplayCapSeconds = 240.0;

struct SimOptions {
  std::string dataDir = INKMARCH_DATA_DIR;
  std::string savePath;
  std::uint64_t seed = 1;
  // Left unset, the level index already in the save stands.
  std::optional<int> level;
  // Optional rather than zero by default, because RunSim must tell "not given" from a value: an
  // autoplay run lasts until the game is over only if neither length was given.
  std::optional<std::uint64_t> frames;
  std::optional<double> seconds;
  std::string inputPath;
  std::string tracePath;
  bool autoplay = false;
  std::string recordPath;
  std::string replayPath;
};

// The last game_over decides, as one trace may hold several. An event without a "win" value counts
// as a loss.
const char* Outcome(const platform::Trace& trace) {
  const auto overs = trace.Named("game_over");
  if (overs.empty()) return "none";
  return overs.back().value("win", 0) == 1 ? "win" : "loss";
}

int RunSim(const SimOptions& o) {
  Replay replay;
  const bool replaying = !o.replayPath.empty();
  if (replaying) {
    std::string error;
    if (!LoadReplay(o.replayPath, replay, error)) {
      std::fprintf(stderr, "sim: replay refused: %s\n", error.c_str());
      return 2;
    }
    // A replay that carries no fingerprint skips this check, and a mismatch only warns: the run
    // goes on.
    if (!replay.dataFingerprint.empty() && replay.dataFingerprint != DataFingerprint(o.dataDir))
      std::fprintf(stderr, "sim: warning: the replay was recorded on other level data; the run may differ\n");
  }
  InputScript script;
  if (!o.inputPath.empty()) {
    std::string error;
    if (!LoadInputScript(o.inputPath, script, error)) {
      std::fprintf(stderr, "sim: input script refused: %s\n", error.c_str());
      return 2;
    }
  }
  // A replay keeps the frame time it was recorded with, since other steps would give another
  // trace.
  const double frameSeconds = replaying ? replay.frameSeconds : kFrameSeconds;
  const bool untilOver = o.autoplay && !o.frames && !o.seconds;
  const double defaultSeconds = untilOver ? kAutoplayCapSeconds : 10.0;
  // Rounded rather than cut off, so a quotient just under a whole number does not lose a frame.
  // The default 10 s gives 600 frames and the autoplay cap of 240 s gives 14400; 0 s gives none,
  // and the scene is then only loaded.
  const std::uint64_t frames = replaying ? replay.frames
                               : o.frames ? *o.frames
                                          : std::uint64_t(std::llround(o.seconds.value_or(defaultSeconds) / kFrameSeconds));
  // A replay never writes the player's own save: it plays on a fresh one, or on a copy of the
  // save it was given, in a folder removed on the way out.
  std::optional<ScratchFolder> scratch;
  // Stays empty outside a replay, which is how the host options below tell the two cases apart.
  std::filesystem::path scratchSave;
  if (replaying) {
    scratch.emplace("inkmarch-replay");
    if (scratch->path().empty()) {
      std::fprintf(stderr, "sim: cannot make a folder for the replay's save under the temp folder\n");
      return 1;
    }
    scratchSave = scratch->path() / "save.db";
    if (!o.savePath.empty()) {
      std::error_code ec;
      // The journal is copied under the matching name, so that it still belongs to the copied
      // save.
      for (const char* suffix : {"", "-journal"}) {
        const std::filesystem::path from = o.savePath + suffix;
        // Neither file has to exist: without a save to copy, the replay starts on a fresh one.
        if (!std::filesystem::exists(std::filesystem::status(from, ec))) continue;
        if (!std::filesystem::is_regular_file(from, ec) ||
            !std::filesystem::copy_file(from, scratchSave.string() + suffix, ec)) {
          std::fprintf(stderr, "sim: cannot copy the save %s for the replay to play on\n", from.c_str());
          return 1;
        }
      }
    }
  }

  const auto wallStart = std::chrono::steady_clock::now();
  GameHostOptions hostOptions;
  hostOptions.dataDir = o.dataDir;
  hostOptions.savePath = scratchSave.empty() ? std::filesystem::path(o.savePath) : scratchSave;
  hostOptions.scratchSave = !scratchSave.empty();
  hostOptions.seed = replaying ? replay.seed : o.seed;
  if (replaying) hostOptions.screenSize = replay.screenSize;
  GameHost host(hostOptions);
  // A designer's "play level N": stored before the scene loads, as if reached by playing.
  if (replaying) host.store().SetInt("LevelIndex", replay.level);
  else if (o.level) host.store().SetInt("LevelIndex", *o.level);
  // Read back before the first frame, so the recording names the level the run started on, whether
  // it came from the replay, --level or the save.
  const int levelIndex = host.store().GetInt("LevelIndex", 0);
  ReplayRecorder recorder;

  int exitCode = 0;
  std::uint64_t played = 0;
  if (platform::LoadResult loaded = host.LoadScene(); !loaded) {
    std::fprintf(stderr, "sim: %s\n", loaded.error.c_str());
    exitCode = 1;
  } else {
    InputPlayer input(std::move(script), kFrameSeconds);
    const PointResolver resolver = SceneResolver(host.scene());
    // One seed drives both the game and the bot.
    AutoplayBot bot(hostOptions.seed);
    ReplayPlayer replayInput(replay);
    size_t eventsSeen = 0;
    bool over = false;
    // The stop request is asked for between frames, so a signal ends the loop but the trace and
    // the recording are still written.
    for (; played < frames && !over && !StopRequested(); ++played) {
      const platform::PointerState pointer = replaying    ? replayInput.Next()
                                             : o.autoplay ? bot.Next(host.scene(), frameSeconds)
                                                          : input.Next(resolver);
      recorder.Add(pointer);
      if (platform::LoadResult frame = host.Frame(frameSeconds, pointer); !frame) {
        std::fprintf(stderr, "sim: scene reload failed: %s\n", frame.error.c_str());
        exitCode = 1;
        // The break skips the loop's own increment. The failed frame's pointer is already in the
        // recorder, so it is counted here to keep the frame count and the recorded input in step.
        ++played;
        break;
      }
      if (untilOver) {
        const auto& events = host.trace().events();
        // The cursor carries over between frames, so each event is looked at once.
        for (; eventsSeen < events.size(); ++eventsSeen) over = over || events[eventsSeen]["ev"] == "game_over";
      }
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  if (StopRequested()) {
    std::fprintf(stderr, "sim: stopped by a signal after %llu frames\n", static_cast<unsigned long long>(played));
    // An earlier failure keeps its code; the later steps follow the same rule.
    exitCode = exitCode ? exitCode : kStoppedExitCode;
  }
  if (std::string error; !o.tracePath.empty() && !platform::WriteFileChecked(o.tracePath, host.trace().ToJsonLines(), error)) {
    std::fprintf(stderr, "sim: the trace was not written: %s\n", error.c_str());
    exitCode = exitCode ? exitCode : 1;
  }
  if (!o.recordPath.empty()) {
    Replay recorded;
    recorded.seed = hostOptions.seed;
    recorded.level = levelIndex;
    recorded.frameSeconds = frameSeconds;
    recorded.screenSize = hostOptions.screenSize;
    // The frames really played, not those asked for, so a run cut short replays to the same
    // length.
    recorded.frames = played;
    recorded.dataFingerprint = DataFingerprint(o.dataDir);
    recorded.traceHash = host.trace().Hash();
    recorded.changes = recorder.TakeChanges();
    if (std::string error; !SaveReplay(recorded, o.recordPath, error)) {
      std::fprintf(stderr, "sim: %s\n", error.c_str());
      exitCode = exitCode ? exitCode : 1;
    }
  }
  std::printf("sim: %llu frames, %.3f s simulated, outcome %s, wall %.3f s, trace %016llx (%zu events)\n",
              static_cast<unsigned long long>(played), host.scene().time().time, Outcome(host.trace()), wall,
              static_cast<unsigned long long>(host.trace().Hash()), host.trace().events().size());
  // Checked only if the replay holds a hash. Code 3 marks a run that worked but diverged, apart
  // from 1 for failures and 2 for refused input files.
  if (replaying && replay.traceHash && *replay.traceHash != host.trace().Hash()) {
    std::fprintf(stderr, "sim: the replay ended with another trace than the recording's (%016llx)\n",
                 static_cast<unsigned long long>(*replay.traceHash));
    exitCode = exitCode ? exitCode : 3;
  }
  return exitCode;
}

}  // namespace

void AddSimCommand(CLI::App& app, int& exitCode) {
  // Shared with the callback, which runs after this function has returned. exitCode is held by
  // reference and must outlive the parsing.
  auto o = std::make_shared<SimOptions>();
  CLI::App* sim = app.add_subcommand("sim", "Play the game headless at 60 frames a second and print a summary");
  sim->add_option("--data", o->dataDir, "Game data folder")->check(CLI::ExistingDirectory)->capture_default_str();
  sim->add_option("--save", o->savePath, "Save file (default: the player's save file; a replay plays on a copy)");
  // The option pointers are kept so that --replay can exclude whatever the replay file itself
  // settles.
  auto* seed = AddNumberOption(*sim, "--seed", o->seed, std::uint64_t(0), std::numeric_limits<std::uint64_t>::max(),
                               "Seed of the random source");
  auto* level = AddNumberOption(*sim, "--level", o->level, 0, kMaxLevelIndex, "Store this level index before the scene loads");
  auto* frames = AddNumberOption(*sim, "--frames", o->frames, std::uint64_t(1), kMaxRunFrames, "Frames to play");
  // The upper limit is the same longest run as for --frames, expressed in seconds.
  auto* seconds = AddNumberOption(*sim, "--seconds", o->seconds, 0.0, double(kMaxRunFrames) / 60.0, "Seconds to play (default 10)");
  frames->excludes(seconds);
  auto* input = sim->add_option("--input", o->inputPath, "JSON script of timed pointer actions")->check(CLI::ExistingFile);
  sim->add_option("--trace", o->tracePath, "Write the event trace here as JSON Lines");
  auto* autoplay = sim->add_flag("--autoplay", o->autoplay,
                                 "Let the bot play; without --frames or --seconds, until the run ends (at most 240 s)");
  autoplay->excludes(input);
  sim->add_option("--record", o->recordPath, "Write the run's seed, level and pointer input here as a replay");
  sim->add_option("--replay", o->replayPath, "Play a replay: its seed, level, frames and input")
      ->check(CLI::ExistingFile)
      ->excludes(input)
      ->excludes(autoplay)
      ->excludes(frames)
      ->excludes(seconds)
      ->excludes(seed)
      ->excludes(level);
  sim->callback([o, &exitCode] { exitCode = RunSim(*o); });
}

}  // namespace inkmarch
