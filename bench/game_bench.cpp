// Where the game stands, in one table: the fixed step (game logic and physics) against live
// minions on a course, our layer against raw Bullet doing the same collision work, heap
// allocations per step, the step in which a gate makes 500 copies, whole levels played by the
// bot, and resident memory over a long boss fight with the player dead.
//
//   build/<dir>/game_bench            (about a minute; --quick for a shorter run)

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// --- allocation counting: operator new and Bullet's own allocator -------------------------

namespace {
std::atomic<uint64_t> gAllocations{0};

void* Counted(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) std::abort();
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void* BulletAlloc(size_t size) { return Counted(size); }
void BulletFree(void* p) { std::free(p); }
}  // namespace

void* operator new(size_t size) { return Counted(size); }
void* operator new[](size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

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

  /// One frame of exactly one fixed step.
  Clock::duration Step() {
    const auto t0 = Clock::now();
    host->Frame(kStep, {});
    return Clock::now() - t0;
  }
};

/// The same crowd, course shapes, broadphase and motion straight on Bullet: collision objects
/// written every step and the touching pairs found, the least a caller needs.
struct RawCourse {
  std::unique_ptr<btDefaultCollisionConfiguration> config;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btCollisionWorld world;
  btSphereShape sphere{kMinionRadius};
  btBoxShape obstacle{btVector3(1.0f, 0.6f, 0.4f)};
  btBoxShape gate{btVector3(1.2f, 0.8f, 0.2f)};
  btBoxShape killZone{btVector3(8.5f, 0.5f, 1.0f)};
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  std::vector<btCollisionObject*> minions;
  uint64_t touching = 0;

  static btDefaultCollisionConfiguration* MakeConfig() {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = 32768;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 32768;
    return new btDefaultCollisionConfiguration(info);
  }

