/*
 * Plays the game in a window, frame by frame. The constructor builds the host; Open must succeed
 * before the first Frame, since it starts the renderer and loads the scene. Frame carries input
 * from the window through a screen mapping to the host, then turns the resulting scene into a
 * render list, a picture and, on top, the debug overlay. Run repeats Frame until it returns false,
 * and tells a closed window from a failure by whether error_ is empty.
 */
#include "WindowGame.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/loop/Routine.h"
#include "platform/render/SceneComponents.h"
#include "platform/tween/Tween.h"

namespace inkmarch {

using namespace platform;

void DebugOverlay::Record(double frameMs) {
  times_.push_back(float(frameMs));
  // At 60 frames a second, 240 entries cover the last four seconds.
  if (times_.size() > 240) times_.pop_front();
}

namespace {

void DrawObject(GameObject& go) {
  // All nodes share the label "obj", so the object's address is what keeps their open states
  // apart, even between objects of the same name.
  ImGui::PushID(&go);
  const bool open = ImGui::TreeNode("obj", "%s%s  [%s]", go.name().c_str(), go.activeInHierarchy() ? "" : " (inactive)",
                                    go.tag().c_str());
  if (open) {
    const Vec3 p = go.transform().position();
    ImGui::Text("position %.2f %.2f %.2f", p.x, p.y, p.z);
    for (Component* c : go.components()) {
      if (ImGui::TreeNode(c, "%s", c->type().name.c_str())) {
        for (const FieldInfo& f : c->type().fields) {
          const std::string value = f.dump(*c).dump();
          ImGui::TextWrapped("%s = %s", f.name.c_str(), value.c_str());
        }
        ImGui::TreePop();
      }
    }
    // Only open nodes recurse, so a collapsed subtree costs nothing beyond its top line.
    for (Transform* child : go.transform().children()) DrawObject(child->gameObject());
    ImGui::TreePop();
  }
  ImGui::PopID();
}

}  // namespace

void DebugOverlay::Draw(Scene& scene, const RenderStats& render) {
  ImGui::SetNextWindowSize(ImVec2(420, 520), ImGuiCond_FirstUseEver);
  // ImGui needs End even when Begin returns false for a collapsed window.
  if (!ImGui::Begin("inkmarch debug (F1)")) {
    ImGui::End();
    return;
  }
  // PlotLines reads one contiguous array, which a deque does not provide.
  std::vector<float> values(times_.begin(), times_.end());
  float worst = 0.0f;
  for (float v : values) worst = std::max(worst, v);
  ImGui::Text("frame %.2f ms (worst of the last %zu: %.2f ms)", values.empty() ? 0.0f : values.back(), values.size(), worst);
  if (!values.empty()) ImGui::PlotLines("##frames", values.data(), int(values.size()), 0, nullptr, 0.0f, 40.0f, ImVec2(-1, 60));
  ImGui::Text("objects %zu   draw calls %d   instances %d   render cpu %.2f ms", scene.objectCount(), render.drawCalls,
              render.instances, render.cpuMs);
  ImGui::Text("routines %zu   tweens %d   t = %.2f s", scene.routines().count(), int(scene.tweens().Count()), scene.time().time);
  ImGui::Separator();
  for (GameObject* root : scene.Roots()) DrawObject(*root);
  ImGui::End();
}

WindowGame::WindowGame(Window& window, WindowGameOptions options) : window_(window), options_(std::move(options)) {
  GameHostOptions hostOptions;
  hostOptions.dataDir = options_.dataDir;
  hostOptions.savePath = options_.savePath;
  hostOptions.seed = options_.seed;
  hostOptions.haptics = options_.haptics;
  hostOptions.audio = options_.audio;
  host_ = std::make_unique<GameHost>(hostOptions);
  // A play session can last hours: events go to the trace file as they happen, none pile up.
  host_->trace().keepEvents = false;
}

WindowGame::~WindowGame() {
  // The host's trace callback writes through trace_, so the host goes while the file is still
  // open.
  host_.reset();
  if (rendererStarted_) renderer_.Shutdown();
  if (trace_) std::fclose(trace_);
}

bool WindowGame::Open(std::string* error) {
  std::string ignored;
  std::string& err = error ? *error : ignored;
  if (!renderer_.Init(&err)) {
    err = "the renderer cannot start: " + err;
    return false;
  }
  rendererStarted_ = true;
  // Hooked up before LoadScene so that events raised during loading are written too. Without a
  // path, a callback the caller has already set stays in place, as the web page's does.
  if (!options_.tracePath.empty()) {
    trace_ = std::fopen(options_.tracePath.c_str(), "wb");
    if (!trace_) {
      err = "cannot write the trace to " + options_.tracePath.string() + ": " + std::strerror(errno);
      return false;
    }
    host_->trace().onEvent = [this](const Trace::Json& e) { WriteTraceLine(e); };
  }
  if (options_.level) host_->store().SetInt("LevelIndex", *options_.level);
  if (LoadResult loaded = host_->LoadScene(); !loaded) {
    err = loaded.error;
    return false;
  }
  return true;
}

void WindowGame::WriteTraceLine(const Trace::Json& event) {
  // The callback outlives a failed write, so later events arrive with trace_ null and are dropped.
  if (!trace_) return;
  const std::string line = event.dump() + '\n';
  // Flushed line by line: a session that crashes or is killed still leaves its trace.
  if (std::fwrite(line.data(), 1, line.size(), trace_) != line.size() || std::fflush(trace_) != 0) {
    spdlog::warn("trace: cannot write to {}; no more of this session's trace is written", options_.tracePath.string());
    std::fclose(trace_);
    trace_ = nullptr;
  }
}

bool WindowGame::Frame(double seconds, bool present) {
  window_.PollEvents();
  const WindowInput& input = window_.Input();
  if (input.quitRequested) return false;
  ScreenMapping mapping;
  mapping.windowSize = window_.Size();
  PointerState pointer = input.pointer;
  // The render list below uses this same mapping, so a press lands on what is drawn under it.
  pointer.position = mapping.ToReference(pointer.position);
  host_->services().screenSize = mapping.ReferenceScreenSize();

  if (input.muteToggled) host_->sound().SetMuted(!host_->sound().muted());

  // With a fixed step this records the step, not the time measured: 0.02 s shows as 20 ms.
  overlay_.Record(seconds * 1000.0);
  if (LoadResult frame = host_->Frame(seconds, pointer); !frame) {
    error_ = frame.error;
    return false;
  }
  window_.SetFrameRate(host_->services().targetFrameRate);

  BuildSceneRenderList(host_->scene(), mapping, list_);
  window_.BeginFrame();
  stats_ = renderer_.Render(list_, window_.Target());
  overlayShown_ = input.debugOverlayRequested;
  if (overlayShown_) overlay_.Draw(host_->scene(), stats_);
  window_.EndFrame(present);
  return true;
}

int WindowGame::Run() {
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // The wait in LimitFrameRate counts towards the next frame: 5 ms of work and 11 ms of waiting
    // give a dt of about 0.016.
    const double dt = options_.frameSeconds > 0.0 ? options_.frameSeconds : std::chrono::duration<double>(now - last).count();
    last = now;
    if (!Frame(dt)) break;
    window_.LimitFrameRate();
  }
  if (!error_.empty()) {
    std::fprintf(stderr, "inkmarch: %s\n", error_.c_str());
    return 1;
  }
  return 0;
}

}  // namespace inkmarch
