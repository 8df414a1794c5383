// The engine layer's own costs: a steady frame of many trivial behaviours, cloning a
// minion-sized template, and heap allocations per frame (counted by a replaced operator new).

#include <benchmark/benchmark.h>


#include "platform/EngineTypes.h"
#include "platform/anim/Animator.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/random/Random.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"

#include "CountingAllocator.h"
#include "platform/data/FieldTraits.h"

namespace {

using namespace platform;

// Two benchmarks share the registration step and a small world that each builds afresh. One fills
// its scene with Tickers, warms it up and times single frames, reading the allocation counter
// around each. The other builds one template whose references point inside itself, then times
// copying it, destroying the copies in batches off the clock.
class Ticker : public Behaviour {
 public:
  float value = 0.0f;
  ObjectRef partner;
  void Update() override { value += time().deltaTime; }
  // A 0.02 s frame holding one 0.02 s fixed step adds 0.02 and takes away 0.01, so value gains
  // 0.01.
  void FixedUpdate() override { value -= 0.5f * time().fixedDeltaTime; }
};

class Extra : public Behaviour {
 public:
  float a = 1.0f;
  int b = 2;
  Ref<Ticker> ticker;
};

void Register() {
  // The library may call a benchmark function several times while it settles on an iteration
  // count; the flag keeps registration to once per process.
  static bool done = false;
  if (done) return;
  done = true;
  RegisterEngineTypes();
  TypeRegistry::Global().Register<Ticker>("BenchTicker").Field("value", &Ticker::value).Field("partner", &Ticker::partner);
  TypeRegistry::Global().Register<Extra>("BenchExtra").Field("a", &Extra::a).Field("b", &Extra::b).Field("ticker", &Extra::ticker);
}

struct World {
  // Member order matters: Init stores a pointer to random in services while scene is being
  // constructed, so both must be declared before it, and they also outlive it.
  Random random{1};
  Services services;
  Scene scene{Init(services, random)};
  static Services& Init(Services& s, Random& r) {
    s.random = &r;
    return s;
  }
};

// The step the game takes: one frame at 50 frames per second, so exactly one fixed step.
void BM_SteadyFrame(benchmark::State& state) {
  Register();
  World w;
  const int n = int(state.range(0));
  for (int i = 0; i < n; ++i) w.scene.CreateObjectWith<Ticker>("Ticker");
  // Warm-up frames run before the timed loop, so start-up work stays out of the time and the
  // allocation count.
  for (int i = 0; i < 3; ++i) w.scene.Frame(0.02);
  long allocations = 0;
  long frames = 0;
  for (auto _ : state) {
    const long before = long(bench::Allocations());
    w.scene.Frame(0.02);
    allocations += long(bench::Allocations()) - before;
    ++frames;
  }
  state.counters["allocs_per_frame"] = double(allocations) / double(frames);
}
BENCHMARK(BM_SteadyFrame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A minion-shaped template: 8 components on the root, 3 children.
GameObject& MakeMinionTemplate(Scene& scene) {
  GameObject& root = scene.CreateTemplateObject("Minion");
  root.SetTag("Enemy");
  Ticker& t = root.AddComponent<Ticker>();
  Extra& e = root.AddComponent<Extra>();
  e.ticker = Ref<Ticker>(&t);
  root.AddComponent<Rigidbody>();
  root.AddComponent<SphereCollider>();
  root.AddComponent<MeshRenderer>();
  root.AddComponent<Animator>();
  root.AddComponent<TextLabel>();
  root.AddComponent<Extra>();
  for (int i = 0; i < 3; ++i) {
    GameObject& child = scene.CreateTemplateObject("Piece");
    child.transform().SetParent(&root.transform(), false);
    child.AddComponent<MeshRenderer>();
    // Each pass overwrites partner, so it ends on the third child. The reference t must still be
    // valid after seven more AddComponent calls on the root.
    t.partner = ObjectRef(&child);
  }
  return root;
}

void BM_CloneMinionTemplate(benchmark::State& state) {
  Register();
  World w;
  GameObject& prefab = MakeMinionTemplate(w.scene);
  std::vector<GameObject*> made;
  // Room for a whole batch, so push_back never reallocates while timed; clear() below keeps that
  // capacity.
  made.reserve(4096);
  for (auto _ : state) {
    GameObject& copy = w.scene.Clone(prefab, Vec3(1, 0, 2), IdentityRotation());
    made.push_back(&copy);
    if (made.size() == 4096) {
      state.PauseTiming();
      for (GameObject* go : made) w.scene.Destroy(*go);
      w.scene.Frame(0.0);
      made.clear();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_CloneMinionTemplate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