  void AddStatic(btCollisionShape* shape, const Vec3& p) {
    auto o = std::make_unique<btCollisionObject>();
    o->setCollisionShape(shape);
    o->getWorldTransform().setOrigin(btVector3(p.x, p.y, p.z));
    o->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    world.addCollisionObject(o.get(), btBroadphaseProxy::StaticFilter, btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    objects.push_back(std::move(o));
  }

  explicit RawCourse(int n) : config(MakeConfig()), dispatcher(config.get()), world(&dispatcher, &broadphase, config.get()) {
    for (int i = 0; i < 20; ++i) AddStatic(&obstacle, Vec3(float(i % 4) * 3.6f - 5.4f, 0.6f, 6.0f + float(i) * 2.0f));
    for (int g = 0; g < 6; ++g) AddStatic(&gate, Vec3(g % 2 ? 3.0f : -3.0f, 0.8f, 4.0f + float(g) * 6.5f));
    AddStatic(&killZone, Vec3(0.0f, 0.5f, kKillZ));
    for (int i = 0; i < n; ++i) {
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(&sphere);
      const Vec3 p = CrowdPosition(i);
      o->getWorldTransform().setOrigin(btVector3(p.x, kMinionRadius, p.z));
      o->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
      o->setActivationState(DISABLE_DEACTIVATION);
      world.addCollisionObject(o.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      minions.push_back(o.get());
      objects.push_back(std::move(o));
    }
  }
  ~RawCourse() {
    for (auto& o : objects) world.removeCollisionObject(o.get());
  }

  Clock::duration Step() {
    const auto t0 = Clock::now();
    const float back = -float(minions.size() / kColumns) * kSpacing;
    for (btCollisionObject* o : minions) {
      btVector3& p = o->getWorldTransform().getOrigin();
      p.setZ(p.z() + kMarch * float(kStep));
      // The crowd keeps its size: past the kill zone a minion starts again at the back.
      if (p.z() > kKillZ) p.setZ(back);
    }
    world.performDiscreteCollisionDetection();
    for (int m = 0; m < dispatcher.getNumManifolds(); ++m)
      touching += dispatcher.getManifoldByIndexInternal(m)->getNumContacts() > 0;
    return Clock::now() - t0;
  }
};

struct CrowdRow {
  int target = 0;
  double meanLive = 0;
  double gameMs = 0, rawMs = 0;
  double allocsPerStep = 0;
};

CrowdRow MeasureCrowd(int n, int steps, const std::filesystem::path& save) {
  CrowdRow row;
  row.target = n;
  {
    GameCourse course(save);
    course.TopUp(size_t(n));
    // Past the first arrivals at gates and obstacles: the crowd is in its working mix.
    for (int i = 0; i < 40; ++i) {
      course.Step();
      course.TopUp(size_t(n));
    }
    std::vector<double> times;
    uint64_t allocations = 0;
    double live = 0;
    for (int i = 0; i < steps; ++i) {
      live += double(course.Live());
      const uint64_t before = gAllocations.load();
      times.push_back(Ms(course.Step()));
      allocations += gAllocations.load() - before;
      course.TopUp(size_t(n));
    }
    row.gameMs = Median(times);
    row.allocsPerStep = double(allocations) / steps;
    row.meanLive = live / steps;
  }
  RawCourse raw(n);
  for (int i = 0; i < 40; ++i) raw.Step();
  std::vector<double> times;
  for (int i = 0; i < steps; ++i) times.push_back(Ms(raw.Step()));
  row.rawMs = Median(times);
  return row;
}

// The same crowd on open ground: what a step allocates when nothing happens to anyone.
double OpenFieldAllocations(int n, int steps, const std::filesystem::path& save) {
  GameCourse course(save);
  for (int i = 0; i < n; ++i) course.Spawn(CrowdPosition(i) - Vec3(0.0f, 0.0f, 400.0f));
  for (int i = 0; i < 20; ++i) course.Step();
  const uint64_t before = gAllocations.load();
  for (int i = 0; i < steps; ++i) course.Step();
  return double(gAllocations.load() - before) / steps;
}

struct SpikeRow {
  double medianMs = 0, spikeMs = 0;
  long long copies = 0;
};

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
    const double ms = Ms(course.Step());
    for (size_t e = events; e < trace.events().size(); ++e)
      if (trace.events()[e]["ev"] == "gate") row.copies += trace.events()[e].value("copies", 0);
    if (row.copies > 0) row.spikeMs = ms;
  }
  // The copies start in the next frame: their first step belongs to the spike too.
  row.spikeMs = std::max(row.spikeMs, Ms(course.Step()));
  row.medianMs = Median(before);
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
  spdlog::set_level(spdlog::level::off);
  btAlignedAllocSetCustom(BulletAlloc, BulletFree);
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec) / ("inkmarch-game-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir, ec);
  int saves = 0;
  const auto save = [&] { return dir / ("save" + std::to_string(saves++) + ".db"); };

  std::printf("inkmarch game bench: %s, %ld cores%s\n\n", Machine().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
              quick ? " (quick)" : "");
  std::printf("%-44s %10s %10s %10s %12s\n", "level played headless by the bot", "outcome", "simulated", "wall",
              "x real time");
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
    std::printf("%-44s %10s %8.1f s %8.3f s %11.0fx\n", label, r.won ? "win" : r.over ? "loss" : "time cap", r.seconds,
                wall, r.seconds / std::max(1e-9, wall));
  }

  std::printf("\n%-44s %12s %12s %8s %12s\n", "fixed step on the bench course", "game+physics", "raw Bullet", "ratio",
              "allocs/step");
  for (int n : {500, 2000, 8000}) {
    const CrowdRow r = MeasureCrowd(n, quick ? 40 : 150, save());
    char label[64];
    std::snprintf(label, sizeof label, "%d minions (%.0f live on average)", n, r.meanLive);
    std::printf("%-44s %9.3f ms %9.3f ms %7.1fx %12.1f\n", label, r.gameMs, r.rawMs, r.gameMs / r.rawMs, r.allocsPerStep);
  }

  std::printf("%-44s %12s %12s %8s %12.1f\n", "2000 minions on open ground (nothing met)", "", "", "",
              OpenFieldAllocations(2000, 50, save()));

  const SpikeRow spike = MeasureGateSpike(save());
  std::printf("\n%-44s %9.3f ms  (median step %.3f ms, %.0fx; %lld copies)\n", "step in which a gate makes 500 copies",
              spike.spikeMs, spike.medianMs, spike.spikeMs / spike.medianMs, spike.copies);

  const double fight = quick ? 120.0 : 600.0;
  std::printf("\n%-44s %10s %12s %10s %10s %8s\n", "boss fight with the player dead (level 5)", "RSS @1min",
              "peak after", "at end", "peak live", "wall");
  for (bool clear : {false, true}) {
    const MemoryRow m = MeasureLongFight(4, fight, clear, save());
    std::printf("%-44s %7ld kB %9ld kB %7ld kB %10zu %6.1f s\n",
                clear ? "  trace cleared every 10 s" : "  as the game runs (event trace kept)", m.atMinuteKb,
                m.peakAfterKb, m.endKb, m.peakLive, m.wallSeconds);
  }
  fs::remove_all(dir, ec);
  return 0;
}
