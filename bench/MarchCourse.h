#pragma once
// The marching crowd and its course of trigger gates that physics_bench and scene_physics_bench
// both measure, and the way both run a march and count its heap traffic per step.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "platform/math/Math.h"

#include "CountingAllocator.h"
#include "RawBullet.h"

namespace bench {

inline constexpr float kDt = 0.02f;
inline constexpr int kColumns = 20;
inline constexpr float kSpacing = 0.6f;
inline constexpr float kRadius = 0.25f;
inline constexpr float kSpeed = 5.0f;  // m/s up the course
inline constexpr float kCourseLength = 500.0f;
inline constexpr int kGates = 50;
inline constexpr int kWarmUpSteps = 300;
inline const int kMinionLayer = GameLayers::Index("Minion");
inline const int kCourseLayer = GameLayers::Index("Course");
inline const platform::Vec3 kGateHalfExtents(7.0f, 1.0f, 0.5f);

// The crowd keeps a loose formation with a wobble, so neighbours touch and part all the time.
inline platform::Vec3 MinionPosition(int i, int step) {
  const int column = i % kColumns;
  const int row = i / kColumns;
  const float t = float(step) * kDt;
  const float x = (float(column) - 0.5f * kColumns) * kSpacing + 0.08f * std::sin(3.0f * t + float(i));
  const float z =
      std::fmod(float(row) * kSpacing + kSpeed * t + 0.08f * std::cos(2.0f * t + 0.7f * float(i)), kCourseLength);
  return platform::Vec3(x, kRadius, z);
}

inline platform::Vec3 GatePosition(int g) { return platform::Vec3(0.0f, 1.0f, 5.0f + float(g) * (kCourseLength / kGates)); }

inline long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

// Warms the march up, then times its steps with the heap traffic and the time per body.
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

// The same march in raw Bullet: the gates as statics, the minions as movers written every step.
struct RawMarch {
  RawBullet raw{GameLayers::Load()};
  btSphereShape sphere{kRadius};
  btBoxShape gateShape{btVector3(kGateHalfExtents.x, kGateHalfExtents.y, kGateHalfExtents.z)};

  explicit RawMarch(int n) {
    for (int g = 0; g < kGates; ++g) {
      const platform::Vec3 p = GatePosition(g);
      raw.AddStatic(&gateShape, btVector3(p.x, p.y, p.z), kCourseLayer);
    }
    for (int i = 0; i < n; ++i) {
      const platform::Vec3 p = MinionPosition(i, 0);
      raw.AddMover(&sphere, btVector3(p.x, p.y, p.z), kMinionLayer);
    }
  }

  void Step(int step) {
    const auto& minions = raw.movers();
    for (size_t i = 0; i < minions.size(); ++i) {
      const platform::Vec3 p = MinionPosition(int(i), step);
      minions[i]->getWorldTransform().setOrigin(btVector3(p.x, p.y, p.z));
    }
    raw.Detect();
  }
};

inline void BM_MarchRawBullet(benchmark::State& state) {
  const int n = int(state.range(0));
  RawMarch march(n);
  Run(state, march, n);
  state.counters["touching_pairs"] = double(march.raw.touching()) / double(kWarmUpSteps + state.iterations());
}

}  // namespace bench
