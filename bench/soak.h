#pragma once
// Long headless runs that look for anything growing without bound: a boss fight played on long
// after the player's death, and level reloads one after another. Shared by bench/soak.cpp, which
// prints and plots the curves, and by the reliability tests, which run them short and check the
// bounds.

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AutoplayBot.h"
#include "GameHost.h"
#include "core/GameManager.h"
#include "course/MinionScript.h"
#include "platform/base/WarmHeap.h"
#include "platform/loop/Routine.h"
#include "platform/tween/Tween.h"

namespace soak {

inline constexpr double kFrameSeconds = 1.0 / 60.0;

struct Sample {
  double t = 0.0;         ///< seconds: of game time (the fight) or the reload's number (reloads)
  std::size_t objects = 0;
  std::size_t routines = 0;
  int tweens = 0;
  std::size_t minions = 0;  ///< live minions of either side
  double rssMb = 0.0;       ///< resident memory of the process
  double heapMb = 0.0;      ///< heap in use (freed memory and the pages held warm for gates excluded)
};

inline double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The pages held warm for a gate's burst are spare, bounded and refilled a frame at a time: not
// what a leak would show as.
inline double HeapMb() {
  return double(mallinfo2().uordblks - platform::memory::WarmBytes()) / (1024.0 * 1024.0);
}

inline Sample Measure(inkmarch::GameHost& host, double t) {
  platform::Scene& scene = host.scene();
  Sample s;
  s.t = t;
  s.objects = scene.objectCount();
  s.routines = scene.routines().count();
  s.tweens = scene.tweens().Count();
  s.minions = scene.FindObjectsOfType<MinionScript>().size();
  s.rssMb = ResidentMb();
  s.heapMb = HeapMb();
  return s;
}

/// A host as a long interactive session has it: the trace keeps nothing, events only stream by.
struct Session {
  inkmarch::GameHost host;
  std::vector<std::string> recent;  ///< event names since the last look

