#pragma once
// What each fuzz target does with one input, shared with the regression tests that replay the
// inputs the fuzzers once broke on (tests/reliability/fuzz/).

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "InputScript.h"
#include "Replay.h"
#include "core/Roster.h"
#include "platform/analytics/Analytics.h"
#include "platform/data/FileAccess.h"
#include "platform/data/Loader.h"
#include "platform/haptics/Haptics.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/random/Random.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Services.h"
#include "platform/store/SaveStore.h"
#include "platform/trace/Trace.h"
#include "platform/ui/Widgets.h"

namespace fuzzing {

/// A private copy of the data folder, so that an input can stand in for a level file.
class DataCopy {
 public:
  explicit DataCopy(const std::filesystem::path& source = INKMARCH_DATA_DIR) {
    if (folder_.path().empty()) return;
    std::error_code ec;
    std::filesystem::copy(source, folder_.path(), std::filesystem::copy_options::recursive, ec);
    copied_ = !ec;
  }

  bool ok() const { return copied_; }
  const std::filesystem::path& root() const { return folder_.path(); }

 private:
  platform::ScratchFolder folder_{"inkmarch-fuzz"};
  bool copied_ = false;
};

/// The game's services as a host sets them up, with the save kept in memory.
struct FuzzWorld {
  platform::Random random{7};
  std::unique_ptr<platform::SaveStore> store = platform::SaveStore::InMemory();
  platform::RecordingAnalytics analytics;
  platform::SilentHaptics haptics;
  platform::Trace trace;
  platform::Services services;
  std::unique_ptr<platform::Scene> scene;
  std::unique_ptr<platform::PhysicsScene> physics;

  FuzzWorld() {
    RegisterGameTypes();
    services.random = &random;
    services.store = store.get();
    services.analytics = &analytics;
    services.haptics = &haptics;
    services.trace = &trace;
    scene = std::make_unique<platform::Scene>(services);
    platform::Scene::SetActive(scene.get());
    trace.SetClock([this] { return scene->time().frameCount; }, [this] { return scene->time().time; });
    physics = platform::CreateScenePhysics(*scene);
    if (physics) {
      scene->SetFixedStepSystem(physics.get());
      services.physics = physics.get();
    }
  }
  ~FuzzWorld() {
    scene->Clear();
    scene->SetFixedStepSystem(nullptr);
    services.physics = nullptr;
    physics.reset();
    platform::Scene::SetActive(nullptr);
  }

  void Frame(const platform::PointerState& pointer) {
    services.pointer = pointer;
    platform::UiSystem::ProcessPointer(*scene);
    scene->Frame(1.0 / 60.0);
  }
};

/// A few seconds of play on whatever loaded: the start button is clicked if there is one, then a
/// stroke is drawn across the ground. Level data that loads must survive being played.
inline void PlayBriefly(FuzzWorld& world) {
  using platform::PointerState;
  using platform::Vec2;
  world.Frame({});
  Vec2 start(540.0f, 1000.0f);
  if (const platform::GameObject* button = world.scene->Find("StartButton")) {
    if (const auto* rect = button->GetComponent<platform::UiRect>()) start = rect->Rect().Center();
  }
  world.Frame({.pressed = true, .held = true, .released = false, .position = start});
  world.Frame({.pressed = false, .held = false, .released = true, .position = start});
  // Across the draw surface, which fills the screen from about y = 1300 up.
  world.Frame({.pressed = true, .held = true, .released = false, .position = Vec2(300.0f, 1250.0f)});
  for (int i = 1; i <= 20; ++i)
    world.Frame({.pressed = false, .held = true, .released = false, .position = Vec2(300.0f + 24.0f * float(i), 1250.0f - 10.0f * float(i))});
  world.Frame({.pressed = false, .held = false, .released = true, .position = Vec2(780.0f, 1050.0f)});
  for (int i = 0; i < 60; ++i) world.Frame({});
}

/// Which data file an input stands in for: one with "objects" is scene.json, one with "ignore"
/// is physics.json, an object of nothing but numbers is layers.json, anything else (not JSON at
/// all, too) is the first level.
inline std::string DataFileFor(std::span<const std::uint8_t> bytes) {
  nlohmann::json doc;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!platform::ParseJsonText(text, "fuzz input", doc, error) || !doc.is_object()) return "levels/level_01.json";
  if (doc.contains("objects")) return "scene.json";
  if (doc.contains("ignore")) return "physics.json";
  bool numbers = !doc.empty();
  for (const auto& item : doc.items()) numbers = numbers && item.value().is_number();
  return numbers ? "layers.json" : "levels/level_01.json";
}

