#pragma once
// What a scene object shows: meshes, stroke lines, labels, effects, the camera and the light.
// Plain data read by the render bridge each drawn frame; headless runs never draw them.

#include <string>
#include <vector>

#include "platform/render/CameraMath.h"
#include "platform/scene/Scene.h"

namespace platform {

/// A procedural mesh ("box", "sphere", "capsule", "cylinder", "plane", or the characters "minion",
/// "hero", "boss") in one colour.
class MeshRenderer : public Component {
 public:
  std::string mesh = "box";
  Color color;
  /// Placement of the mesh relative to its object (units), for pivots at the feet.
  Vec3 offset{0.0f};
  Vec3 size{1.0f};
  bool visible = true;
  /// A soft shadow on the ground under the mesh, this many times its width across; 0: none.
  float shadow = 0.0f;
  /// A frame this wide (units) around the box's broad face, in rimColor, in hazard stripes
  /// when rimStriped; 0: none. Drawn only: nothing reads it as part of the mesh.
  float rim = 0.0f;
  Color rimColor{Vec4(1.0f)};
  bool rimStriped = false;
  /// Drawn at this opacity while a stroke lies on the ground it hides from the camera; 0: never.
  float xray = 0.0f;
};

/// A polyline drawn as a ribbon in scene coordinates.
class LineRenderer : public Component {
 public:
  std::vector<Vec3> points{Vec3(0.0f), Vec3(0.0f)};
  float width = 0.15f;
  Color color;

  int positionCount() const { return int(points.size()); }
  void SetPositionCount(int n) { points.resize(size_t(n < 0 ? 0 : n), points.empty() ? Vec3(0.0f) : points.back()); }
  void SetPosition(int i, const Vec3& p) {
    if (i >= 0 && size_t(i) < points.size()) points[size_t(i)] = Sanitized(p);
  }
  Vec3 GetPosition(int i) const { return i >= 0 && size_t(i) < points.size() ? points[size_t(i)] : Vec3(0.0f); }
};

/// A text label at its object's position, facing the camera, sized as if it lay in the world.
class TextLabel : public Component {
 public:
  std::string text;
  /// Height of the text on a 1920-pixel-high screen at the camera's label distance.
  float fontSize = 72.0f;
  Color color;
  Color outline{Vec4(0, 0, 0, 0.85f)};
  Vec3 offset{0.0f};
};

/// A small burst of particles played once when the object starts (effect templates).
class ParticleBurst : public Component {
 public:
  int count = 12;
  float speed = 3.0f;       ///< units per second
  float lifetime = 0.6f;    ///< seconds
  float size = 0.15f;       ///< units
  float gravity = -6.0f;    ///< units per second squared along y
  Color color;
  /// Set by the render bridge when the burst starts (seconds of scene time).
  /// How fast the burst slows down (per second): a high drag pops out and stops short.
  float drag = 0.0f;
  double startedAt = -1.0;
  uint32_t seed = 0;
};

/// The view the scene is drawn from. The main camera is the first active one tagged "MainCamera".
class Camera : public Component {
 public:
  float fieldOfView = 60.0f;  ///< vertical, degrees
  float nearClip = 0.1f;
  float farClip = 500.0f;
  Color background{Vec4(0.55f, 0.72f, 0.86f, 1.0f)};
  /// World labels have their font size at this distance from the camera and shrink beyond it.
  float labelDistance = 16.0f;
  /// World labels show between these heights of the reference screen (pixels from the top):
  /// they fade out toward either edge and are cut there, so they never cover the HUD's bands.
  Vec2 labelBand{170.0f, 1590.0f};

  CameraView View() const;
  /// The ray from the camera through a point of the screen (pixels, origin top-left).
  Ray ScreenPointToRay(Vec2 screenPoint, Vec2 screenSize) const;
  static Camera* Main(const Scene& scene);
};

/// Moves what is drawn, never the camera the game aims with: a shake, and a swing around the
/// ground point the camera looks at that starts and ends on the game's own view. Rays, the
/// autoplay bot and every run stay as they are. Sits on the main camera's object.
class ViewMotion : public Component {
 public:
  float shakeAmplitude = 0.22f;  ///< units, for a shake of strength 1
  float shakeSeconds = 0.28f;
  float shakeRate = 23.0f;       ///< wobbles a second
  float swingDegrees = 26.0f;    ///< around the vertical at the swing's height
  float swingRise = 14.0f;       ///< degrees the view climbs over the look point at the height
  float swingPull = 0.25f;       ///< fraction of the distance the view backs away at the height

  /// A shake of this strength, starting after the delay; a weaker one does not cut a stronger one short.
  void Shake(float strength, float delaySeconds = 0.0f);
  /// A swing over this long, starting now (the game's camera move should last as long).
  void Swing(float seconds);
  /// The view drawn at this time for the game camera's own view.
  CameraView Apply(const CameraView& view, double time) const;

  /// The main camera's, if it has one.
  static ViewMotion* Main(const Scene& scene);

 private:
  double shakeAt_ = -1.0;
  float shakeStrength_ = 0.0f;
  double swingAt_ = -1.0;
  float swingSeconds_ = 0.0f;
  float ShakeLeft(double time) const;
};

/// A directional light along its object's forward.
class Light : public Component {
 public:
  Color color;
  float intensity = 1.0f;
};

void RegisterRenderComponents();

}  // namespace platform
