// `inkmarch validate`: checks every level's data, then has the bot play each level a few times on
// different seeds (and once without any input), prints one table and checks the pacing and the
// difficulty curve against the limits below. Exits non-zero when a level is broken, never won,
// or outside a limit.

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
#include "CurvePlot.h"
#include "LevelCheck.h"

namespace inkmarch {

namespace {

// Works in stages: the level data is checked, levels without errors are played by the bot and once
// idle, and the results are gathered per level in a Row and then printed and judged. Data errors,
// failed loads, levels never won and broken limits all set one failed flag, so a single pass
// reports as much as it can before returning 1. Only a broken scene, no scratch folder or a stop
// signal ends it early. Progress goes to stderr, which leaves the table alone on stdout.
struct ValidateOptions {
  std::string dataDir = INKMARCH_DATA_DIR;
  int runs = 5;
  std::uint64_t seed = 1;
  double capSeconds = 240.0;
  std::string plot;
};

// What a level of this game must keep to, as a player meets it.
constexpr double kCourseMinSeconds = 20.0, kCourseMaxSeconds = 40.0;
// About three seconds with nothing to do is as long as the course may sit empty.
constexpr double kEmptyMaxSeconds = 3.0;
// Held against the median fight of a level, so one odd run does not break the limit.
constexpr double kFightMinSeconds = 10.0, kFightMaxSeconds = 40.0;
// From this level on (1-based) a typical fight costs the player at least one hit.
constexpr int kHurtFromLevel = 2;
// The curve: a sure win first, a real challenge last, never much easier than the level before.
// Fewer runs than this say too little about a win rate to hold it to the curve.
constexpr int kCurveMinRuns = 10;
constexpr int kFirstLevelWinPercent = 100;
constexpr int kLastLevelWinLow = 40, kLastLevelWinHigh = 60;
// In percentage points between neighbouring levels, not relative to the earlier rate.
constexpr int kMostRisePercent = 10;

// Sorts its own copy, leaving the caller's order alone. An even count gives the upper of the two
// middle values, so 10, 20, 30, 40 yields 30; an empty list gives zero.
template <class T>
T Median(std::vector<T> v) {
  if (v.empty()) return T{};
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// On a terminal it redraws one bar in place; when stderr goes elsewhere it prints a line per run,
// as carriage returns would only clutter a log.
class Progress {
 public:
  explicit Progress(int total) : total_(total), bar_(isatty(STDERR_FILENO) == 1) {}
  ~Progress() {
    // Overwrites the bar with blanks, so that what is printed next starts on a clean line.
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
    // With 3 of 12 runs done, 10 of the 40 marks are filled. A total of zero would otherwise
    // divide by zero.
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
  // Without a usable scene there are no levels to play, so nothing further is tried.
  if (!report.sceneError.empty()) {
    std::printf("validate: %s\n", report.sceneError.c_str());
    return 1;
  }
  for (const std::string& w : report.dataWarnings) std::printf("data: warning: %s\n", w.c_str());
  bool failed = false;
  for (size_t i = 0; i < report.levels.size(); ++i) {
    const LevelReport& level = report.levels[i];
    for (const std::string& e : level.errors) std::printf("level %zu (%s): error: %s\n", i + 1, level.name.c_str(), e.c_str());
    for (const std::string& w : level.warnings) std::printf("level %zu (%s): warning: %s\n", i + 1, level.name.c_str(), w.c_str());
    // Warnings are printed but do not fail the command.
    failed = failed || !level.errors.empty();
  }

  namespace fs = std::filesystem;
  // Removes the folder on each way out of this function, with the saves of all the runs in it.
  const ScratchFolder scratch("inkmarch-validate");
  const fs::path& saves = scratch.path();
  if (saves.empty()) {
    std::fprintf(stderr, "validate: cannot make a folder for the runs' saves under the temp folder\n");
    return 1;
  }

  // What the runs of one level add up to. The lists for seconds, drawn and copies get an entry per
  // completed run; fight, waves and hurt get one only when the run reached the fight, so those
  // three are empty together.
  struct Row {
    int wins = 0;
    int played = 0;
    std::vector<double> seconds;
    std::vector<int> drawn;
    std::vector<long long> copies;
    int fought = 0;
    std::vector<double> fight;
    std::vector<int> waves, hurt;
    int peak = 0;
    // Set by the first run that fails to load, which also ends the level's remaining runs.
    std::string error;
    bool idleLost = false;
    double idleSeconds = 0.0;
    // Rounds down, so 2 wins of 3 count as 66, and gives 0 when nothing was played.
    int percent() const { return played ? wins * 100 / played : 0; }
  };
  std::vector<Row> rows(report.levels.size());
  int playable = 0;
  for (const LevelReport& l : report.levels) playable += l.errors.empty() ? 1 : 0;
  {
    // The game's own information lines ("Damage" at every hit) would bury the progress.
    const spdlog::level::level_enum logLevel = spdlog::get_level();
    // Raises the threshold to warnings but keeps a quieter setting if there already is one. The
    // old level is put back after the runs.
    spdlog::set_level(std::max(logLevel, spdlog::level::warn));
    // One more than the bot's runs for the idle run: 3 playable levels at 5 runs make 18 steps.
    Progress progress(playable * (o.runs + 1));
    for (size_t i = 0; i < report.levels.size(); ++i) {
      if (!report.levels[i].errors.empty()) continue;
      Row& row = rows[i];
      for (int k = 0; k < o.runs && !StopRequested(); ++k) {
        BotRunOptions run;
        run.dataDir = o.dataDir;
        run.level = int(i);
        // Each level meets the same seeds, 1 to 5 by default, so win rates are compared on equal
        // terms.
        run.seed = o.seed + std::uint64_t(k);
        run.capSeconds = o.capSeconds;
        // A save of its own for every run, so nothing stored by one carries over to the next.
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
        // The highest count over all runs, unlike the medians shown for most other columns.
        row.peak = std::max(row.peak, r.peakLiveMinions);
        if (r.fought) {
          ++row.fought;
          row.fight.push_back(r.fightSeconds);
          row.waves.push_back(r.waves);
          row.hurt.push_back(r.playerHits);
        }
      }
      if (!row.error.empty()) continue;
      // Doing nothing must lose.
      BotRunOptions idle;
      idle.dataDir = o.dataDir;
      idle.level = int(i);
      idle.seed = o.seed;
      idle.capSeconds = o.capSeconds;
      idle.idle = true;
      idle.savePath = saves / ("level" + std::to_string(i) + "-idle.db");
      const BotRunResult r = PlayLevelWithBot(idle);
      progress.Step(int(i) + 1, o.runs + 1, o.runs + 1, idle.seed, r);
      // Reaching the time cap is not a loss here: the run must really have ended, and without a
      // win.
      row.idleLost = r.error.empty() && r.over && !r.won;
      row.idleSeconds = r.seconds;
    }
    spdlog::set_level(logLevel);
  }
  if (StopRequested()) {
    std::fprintf(stderr, "validate: stopped by a signal\n");
    // Half-finished results would give misleading rates, so no table is printed.
    return kStoppedExitCode;
  }

  std::printf("%-5s %-10s %-6s %-12s %-7s %-7s %-7s %-7s %-5s %-5s %-9s %-7s %-6s %-6s %s\n", "level", "name", "checks",
              "win rate", "course", "empty", "fought", "fight", "waves", "hurt", "idle", "median", "drawn", "copies", "peak");
  // Gathered while the table is printed and listed after it, once the curve has been checked too.
  std::vector<std::string> limits;
  const auto limit = [&](size_t i, const std::string& what) {
    limits.push_back("level " + std::to_string(i + 1) + " (" + report.levels[i].name + "): limit: " + what);
  };
  const auto fixed = [](double v, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return std::string(text);
  };
  // -1 stands for "no win rate": the level is broken, failed to load or had no runs. The curve
  // checks below skip such entries.
  std::vector<double> curve(report.levels.size(), -1.0);
  for (size_t i = 0; i < report.levels.size(); ++i) {
    const LevelReport& level = report.levels[i];
    const Row& row = rows[i];
    if (!level.errors.empty()) {
      std::printf("%-5zu %-10s %-6s %s\n", i + 1, level.name.c_str(), "BROKEN", "not played");
      continue;
    }
    if (!row.error.empty()) {
      std::printf("%-5zu %-10s %-6s failed to load: %s\n", i + 1, level.name.c_str(), "ok", row.error.c_str());
      failed = true;
      continue;
    }
    const CoursePacing& pace = level.pacing;
    char rate[32];
    // Four wins in five runs read "4/5  80%".
    std::snprintf(rate, sizeof rate, "%d/%d %3d%%", row.wins, row.played, row.percent());
    const std::string course = pace.measured ? fixed(pace.courseSeconds) + "s" : "-";
    const std::string empty = pace.measured ? fixed(pace.longestEmptySeconds) + "s" : "-";
    const std::string fight = row.fight.empty() ? "-" : fixed(Median(row.fight)) + "s";
    const std::string waves = row.waves.empty() ? "-" : std::to_string(Median(row.waves));
    const std::string hurt = row.hurt.empty() ? "-" : std::to_string(Median(row.hurt));
    const std::string idle = row.idleLost ? "lost" : "NOT LOST";
    const std::string fought = std::to_string(row.fought) + "/" + std::to_string(row.played);
    std::printf("%-5zu %-10s %-6s %-12s %-7s %-7s %-7s %-7s %-5s %-5s %-9s %-7s %-6d %-6lld %d\n", i + 1, level.name.c_str(),
                "ok", rate, course.c_str(), empty.c_str(), fought.c_str(), fight.c_str(), waves.c_str(), hurt.c_str(), idle.c_str(),
                (fixed(Median(row.seconds)) + "s").c_str(), Median(row.drawn), Median(row.copies), row.peak);
    if (row.played > 0) curve[i] = row.percent();
    // With --runs 0 nothing was played, so a level is not blamed for having no wins.
    if (row.played > 0 && row.wins == 0) {
      std::printf("level %zu (%s): error: the bot never won it in %d runs\n", i + 1, level.name.c_str(), row.played);
      failed = true;
    }

    if (!row.idleLost) limit(i, "a run without any stroke is not lost (" + fixed(row.idleSeconds) + " s played)");
    // The pacing comes from the level check rather than from the bot's runs, so it is judged even
    // with --runs 0.
    if (pace.measured) {
      if (pace.courseSeconds < kCourseMinSeconds || pace.courseSeconds > kCourseMaxSeconds)
        limit(i, "the course takes " + fixed(pace.courseSeconds) + " s to the finish line; keep it within " +
                     fixed(kCourseMinSeconds, 0) + " to " + fixed(kCourseMaxSeconds, 0) + " s");
      if (pace.longestEmptySeconds > kEmptyMaxSeconds)
        limit(i, "nothing to draw for on the course from " + fixed(pace.emptyFrom) + " to " + fixed(pace.emptyTo) + " (" +
                     fixed(pace.longestEmptySeconds) + " s of scroll; at most " + fixed(kEmptyMaxSeconds) + " s)");
    }
    if (!row.fight.empty()) {
      const double seconds = Median(row.fight);
      if (seconds < kFightMinSeconds || seconds > kFightMaxSeconds)
        limit(i, "the typical fight lasts " + fixed(seconds) + " s; keep it within " + fixed(kFightMinSeconds, 0) + " to " +
                     fixed(kFightMaxSeconds, 0) + " s");
      // The index counts from 0, so the first level is exempt. Hits of 0, 0, 1, 1, 2 have the
      // median 1 and pass. The hurt list is filled along with the fight list, so it is not empty
      // here.
      if (int(i) + 1 >= kHurtFromLevel && Median(row.hurt) < 1)
        limit(i, "the player is not hit in a typical fight; the boss's minions must get through now and then");
    }
  }

  // The curve, once there are runs enough to tell.
  const size_t count = report.levels.size();
  // With a single level the first and the last would be the same one, held to two limits that
  // contradict each other.
  if (o.runs >= kCurveMinRuns && count > 1) {
    if (curve[0] >= 0.0 && curve[0] < kFirstLevelWinPercent)
      limit(0, "the first level is won " + fixed(curve[0], 0) + "% of the time; it must be a sure win (" +
                   std::to_string(kFirstLevelWinPercent) + "%)");
    if (curve[count - 1] >= 0.0 && (curve[count - 1] < kLastLevelWinLow || curve[count - 1] > kLastLevelWinHigh))
      limit(count - 1, "the last level is won " + fixed(curve[count - 1], 0) + "% of the time; it should end the curve at " +
                           std::to_string(kLastLevelWinLow) + " to " + std::to_string(kLastLevelWinHigh) + "%");
    // Compares neighbours only: after 60%, 70% is still accepted and 71% is reported. A drop of
    // any size passes.
    for (size_t i = 1; i < count; ++i)
      if (curve[i] >= 0.0 && curve[i - 1] >= 0.0 && curve[i] > curve[i - 1] + kMostRisePercent)
        limit(i, "won " + fixed(curve[i], 0) + "% of the time against " + fixed(curve[i - 1], 0) +
                     "% on the level before; the curve may rise at most " + std::to_string(kMostRisePercent) + " points");
  } else if (count > 1) {
    std::printf("validate: the difficulty curve is checked from %d runs a level on\n", kCurveMinRuns);
  }
  for (const std::string& l : limits) std::printf("%s\n", l.c_str());
  // A broken limit fails the command just as a data error does.
  failed = failed || !limits.empty();

  if (!o.plot.empty()) {
    CurvePlot plot;
    plot.title = "bot win rate by level, " + std::to_string(o.runs) + " seeds each";
    // Levels without a win rate are handed over as -1.
    plot.winRates = curve;
    plot.lastLow = kLastLevelWinLow;
    plot.lastHigh = kLastLevelWinHigh;
    std::string error;
    if (!WriteCurvePlot(plot, o.plot, error)) {
      std::printf("validate: %s\n", error.c_str());
      failed = true;
    } else {
      std::printf("validate: wrote the win-rate curve to %s\n", o.plot.c_str());
    }
  }
  return failed ? 1 : 0;
}

}  // namespace

void AddValidateCommand(CLI::App& app, int& exitCode) {
  // Kept alive by the callback, which reads the options only after parsing.
  auto o = std::make_shared<ValidateOptions>();
  CLI::App* cmd = app.add_subcommand("validate", "Check every level's data, then let the bot play each level and print a table");
  cmd->add_option("--data", o->dataDir, "Game data folder")->check(CLI::ExistingDirectory)->capture_default_str();
  // Zero is allowed: the data checks and the idle run still take place.
  AddNumberOption(*cmd, "--runs", o->runs, 0, 1000, "Bot runs per level, each on its own seed");
  // The room left at the top keeps the seed from overflowing, as at most 999 is added to it over
  // 1000 runs.
  AddNumberOption(*cmd, "--seed", o->seed, std::uint64_t(0), std::numeric_limits<std::uint64_t>::max() - 1000,
                  "Seed of the first run; later runs count up from it");
  AddNumberOption(*cmd, "--cap", o->capSeconds, 1.0, 3600.0, "Simulated seconds after which a run counts as lost");
  cmd->add_option("--plot", o->plot, "Also draw the win-rate curve into this PNG file");
  cmd->callback([o, &exitCode] { exitCode = RunValidate(*o); });
}

}  // namespace inkmarch
