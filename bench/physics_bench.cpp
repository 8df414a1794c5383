// Minions marching through trigger gates: our physics layer against raw Bullet doing the same
// work, plus heap traffic per step and memory per body.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "platform/physics/PhysicsWorld.h"

#include "CountingAllocator.h"
#include "MarchCourse.h"
#include "RawBullet.h"

namespace {

using platform::Vec3;
using namespace bench;

struct LayerMarch {
  platform::PhysicsWorld world;
  std::vector<platform::BodyId> minions;
  uint64_t events = 0;

  // The game's layer matrix: minions of one side only meet the course and the other side.
  // sameSideMeets puts them on the default layer instead, where they meet each other too.
  LayerMarch(int n, int debris, bool sameSideMeets = false) {
    bench::GameLayers::Load().ApplyTo(world);
    for (int g = 0; g < kGates; ++g) {
      platform::ColliderDesc gate;
      gate.shape.halfExtents = kGateHalfExtents;
      gate.pose.position = GatePosition(g);
      gate.isTrigger = true;
      gate.layer = uint8_t(kCourseLayer);
      world.AddCollider(gate);
    }
    for (int i = 0; i < n; ++i) {
      platform::ColliderDesc d;
      d.shape.type = platform::ShapeType::Sphere;
      d.shape.radius = kRadius;
      d.pose.position = MinionPosition(i, 0);
      d.userData = uint64_t(i);
      d.layer = uint8_t(sameSideMeets ? 0 : kMinionLayer);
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

// The same crowd, shapes and motion straight on Bullet, filtered as the game filters.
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
      d.layer = uint8_t(kMinionLayer);
      minions[size_t(next)] = world.AddBody(world.AddCollider(d), platform::BodyDesc{});
    }
    LayerMarch::Step(step);
  }
};

struct RawChurn : RawMarch {
  int next = 0;
  explicit RawChurn(int n) : RawMarch(n) {}
  void Step(int step) {
    for (int k = 0; k < kChurn; ++k, next = (next + 7) % int(raw.movers().size())) {
      const Vec3 p = MinionPosition(next, step);
      raw.Respawn(raw.movers()[size_t(next)], btVector3(p.x, p.y, p.z));
    }
    RawMarch::Step(step);
  }
};

void BM_MarchLayer(benchmark::State& state) {
  const int n = int(state.range(0));
  LayerMarch march(n, 0);
  Run(state, march, n);
  const platform::PhysicsStats stats = march.world.Stats();
  state.counters["touching_pairs"] = stats.touchingPairs;
  state.counters["events_per_step"] = double(march.events) / double(kWarmUpSteps + state.iterations());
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
    const int64_t heap0 = bench::gLiveBytes.load();
    const long rss0 = ResidentBytes();
    auto empty = std::make_unique<LayerMarch>(0, 0);
    empty->Step(1);
    const int64_t heap1 = bench::gLiveBytes.load();
    const long rss1 = ResidentBytes();
    auto full = std::make_unique<LayerMarch>(kBodies, 0, state.range(0) == 0);
    for (int step = 1; step <= 100; ++step) full->Step(step);
    const int64_t heap2 = bench::gLiveBytes.load();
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
  bench::CountBulletAllocations();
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
