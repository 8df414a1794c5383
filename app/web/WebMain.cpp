// The game in a browser page: the desktop window's game (WindowGame: its input, host and renderer),
// one frame per browser animation frame. The save lives in browser storage (see pre.js); the page sees the
// event trace and the saved state through a few hooks on Module, for its tests and for designers.

#include <emscripten/emscripten.h>
#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "GameHost.h"
#include "InputScript.h"
#include "WindowGame.h"
#include "platform/analytics/Analytics.h"
#include "platform/audio/SdlAudio.h"
#include "platform/render/SceneRenderList.h"
#include "platform/web/WebHaptics.h"
#include "platform/window/Window.h"

EM_JS(int, inkmarch_query_int, (const char* name, int fallback), {
  const value = new URLSearchParams(location.search).get(UTF8ToString(name));
  if (value === null || !/^-?[0-9]{1,9}$/.test(value)) return fallback;
  return parseInt(value, 10);
});

EM_JS(void, inkmarch_on_trace, (const char* line), {
  const event = JSON.parse(UTF8ToString(line));
  const kept = Module.inkmarchTrace || (Module.inkmarchTrace = []);
  kept.push(event);
  // A long session keeps the latest events only.
  if (kept.length > 20000) kept.splice(0, kept.length - 10000);
  if (Module.onInkmarchTrace) Module.onInkmarchTrace(event);
});

EM_JS(void, inkmarch_frame_done, (int frame), {
  Module.inkmarchFrames = frame;
  if (frame === 1 && Module.onFirstFrame) Module.onFirstFrame();
});

EM_JS(void, inkmarch_request_save, (), {
  if (Module.inkmarchSave) Module.inkmarchSave.request();
});

EM_JS(void, inkmarch_css_size, (int* w, int* h), {
  const r = Module.canvas.getBoundingClientRect();
  HEAP32[w >> 2] = Math.max(1, Math.round(r.width));
  HEAP32[h >> 2] = Math.max(1, Math.round(r.height));
});

namespace {

using namespace platform;
using inkmarch::WindowGame;
using inkmarch::WindowGameOptions;

struct WebGame {
  Window window;
  WebHaptics haptics;
  // The browser keeps it silent until the first touch, click or key (see pre.js).
  std::unique_ptr<AudioOutput> audio;
  std::unique_ptr<WindowGame> game;
  double lastMs = 0.0;
  int frames = 0;
  int savedChanges = 0;

  bool Start() {
    int w = 540, h = 960;
    inkmarch_css_size(&w, &h);
    std::string error;
    if (!window.Create(WindowOptions{w, h, false, "inkmarch"}, &error)) {
      std::fprintf(stderr, "inkmarch: no WebGL 2 canvas: %s\n", error.c_str());
      return false;
    }
    WindowGameOptions options;
    options.dataDir = "/data";
    options.savePath = "/save/save.db";
    const int seed = inkmarch_query_int("seed", 0);
    options.seed = seed > 0 ? std::uint64_t(seed) : std::uint64_t(emscripten_get_now() * 1000.0) + 1;
    // ?level=N plays level N, as --level does on the desktop; it is stored like any level reached.
    const int level = inkmarch_query_int("level", INT_MIN);
    if (level != INT_MIN && level >= 0) options.level = level;
    options.haptics = &haptics;
    audio = CreateDefaultAudio();
    options.audio = audio.get();
    game = std::make_unique<WindowGame>(window, options);
    game->host().trace().onEvent = [](const nlohmann::json& event) { inkmarch_on_trace(event.dump().c_str()); };
    if (!game->Open(&error)) {
      std::fprintf(stderr, "inkmarch: %s\n", error.c_str());
      return false;
    }
    lastMs = emscripten_get_now();
    return true;
  }

  void Frame() {
    const double now = emscripten_get_now();
    const double dt = (now - lastMs) / 1000.0;
    lastMs = now;
    if (!game->Frame(dt)) {
      std::fprintf(stderr, "inkmarch: %s\n", game->error().empty() ? "the game stopped" : game->error().c_str());
      emscripten_cancel_main_loop();
      return;
    }
    SaveIfChanged();
    inkmarch_frame_done(++frames);
  }

  // Browser storage is written behind the game's back: after any frame that changed the save.
  void SaveIfChanged() {
    sqlite3* db = game->host().store().Handle();
    if (!db) return;
    const int changes = sqlite3_total_changes(db);
    if (changes == savedChanges) return;
    savedChanges = changes;
    inkmarch_request_save();
  }
};

WebGame* web = nullptr;

void FrameCallback() { web->Frame(); }

}  // namespace

/// The saved state as the game reads it: {"LevelIndex": n, "analytics": [queued reports]}.
extern "C" EMSCRIPTEN_KEEPALIVE const char* inkmarch_saved_state() {
  static std::string out;
  nlohmann::json state = nlohmann::json::object();
  if (web && web->game) {
    inkmarch::GameHost& host = web->game->host();
    state["LevelIndex"] = host.store().GetInt("LevelIndex", 0);
    state["Muted"] = host.store().GetInt(SoundPlayer::kMutedKey, 0);
    nlohmann::json queue = nlohmann::json::array();
    if (auto* analytics = dynamic_cast<SaveFileAnalytics*>(host.services().analytics)) {
      for (const QueuedReport& r : analytics->Pending()) queue.push_back({{"report", r.report}, {"payload", r.payload}});
    }
    state["analytics"] = std::move(queue);
    state["savePath"] = host.store().Path().string();
  }
  out = state.dump();
  return out.c_str();
}

/// Where a HUD button ({"button": name}) or a world point ({"world": [x, y, z]}) is on the canvas,
/// in CSS pixels from its top-left corner: [x, y], or null when it is not on screen. For tests and
/// for designers at the console; touches still go through the browser like a finger's.
extern "C" EMSCRIPTEN_KEEPALIVE const char* inkmarch_locate(const char* what) {
  static std::string out;
  out = "null";
  if (!web || !web->game || !what) return out.c_str();
  const nlohmann::json query = nlohmann::json::parse(what, nullptr, false);
  if (!query.is_object()) return out.c_str();
  const inkmarch::PointResolver resolver = inkmarch::SceneResolver(web->game->host().scene());
  std::optional<Vec2> reference;
  if (query.contains("button") && query["button"].is_string()) {
    reference = resolver.buttonCentre(query["button"].get<std::string>());
  } else if (query.contains("world") && query["world"].is_array() && query["world"].size() == 3 &&
             query["world"][0].is_number() && query["world"][1].is_number() && query["world"][2].is_number()) {
    const auto& w = query["world"];
    reference = resolver.worldToScreen(Vec3(w[0].get<float>(), w[1].get<float>(), w[2].get<float>()));
  }
  if (!reference) return out.c_str();
  ScreenMapping mapping;
  mapping.windowSize = web->window.Size();
  const Vec2 p = mapping.ToWindow(*reference);
  out = nlohmann::json::array({p.x, p.y}).dump();
  return out.c_str();
}

int main() {
  web = new WebGame();
  if (!web->Start()) return 1;
  // The browser calls us once per animation frame; main returns and the page lives on.
  emscripten_set_main_loop(FrameCallback, 0, false);
  return 0;
}