  explicit Session(inkmarch::GameHostOptions options) : host(std::move(options)) {
    host.trace().keepEvents = false;
    host.trace().onEvent = [this](const nlohmann::json& e) {
      const std::string& name = e["ev"].get_ref<const std::string&>();
      if (name == "game_over") recent.push_back(e.value("win", 0) == 1 ? "game_over:win" : "game_over:loss");
      else if (name == "finish_line" || name == "scene_reload") recent.push_back(name);
    };
  }
  bool Saw(const std::string& name) const {
    for (const std::string& n : recent)
      if (n == name) return true;
    return false;
  }
};

struct FightOptions {
  std::filesystem::path dataDir = INKMARCH_DATA_DIR;
  std::filesystem::path savePath;  ///< a save of the run's own
  int level = 0;
  std::uint64_t seed = 1;
  double minutesAfterDeath = 30.0;
  double sampleSeconds = 10.0;
};

struct FightResult {
  std::string error;          ///< empty when the fight was reached and the player died in it
  std::uint64_t seed = 0;     ///< the seed whose run reached the fight
  double fightAt = 0.0;       ///< game seconds at the finish line
  double deathAt = 0.0;       ///< game seconds at the game-over panel
  std::vector<Sample> samples;  ///< from the death on
};

/// The bot plays to the finish line (trying the following seeds if it loses on the course), then
/// lets go: the boss's waves kill the player, and the fight is played on for the given minutes.
inline FightResult RunFightAfterDeath(const FightOptions& o) {
  FightResult r;
  for (std::uint64_t seed = o.seed; seed < o.seed + 10; ++seed) {
    std::error_code ec;
    std::filesystem::remove(o.savePath, ec);
    inkmarch::GameHostOptions options;
    options.dataDir = o.dataDir;
    options.savePath = o.savePath;
    options.seed = seed;
    Session session(options);
    inkmarch::GameHost& host = session.host;
    host.store().SetInt("LevelIndex", o.level);
    if (platform::LoadResult loaded = host.LoadScene(); !loaded) {
      r.error = loaded.error;
      return r;
    }
    inkmarch::AutoplayBot bot;
    bool fighting = false, dead = false, lostOnCourse = false;
    // Four simulated minutes to reach the boss and die there.
    for (int frame = 0; frame < 4 * 60 * 60 && !dead && !lostOnCourse; ++frame) {
      const platform::PointerState pointer = fighting ? platform::PointerState{} : bot.Next(host.scene(), kFrameSeconds);
      if (platform::LoadResult f = host.Frame(kFrameSeconds, pointer); !f) {
        r.error = f.error;
        return r;
      }
      if (!fighting && session.Saw("finish_line")) fighting = true, r.fightAt = host.scene().time().time;
      if (session.Saw("game_over:win")) break;  // the player won without us: try another seed
      if (session.Saw("game_over:loss")) (fighting ? dead : lostOnCourse) = true;
      session.recent.clear();
    }
    if (!dead) continue;
    r.seed = seed;
    r.deathAt = host.scene().time().time;
    const double end = r.deathAt + o.minutesAfterDeath * 60.0;
    double nextSample = r.deathAt;
    // Reserved, so that the samples themselves do not show as a growing heap.
    r.samples.reserve(std::size_t(o.minutesAfterDeath * 60.0 / o.sampleSeconds) + 2);
    while (host.scene().time().time < end) {
      if (host.scene().time().time >= nextSample) {
        r.samples.push_back(Measure(host, host.scene().time().time - r.deathAt));
        nextSample += o.sampleSeconds;
      }
      if (platform::LoadResult f = host.Frame(kFrameSeconds, {}); !f) {
        r.error = f.error;
        return r;
      }
      session.recent.clear();
    }
    r.samples.push_back(Measure(host, host.scene().time().time - r.deathAt));
    return r;
  }
  r.error = "in ten seeds the bot never reached the boss and died there";
  return r;
}

struct ReloadOptions {
  std::filesystem::path dataDir = INKMARCH_DATA_DIR;
  std::filesystem::path savePath;
  std::uint64_t seed = 1;
  int reloads = 100;
  /// Game seconds the bot plays between reloads, so that each level is torn down mid-run.
  double secondsPerLoad = 3.0;
};

struct ReloadResult {
  std::string error;
  std::vector<Sample> samples;  ///< one before the first reload, then one after each
};

/// The bot starts a run, plays a few seconds, and the level is reloaded: restarted, or moved on to
/// the next level, in turn, so every level is built and torn down again and again.
inline ReloadResult RunReloads(const ReloadOptions& o) {
  ReloadResult r;
  std::error_code ec;
  std::filesystem::remove(o.savePath, ec);
  inkmarch::GameHostOptions options;
  options.dataDir = o.dataDir;
  options.savePath = o.savePath;
  options.seed = o.seed;
  Session session(options);
  inkmarch::GameHost& host = session.host;
  if (platform::LoadResult loaded = host.LoadScene(); !loaded) {
    r.error = loaded.error;
    return r;
  }
  const int framesPerLoad = int(o.secondsPerLoad / kFrameSeconds);
  r.samples.reserve(std::size_t(o.reloads) + 1);
  for (int reload = 0; reload <= o.reloads; ++reload) {
    inkmarch::AutoplayBot bot;  // a fresh bot for a fresh scene, as a new player would come to it
    for (int frame = 0; frame < framesPerLoad; ++frame) {
      if (platform::LoadResult f = host.Frame(kFrameSeconds, bot.Next(host.scene(), kFrameSeconds)); !f) {
        r.error = f.error;
        return r;
      }
    }
    r.samples.push_back(Measure(host, double(reload)));
    if (reload == o.reloads) break;
    session.recent.clear();
    if (reload % 2 == 0) GameManager::Instance().Restart();
    else GameManager::Instance().NextLevel();
    if (platform::LoadResult f = host.Frame(kFrameSeconds, {}); !f) {
      r.error = f.error;
      return r;
    }
    if (!session.Saw("scene_reload")) {
      r.error = "reload " + std::to_string(reload + 1) + " did not happen";
      return r;
    }
  }
  return r;
}

}  // namespace soak
