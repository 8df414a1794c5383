// Minions marching through trigger gates: our physics layer against raw Bullet doing the same
// work, plus heap traffic per step and memory per body.

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "platform/physics/PhysicsWorld.h"

// --- allocation counting: operator new and Bullet's own allocator -----------------------

namespace {
std::atomic<uint64_t> gNewCount{0};
std::atomic<uint64_t> gBulletCount{0};
std::atomic<int64_t> gLiveBytes{0};

void* Counted(size_t size, std::atomic<uint64_t>& counter) {
  void* p = std::malloc(size ? size : 1);
  if (!p) std::abort();
  counter.fetch_add(1, std::memory_order_relaxed);
  gLiveBytes.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void Uncounted(void* p) {
  if (!p) return;
  gLiveBytes.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

void* BulletAlloc(size_t size) { return Counted(size, gBulletCount); }
void BulletFree(void* p) { Uncounted(p); }
}  // namespace

void* operator new(size_t size) { return Counted(size, gNewCount); }
void* operator new[](size_t size) { return Counted(size, gNewCount); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace {

using platform::Vec3;

constexpr float kDt = 0.02f;
constexpr int kColumns = 20;
constexpr float kSpacing = 0.6f;
constexpr float kRadius = 0.25f;
constexpr float kSpeed = 5.0f;  // m/s up the course
constexpr float kCourseLength = 500.0f;
constexpr int kGates = 50;
constexpr int kWarmUpSteps = 300;

// The crowd keeps a loose formation with a wobble, so neighbours touch and part all the time.
Vec3 MinionPosition(int i, int step) {
  const int column = i % kColumns;
  const int row = i / kColumns;
  const float t = float(step) * kDt;
  const float x = (float(column) - 0.5f * kColumns) * kSpacing + 0.08f * std::sin(3.0f * t + float(i));
  const float z = std::fmod(float(row) * kSpacing + kSpeed * t + 0.08f * std::cos(2.0f * t + 0.7f * float(i)), kCourseLength);
  return Vec3(x, kRadius, z);
}

Vec3 GatePosition(int g) { return Vec3(0.0f, 1.0f, 5.0f + float(g) * (kCourseLength / kGates)); }
const Vec3 kGateHalfExtents(7.0f, 1.0f, 0.5f);

long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

struct LayerMarch {
  platform::PhysicsWorld world;
  std::vector<platform::BodyId> minions;
  uint64_t events = 0;

  // armyLayer: minions on layer 1, which does not collide with itself (one army's minions
  // only meet triggers and the other army).
  LayerMarch(int n, int debris, bool armyLayer = false) {
    if (armyLayer) world.SetLayersCollide(1, 1, false);
    for (int g = 0; g < kGates; ++g) {
      platform::ColliderDesc gate;
      gate.shape.halfExtents = kGateHalfExtents;
      gate.pose.position = GatePosition(g);
      gate.isTrigger = true;
      world.AddCollider(gate);
    }
    for (int i = 0; i < n; ++i) {
      platform::ColliderDesc d;
      d.shape.type = platform::ShapeType::Sphere;
      d.shape.radius = kRadius;
      d.pose.position = MinionPosition(i, 0);
      d.userData = uint64_t(i);
      d.layer = armyLayer ? 1 : 0;
      minions.push_back(world.AddBody(world.AddCollider(d), platform::BodyDesc{}));
    }
    if (debris > 0) {
      platform::ColliderDesc ground;
      ground.shape.halfExtents = Vec3(50.0f, 0.5f, 50.0f);
      ground.pose.position = Vec3(0.0f, -0.5f, -60.0f);
      world.AddCollider(ground);
    }
    for (int i = 0; i < debris; ++i) {
      platform::ColliderDesc d;
      d.shape.halfExtents = Vec3(0.2f, 0.15f, 0.25f);
      d.pose.position = Vec3(float(i % 10) - 5.0f, 1.0f + float(i / 10), -60.0f);
      world.AddBody(world.AddCollider(d), platform::BodyDesc{});
    }
  }

  void Step(int step) {
    for (size_t i = 0; i < minions.size(); ++i) world.SetBodyPosition(minions[i], MinionPosition(int(i), step));
    world.Step(kDt);
    events += world.Events().size();
  }
};

// The same crowd, shapes, broadphase and motion straight on Bullet: kinematic collision
// objects written every step, static no-response gates, and a scan of the manifolds for
// the pairs that touch, which is the least a caller needs to know what overlaps.
struct RawMarch {
  std::unique_ptr<btDefaultCollisionConfiguration> config;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btCollisionWorld world;
  btSphereShape sphere{kRadius};
  btBoxShape gateShape{btVector3(kGateHalfExtents.x, kGateHalfExtents.y, kGateHalfExtents.z)};
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  std::vector<btCollisionObject*> minions;
  uint64_t touching = 0;

  static btDefaultCollisionConfiguration* MakeConfig() {
    btDefaultCollisionConstructionInfo info;
    // Every minion pair owns a manifold here: 8,000 minions overflow 16,384.
    info.m_defaultMaxPersistentManifoldPoolSize = 32768;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 32768;
    return new btDefaultCollisionConfiguration(info);
  }

  explicit RawMarch(int n)
      : config(MakeConfig()), dispatcher(config.get()), world(&dispatcher, &broadphase, config.get()) {
    broadphase.setVelocityPrediction(1.0f);  // the layer's setting, so both trees do the same work
    for (int g = 0; g < kGates; ++g) {
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(&gateShape);
      const Vec3 p = GatePosition(g);
      o->getWorldTransform().setOrigin(btVector3(p.x, p.y, p.z));
      o->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE);
      world.addCollisionObject(o.get(), btBroadphaseProxy::StaticFilter,
                               btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
      objects.push_back(std::move(o));
    }
    for (int i = 0; i < n; ++i) {
      auto o = std::make_unique<btCollisionObject>();
      o->setCollisionShape(&sphere);
      const Vec3 p = MinionPosition(i, 0);
      o->getWorldTransform().setOrigin(btVector3(p.x, p.y, p.z));
      o->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
      o->setActivationState(DISABLE_DEACTIVATION);
      world.addCollisionObject(o.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      minions.push_back(o.get());
      objects.push_back(std::move(o));
    }
  }

  ~RawMarch() {
    for (auto& o : objects) world.removeCollisionObject(o.get());
    objects.clear();
  }

  void Step(int step) {
    for (size_t i = 0; i < minions.size(); ++i) {
      const Vec3 p = MinionPosition(int(i), step);
      minions[i]->getWorldTransform().setOrigin(btVector3(p.x, p.y, p.z));
    }
    world.performDiscreteCollisionDetection();
    for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
      touching += dispatcher.getManifoldByIndexInternal(m)->getNumContacts() > 0;
    }
  }
};

// A battle: every step kChurn minions die and as many spawn in their places.
constexpr int kChurn = 20;

struct LayerChurn : LayerMarch {
  int next = 0;
  explicit LayerChurn(int n) : LayerMarch(n, 0) {}
  void Step(int step) {
    for (int k = 0; k < kChurn; ++k, next = (next + 7) % int(minions.size())) {
      world.RemoveCollider(world.GetCollider(minions[size_t(next)]));
      platform::ColliderDesc d;
      d.shape.type = platform::ShapeType::Sphere;
      d.shape.radius = kRadius;
      d.pose.position = MinionPosition(next, step);
      minions[size_t(next)] = world.AddBody(world.AddCollider(d), platform::BodyDesc{});
    }
    LayerMarch::Step(step);
  }
};

struct RawChurn : RawMarch {
  int next = 0;
  explicit RawChurn(int n) : RawMarch(n) {}
  void Step(int step) {
    for (int k = 0; k < kChurn; ++k, next = (next + 7) % int(minions.size())) {
      btCollisionObject* o = minions[size_t(next)];
      world.removeCollisionObject(o);
      const Vec3 p = MinionPosition(next, step);
      o->getWorldTransform().setOrigin(btVector3(p.x, p.y, p.z));
      world.addCollisionObject(o, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
    }
    RawMarch::Step(step);
  }
};

template <class March>
void Run(benchmark::State& state, March& march, int bodies) {
  int step = 1;
  for (; step <= kWarmUpSteps; ++step) march.Step(step);
  const uint64_t news = gNewCount.load();
  const uint64_t bullets = gBulletCount.load();
  for (auto _ : state) march.Step(step++);
  const double steps = double(state.iterations());
  state.counters["new_per_step"] = double(gNewCount.load() - news) / steps;
  state.counters["bt_alloc_per_step"] = double(gBulletCount.load() - bullets) / steps;
  state.counters["per_body"] =
      benchmark::Counter(double(bodies), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MarchLayer(benchmark::State& state) {
  const int n = int(state.range(0));
  LayerMarch march(n, 0);
  Run(state, march, n);
  const platform::PhysicsStats stats = march.world.Stats();
  state.counters["touching_pairs"] = stats.touchingPairs;
  state.counters["events_per_step"] = double(march.events) / double(kWarmUpSteps + state.iterations());
}

void BM_MarchRawBullet(benchmark::State& state) {
  const int n = int(state.range(0));
  RawMarch march(n);
  Run(state, march, n);
  state.counters["touching_pairs"] = double(march.touching) / double(kWarmUpSteps + state.iterations());
}

// The same march with debris tumbling on the ground: Bullet's dynamics pipeline runs too.
void BM_MarchLayerWithDebris(benchmark::State& state) {
  const int n = int(state.range(0));
  LayerMarch march(n, 100);
  Run(state, march, n);
  state.counters["simulated"] = march.world.Stats().simulatedBodies;
}

void BM_ChurnLayer(benchmark::State& state) {
  LayerChurn march(int(state.range(0)));
  Run(state, march, int(state.range(0)));
}

void BM_ChurnRawBullet(benchmark::State& state) {
  RawChurn march(int(state.range(0)));
  Run(state, march, int(state.range(0)));
}

// Heap and resident growth from an empty world to 8,000 marching minions (arg 1: minions of
// one army do not collide with each other). A world's fixed
// cost (Bullet's pools) is measured apart and left out of the per-body figures.
void BM_MemoryPerBody(benchmark::State& state) {
  constexpr int kBodies = 8000;
  for (auto _ : state) {
    malloc_trim(0);
    const int64_t heap0 = gLiveBytes.load();
    const long rss0 = ResidentBytes();
    auto empty = std::make_unique<LayerMarch>(0, 0);
    empty->Step(1);
    const int64_t heap1 = gLiveBytes.load();
    const long rss1 = ResidentBytes();
    auto full = std::make_unique<LayerMarch>(kBodies, 0, state.range(0) == 1);
    for (int step = 1; step <= 100; ++step) full->Step(step);
    const int64_t heap2 = gLiveBytes.load();
    const long rss2 = ResidentBytes();
    const int64_t worldHeap = heap1 - heap0;
    const long worldRss = rss1 - rss0;
    state.counters["world_heap_MiB"] = double(worldHeap) / (1024.0 * 1024.0);
    state.counters["world_rss_MiB"] = double(worldRss) / (1024.0 * 1024.0);
    state.counters["heap_bytes_per_body"] = double(heap2 - heap1 - worldHeap) / kBodies;
    state.counters["rss_bytes_per_body"] = double(rss2 - rss1 - worldRss) / kBodies;
    state.counters["pairs"] = full->world.Stats().broadphasePairs;
    benchmark::DoNotOptimize(full.get());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before Bullet allocates anything, so every one of its blocks goes through the counter.
  btAlignedAllocSetCustom(BulletAlloc, BulletFree);
  // Ours and raw Bullet back to back at each size.
  for (int n : {500, 1000, 2000, 8000}) {
    benchmark::RegisterBenchmark("MarchLayer", BM_MarchLayer)->Arg(n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MarchRawBullet", BM_MarchRawBullet)->Arg(n)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("ChurnLayer", BM_ChurnLayer)->Arg(2000)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ChurnRawBullet", BM_ChurnRawBullet)->Arg(2000)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("MarchLayerWithDebris", BM_MarchLayerWithDebris)->Arg(2000)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("MemoryPerBody", BM_MemoryPerBody)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
