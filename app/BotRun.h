#pragma once
// One level played headless by the autoplay bot, in this process: what the validator and the
// benchmarks measure a level by.

#include <cstdint>
#include <filesystem>
#include <string>

namespace inkmarch {

struct BotRunOptions {
  std::filesystem::path dataDir = INKMARCH_DATA_DIR;
  /// A save file of this run's own (it is written); the level index is stored in it first.
  std::filesystem::path savePath;
  int level = 0;
  std::uint64_t seed = 1;
  /// A run still going after this much simulated time counts as lost.
  double capSeconds = 240.0;
  /// Press start and then nothing: what a run without a player comes to.
  bool idle = false;
};

struct BotRunResult {
  /// Empty unless the scene failed to load.
  std::string error;
  bool over = false;  ///< the game-over panel came before the cap
  bool won = false;
  /// Simulated seconds to the game-over panel (the cap when it never came).
  double seconds = 0.0;
  std::uint64_t frames = 0;
  int minionsDrawn = 0;
  long long copiesMade = 0;
  int peakLiveMinions = 0;
  int strokes = 0;
  /// The boss fight, from "FIGHT!" to the hit that ended it (or to the cap).
  bool fought = false;
  double fightSeconds = 0.0;
  /// Strokes the boss released in that time.
  int waves = 0;
  /// Hits the player and the boss took in the fight.
  int playerHits = 0;
  int bossHits = 0;
  std::uint64_t traceHash = 0;
  /// Wall-clock seconds the run took.
  double wallSeconds = 0.0;
};

BotRunResult PlayLevelWithBot(const BotRunOptions& options);

}  // namespace inkmarch
