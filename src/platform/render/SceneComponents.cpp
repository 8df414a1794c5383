/*
 * Turns the camera's transform and lens fields into a view, offsets that view for drawing, and
 * publishes the component fields to the type registry. Rays are built from the plain camera view,
 * while the render list passes the same view through the motion step first, so shakes and swings
 * change only the picture. Shake and swing calls just record a start time and a size; the offset
 * is worked out afresh from the time passed in, so nothing has to be ticked between frames.
 */
#include "platform/render/SceneComponents.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "platform/data/FieldTraits.h"

namespace platform {

CameraView Camera::View() const {
  CameraView v;
  v.position = transform().position();
  v.rotation = transform().rotation();
  v.fovYDegrees = fieldOfView;
  v.nearPlane = nearClip;
  v.farPlane = farClip;
  return v;
}

Ray Camera::ScreenPointToRay(Vec2 screenPoint, Vec2 screenSize) const {
  // The namespace qualifier is needed: unqualified, the name would find this member and hide the
  // free function.
  return platform::ScreenPointToRay(View(), screenPoint, screenSize);
}

Camera* Camera::Main(const Scene& scene) {
  for (Camera* c : scene.FindObjectsOfType<Camera>())
    if (c->gameObject().CompareTag("MainCamera")) return c;
  return nullptr;
}

float ViewMotion::ShakeLeft(double time) const {
  if (shakeAt_ < 0.0 || !(shakeSeconds > 0.0f)) return 0.0f;
  const float k = float(time - shakeAt_) / shakeSeconds;
  // Below zero the shake is still waiting out its delay.
  if (k < 0.0f || k >= 1.0f) return 0.0f;
  return shakeStrength_ * (1.0f - k) * (1.0f - k);
}

void ViewMotion::Shake(float strength, float delaySeconds) {
  if (!std::isfinite(strength) || strength <= 0.0f) return;
  const double now = scene().time().time;
  // The finite check comes first because clamping NaN yields NaN. A delay of -2 becomes 0 and 25
  // becomes 10.
  const double at = now + std::clamp(std::isfinite(delaySeconds) ? delaySeconds : 0.0f, 0.0f, 10.0f);
  // A pending delayed shake is kept unless this one is stronger than what it would start with.
  if (shakeAt_ > now && strength < shakeStrength_) return;
  // A running shake is judged by what is left of it: with 0.25 left, a new 0.2 is dropped and a
  // new 0.3 takes over.
  if (shakeAt_ <= now && strength < ShakeLeft(now)) return;
  shakeAt_ = at;
  shakeStrength_ = std::min(strength, 4.0f);
}

// A new swing replaces one in progress; a rejected duration leaves the current one running.
void ViewMotion::Swing(float seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0f) return;
  swingAt_ = scene().time().time;
  swingSeconds_ = seconds;
}

CameraView ViewMotion::Apply(const CameraView& view, double time) const {
  CameraView out = view;
  const Vec3 forward = view.rotation * Vec3(0, 0, 1);
  const Vec3 right = view.rotation * Vec3(1, 0, 0);
  const Vec3 up = view.rotation * Vec3(0, 1, 0);
  // The view must look clearly downward, since a near-level one would put the pivot extremely far
  // away or divide by zero.
  if (swingAt_ >= 0.0 && swingSeconds_ > 0.0f && forward.y < -0.05f) {
    const float k = float(time - swingAt_) / swingSeconds_;
    if (k > 0.0f && k < 1.0f) {
      // Out and back on one smooth arc: zero at both ends, so the move lands on the game's view.
      const float e = k * k * (3.0f - 2.0f * k);
      const float arc = std::sin(3.14159265f * e);
      // Follows the view direction down to the plane y = 0: from height 10 with forward.y at -0.5,
      // the pivot is 20 units along.
      const Vec3 pivot = view.position + forward * (-view.position.y / forward.y);
      const Vec3 flatRight = Normalized(Vec3(right.x, 0.0f, right.z));
      // The rise is applied first, about a level axis, then the turn about the vertical.
      const Quat turn = glm::angleAxis(glm::radians(swingDegrees * arc), Vec3(0, 1, 0)) *
                        glm::angleAxis(glm::radians(swingRise * arc), flatRight);
      const Vec3 away = (view.position - pivot) * (1.0f + swingPull * arc);
      // Position and rotation get the same turn, which keeps the pivot at the centre of the
      // picture throughout.
      out.position = pivot + turn * away;
      out.rotation = turn * view.rotation;
    }
  }
  if (const float left = ShakeLeft(time); left > 0.0f) {
    // Two detuned waves per axis read as a rattle rather than a sway.
    const float t = float(time - shakeAt_) * shakeRate * 6.2831853f;
    // The weights add up to 1, so a strength of 1 moves the view at most shakeAmplitude along each
    // axis.
    const float dx = std::sin(t) * 0.7f + std::sin(t * 2.3f + 1.1f) * 0.3f;
    const float dy = std::cos(t * 1.3f + 0.4f) * 0.7f + std::sin(t * 2.9f + 2.0f) * 0.3f;
    out.position += (right * dx + up * dy) * (shakeAmplitude * left);
  }
  return out;
}

