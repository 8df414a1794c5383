#include "platform/render/SceneComponents.h"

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
  return platform::ScreenPointToRay(View(), screenPoint, screenSize);
}

Camera* Camera::Main(const Scene& scene) {
  for (Camera* c : scene.FindObjectsOfType<Camera>())
    if (c->gameObject().CompareTag("MainCamera")) return c;
  return nullptr;
}

void RegisterRenderComponents() {
  auto& r = TypeRegistry::Global();
  r.Register<MeshRenderer>("MeshRenderer")
      .Field("mesh", &MeshRenderer::mesh)
      .Field("color", &MeshRenderer::color)
      .Field("offset", &MeshRenderer::offset)
      .Field("size", &MeshRenderer::size)
      .Field("visible", &MeshRenderer::visible)
      .Field("shadow", &MeshRenderer::shadow);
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
  r.Register<ParticleBurst>("ParticleBurst")
      .Field("count", &ParticleBurst::count, FieldLimit::Clamp(0, 1000))
      .Field("speed", &ParticleBurst::speed)
      .Field("lifetime", &ParticleBurst::lifetime)
      .Field("size", &ParticleBurst::size)
      .Field("gravity", &ParticleBurst::gravity)
      .Field("color", &ParticleBurst::color);
  r.Register<Camera>("Camera")
      .Field("fieldOfView", &Camera::fieldOfView, FieldLimit::Range(1, 179))
      .Field("nearClip", &Camera::nearClip, FieldLimit::Range(0.001, 1e6))
      .Field("farClip", &Camera::farClip, FieldLimit::Range(0.01, 1e7))
      .Field("background", &Camera::background)
      .Field("labelDistance", &Camera::labelDistance)
      .Field("labelBand", &Camera::labelBand);
  r.Register<Light>("Light").Field("color", &Light::color).Field("intensity", &Light::intensity);
}

}  // namespace platform
