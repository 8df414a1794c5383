// CPU cost of turning a frame's render list into instance buffers, with no GL involved, and the
// draw calls that result. An offscreen frame on the software rasteriser is timed alongside for
// scale; it is skipped where no GL context can be made.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "AutoplayBot.h"
#include "Commands.h"
#include "GameHost.h"
#include "platform/render/Batches.h"
#include "platform/render/Renderer.h"
#include "platform/render/SceneRenderList.h"
#include "platform/window/Window.h"

namespace {

using namespace platform;

// A crowd of minions and enemies marching, with a ground, obstacles, a gate and a few effects.
void FillCrowd(RenderList& list, int minions) {
  list.Clear();
  list.camera.position = Vec3(0.0f, 10.0f, -8.0f);
  list.camera.rotation = LookRotation(Vec3(0.0f, -10.0f, 14.0f));
  list.meshes.push_back({MeshKind::Plane, glm::scale(glm::translate(Mat4(1.0f), Vec3(0, 0, 40)), Vec3(1.2f, 1, 10)),
                         Vec4(0.45f, 0.5f, 0.62f, 1)});
  for (int i = 0; i < 6; ++i) {
    list.meshes.push_back({MeshKind::Box, glm::translate(Mat4(1.0f), Vec3(i * 1.5f - 4, 1, 20)), Vec4(0.6f, 0.6f, 0.6f, 1)});
  }
  list.meshes.push_back({MeshKind::Box, glm::scale(glm::translate(Mat4(1.0f), Vec3(0, 1.5f, 30)), Vec3(6, 3, 0.2f)),
                         Vec4(0.2f, 0.9f, 0.3f, 0.5f)});
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(minions))));
  for (int i = 0; i < minions; ++i) {
    const Vec3 p(static_cast<float>(i % columns) * 0.12f - columns * 0.06f, 0.3f, static_cast<float>(i / columns) * 0.12f);
    const Quat facing = LookRotation(Vec3(std::sin(i * 0.1f) * 0.2f, 0.0f, 1.0f));
    const Mat4 model = glm::scale(glm::translate(Mat4(1.0f), p) * glm::mat4_cast(facing), Vec3(0.15f, 0.15f, 0.15f));
    list.meshes.push_back({MeshKind::Capsule, model, i % 5 == 0 ? Vec4(0.9f, 0.2f, 0.2f, 1) : Vec4(0.2f, 0.4f, 0.9f, 1)});
  }
  for (int i = 0; i < 40; ++i) list.particles.push_back({Vec3(0, 1, i * 0.1f), 0.08f, Vec4(1, 0.9f, 0.3f, 0.7f)});
  Ribbon& stroke = list.AddRibbon(0.15f, Vec4(0.1f, 0.1f, 0.2f, 1));
  for (int i = 0; i < 60; ++i) stroke.points.push_back(Vec3(std::sin(i * 0.1f) * 2, 0, i * 0.05f));
}

void BM_BuildBatches(benchmark::State& state) {
  const int minions = static_cast<int>(state.range(0));
  RenderList list;
  FillCrowd(list, minions);
  Batches batches;
  BuildBatches(list, batches);  // warm: the buffers reach their size once
  for (auto _ : state) {
    BuildBatches(list, batches);
    benchmark::DoNotOptimize(batches.instances.data());
    benchmark::ClobberMemory();
  }
  state.counters["drawCalls"] = batches.DrawCalls();
  state.counters["instances"] = static_cast<double>(batches.instances.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.meshes.size()));
}
BENCHMARK(BM_BuildBatches)->Arg(100)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// An offscreen window of the game's size with the renderer on it; false (the benchmark skipped,
// saying why) where there is no GL context.
bool OpenOffscreen(Window& window, Renderer& renderer, benchmark::State& state) {
  std::string error;
  if (window.Create(WindowOptions::Offscreen(540, 960), &error) && renderer.Init(&error)) return true;
  state.SkipWithError(("no offscreen GL context: " + error).c_str());
  return false;
}

