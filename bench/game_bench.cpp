// Where the game stands, in one table: the fixed step (game logic and physics) against live
// minions on a course, beside raw Bullet doing the same filtered collision work and the floor
// (a tight loop that writes each position and tests it against the nearby course boxes), run in
// interleaved rounds so their ratios hold on a loaded machine; heap allocations per step, the
// step in which a gate makes 500 copies, whole levels played by the bot, and resident memory
// over a long boss fight with the player dead. Trace hashes show that a faster step is the same
// game.
//
//   build/<dir>/game_bench            (about a minute; --quick for a shorter run)

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <btBulletDynamicsCommon.h>
#include <spdlog/spdlog.h>

#include "AutoplayBot.h"
#include "BotRun.h"
#include "GameHost.h"
#include "course/MinionScript.h"
#include "platform/data/Loader.h"

#include "CountingAllocator.h"
#include "RawBullet.h"

namespace {

using platform::Vec3;
using Clock = std::chrono::steady_clock;

constexpr double kStep = 0.02;
constexpr int kColumns = 21;
constexpr float kSpacing = 0.6f;
constexpr float kMinionRadius = 0.25f;
constexpr float kMarch = 5.0f;
constexpr float kKillZ = 48.0f;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// The bench course: 20 obstacles that never break (they eat every minion that reaches them),
// 6 X2 gates and a kill zone across the far end, laid over the ground the crowd marches on.
nlohmann::json CourseJson() {
  nlohmann::json objects = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) {
    const float x = float(i % 4) * 3.6f - 5.4f;
    const float z = 6.0f + float(i) * 2.0f;
    objects.push_back({{"template", "obstacle"},
                       {"position", {x, 0, z}},
                       {"set", {{"Obstacle", {{"minNumber", 1000000000}}}}}});
  }
  for (int g = 0; g < 6; ++g)
    objects.push_back({{"template", "gate"}, {"position", {g % 2 ? 3.0f : -3.0f, 0, 4.0f + float(g) * 6.5f}}});
  objects.push_back({{"template", "kill_zone"},
                     {"position", {0, 0, kKillZ}},
                     {"set", {{"BoxCollider", {{"size", {17, 1, 2}}}}}}});
  return {{"objects", objects}};
}

// A block of minions marching up the course, a little out of line so that some neighbours touch.
Vec3 CrowdPosition(int i) {
  const int column = i % kColumns, row = i / kColumns;
  const float jitterX = 0.1f * std::sin(1.7f * float(i)), jitterZ = 0.1f * std::cos(2.3f * float(i));
  return Vec3((float(column) - 0.5f * (kColumns - 1)) * kSpacing + jitterX, 0.0f, -float(row) * kSpacing + jitterZ);
}

/// The game's own scene with the bench course: real templates, behaviours and physics.
struct GameCourse {
  std::filesystem::path save;
  std::unique_ptr<inkmarch::GameHost> host;
  platform::GameObject* minion = nullptr;

  explicit GameCourse(const std::filesystem::path& savePath) : save(savePath) {
    inkmarch::GameHostOptions o;
    o.savePath = save;
    host = std::make_unique<inkmarch::GameHost>(o);
    platform::DataLoader& loader = host->loader();
    if (!loader.LoadLayers() || !loader.LoadSceneJson(CourseJson(), "bench course")) std::abort();
    minion = loader.Template("minion", nullptr);
    if (!minion) std::abort();
  }

  size_t Live() const { return host->scene().FindObjectsOfType<MinionScript>().size(); }

  void Spawn(const Vec3& at) {
    platform::GameObject& m = host->scene().Clone(*minion, at, platform::IdentityRotation());
    m.GetComponent<MinionScript>()->StartMoving();
  }

  /// Keeps the crowd at n: the minions that obstacles and the kill zone took come back at the back.
  void TopUp(size_t n) {
    const size_t live = Live();
    for (size_t i = live; i < n; ++i) Spawn(CrowdPosition(int(i)) - Vec3(0.0f, 0.0f, 2.0f));
  }

  /// One frame of exactly one fixed step. Each Step() here stays a function of its own, for a profiler.
  [[gnu::noinline]] Clock::duration Step() {
    // Several hosts live at once here; singletons find the scene through the active one.
    platform::Scene::SetActive(&host->scene());
    const auto t0 = Clock::now();
    host->Frame(kStep, {});
    return Clock::now() - t0;
  }
};

// The bench course's boxes (centres and half extents), as the templates place them.
struct CourseBox {
  Vec3 centre, half;
};

