#pragma once
// A headless game scene for tests: every game type registered, recording analytics and haptics,
// an in-memory save store, an event trace, and the scene made active for single-instance access.

#include <memory>

#include <gtest/gtest.h>

#include "core/Roster.h"
#include "platform/analytics/Analytics.h"
#include "platform/data/Loader.h"
#include "platform/haptics/Haptics.h"
#include "platform/store/SaveStore.h"
#include "platform/trace/Trace.h"
#include "support/TestWorld.h"

namespace testing_support {

struct GameWorld : TestWorld {
  std::unique_ptr<platform::SaveStore> store = platform::SaveStore::InMemory();
  platform::RecordingAnalytics analytics;
  platform::RecordingHaptics haptics;
  platform::Trace trace;

  GameWorld() {
    RegisterGameTypes();
    services.store = store.get();
    services.analytics = &analytics;
    services.haptics = &haptics;
    services.trace = &trace;
    trace.SetClock([this] { return scene.time().frameCount; }, [this] { return scene.time().time; });
    platform::Scene::SetActive(&scene);
  }
  ~GameWorld() { platform::Scene::SetActive(nullptr); }
};

/// A game world that reads the game's own data folder, with its layers loaded.
struct DataWorld : GameWorld {
  platform::DataLoader loader{scene, INKMARCH_DATA_DIR};

  DataWorld() {
    const platform::LoadResult layers = loader.LoadLayers();
    EXPECT_TRUE(layers.ok) << layers.error;
  }
};

}  // namespace testing_support