/// Level data as the game meets it: the input takes the place of one data file (DataFileFor)
/// and everything is read the way the host reads it, layers.json, physics.json, then
/// scene.json, which builds the first level. Whatever loads is played briefly. The file is put
/// back afterwards. Returns the first failed load's result, or the scene's.
inline platform::LoadResult LoadLevelData(std::span<const std::uint8_t> bytes, const DataCopy& data) {
  const std::filesystem::path file = data.root() / DataFileFor(bytes);
  std::string original, error;
  if (!platform::ReadRegularFile(file, platform::FileKind::Data, original, error)) abort();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const auto restore = [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << original; };

  platform::LoadResult loaded;
  {
    FuzzWorld world;
    platform::DataLoader loader(*world.scene, data.root());
    loaded = loader.LoadLayers();
    nlohmann::json settings;
    if (loaded && world.physics) {
      if (!loader.ReadJson("physics.json", settings, &error) ||
          !platform::LoadPhysicsSettings(*world.physics, settings, &error))
        loaded = platform::LoadResult::Fail("physics.json: " + error);
    }
    if (loaded) loaded = loader.LoadScene("scene.json");
    if (loaded) PlayBriefly(world);
  }
  if (!loaded && loaded.error.empty()) abort();  // a refusal always says why
  restore();
  return loaded;
}

/// A fake screen for playing scripts: world x/z map linearly onto the screen, points behind the
/// player are out of view, and buttons exist only when their name starts with a capital letter.
inline inkmarch::PointResolver FakeScreen() {
  inkmarch::PointResolver r;
  r.worldToScreen = [](const platform::Vec3& w) -> std::optional<platform::Vec2> {
    if (w.z < -2.0f) return std::nullopt;
    return platform::Vec2(540.0f + 60.0f * w.x, 1800.0f - 60.0f * w.z);
  };
  r.buttonCentre = [](const std::string& name) -> std::optional<platform::Vec2> {
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return std::nullopt;
    return platform::Vec2(float(name.size() % 1080), 1000.0f);
  };
  return r;
}

/// Frames a played script may take before the case stops it (scripts may span a day of game time).
inline constexpr int kMaxScriptFrames = 4000;

/// Parses bytes as an input script and plays it out. False with the reader's message when it is
/// refused; aborts when an accepted script breaks what the reader promises.
inline bool PlayInputScript(std::span<const std::uint8_t> bytes, std::string* error) {
  nlohmann::json doc;
  std::string parseError;
  if (!platform::ParseJsonText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "input script",
                               doc, parseError)) {
    if (error) *error = parseError;
    return false;
  }
  inkmarch::InputScript script;
  std::string why;
  if (!inkmarch::ParseInputScript(doc, script, why)) {
    if (why.empty()) abort();  // a refusal always says why
    if (error) *error = why;
    return false;
  }
  double last = 0.0;
  for (const inkmarch::InputAction& a : script.actions) {
    if (!(a.t >= last) || !std::isfinite(a.t)) abort();  // played in time order
    last = a.t;
    if (a.kind == inkmarch::InputAction::Kind::Drag && (a.path.size() < 2 || !(a.seconds > 0.0))) abort();
  }
  inkmarch::InputPlayer player(std::move(script), 1.0 / 60.0);
  const inkmarch::PointResolver screen = FakeScreen();
  for (int frame = 0; frame < kMaxScriptFrames && !player.done(); ++frame) {
    const platform::PointerState p = player.Next(screen);
    if (!std::isfinite(p.position.x) || !std::isfinite(p.position.y)) abort();
  }
  return true;
}

/// Frames of a replay the case plays back (a replay may hold a day of them).
inline constexpr std::uint64_t kMaxReplayFrames = 20000;

/// Parses bytes as a replay, plays it back and writes it out again. False with the reader's
/// message when it is refused; aborts when an accepted replay breaks what the reader promises or
/// does not read back as itself.
inline bool PlayReplay(std::span<const std::uint8_t> bytes, std::string* error) {
  nlohmann::json doc;
  std::string parseError;
  if (!platform::ParseJsonText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "replay", doc,
                               parseError)) {
    if (error) *error = parseError;
    return false;
  }
  inkmarch::Replay replay;
  std::string why;
  if (!inkmarch::ParseReplay(doc, replay, why)) {
    if (why.empty()) abort();
    if (error) *error = why;
    return false;
  }
  for (size_t i = 0; i < replay.changes.size(); ++i) {
    if (replay.changes[i].frame >= replay.frames) abort();
    if (i > 0 && replay.changes[i].frame <= replay.changes[i - 1].frame) abort();
  }
  inkmarch::ReplayPlayer player(replay);
  for (std::uint64_t f = 0; f < kMaxReplayFrames && !player.done(); ++f) {
    const platform::PointerState p = player.Next();
    if (!std::isfinite(p.position.x) || !std::isfinite(p.position.y)) abort();
  }
  // What the game writes it must read back the same.
  inkmarch::Replay again;
  if (!inkmarch::ParseReplay(inkmarch::ReplayToJson(replay), again, why)) abort();
  const auto same = [](const platform::PointerState& a, const platform::PointerState& b) {
    return a.pressed == b.pressed && a.held == b.held && a.released == b.released && a.position == b.position;
  };
  if (again.seed != replay.seed || again.level != replay.level || again.frameSeconds != replay.frameSeconds ||
      again.screenSize != replay.screenSize || again.frames != replay.frames ||
      again.dataFingerprint != replay.dataFingerprint || again.traceHash != replay.traceHash ||
      again.changes.size() != replay.changes.size())
    abort();
  for (size_t i = 0; i < replay.changes.size(); ++i)
    if (again.changes[i].frame != replay.changes[i].frame || !same(again.changes[i].pointer, replay.changes[i].pointer)) abort();
  return true;
}

}  // namespace fuzzing