std::vector<CourseBox> CourseBoxes() {
  std::vector<CourseBox> boxes;
  for (int i = 0; i < 20; ++i)
    boxes.push_back({Vec3(float(i % 4) * 3.6f - 5.4f, 0.6f, 6.0f + float(i) * 2.0f), Vec3(1.0f, 0.6f, 0.4f)});
  for (int g = 0; g < 6; ++g) boxes.push_back({Vec3(g % 2 ? 3.0f : -3.0f, 0.8f, 4.0f + float(g) * 6.5f), Vec3(1.2f, 0.8f, 0.2f)});
  boxes.push_back({Vec3(0.0f, 0.5f, kKillZ), Vec3(8.5f, 0.5f, 1.0f)});
  return boxes;
}

// The crowd keeps its size in the baselines: past the kill zone a minion starts again at the back.
float March(float z, float back) {
  z += kMarch * float(kStep);
  return z > kKillZ ? back : z;
}

/// The same crowd, course boxes and motion straight on Bullet, filtered as the game filters.
struct RawCourse {
  bench::RawBullet raw;
  btSphereShape sphere{kMinionRadius};
  std::vector<std::unique_ptr<btBoxShape>> boxes;

  RawCourse(int n, const bench::GameLayers& layers) : raw(layers) {
    const int course = bench::GameLayers::Index("Course"), minion = bench::GameLayers::Index("Minion");
    for (const CourseBox& b : CourseBoxes()) {
      boxes.push_back(std::make_unique<btBoxShape>(btVector3(b.half.x, b.half.y, b.half.z)));
      raw.AddStatic(boxes.back().get(), btVector3(b.centre.x, b.centre.y, b.centre.z), course);
    }
    for (int i = 0; i < n; ++i) {
      const Vec3 p = CrowdPosition(i);
      raw.AddMover(&sphere, btVector3(p.x, kMinionRadius, p.z), minion);
    }
  }

  [[gnu::noinline]] Clock::duration Step() {
    const auto t0 = Clock::now();
    const float back = -float(raw.movers().size() / kColumns) * kSpacing;
    for (btCollisionObject* o : raw.movers()) {
      btVector3& p = o->getWorldTransform().getOrigin();
      p.setZ(March(p.z(), back));
    }
    raw.Detect();
    return Clock::now() - t0;
  }
};

/// The floor: the least any engine must do per minion. Each position is written and tested
/// against the course boxes binned along the course (1 m bins), with the touching state kept.
struct FloorCourse {
  static constexpr float kBin = 1.0f;
  std::vector<CourseBox> boxes = CourseBoxes();
  std::vector<Vec3> positions;
  std::vector<uint32_t> touching;  // a bit per course box
  std::vector<std::vector<uint16_t>> bins;
  float z0 = 0.0f;
  uint64_t changes = 0;

  explicit FloorCourse(int n) {
    float lo = 1e9f, hi = -1e9f;
    for (const CourseBox& b : boxes) {
      lo = std::min(lo, b.centre.z - b.half.z - kMinionRadius);
      hi = std::max(hi, b.centre.z + b.half.z + kMinionRadius);
    }
    z0 = lo;
    bins.resize(size_t(std::ceil((hi - lo) / kBin)) + 1);
    for (size_t k = 0; k < bins.size(); ++k) {
      const float b0 = z0 + float(k) * kBin, b1 = b0 + kBin;
      for (size_t i = 0; i < boxes.size(); ++i) {
        const CourseBox& b = boxes[i];
        if (b.centre.z + b.half.z + kMinionRadius >= b0 && b.centre.z - b.half.z - kMinionRadius <= b1)
          bins[k].push_back(uint16_t(i));
      }
    }
    for (int i = 0; i < n; ++i) positions.push_back(CrowdPosition(i) + Vec3(0.0f, kMinionRadius, 0.0f));
    touching.assign(size_t(n), 0);
  }

  [[gnu::noinline]] Clock::duration Step() {
    const auto t0 = Clock::now();
    const float back = -float(positions.size() / kColumns) * kSpacing;
    const float r2 = kMinionRadius * kMinionRadius;
    for (size_t i = 0; i < positions.size(); ++i) {
      Vec3& p = positions[i];
      p = Vec3(p.x, kMinionRadius, March(p.z, back));
      const float k = (p.z - z0) / kBin;
      uint32_t now = 0;
      if (k >= 0.0f && k < float(bins.size())) {
        const std::vector<uint16_t>& bin = bins[size_t(k)];
        for (size_t j = 0; j < bin.size(); ++j) {
          const CourseBox& b = boxes[bin[j]];
          const float dx = std::max(std::abs(p.x - b.centre.x) - b.half.x, 0.0f);
          const float dy = std::max(std::abs(p.y - b.centre.y) - b.half.y, 0.0f);
          const float dz = std::max(std::abs(p.z - b.centre.z) - b.half.z, 0.0f);
          if (dx * dx + dy * dy + dz * dz <= r2) now |= 1u << bin[j];
        }
      }
      changes += now != touching[i];
      touching[i] = now;
    }
    return Clock::now() - t0;
  }
};

