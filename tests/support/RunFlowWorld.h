#pragma once
// The run-flow fixture (tests/data/runflow): a headless game world with a small game scene loaded
// in it — camera, level holder, game manager with two tiny levels, the player and a HUD.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/GameManager.h"
#include "feedback/UiManager.h"
#include "support/GameWorld.h"

namespace testing_support {

struct RunFlowWorld : GameWorld {
  platform::DataLoader loader{scene, INKMARCH_TEST_DATA_DIR "/runflow"};
  bool loaded = false;

  /// storedIndex < 0 leaves "LevelIndex" unset (a first launch).
  explicit RunFlowWorld(int storedIndex = -1, uint64_t seed = 12345) {
    random.Seed(seed);
    if (storedIndex >= 0) store->SetInt("LevelIndex", storedIndex);
    // As the game host does: every report also lands in the trace.
    analytics.onReport = [this](const std::string& report, const nlohmann::json& payload) {
      nlohmann::json fields = payload;
      fields["report"] = report;
      trace.Event("analytics", fields);
    };
    EXPECT_TRUE(loader.LoadLayers().ok);
    const platform::LoadResult result = loader.LoadScene("scene.json");
    EXPECT_TRUE(result.ok) << result.error;
    loaded = result.ok;
  }

  /// The object at a path of names from a root, active or not ("HUD/InGamePanel/MinionBar").
  platform::GameObject& Obj(std::string_view path) {
    platform::GameObject* go = scene.FindPath(path);
    if (!go) {
      std::fprintf(stderr, "RunFlowWorld: no object at %.*s\n", int(path.size()), path.data());
      std::abort();
    }
    return *go;
  }
  template <class T>
  T& Get(std::string_view path) {
    return *Obj(path).GetComponent<T>();
  }

  GameManager& gm() { return Get<GameManager>("GameManager"); }
  UiManager& ui() { return Get<UiManager>("HUD"); }
  bool On(std::string_view path) { return Obj(path).activeSelf(); }
};

}  // namespace testing_support
