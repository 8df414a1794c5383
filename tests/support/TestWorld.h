#pragma once
// A headless scene for tests: services with a seeded random source, fixed frame time.

#include "platform/random/Random.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"

namespace testing_support {

struct TestWorld {
  platform::Random random{12345};
  platform::Services services;
  platform::Scene scene;

  explicit TestWorld(platform::FrameLoopSettings settings = {}) : scene(InitServices(services, random), settings) {}

  static platform::Services& InitServices(platform::Services& s, platform::Random& r) {
    s.random = &r;
    return s;
  }

  void StepFrames(int n, double dt = 1.0 / 60.0) {
    for (int i = 0; i < n; ++i) scene.Frame(dt);
  }
  /// Steps whole frames until at least `seconds` of frame time have passed.
  void Simulate(double seconds, double dt = 1.0 / 60.0) {
    const double end = scene.time().time + seconds - 1e-9;
    while (scene.time().time < end) scene.Frame(dt);
  }
};

}  // namespace testing_support