struct CrowdRow {
  int target = 0;
  double meanLive = 0;
  double gameMs = 0, rawMs = 0, floorMs = 0;
  double allocsPerStep = 0;
  uint64_t traceHash = 0;
};

// One crowd size: the game, raw Bullet and the floor side by side.
struct Crowd {
  int n;
  GameCourse course;
  RawCourse raw;
  FloorCourse floor;
  std::vector<double> game, rawTimes, floorTimes;
  uint64_t allocations = 0;
  double live = 0;

  Crowd(int size, const bench::GameLayers& layers, const std::filesystem::path& save)
      : n(size), course(save), raw(size, layers), floor(size) {
    course.TopUp(size_t(n));
    // Past the first arrivals at gates and obstacles: the crowd is in its working mix.
    for (int i = 0; i < 40; ++i) {
      course.Step();
      course.TopUp(size_t(n));
      raw.Step();
      floor.Step();
    }
  }

  void Round(int steps) {
    for (int i = 0; i < steps; ++i) {
      live += double(course.Live());
      const uint64_t before = bench::Allocations();
      game.push_back(Ms(course.Step()));
      allocations += bench::Allocations() - before;
      course.TopUp(size_t(n));
    }
    for (int i = 0; i < steps; ++i) rawTimes.push_back(Ms(raw.Step()));
    for (int i = 0; i < steps; ++i) floorTimes.push_back(Ms(floor.Step()));
  }

  CrowdRow Row() const {
    CrowdRow row;
    row.target = n;
    row.gameMs = Median(game);
    row.rawMs = Median(rawTimes);
    row.floorMs = Median(floorTimes);
    row.allocsPerStep = double(allocations) / double(game.size());
    row.meanLive = live / double(game.size());
    row.traceHash = course.host->trace().Hash();
    return row;
  }
};

// Every size, and at each the game, raw Bullet and the floor, in interleaved rounds: a change
// of load on the machine weighs on all of them alike, so their ratios hold.
std::vector<CrowdRow> MeasureCrowds(const std::vector<int>& sizes, int rounds, int steps,
                                    const std::function<std::filesystem::path()>& save) {
  const bench::GameLayers layers = bench::GameLayers::Load();
  std::vector<std::unique_ptr<Crowd>> crowds;
  for (int n : sizes) crowds.push_back(std::make_unique<Crowd>(n, layers, save()));
  for (int r = 0; r < rounds; ++r)
    for (auto& c : crowds) c->Round(steps);
  std::vector<CrowdRow> rows;
  for (auto& c : crowds) rows.push_back(c->Row());
  return rows;
}

// The same crowd on open ground: what a step allocates when nothing happens to anyone.
double OpenFieldAllocations(int n, int steps, const std::filesystem::path& save) {
  GameCourse course(save);
  for (int i = 0; i < n; ++i) course.Spawn(CrowdPosition(i) - Vec3(0.0f, 0.0f, 400.0f));
  for (int i = 0; i < 20; ++i) course.Step();
  const uint64_t before = bench::Allocations();
  for (int i = 0; i < steps; ++i) course.Step();
  return double(bench::Allocations() - before) / steps;
}

struct SpikeRow {
  double medianMs = 0, spikeMs = 0;
  long long copies = 0;
  uint64_t traceHash = 0;
};

// The steps around the gate's copies, apart from the others for a profiler
// (--toggle-collect='*SpikeStep*').
[[gnu::noinline]] Clock::duration SpikeStep(GameCourse& course) { return course.Step(); }