// Whole frames through Mesa's software rasteriser: only a scale for the GPU side, not a goal.
void BM_RenderOffscreenFrame(benchmark::State& state) {
  const int minions = static_cast<int>(state.range(0));
  Window window;
  Renderer renderer;
  if (!OpenOffscreen(window, renderer, state)) return;
  RenderList list;
  FillCrowd(list, minions);
  RenderStats stats;
  double cpuMs = 0.0;
  for (auto _ : state) {
    window.BeginFrame();
    stats = renderer.Render(list, window.Target());
    window.EndFrame(false);
    std::vector<std::uint8_t> one(4);
    // Reading a pixel waits for the rasteriser, so the frame is really finished.
    window.ReadPixels(one);
    cpuMs += stats.cpuMs;
  }
  state.counters["drawCalls"] = stats.drawCalls;
  state.counters["renderCpuMs"] = cpuMs / static_cast<double>(state.iterations());
  renderer.Shutdown();
}
BENCHMARK(BM_RenderOffscreenFrame)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

// The game's own frame as the window draws it at 540 x 960: level 5's boss fight played by the
// autoplay bot into the fight, 150 minions added, then that frame drawn again and again
// (scene list, 3D pass, labels and HUD through ImGui, read back so the rasteriser has finished).
constexpr int kFightCrowd = 150;

void BM_GameFightFrame(benchmark::State& state) {
  using namespace inkmarch;
  Window window;
  Renderer renderer;
  if (!OpenOffscreen(window, renderer, state)) return;
  const std::filesystem::path scratch = MakeScratchFolder("inkmarch-render-bench");
  {
    GameHostOptions hostOptions;
    hostOptions.savePath = scratch / "save.db";
    GameHost host(hostOptions);
    host.store().SetInt("LevelIndex", 4);
    if (!host.LoadScene()) {
      state.SkipWithError("the scene does not load");
      return;
    }
    ScreenMapping mapping;
    mapping.windowSize = window.Size();
    AutoplayBot bot;
    RenderList list;
    // Into the fight, three seconds after FIGHT!, then a crowd of both sides on the field (the
    // bot alone keeps only a few dozen alive), cloned from the game's own templates.
    double fightAt = -1.0;
    for (int f = 0; f < 60 * 200; ++f) {
      host.Frame(1.0 / 60.0, bot.Next(host.scene(), 1.0 / 60.0));
      BuildSceneRenderList(host.scene(), mapping, list);
      if (fightAt < 0.0 && host.trace().Count("countdown") >= 4) fightAt = host.scene().time().time;
      if (fightAt >= 0.0 && host.scene().time().time > fightAt + 3.0) break;
    }
    for (const char* name : {"minion", "enemy_minion"}) {
      std::string error;
      platform::GameObject* prefab = host.loader().Template(name, &error);
      if (!prefab) {
        state.SkipWithError(error.c_str());
        return;
      }
      const bool enemy = name[0] == 'e';
      for (int i = 0; i < kFightCrowd / 2; ++i) {
        const Vec3 at(-4.5f + 9.0f * float(i % 15) / 14.0f, 0.0f, (enemy ? 6.5f : 2.0f) + 0.6f * float(i / 15));
        host.scene().Clone(*prefab, at, LookRotation(Vec3(0, 0, enemy ? -1.0f : 1.0f)));
      }
    }
    BuildSceneRenderList(host.scene(), mapping, list);
    RenderStats stats;
    std::vector<std::uint8_t> rgba;
    for (auto _ : state) {
      BuildSceneRenderList(host.scene(), mapping, list);
      window.BeginFrame();
      stats = renderer.Render(list, window.Target());
      window.EndFrame(false);
      window.ReadPixels(rgba);
    }
    state.counters["drawCalls"] = stats.drawCalls;
    state.counters["meshes"] = static_cast<double>(list.meshes.size());
    state.counters["labels"] = static_cast<double>(list.labels.size());
  }
  std::filesystem::remove_all(scratch);
  renderer.Shutdown();
}
BENCHMARK(BM_GameFightFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
