/*
 * Builds the services, the scene, the physics and the loader in the order they need one another,
 * then runs the game a frame at a time. The scene and the game reach the services through one
 * shared struct of pointers into this host. A constructor cannot return a failure, so one met
 * while reading layers or physics settings is kept and handed back by LoadScene. When the game
 * asks for a reload, Frame empties the scene and loads it again, while store, sound, trace and
 * physics stay.
 */
#include "GameHost.h"

#include <spdlog/spdlog.h>

#include "core/Roster.h"
#include "feedback/Sounds.h"
#include "platform/ui/Widgets.h"

namespace inkmarch {

using namespace platform;

GameHost::GameHost(GameHostOptions options) : options_(std::move(options)), random_(options_.seed) {
  RegisterGameTypes();

  // Skipping the sync takes both the scratch flag and an explicit path, so the default save file
  // is always opened as synced.
  store_ = SaveStore::Open(options_.savePath.empty() ? SaveStore::DefaultPath() : options_.savePath,
                           options_.scratchSave && !options_.savePath.empty() ? SaveStore::Durability::Unsynced
                                                                              : SaveStore::Durability::Synced);
  analytics_ = std::make_unique<SaveFileAnalytics>(*store_);
  // Every report the game sends also lands in the trace.
  analytics_->onReport = [this](const std::string& report, const Json& payload) {
    Json fields = payload;
    fields["report"] = report;
    trace_.Event("analytics", std::move(fields));
  };
  if (!options_.haptics) ownHaptics_ = std::make_unique<SilentHaptics>();
  // The mute switch is read from the save here, before any scene can sound anything.
  sound_ = std::make_unique<SoundPlayer>(options_.audio, store_.get(), &trace_);
  AddGameSounds(*sound_);

  services_.screenSize = options_.screenSize;
  services_.random = &random_;
  services_.store = store_.get();
  services_.analytics = analytics_.get();
  services_.haptics = options_.haptics ? options_.haptics : ownHaptics_.get();
  services_.trace = &trace_;
  services_.sound = sound_.get();

  scene_ = std::make_unique<Scene>(services_);
  Scene::SetActive(scene_.get());
  // Both callbacks read the scene through this host, so they are set only once the scene exists.
  trace_.SetClock([this] { return scene_->time().frameCount; }, [this] { return scene_->time().time; });

  physics_ = CreateScenePhysics(*scene_);
  if (physics_) {
    scene_->SetFixedStepSystem(physics_.get());
    services_.physics = physics_.get();
  } else {
    spdlog::info("no physics scene: running without contacts or ray casts");
  }

  loader_ = std::make_unique<DataLoader>(*scene_, options_.dataDir);
  layers_ = loader_->LoadLayers();
  // Which layers never meet; kept by the physics scene across reloads.
  std::error_code ec;
  // The settings file is optional. The link itself is looked at, not its target, so a dangling
  // link counts as present and goes on to ReadJson instead of being skipped as absent.
  if (layers_ && physics_ && std::filesystem::exists(std::filesystem::symlink_status(options_.dataDir / "physics.json", ec))) {
    Json settings;
    std::string error;
    if (!loader_->ReadJson("physics.json", settings, &error)) {
      layers_ = LoadResult::Fail(error);
    } else if (!LoadPhysicsSettings(*physics_, settings, &error)) {
      layers_ = LoadResult::Fail((options_.dataDir / "physics.json").string() + ": " + error);
    }
  }
}

GameHost::~GameHost() {
  // Objects go before the physics scene they are registered with.
  scene_->Clear();
  // Scene and services let go of the physics pointer before the object behind it is destroyed.
  scene_->SetFixedStepSystem(nullptr);
  services_.physics = nullptr;
  physics_.reset();
  // Another host may have made its own scene active since; that one is left alone.
  if (Scene::Active() == scene_.get()) Scene::SetActive(nullptr);
}

LoadResult GameHost::LoadScene() {
  if (!layers_) return layers_;
  return loader_->LoadScene("scene.json");
}

LoadResult GameHost::Frame(double seconds, const PointerState& pointer) {
  // The pointer must be in place before the buttons are processed, and those before the scene's
  // frame, for a click to count in the same frame.
  services_.pointer = pointer;
  UiSystem::ProcessPointer(*scene_);
  scene_->Frame(seconds);
  services_.haptics->Tick(float(scene_->time().deltaTime));
  if (!services_.reloadRequested) return {};

  // Lowered before the load, so one request gives one reload even when the load fails.
  services_.reloadRequested = false;
  scene_->Clear();
  trace_.Event("scene_reload");
  return LoadScene();
}

}  // namespace inkmarch
