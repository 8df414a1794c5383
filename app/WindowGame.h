#pragma once
// The game as a person plays it in a window: one object that lives as long as the window and
// owns everything a frame hands to the next (the window's input, the overlay's switch, the trace
// file, the renderer and the host), so nothing a held press needs can be made afresh each frame.

#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "GameHost.h"
#include "platform/haptics/Haptics.h"
#include "platform/render/Renderer.h"
#include "platform/render/SceneRenderList.h"
#include "platform/window/Window.h"

namespace inkmarch {

struct WindowGameOptions {
  std::filesystem::path dataDir = INKMARCH_DATA_DIR;
  std::filesystem::path savePath;
  std::uint64_t seed = 1;
  std::optional<int> level;
  /// Written as the game plays, one JSON line per event, as `sim --trace` writes it.
  std::filesystem::path tracePath;
  /// Seconds of game time each frame plays; 0 (the default) plays the clock's time. A fixed step
  /// lets a test drive the window frame by frame on a machine of any speed.
  double frameSeconds = 0.0;
  /// The caller's haptics backend (outlives the game); null: a silent one.
  platform::Haptics* haptics = nullptr;
  /// The caller's sound output (outlives the game); null: silence.
  platform::AudioOutput* audio = nullptr;
};

/// The debug overlay (F1): frame times, counts, and the scene tree with every field.
class DebugOverlay {
 public:
  void Record(double frameMs);
  void Draw(platform::Scene& scene, const platform::RenderStats& render);

 private:
  std::deque<float> times_;
};

class WindowGame {
 public:
  WindowGame(platform::Window& window, WindowGameOptions options);
  ~WindowGame();
  WindowGame(const WindowGame&) = delete;
  WindowGame& operator=(const WindowGame&) = delete;

  /// Starts the renderer, opens the trace file and loads the scene; false with the reason.
  bool Open(std::string* error);

  /// One frame of `seconds`: the window's events, the game's frame, the picture (and the overlay
  /// while F1 has it on), presented when `present`. False once the window was closed or a scene
  /// reload failed (the reason in error()).
  bool Frame(double seconds, bool present = true);

  /// Frames on the wall clock (or of frameSeconds each), held at the rate the game asks for,
  /// until the window closes.
  int Run();

  GameHost& host() { return *host_; }
  bool overlayShown() const { return overlayShown_; }
  const std::string& error() const { return error_; }

 private:
  void WriteTraceLine(const platform::Trace::Json& event);

  platform::Window& window_;
  WindowGameOptions options_;
  std::unique_ptr<GameHost> host_;
  platform::Renderer renderer_;
  bool rendererStarted_ = false;
  platform::RenderList list_;
  platform::RenderStats stats_;
  DebugOverlay overlay_;
  bool overlayShown_ = false;
  std::FILE* trace_ = nullptr;
  std::string error_;
};

}  // namespace inkmarch
