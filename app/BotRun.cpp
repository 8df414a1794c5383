/*
 * Plays one level headless in simulated time, sixty fixed steps a second, with the bot's pointer
 * as its input. Each turn of the loop lets the bot look at the scene the last frame left, steps
 * the host with its answer, then folds the trace events added since into the result. The level
 * index goes into the store before the scene is loaded. The loop ends at a game-over event, at the
 * cap or on a frame that fails.
 */
#include "BotRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "AutoplayBot.h"
#include "GameHost.h"
#include "course/MinionScript.h"

namespace inkmarch {

namespace {
constexpr double kFrameSeconds = 1.0 / 60.0;
}

BotRunResult PlayLevelWithBot(const BotRunOptions& o) {
  const auto wallStart = std::chrono::steady_clock::now();
  BotRunResult r;
  GameHostOptions hostOptions;
  hostOptions.dataDir = o.dataDir;
  hostOptions.savePath = o.savePath;
  hostOptions.scratchSave = true;  // the run's own save: nothing to keep if the machine goes down
  hostOptions.seed = o.seed;
  GameHost host(hostOptions);
  host.store().SetInt("LevelIndex", o.level);
  if (platform::LoadResult loaded = host.LoadScene(); !loaded) {
    r.error = loaded.error;
    return r;
  }

  AutoplayBot bot(o.seed);
  // Rounded to the nearest frame, so a quotient a hair under a whole number loses none: 240 s
  // gives 14400 frames.
  const std::uint64_t cap = std::uint64_t(std::llround(o.capSeconds / kFrameSeconds));
  size_t seen = 0;
  double fightFrom = -1.0, fightTo = -1.0;
  for (; r.frames < cap && !r.over; ++r.frames) {
    platform::PointerState pointer = bot.Next(host.scene(), kFrameSeconds);
    // Idle: the start button's click goes through, no stroke does.
    if (o.idle && bot.strokes() > 0) pointer = platform::PointerState{};
    if (platform::LoadResult frame = host.Frame(kFrameSeconds, pointer); !frame) {
      r.error = frame.error;
      break;
    }
    int live = 0;
    host.scene().ForEachObjectOfType<MinionScript>([&](const MinionScript&) { ++live; });
    r.peakLiveMinions = std::max(r.peakLiveMinions, live);
    const auto& events = host.trace().events();
    // seen carries over between frames, so each event is counted once; this relies on the trace
    // only growing.
    for (; seen < events.size(); ++seen) {
      const auto& e = events[seen];
      const std::string& name = e["ev"].get_ref<const std::string&>();
      if (name == "spawn" && e.value("side", "") == "player") ++r.minionsDrawn;
      else if (name == "gate") r.copiesMade += e.value("copies", 0);
      else if (name == "countdown" && e.value("text", "") == "FIGHT!" && fightFrom < 0.0) fightFrom = e.value("t", 0.0);
      else if (fightFrom >= 0.0 && fightTo < 0.0 && name == "release" && e.value("side", "") == "enemy") ++r.waves;
      else if (fightFrom >= 0.0 && fightTo < 0.0 && name == "damage") {
        const bool player = e.value("target", "") == "player";
        ++(player ? r.playerHits : r.bossHits);
        // A hit that reports no hp reads as 1.0 and so cannot end the fight.
        if (e.value("hp", 1.0) <= 0.0) fightTo = e.value("t", 0.0);
      }
      else if (name == "game_over" && !r.over) {
        r.over = true;
        r.won = e.value("win", 0) == 1;
        r.seconds = e.value("t", 0.0);
      }
    }
  }
  // Without a game-over event the scene's own clock stands in, also after a failed frame.
  if (!r.over) r.seconds = host.scene().time().time;
  if (fightFrom >= 0.0) {
    r.fought = true;
    r.fightSeconds = (fightTo >= 0.0 ? fightTo : host.scene().time().time) - fightFrom;
  }
  r.strokes = bot.strokes();
  r.traceHash = host.trace().Hash();
  r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return r;
}

}  // namespace inkmarch
