#pragma once
// The run-flow scene with a stand-in for the physics scene's ray cast, a standalone drawer that
// the test drives by hand, and helpers to point at the world through the main camera.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "course/MinionScript.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/render/SceneComponents.h"
#include "support/RunFlowWorld.h"

namespace drawing_test {

using namespace platform;

/// Ray casts onto the plane y = 0, hitting the "DrawSurface" object's collider over
/// x -6..6, z -1..14 when its layer is in the mask. No contacts: tests call the hooks.
class FlatSurfacePhysics final : public PhysicsScene {
 public:
  explicit FlatSurfacePhysics(Scene& scene) : scene_(scene) {}

  bool Raycast(const Ray& ray, float maxDistance, LayerMask mask, RayHit<Collider*>& hit) override {
    ++casts;
    if (!(ray.direction.y < 0.0f)) return false;
    const float t = -ray.origin.y / ray.direction.y;
    if (t < 0.0f || t > maxDistance) return false;
    const Vec3 p = ray.origin + ray.direction * t;
    if (p.x < -6.0f || p.x > 6.0f || p.z < -1.0f || p.z > 14.0f) return false;
    for (GameObject* go : scene_.FindGameObjectsWithTag("DrawSurface")) {
      auto* c = go->GetComponent<Collider>();
      if (!c || !mask.Contains(go->layer())) continue;
      hit = RayHit<Collider*>{c, Vec3(p.x, 0.0f, p.z), Vec3(0, 1, 0), t};
      return true;
    }
    return false;
  }
  void SetLayersCollide(int, int, bool) override {}
  void OnColliderAwake(Collider&) override {}
  void OnColliderDestroyed(Collider&) override {}
  void OnColliderActive(Collider&, bool) override {}
  void OnBodyAwake(Rigidbody&) override {}
  void OnBodyDestroyed(Rigidbody&) override {}
  void FixedStep(float) override {}

  int casts = 0;

 private:
  Scene& scene_;
};

struct DrawingWorld : testing_support::RunFlowWorld {
  FlatSurfacePhysics physics{scene};
  DrawingManager& drawer;
  GameObject& tip;
  int realised = 0;

  DrawingWorld()
      : drawer(scene.CreateObjectWith<DrawingManager>("Drawer")), tip(scene.CreateObject("DrawerTip")) {
    services.physics = &physics;
    std::string error;
    drawer.minionPrefab = ObjectRef(loader.Template("minion", &error));
    drawer.brushPrefab = ObjectRef(loader.Template("brush", &error));
    EXPECT_TRUE(drawer.minionPrefab && drawer.brushPrefab) << error;
    drawer.tip = ObjectRef(&tip);
    drawer.SubscribeOnRealise([this] { ++realised; });
    // One frame: everything has started and the frame time is 1/60 s.
    StepFrames(1);
  }
  // The scene outlives this member; its colliders must not call into it on the way out.
  ~DrawingWorld() { services.physics = nullptr; }

  PlayerController& player() { return Get<PlayerController>("Player"); }
  DrawingManager& playerDrawer() { return Get<DrawingManager>("Player"); }

  void TipAt(Vec3 p) { tip.transform().SetPosition(p); }
  /// Live stroke objects not on their way out.
  int Strokes() const {
    int n = 0;
    for (GameObject* go : scene.Roots()) n += go->GetComponent<LineRenderer>() && !go->destroyPending();
    return n;
  }
  int Minions() const { return int(scene.FindObjectsOfType<MinionScript>().size()); }

  /// The screen pixel under which the main camera sees a world point.
  Vec2 ScreenOf(Vec3 world) {
    Camera* cam = Camera::Main(scene);
    EXPECT_NE(cam, nullptr);
    const auto px = WorldToScreen(cam->View(), world, services.screenSize);
    EXPECT_TRUE(px.has_value());
    return px.value_or(Vec2(0.0f));
  }
  /// One frame with the pointer pressed (first frame), held or up at a world point.
  void Press(Vec3 world) { FrameAt(ScreenOf(world), true, true); }
  void Hold(Vec3 world) { FrameAt(ScreenOf(world), false, true); }
  void Up() { FrameAt(services.pointer.position, false, false); }
  void FrameAt(Vec2 screen, bool pressed, bool held) {
    const bool wasHeld = services.pointer.held;
    services.pointer = {.pressed = pressed, .held = held, .released = wasHeld && !held, .position = screen};
    StepFrames(1);
  }
};

}  // namespace drawing_test
