// `inkmarch validate`: checks every level's data, then has the bot play each level a few times on
// different seeds and prints one table. Exits non-zero when a level is broken or never won.

#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BotRun.h"
#include "Commands.h"
#include "LevelCheck.h"

namespace inkmarch {

namespace {

struct ValidateOptions {
  std::string dataDir = INKMARCH_DATA_DIR;
  int runs = 5;
  std::uint64_t seed = 1;
  double capSeconds = 240.0;
};

template <class T>
T Median(std::vector<T> v) {
  if (v.empty()) return T{};
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class Progress {
 public:
  explicit Progress(int total) : total_(total), bar_(isatty(STDERR_FILENO) == 1) {}
  ~Progress() {
    if (bar_ && done_ > 0) std::fprintf(stderr, "\r%*s\r", 72, "");
  }

  void Step(int level, int run, int runs, std::uint64_t seed, const BotRunResult& r) {
    ++done_;
    if (!bar_) {
      std::fprintf(stderr, "validate: level %d run %d/%d (seed %llu): %s at %.1f s\n", level, run, runs,
                   static_cast<unsigned long long>(seed), !r.error.empty() ? "failed" : r.won ? "win" : r.over ? "loss" : "time cap",
                   r.seconds);
      return;
    }
    constexpr int kWidth = 40;
    const int filled = total_ > 0 ? done_ * kWidth / total_ : kWidth;
    std::string bar(size_t(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %d/%d  level %d run %d/%d ", bar.c_str(), done_, total_, level, run, runs);
    std::fflush(stderr);
  }

 private:
  int total_;
  int done_ = 0;
  bool bar_;
};

int RunValidate(const ValidateOptions& o) {
  const LevelCheckReport report = CheckLevelData(o.dataDir);
  if (!report.sceneError.empty()) {
    std::printf("validate: %s\n", report.sceneError.c_str());
    return 1;
  }
  bool failed = false;
  for (size_t i = 0; i < report.levels.size(); ++i) {
    const LevelReport& level = report.levels[i];
    for (const std::string& e : level.errors) std::printf("level %zu (%s): error: %s\n", i + 1, level.name.c_str(), e.c_str());
    for (const std::string& w : level.warnings) std::printf("level %zu (%s): warning: %s\n", i + 1, level.name.c_str(), w.c_str());
    failed = failed || !level.errors.empty();
  }

  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path saves = MakeScratchFolder("inkmarch-validate");
  if (saves.empty()) {
    std::fprintf(stderr, "validate: cannot make a folder for the runs' saves under the temp folder\n");
    return 1;
  }

  struct Row {
    int wins = 0;
    int played = 0;
    std::vector<double> seconds;
    std::vector<int> drawn;
    std::vector<long long> copies;
    int peak = 0;
    std::string error;
  };
  std::vector<Row> rows(report.levels.size());
  int playable = 0;
  for (const LevelReport& l : report.levels) playable += l.errors.empty() ? 1 : 0;
  {
    // The game's own information lines ("Damage" at every hit) would bury the progress.
    const spdlog::level::level_enum logLevel = spdlog::get_level();
    spdlog::set_level(std::max(logLevel, spdlog::level::warn));
    Progress progress(playable * o.runs);
    for (size_t i = 0; i < report.levels.size(); ++i) {
      if (!report.levels[i].errors.empty()) continue;
      Row& row = rows[i];
      for (int k = 0; k < o.runs; ++k) {
        BotRunOptions run;
        run.dataDir = o.dataDir;
        run.level = int(i);
        run.seed = o.seed + std::uint64_t(k);
        run.capSeconds = o.capSeconds;
        run.savePath = saves / ("level" + std::to_string(i) + "-run" + std::to_string(k) + ".db");
        const BotRunResult r = PlayLevelWithBot(run);
        progress.Step(int(i) + 1, k + 1, o.runs, run.seed, r);
        if (!r.error.empty()) {
          row.error = r.error;
          break;
        }
        ++row.played;
        row.wins += r.won ? 1 : 0;
        row.seconds.push_back(r.seconds);
        row.drawn.push_back(r.minionsDrawn);
        row.copies.push_back(r.copiesMade);
        row.peak = std::max(row.peak, r.peakLiveMinions);
      }
    }
    spdlog::set_level(logLevel);
  }
  fs::remove_all(saves, ec);

  std::printf("%-5s %-12s %-7s %-12s %-12s %-14s %-12s %s\n", "level", "name", "checks", "win rate", "median time",
              "minions drawn", "copies made", "peak live");
  for (size_t i = 0; i < report.levels.size(); ++i) {
    const LevelReport& level = report.levels[i];
    const Row& row = rows[i];
    if (!level.errors.empty()) {
      std::printf("%-5zu %-12s %-7s %s\n", i + 1, level.name.c_str(), "BROKEN", "not played");
      continue;
    }
    if (!row.error.empty()) {
      std::printf("%-5zu %-12s %-7s failed to load: %s\n", i + 1, level.name.c_str(), "ok", row.error.c_str());
      failed = true;
      continue;
    }
    char rate[32], time[32];
    std::snprintf(rate, sizeof rate, "%d/%d %3d%%", row.wins, row.played, row.played ? row.wins * 100 / row.played : 0);
    std::snprintf(time, sizeof time, "%.1f s", Median(row.seconds));
    std::printf("%-5zu %-12s %-7s %-12s %-12s %-14d %-12lld %d\n", i + 1, level.name.c_str(), "ok", rate, time,
                Median(row.drawn), Median(row.copies), row.peak);
    if (row.played > 0 && row.wins == 0) {
      std::printf("level %zu (%s): error: the bot never won it in %d runs\n", i + 1, level.name.c_str(), row.played);
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace

void AddValidateCommand(CLI::App& app, int& exitCode) {
  auto o = std::make_shared<ValidateOptions>();
  CLI::App* cmd = app.add_subcommand("validate", "Check every level's data, then let the bot play each level and print a table");
  cmd->add_option("--data", o->dataDir, "Game data folder")->check(CLI::ExistingDirectory)->capture_default_str();
  cmd->add_option("--runs", o->runs, "Bot runs per level, each on its own seed")->check(CLI::Range(0, 1000))->capture_default_str();
  cmd->add_option("--seed", o->seed, "Seed of the first run; later runs count up from it")->capture_default_str();
  cmd->add_option("--cap", o->capSeconds, "Simulated seconds after which a run counts as lost")
      ->check(CLI::Range(1.0, 3600.0))
      ->capture_default_str();
  cmd->callback([o, &exitCode] { exitCode = RunValidate(*o); });
}

}  // namespace inkmarch
