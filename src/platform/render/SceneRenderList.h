#pragma once
// Fills a RenderList from a scene: meshes (posed by their animators), stroke ribbons, effect
// particles, world labels, and the HUD's widgets. Runs once per drawn frame, after the scene's
// frame; it only reads the scene, but for starting the particle bursts it finds.

#include "platform/render/RenderList.h"
#include "platform/scene/Scene.h"

namespace platform {

/// How the game's reference screen (1080 x 1920 at the reference height) sits in the window:
/// scaled to fit, centred; the 3D view fills the whole window.
struct ScreenMapping {
  Vec2 windowSize{1080.0f, 1920.0f};
  Vec2 reference{1080.0f, 1920.0f};

  float Scale() const;
  /// A window pixel in reference pixels (may fall outside the reference rectangle).
  Vec2 ToReference(Vec2 window) const;
  Vec2 ToWindow(Vec2 reference) const;
  /// The window's size in reference pixels: what the game takes as its screen for rays.
  Vec2 ReferenceScreenSize() const;
};

struct SceneRenderStats {
  int meshes = 0;
  int uiItems = 0;
};

/// Rebuilds list from the scene (list.Clear() first, keeping its storage).
SceneRenderStats BuildSceneRenderList(Scene& scene, const ScreenMapping& mapping, RenderList& list);

}  // namespace platform
