// Minions marching among trigger gates through the whole stack (scene objects with collider,
// body and a marching behaviour, the physics scene, the physics world) against raw Bullet doing
// the same, back to back at each size; heap traffic per step; memory per live minion.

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

#include "platform/EngineTypes.h"
#include "platform/physics/BulletPhysicsScene.h"
#include "platform/random/Random.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"

// --- allocation counting: operator new and Bullet's own allocator --------------------------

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

// The replaced operators pair malloc with free; GCC cannot see that across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) { return Counted(size, gNewCount); }
void* operator new[](size_t size) { return Counted(size, gNewCount); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace {

using namespace platform;

constexpr float kDt = 0.02f;
constexpr int kColumns = 20;
constexpr float kSpacing = 0.6f;
constexpr float kRadius = 0.25f;
constexpr float kSpeed = 5.0f;  // m/s up the course
constexpr float kCourseLength = 500.0f;
constexpr int kGates = 50;
constexpr int kWarmUpSteps = 300;
constexpr int kMinionLayer = 9;
constexpr int kCourseLayer = 10;
const Vec3 kGateHalfExtents(7.0f, 1.0f, 0.5f);

// A loose marching formation with a wobble, so neighbours touch and part all the time.
Vec3 MinionPosition(int i, int step) {
  const int column = i % kColumns;
  const int row = i / kColumns;
  const float t = float(step) * kDt;
  const float x = (float(column) - 0.5f * kColumns) * kSpacing + 0.08f * std::sin(3.0f * t + float(i));
  const float z =
      std::fmod(float(row) * kSpacing + kSpeed * t + 0.08f * std::cos(2.0f * t + 0.7f * float(i)), kCourseLength);
  return Vec3(x, kRadius, z);
}

Vec3 GatePosition(int g) { return Vec3(0.0f, 1.0f, 5.0f + float(g) * (kCourseLength / kGates)); }

long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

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
  std::unique_ptr<PhysicsScene> physics = CreateBulletPhysicsScene(scene);
  GameObject* prefab = nullptr;

  static Services& Init(Services& s, Random& r) {
    s.random = &r;
    return s;
  }

  explicit SceneMarch(int n) {
    Register();
    scene.SetFixedStepSystem(physics.get());
    services.physics = physics.get();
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

// The same crowd, shapes, broadphase and motion straight on Bullet: kinematic collision objects
// written every step, static no-response gates, and a scan of the manifolds for the pairs that
// touch, the least a caller needs to know what overlaps.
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
    // Every touching minion pair owns a manifold here: 8,000 minions overflow the default pools.
    info.m_defaultMaxPersistentManifoldPoolSize = 32768;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 32768;
    return new btDefaultCollisionConfiguration(info);
  }

  explicit RawMarch(int n)
      : config(MakeConfig()), dispatcher(config.get()), world(&dispatcher, &broadphase, config.get()) {
    broadphase.setVelocityPrediction(1.0f);  // as the physics world sets it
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

void BM_MarchScene(benchmark::State& state) {
  const int n = int(state.range(0));
  SceneMarch march(n);
  Run(state, march, n);
  const PhysicsStats stats = static_cast<BulletPhysicsScene&>(*march.physics).world().Stats();
  state.counters["touching_pairs"] = stats.touchingPairs;
}

void BM_MarchRawBullet(benchmark::State& state) {
  const int n = int(state.range(0));
  RawMarch march(n);
  Run(state, march, n);
  state.counters["touching_pairs"] = double(march.touching) / double(kWarmUpSteps + state.iterations());
}

// Heap and resident growth from a scene with its gates and no minion to one with 8,000 marching
// minions: each minion's object, components, physics-scene slots and world objects.
void BM_MemoryPerMinion(benchmark::State& state) {
  constexpr int kMinions = 8000;
  for (auto _ : state) {
    auto march = std::make_unique<SceneMarch>(0);
    for (int step = 1; step <= 10; ++step) march->Step(step);
    malloc_trim(0);
    const int64_t heap0 = gLiveBytes.load();
    const long rss0 = ResidentBytes();
    march->Spawn(kMinions);
    for (int step = 11; step <= 110; ++step) march->Step(step);
    const int64_t heap1 = gLiveBytes.load();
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
  btAlignedAllocSetCustom(BulletAlloc, BulletFree);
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
