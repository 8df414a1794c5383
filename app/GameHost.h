#pragma once
// Hosts the game for any front end (headless runs, the window): owns the services, the scene,
// the level data loader and the physics scene, loads data/scene.json and steps frames, reloading
// the scene when the game asks for it.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/analytics/Analytics.h"
#include "platform/audio/Audio.h"
#include "platform/audio/SoundPlayer.h"
#include "platform/data/Loader.h"
#include "platform/haptics/Haptics.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/random/Random.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"
#include "platform/store/SaveStore.h"
#include "platform/trace/Trace.h"

namespace inkmarch {

struct GameHostOptions {
  std::filesystem::path dataDir = INKMARCH_DATA_DIR;
  /// The save file; empty: SaveStore::DefaultPath().
  std::filesystem::path savePath;
  /// The save is this run's own throwaway file: its writes are not synced to disk.
  bool scratchSave = false;
  std::uint64_t seed = 1;
  /// The caller's haptics backend (outlives the host); null: a silent one.
  platform::Haptics* haptics = nullptr;
  /// The caller's sound output (outlives the host); null: silence (the trace still names each sound).
  platform::AudioOutput* audio = nullptr;
  /// Screen size in pixels (the HUD is laid out in the 1080 x 1920 reference).
  platform::Vec2 screenSize{1080.0f, 1920.0f};
};

class GameHost {
 public:
  explicit GameHost(GameHostOptions options = {});
  ~GameHost();
  GameHost(const GameHost&) = delete;
  GameHost& operator=(const GameHost&) = delete;

  /// Loads scene.json into the (empty) scene. On failure the scene stays empty and the result
  /// carries the loader's message, naming the file and the JSON path.
  platform::LoadResult LoadScene();

  /// One frame: the pointer state, the HUD's buttons, the scene's frame of `seconds`, then the
  /// scene reload the game asked for. Fails only when the reloaded scene does not load.
  platform::LoadResult Frame(double seconds, const platform::PointerState& pointer);

  platform::Scene& scene() { return *scene_; }
  platform::Services& services() { return services_; }
  platform::Trace& trace() { return trace_; }
  platform::SaveStore& store() { return *store_; }
  platform::SoundPlayer& sound() { return *sound_; }
  platform::DataLoader& loader() { return *loader_; }
  /// Null while the physics scene is not available: the game then runs without contacts.
  platform::PhysicsScene* physics() { return physics_.get(); }

 private:
  GameHostOptions options_;
  std::unique_ptr<platform::SaveStore> store_;
  std::unique_ptr<platform::SaveFileAnalytics> analytics_;
  platform::Random random_;
  std::unique_ptr<platform::Haptics> ownHaptics_;
  platform::Trace trace_;
  std::unique_ptr<platform::SoundPlayer> sound_;
  platform::Services services_;
  std::unique_ptr<platform::Scene> scene_;
  std::unique_ptr<platform::PhysicsScene> physics_;
  std::unique_ptr<platform::DataLoader> loader_;
  platform::LoadResult layers_;
};

}  // namespace inkmarch
