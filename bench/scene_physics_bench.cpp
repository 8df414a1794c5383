// Minions marching among trigger gates through the whole stack (scene objects with collider,
// body and a marching behaviour, the physics scene, the physics world) against raw Bullet doing
// the same, back to back at each size; heap traffic per step; memory per live minion.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "platform/EngineTypes.h"
#include "platform/physics/ScenePhysics.h"
#include "platform/random/Random.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"

#include "CountingAllocator.h"
#include "MarchCourse.h"
#include "RawBullet.h"
#include "platform/data/FieldTraits.h"

namespace {

using namespace platform;
using namespace bench;

int gStep = 0;  // the step every marcher writes its position for

// The trivial marching behaviour: writes its body's position every fixed step.
class BenchMarcher : public Behaviour {
 public:
  int index = 0;
  void Start() override { body_ = gameObject().GetComponent<Rigidbody>(); }
  void FixedUpdate() override { body_->SetPosition(MinionPosition(index, gStep)); }

 private:
  Rigidbody* body_ = nullptr;
};

void Register() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterEngineTypes();
  TypeRegistry::Global().Register<BenchMarcher>("BenchMarcher").Field("index", &BenchMarcher::index);
}

// The game's stack: a scene with the physics scene installed, gates under a course object,
// minions cloned from a template as the drawer does.
struct SceneMarch {
  Random random{1};
  Services services;
  Scene scene{Init(services, random)};
  std::unique_ptr<PhysicsScene> physics = CreateScenePhysics(scene);
  GameObject* prefab = nullptr;

  static Services& Init(Services& s, Random& r) {
    s.random = &r;
    return s;
  }

  explicit SceneMarch(int n) {
    Register();
    scene.SetFixedStepSystem(physics.get());
    services.physics = physics.get();
    bench::GameLayers::Load().ApplyTo(static_cast<ScenePhysics&>(*physics).world());
    GameObject& course = scene.CreateObject("Course");
    for (int g = 0; g < kGates; ++g) {
      GameObject& gate = scene.CreateObject("Gate");
      gate.SetLayer(kCourseLayer);
      gate.transform().SetParent(&course.transform(), false);
      gate.transform().SetLocalPosition(GatePosition(g));
      auto& box = gate.AddComponent<BoxCollider>();
      box.size = kGateHalfExtents * 2.0f;
      box.isTrigger = true;
    }
    scene.Awaken(course);
    GameObject& p = scene.CreateTemplateObject("Minion");
    p.SetLayer(kMinionLayer);
    p.AddComponent<SphereCollider>().radius = kRadius;
    auto& rb = p.AddComponent<Rigidbody>();
    rb.useGravity = false;
    rb.constraints = kFreezeRotation;
    p.AddComponent<BenchMarcher>();
    prefab = &p;
    Spawn(n);
  }

  ~SceneMarch() {
    scene.Clear();
    scene.SetFixedStepSystem(nullptr);
    services.physics = nullptr;
  }

  void Spawn(int n) {
    for (int i = 0; i < n; ++i) {
      GameObject& m = scene.Clone(*prefab, MinionPosition(i, gStep), IdentityRotation());
      m.GetComponent<BenchMarcher>()->index = i;
    }
  }

  // One frame of exactly one fixed step, as at 50 frames per second.
  void Step(int step) {
    gStep = step;
    scene.Frame(kDt);
  }
};

// The same crowd, shapes and motion straight on Bullet, filtered as the game filters.
void BM_MarchScene(benchmark::State& state) {
  const int n = int(state.range(0));
  SceneMarch march(n);
  Run(state, march, n);
  const PhysicsStats stats = static_cast<ScenePhysics&>(*march.physics).world().Stats();
  state.counters["touching_pairs"] = stats.touchingPairs;
}

// Heap and resident growth from a scene with its gates and no minion to one with 8,000 marching
// minions: each minion's object, components, physics-scene slots and world objects.
void BM_MemoryPerMinion(benchmark::State& state) {
  constexpr int kMinions = 8000;
  for (auto _ : state) {
    auto march = std::make_unique<SceneMarch>(0);
    for (int step = 1; step <= 10; ++step) march->Step(step);
    malloc_trim(0);
    const int64_t heap0 = bench::gLiveBytes.load();
    const long rss0 = ResidentBytes();
    march->Spawn(kMinions);
    for (int step = 11; step <= 110; ++step) march->Step(step);
    const int64_t heap1 = bench::gLiveBytes.load();
    const long rss1 = ResidentBytes();
    state.counters["heap_bytes_per_minion"] = double(heap1 - heap0) / kMinions;
    state.counters["rss_bytes_per_minion"] = double(rss1 - rss0) / kMinions;
    state.counters["objects"] = double(march->scene.objectCount());
    benchmark::DoNotOptimize(march.get());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before Bullet allocates anything, so every one of its blocks goes through the counter.
  bench::CountBulletAllocations();
  // Memory first: after the marches the allocator holds their freed blocks, and how the new
  // minions land among them would blur the resident figure.
  benchmark::RegisterBenchmark("MemoryPerMinion", BM_MemoryPerMinion)->Iterations(1)->Unit(benchmark::kMillisecond);
  // Ours and raw Bullet back to back at each size.
  for (int n : {500, 1000, 2000, 8000}) {
    benchmark::RegisterBenchmark("MarchScene", BM_MarchScene)->Arg(n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MarchRawBullet", BM_MarchRawBullet)->Arg(n)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