// 250 minions reach an X2 gate in the same step, over a crowd of 500 marching elsewhere. They
// are spawned a few steps before, so the gate's step carries the copies alone.
SpikeRow MeasureGateSpike(const std::filesystem::path& save) {
  GameCourse course(save);
  for (int i = 0; i < 500; ++i) course.Spawn(CrowdPosition(i) - Vec3(0.0f, 0.0f, 20.0f));
  std::vector<double> before;
  for (int i = 0; i < 30; ++i) before.push_back(Ms(course.Step()));
  // The first gate stands at (-3, 0, 4), 2.4 wide and 0.4 deep: 0.4 units short of touching it.
  for (int i = 0; i < 250; ++i) course.Spawn(Vec3(-3.0f - 0.8f + 0.4f * float(i % 5), 0.0f, 3.15f));
  for (int i = 0; i < 2; ++i) before.push_back(Ms(course.Step()));
  SpikeRow row;
  auto& trace = course.host->trace();
  for (int i = 0; i < 6 && row.copies == 0; ++i) {
    const size_t events = trace.events().size();
    const double ms = Ms(SpikeStep(course));
    for (size_t e = events; e < trace.events().size(); ++e)
      if (trace.events()[e]["ev"] == "gate") row.copies += trace.events()[e].value("copies", 0);
    if (row.copies > 0) row.spikeMs = ms;
  }
  // The copies start in the next frame: their first step belongs to the spike too.
  row.spikeMs = std::max(row.spikeMs, Ms(SpikeStep(course)));
  row.medianMs = Median(before);
  row.traceHash = trace.Hash();
  return row;
}

struct MemoryRow {
  long atMinuteKb = 0, peakAfterKb = 0, endKb = 0;
  size_t peakLive = 0;
  double wallSeconds = 0;
};

// The bot plays to the finish line and then lets go: the waves go on against a dead player.
MemoryRow MeasureLongFight(int level, double fightSeconds, bool clearTrace, const std::filesystem::path& save) {
  MemoryRow row;
  const auto wall0 = Clock::now();
  inkmarch::GameHostOptions o;
  o.savePath = save;
  inkmarch::GameHost host(o);
  host.store().SetInt("LevelIndex", level);
  if (!host.LoadScene()) std::abort();
  inkmarch::AutoplayBot bot;
  constexpr double kFrame = 1.0 / 60.0;
  double fightStart = -1.0;
  size_t seen = 0;
  for (uint64_t frame = 0;; ++frame) {
    const double t = host.scene().time().time;
    if (fightStart < 0.0) {
      const auto& events = host.trace().events();
      for (; seen < events.size(); ++seen)
        if (events[seen]["ev"] == "finish_line") fightStart = t;
      if (t > 240.0) break;  // never reached the fight
    }
    const bool fighting = fightStart >= 0.0;
    host.Frame(kFrame, fighting ? platform::PointerState{} : bot.Next(host.scene(), kFrame));
    if (fighting) row.peakLive = std::max(row.peakLive, host.scene().FindObjectsOfType<MinionScript>().size());
    if (!fighting || frame % 600 != 0) continue;
    const double into = t - fightStart;
    if (clearTrace) host.trace().Clear(), seen = 0;
    const long rss = StatusKb("VmRSS:");
    if (into <= 60.0) row.atMinuteKb = rss;
    else row.peakAfterKb = std::max(row.peakAfterKb, rss);
    if (into >= fightSeconds) {
      row.endKb = rss;
      break;
    }
  }
  row.wallSeconds = std::chrono::duration<double>(Clock::now() - wall0).count();
  return row;
}