// Null when there is no main camera or it has no such component, so callers must check.
ViewMotion* ViewMotion::Main(const Scene& scene) {
  Camera* camera = Camera::Main(scene);
  return camera ? camera->gameObject().GetComponent<ViewMotion>() : nullptr;
}

void RegisterRenderComponents() {
  auto& r = TypeRegistry::Global();
  r.Register<MeshRenderer>("MeshRenderer")
      .Field("mesh", &MeshRenderer::mesh)
      .Field("color", &MeshRenderer::color)
      .Field("offset", &MeshRenderer::offset)
      .Field("size", &MeshRenderer::size)
      .Field("visible", &MeshRenderer::visible)
      .Field("shadow", &MeshRenderer::shadow)
      .Field("rim", &MeshRenderer::rim, FieldLimit::Clamp(0, 10))
      .Field("rimColor", &MeshRenderer::rimColor)
      .Field("rimStriped", &MeshRenderer::rimStriped)
      .Field("xray", &MeshRenderer::xray, FieldLimit::Clamp(0, 1));
  r.Register<LineRenderer>("LineRenderer")
      .Field("points", &LineRenderer::points)
      .Field("width", &LineRenderer::width)
      .Field("color", &LineRenderer::color);
  r.Register<TextLabel>("TextLabel")
      .Field("text", &TextLabel::text)
      .Field("fontSize", &TextLabel::fontSize)
      .Field("color", &TextLabel::color)
      .Field("outline", &TextLabel::outline)
      .Field("offset", &TextLabel::offset);
  // The start time and seed are left out because they are runtime state, filled in when the burst
  // is first drawn.
  r.Register<ParticleBurst>("ParticleBurst")
      .Field("count", &ParticleBurst::count, FieldLimit::Clamp(0, 1000))
      .Field("speed", &ParticleBurst::speed)
      .Field("lifetime", &ParticleBurst::lifetime)
      .Field("size", &ParticleBurst::size)
      .Field("gravity", &ParticleBurst::gravity)
      .Field("drag", &ParticleBurst::drag, FieldLimit::Clamp(0, 100))
      .Field("color", &ParticleBurst::color);
  r.Register<Camera>("Camera")
      .Field("fieldOfView", &Camera::fieldOfView, FieldLimit::Range(1, 179))
      .Field("nearClip", &Camera::nearClip, FieldLimit::Range(0.001, 1e6))
      .Field("farClip", &Camera::farClip, FieldLimit::Range(0.01, 1e7))
      .Field("background", &Camera::background)
      .Field("labelDistance", &Camera::labelDistance)
      .Field("labelBand", &Camera::labelBand);
  r.Register<ViewMotion>("ViewMotion")
      .Field("shakeAmplitude", &ViewMotion::shakeAmplitude, FieldLimit::Clamp(0, 10))
      .Field("shakeSeconds", &ViewMotion::shakeSeconds, FieldLimit::Clamp(0, 10))
      .Field("shakeRate", &ViewMotion::shakeRate, FieldLimit::Clamp(0, 200))
      .Field("swingDegrees", &ViewMotion::swingDegrees, FieldLimit::Clamp(-90, 90))
      .Field("swingRise", &ViewMotion::swingRise, FieldLimit::Clamp(-60, 60))
      .Field("swingPull", &ViewMotion::swingPull, FieldLimit::Clamp(-0.5, 2));
  r.Register<Light>("Light").Field("color", &Light::color).Field("intensity", &Light::intensity);
}

}  // namespace platform