std::string Machine() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown cpu";
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  // --crowd N: only the fixed step at N minions, for a profiler; --spike: only the gate's 500 copies;
  // --level N: only level N played twice by the bot (the second run finds the data parsed).
  const int crowd = argc > 2 && std::string(argv[1]) == "--crowd" ? std::atoi(argv[2]) : 0;
  const int levelOnly = argc > 2 && std::string(argv[1]) == "--level" ? std::atoi(argv[2]) : 0;
  const bool spikeOnly = argc > 1 && std::string(argv[1]) == "--spike";
  spdlog::set_level(spdlog::level::off);
  bench::CountBulletAllocations();
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec) / ("inkmarch-game-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir, ec);
  int saves = 0;
  const auto save = [&] { return dir / ("save" + std::to_string(saves++) + ".db"); };

  if (crowd > 0) {
    const CrowdRow r = MeasureCrowds({crowd}, 2, 25, save).front();
    std::printf("%d minions: game %.3f ms, raw %.3f ms, floor %.3f ms, trace %016llx\n", crowd, r.gameMs, r.rawMs,
                r.floorMs, static_cast<unsigned long long>(r.traceHash));
    fs::remove_all(dir, ec);
    return 0;
  }
  if (levelOnly > 0) {
    inkmarch::BotRunOptions o;
    o.level = levelOnly - 1;
    o.seed = 1;
    for (int k = 0; k < 2; ++k) {
      o.savePath = save();
      rusage u0{}, u1{};
      getrusage(RUSAGE_SELF, &u0);
      const inkmarch::BotRunResult r = inkmarch::PlayLevelWithBot(o);
      getrusage(RUSAGE_SELF, &u1);
      std::printf("level %d: %.1f s simulated in %.4f s (%ld page faults), trace %016llx\n", levelOnly, r.seconds,
                  r.wallSeconds, u1.ru_minflt - u0.ru_minflt, static_cast<unsigned long long>(r.traceHash));
    }
    fs::remove_all(dir, ec);
    return 0;
  }
  if (spikeOnly) {
    const SpikeRow s = MeasureGateSpike(save());
    std::printf("gate step %.3f ms, median step %.3f ms (%.0fx), %lld copies, trace %016llx\n", s.spikeMs, s.medianMs,
                s.spikeMs / s.medianMs, s.copies, static_cast<unsigned long long>(s.traceHash));
    fs::remove_all(dir, ec);
    return 0;
  }
  std::printf("inkmarch game bench: %s, %ld cores%s\n\n", Machine().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
              quick ? " (quick)" : "");
  std::printf("%-44s %10s %10s %10s %12s  %s\n", "level played headless by the bot", "outcome", "simulated", "wall",
              "x real time", "trace");
  for (int level = 0; level < 5; ++level) {
    // The same run three times (same seed): the median wall time, so that a busy machine's
    // hiccup does not decide the figure.
    std::vector<double> walls;
    inkmarch::BotRunResult r;
    for (int k = 0; k < 3; ++k) {
      inkmarch::BotRunOptions o;
      o.level = level;
      o.seed = 1;
      o.savePath = save();
      r = inkmarch::PlayLevelWithBot(o);
      walls.push_back(r.wallSeconds);
    }
    const double wall = Median(walls);
    char label[64];
    std::snprintf(label, sizeof label, "level %d", level + 1);
    std::printf("%-44s %10s %8.1f s %8.3f s %11.0fx  %016llx\n", label, r.won ? "win" : r.over ? "loss" : "time cap",
                r.seconds, wall, r.seconds / std::max(1e-9, wall), static_cast<unsigned long long>(r.traceHash));
  }

  std::printf("\n%-34s %8s %9s %9s %9s %7s %7s %8s %7s  %s\n", "fixed step on the bench course", "live", "game",
              "raw", "floor", "/raw", "/floor", "ns/live", "allocs", "trace");
  const std::vector<CrowdRow> rows = MeasureCrowds({1000, 2000, 8000, 16000}, quick ? 3 : 6, quick ? 15 : 25, save);
  for (const CrowdRow& r : rows) {
    char label[64];
    std::snprintf(label, sizeof label, "%d minions", r.target);
    std::printf("%-34s %8.0f %6.3f ms %6.3f ms %6.3f ms %6.2fx %6.1fx %8.0f %7.1f  %016llx\n", label, r.meanLive,
                r.gameMs, r.rawMs, r.floorMs, r.gameMs / r.rawMs, r.gameMs / r.floorMs, 1e6 * r.gameMs / r.meanLive,
                r.allocsPerStep, static_cast<unsigned long long>(r.traceHash));
  }
  const auto perMinion = [](const CrowdRow& r) { return r.gameMs / r.meanLive; };
  std::printf("%-34s %8s %9s %9s %9s %7s %7s %7.2fx\n", "per live minion, 16000 against 1000", "", "", "", "", "", "",
              perMinion(rows.back()) / perMinion(rows.front()));
  std::printf("%-44s %12s %12s %8s %12.1f\n", "2000 minions on open ground (nothing met)", "", "", "",
              OpenFieldAllocations(2000, 50, save()));

  const SpikeRow spike = MeasureGateSpike(save());
  std::printf("\n%-44s %9.3f ms  (median step %.3f ms, %.0fx; %lld copies)  %016llx\n",
              "step in which a gate makes 500 copies", spike.spikeMs, spike.medianMs, spike.spikeMs / spike.medianMs,
              spike.copies, static_cast<unsigned long long>(spike.traceHash));

  const double fight = quick ? 120.0 : 600.0;
  std::printf("\n%-44s %10s %12s %10s %10s %8s\n", "boss fight with the player dead (level 5)", "RSS @1min",
              "peak after", "at end", "peak live", "wall");
  for (bool clear : {false, true}) {
#ifdef __GLIBC__
    malloc_trim(0);  // the crowds above are gone: give their pages back before measuring
#endif
    const MemoryRow m = MeasureLongFight(4, fight, clear, save());
    std::printf("%-44s %7ld kB %9ld kB %7ld kB %10zu %6.1f s\n",
                clear ? "  trace cleared every 10 s" : "  as the game runs (event trace kept)", m.atMinuteKb,
                m.peakAfterKb, m.endKb, m.peakLive, m.wallSeconds);
  }
  fs::remove_all(dir, ec);
  return 0;
}
