#include "platform/render/SceneRenderList.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <optional>
#include <cmath>

#include "platform/anim/Animator.h"
#include "platform/render/SceneComponents.h"
#include "platform/ui/Widgets.h"

namespace platform {

float ScreenMapping::Scale() const {
  const float sx = windowSize.x / reference.x;
  const float sy = windowSize.y / reference.y;
  const float s = std::min(sx, sy);
  return std::isfinite(s) && s > 0.0f ? s : 1.0f;
}

Vec2 ScreenMapping::ToReference(Vec2 window) const {
  return (window - windowSize * 0.5f) / Scale() + reference * 0.5f;
}

Vec2 ScreenMapping::ToWindow(Vec2 ref) const { return (ref - reference * 0.5f) * Scale() + windowSize * 0.5f; }

Vec2 ScreenMapping::ReferenceScreenSize() const { return windowSize / Scale(); }

namespace {

MeshKind KindOf(const std::string& mesh) {
  if (mesh == "sphere") return MeshKind::Sphere;
  if (mesh == "capsule") return MeshKind::Capsule;
  if (mesh == "cylinder") return MeshKind::Cylinder;
  if (mesh == "plane") return MeshKind::Plane;
  if (mesh == "minion") return MeshKind::Minion;
  if (mesh == "hero") return MeshKind::Hero;
  if (mesh == "boss") return MeshKind::Boss;
  return MeshKind::Box;
}

const Animator* AnimatorOf(const GameObject& go) {
  // A mesh is posed by the nearest animator on its object or above it.
  for (const Transform* t = &go.transform(); t; t = t->parent())
    if (const Animator* a = t->gameObject().GetComponent<Animator>()) return a;
  return nullptr;
}

// Where a label or bar over an object is drawn: it waits and falls with its object's entrance,
// and ignores the walk's bob so its text stays steady.
std::optional<Vec3> PosedPoint(const GameObject& go, Vec3 at, double now) {
  const Animator* anim = AnimatorOf(go);
  if (!anim) return at;
  const Animator::Pose pose = anim->PoseAt(now);
  if (pose.hidden) return std::nullopt;
  return at + Vec3(0.0f, pose.drop, 0.0f);
}

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
float Unit(uint32_t h) { return float(h & 0xffffffu) / float(0xffffff); }

// The course is flat: every shadow lies just above the ground plane.
constexpr float kShadowY = 0.012f;
constexpr float kShadowAlpha = 0.34f;
constexpr float kShadowFadeHeight = 3.0f;  // a body this far up casts no shadow

// A soft disc under the mesh, as wide as its footprint on the ground, turned with it, and fainter
// the higher the mesh is off the ground.
void AddShadow(RenderList& list, const Mat4& model, float scale) {
  Vec3 x(model[0]), z(model[2]);
  x.y = 0.0f, z.y = 0.0f;
  const Vec3 centre(model[3]);
  // The lowest point of the unit box, for meshes centred on their middle.
  const float bottom = centre.y - std::abs(model[1].y);
  const float lift = std::clamp(bottom / kShadowFadeHeight, 0.0f, 1.0f);
  if (lift >= 1.0f || glm::dot(x, x) < 1e-8f || glm::dot(z, z) < 1e-8f) return;
  const float grow = scale * (1.0f + 0.3f * lift);
  const Mat4 blob(Vec4(x * grow, 0.0f), Vec4(0.0f, 1.0f, 0.0f, 0.0f), Vec4(z * grow, 0.0f),
                  Vec4(centre.x, kShadowY, centre.z, 1.0f));
  list.meshes.push_back(MeshInstance{MeshKind::Blob, blob, Vec4(0.05f, 0.07f, 0.12f, kShadowAlpha * (1.0f - lift))});
}

// A frame around the box's broad face (the one across its thinnest axis), standing a little proud
// of it: the edge stripes of a pit, the posts and bars of a gate.
void AddRim(RenderList& list, const Mat4& model, const MeshRenderer& mr) {
  const float length[3] = {glm::length(Vec3(model[0])), glm::length(Vec3(model[1])), glm::length(Vec3(model[2]))};
  if (!(std::min({length[0], length[1], length[2]}) > 1e-5f)) return;
  const int thin = length[0] <= length[1] && length[0] <= length[2] ? 0 : (length[1] <= length[2] ? 1 : 2);
  const MeshKind kind = mr.rimStriped ? MeshKind::Stripes : MeshKind::Box;
  for (int axis = 0; axis < 3; ++axis) {
    if (axis == thin) continue;
    const float w = std::min(mr.rim / length[axis], 0.45f);
    for (float side : {-1.0f, 1.0f}) {
      Vec3 at(0.0f), size(1.0f);
      at[axis] = side * (0.5f - w * 0.5f);
      size[axis] = w;
      size[thin] = 1.0f + 0.02f / length[thin];
      list.meshes.push_back(MeshInstance{kind, model * glm::translate(Mat4(1.0f), at) * glm::scale(Mat4(1.0f), size), mr.rimColor.rgba});
    }
  }
}

// Whether a stroke lies on the ground just beyond this mesh, where the camera cannot see it.
bool HidesAStroke(const Mat4& model, const std::vector<LineRenderer*>& lines) {
  const Vec3 at(model[3]);
  const float halfWidth = 0.5f * glm::length(Vec3(model[0])) + 0.3f;
  const float reach = 1.6f * glm::length(Vec3(model[1]));
  for (const LineRenderer* line : lines)
    for (const Vec3& p : line->points)
      if (std::abs(p.x - at.x) < halfWidth && p.z > at.z - 0.3f && p.z < at.z + reach) return true;
  return false;
}

// A ring of dust thrown out where an entrance lands.
void AddLandingDust(RenderList& list, Vec3 feet, float since, uint32_t seed) {
  constexpr int kPuffs = 18;
  constexpr float kSeconds = 0.6f;
  const float k = since / kSeconds;
  if (k < 0.0f || k >= 1.0f) return;
  const float out = 0.6f + 2.4f * (1.0f - std::exp(-since * 7.0f));
  for (int i = 0; i < kPuffs; ++i) {
    const uint32_t h = Hash(seed + uint32_t(i) * 0x9e3779b9u);
    const float a = 6.2831853f * (float(i) + 0.6f * Unit(h)) / float(kPuffs);
    const float r = out * (0.8f + 0.4f * Unit(Hash(h)));
    const Vec3 p = feet + Vec3(std::cos(a) * r, 0.12f + 0.5f * since * (0.5f + Unit(Hash(h + 1))), std::sin(a) * r);
    list.particles.push_back(Particle{p, 0.42f * (1.0f - k * k), Vec4(0.93f, 0.89f, 0.80f, 0.85f * (1.0f - k))});
  }
}

void AddMeshes(Scene& scene, RenderList& list, SceneRenderStats& stats) {
  const double now = scene.time().time;
  std::vector<LineRenderer*> lines;
  bool linesFound = false;
  for (MeshRenderer* mr : scene.FindObjectsOfType<MeshRenderer>()) {
    if (!mr->visible) continue;
    const GameObject& go = mr->gameObject();
    Mat4 model = go.transform().LocalToWorld();
    Vec4 color = mr->color.rgba;
    if (const Animator* anim = AnimatorOf(go)) {
      const GameObject& owner = anim->gameObject();
      const uint32_t h = Hash(owner.id().index * 2654435761u + owner.id().generation);
      const Animator::Pose pose = anim->PoseAt(now, 6.2831853f * Unit(h));
      if (pose.hidden) continue;
      // The pose moves the body in its own axes; a fall tips it forward about its right axis.
      model = model * glm::translate(Mat4(1.0f), pose.offset);
      if (pose.tilt != 0.0f) model = model * glm::rotate(Mat4(1.0f), pose.tilt, Vec3(1, 0, 0));
      if (pose.scale != Vec3(1.0f)) model = model * glm::scale(Mat4(1.0f), pose.scale);
      if (pose.flash > 0.0f) color = glm::mix(color, anim->flashColor.rgba, pose.flash);
      if (pose.landed >= 0.0f && &owner == &go) AddLandingDust(list, owner.transform().position(), pose.landed, h);
    }
    model = model * glm::translate(Mat4(1.0f), mr->offset) * glm::scale(Mat4(1.0f), mr->size);
    if (mr->xray > 0.0f) {
      if (!linesFound) lines = scene.FindObjectsOfType<LineRenderer>(), linesFound = true;
      if (HidesAStroke(model, lines)) color.w = std::min(color.w, mr->xray);
    }
    list.meshes.push_back(MeshInstance{KindOf(mr->mesh), model, color});
    if (mr->rim > 0.0f) AddRim(list, model, *mr);
    ++stats.meshes;
    if (mr->shadow > 0.0f) AddShadow(list, model, mr->shadow);
  }
}

void AddLines(Scene& scene, RenderList& list) {
  for (LineRenderer* lr : scene.FindObjectsOfType<LineRenderer>()) {
    if (lr->points.size() < 2) continue;
    Ribbon& r = list.AddRibbon(lr->width, lr->color.rgba);
    r.points.insert(r.points.end(), lr->points.begin(), lr->points.end());
  }
}

void AddParticles(Scene& scene, RenderList& list) {
  const double now = scene.time().time;
  for (ParticleBurst* burst : scene.FindObjectsOfType<ParticleBurst>()) {
    if (burst->startedAt < 0.0) {
      burst->startedAt = now;
      burst->seed = Hash(burst->gameObject().id().index * 2654435761u + burst->gameObject().id().generation);
    }
    const float t = float(now - burst->startedAt);
    if (!(burst->lifetime > 0.0f) || t > burst->lifetime) continue;
    const Vec3 origin = burst->transform().position();
    const float fade = 1.0f - t / burst->lifetime;
    // With drag the burst flies out fast and stops short: the distance covered by time t.
    const float drag = std::isfinite(burst->drag) ? std::clamp(burst->drag, 0.0f, 100.0f) : 0.0f;
    const float travel = drag > 1e-3f ? (1.0f - std::exp(-drag * t)) / drag : t;
    const int count = std::clamp(burst->count, 0, 256);
    for (int i = 0; i < count; ++i) {
      const uint32_t h = Hash(burst->seed + uint32_t(i) * 0x9e3779b9u);
      // A direction on the upper hemisphere, so bursts fountain out of the ground.
      const float z = 0.2f + 0.8f * Unit(h);
      const float a = 6.2831853f * Unit(Hash(h));
      const float ring = std::sqrt(std::max(0.0f, 1.0f - z * z));
      const Vec3 dir(ring * std::cos(a), z, ring * std::sin(a));
      const float speed = burst->speed * (0.5f + 0.5f * Unit(Hash(h + 1)));
      Vec3 p = origin + dir * speed * travel + Vec3(0.0f, 0.5f * burst->gravity * t * t, 0.0f);
      p.y = std::max(p.y, origin.y - 0.5f);
      Vec4 c = burst->color.rgba;
      c.w *= std::min(1.0f, fade * 2.0f);
      // Full size at once, then shrinking away: a pop, not a haze.
      list.particles.push_back(Particle{p, burst->size * std::sqrt(fade), c});
    }
  }
}

// How big a world thing at this point looks against one at the camera's label distance.
float DistanceScale(const CameraView& camera, Vec3 world, float labelDistance) {
  const float depth = glm::dot(world - camera.position, camera.rotation * Vec3(0, 0, 1));
  if (!(depth > 0.05f) || !std::isfinite(depth)) return 0.0f;
  return std::clamp(labelDistance / depth, 0.0f, 3.0f);
}

constexpr float kLabelFadePx = 110.0f;  // reference pixels over which a label fades at a band edge

void AddLabels(Scene& scene, const ScreenMapping& mapping, const Camera* cam, RenderList& list) {
  const float scale = mapping.Scale();
  const float labelDistance = cam && cam->labelDistance > 0.0f ? cam->labelDistance : 16.0f;
  const Vec2 band = cam ? cam->labelBand : Vec2(0.0f, 1920.0f);
  list.labelClip = Vec2(mapping.ToWindow(Vec2(0.0f, band.x)).y, mapping.ToWindow(Vec2(0.0f, band.y)).y);
  for (TextLabel* label : scene.FindObjectsOfType<TextLabel>()) {
    if (label->text.empty()) continue;
    const std::optional<Vec3> posed = PosedPoint(label->gameObject(), label->transform().position() + label->offset,
                                                 scene.time().time);
    if (!posed) continue;
    const Vec3 at = *posed;
    const float distance = DistanceScale(list.camera, at, labelDistance);
    const std::optional<Vec2> screen = WorldToScreen(list.camera, at, mapping.windowSize);
    if (!screen || distance <= 0.0f) continue;
    const float y = mapping.ToReference(*screen).y;
    const float fade = std::clamp((y - band.x) / kLabelFadePx, 0.0f, 1.0f) *
                       std::clamp((band.y - y) / kLabelFadePx, 0.0f, 1.0f);
    if (fade <= 0.0f) continue;
    Vec4 color = label->color.rgba, outline = label->outline.rgba;
    color.w *= fade;
    outline.w *= fade;
    list.AddLabel(at, label->text, label->fontSize * scale * distance, color, outline);
  }
}

// What a panel's entrance passes down to everything drawn under it.
struct UiLook {
  float alpha = 1.0f;
  Vec2 shift{0.0f};  ///< window pixels
  double now = 0.0;
  double shownAt = 0.0;  ///< when the nearest panel above came on
};

Vec4 Faded(Vec4 c, float alpha) { return Vec4(c.x, c.y, c.z, c.w * alpha); }

float OutCubic(float k) { return 1.0f - (1.0f - k) * (1.0f - k) * (1.0f - k); }

// A swell that overshoots and settles within a third of a second.
float PopScale(float pop, float k) {
  if (!(k >= 0.0f && k < 1.0f)) return 1.0f;
  return 1.0f + pop * std::sin(3.14159265f * std::min(1.0f, k * 1.6f)) * (1.0f - k) * 1.6f;
}
constexpr float kPopSeconds = 0.35f;

void AddDragHint(const UiDragHint& hint, Vec2 origin, const ScreenMapping& mapping, const UiLook& look, RenderList& list) {
  const float scale = mapping.Scale();
  const float period = hint.seconds > 0.2f ? hint.seconds : 1.6f;
  const float k = float(std::fmod(look.now, double(period)) / period);
  // Press (fade in), drag (eased), lift (fade out), then a short rest.
  const float drag = std::clamp((k - 0.15f) / 0.6f, 0.0f, 1.0f);
  const float along = drag * drag * (3.0f - 2.0f * drag);
  const float shown = std::clamp(k / 0.15f, 0.0f, 1.0f) * std::clamp((0.95f - k) / 0.2f, 0.0f, 1.0f);
  if (shown <= 0.0f) return;
  const Vec2 from = mapping.ToWindow(origin + hint.from) + look.shift;
  const Vec2 to = mapping.ToWindow(origin + hint.to) + look.shift;
  const Vec2 tip = from + (to - from) * along;
  const float r = hint.radius * scale;
  // The line it draws, as the stroke would be.
  const float length = glm::length(tip - from);
  const int dots = int(length / std::max(1.0f, r * 0.35f));
  for (int i = 0; i <= dots; ++i) {
    const float t = dots > 0 ? float(i) / float(dots) : 0.0f;
    list.ui.Circle(from + (tip - from) * t, r * 0.32f, Faded(hint.trail.rgba, look.alpha * shown));
  }
  const float press = 1.0f - 0.15f * std::clamp(k / 0.15f, 0.0f, 1.0f);
  list.ui.Circle(tip, r * 1.25f * press, Faded(Vec4(0.1f, 0.15f, 0.3f, 0.35f), look.alpha * shown));
  list.ui.Circle(tip, r * press, Faded(hint.color.rgba, look.alpha * shown));
}

// Pieces in a few bright colours flutter down across the whole window, each turning and swaying
// on its own; a piece falls once, so the shower thins out and ends.
void AddConfetti(const UiConfetti& confetti, const ScreenMapping& mapping, const UiLook& look, RenderList& list) {
  static const Vec4 kColours[] = {{1.0f, 0.82f, 0.25f, 1}, {0.24f, 0.49f, 1.0f, 1}, {0.88f, 0.25f, 0.23f, 1},
                                  {0.22f, 0.76f, 0.45f, 1}, {1.0f, 1.0f, 1.0f, 1}, {0.95f, 0.45f, 0.85f, 1}};
  const float t = float(look.now - look.shownAt);
  const float fall = std::max(confetti.seconds, 0.2f);
  if (t < 0.0f || t > fall * 1.6f) return;
  const float scale = mapping.Scale();
  const Vec2 reference = mapping.ReferenceScreenSize();
  const Vec2 topLeft = mapping.ToReference(Vec2(0.0f));
  const int count = std::clamp(confetti.count, 0, 400);
  for (int i = 0; i < count; ++i) {
    const uint32_t h = Hash(uint32_t(i) * 0x9e3779b9u + 17u);
    // Starts spread over the first 60% of the fall, so the shower comes in waves, not a wall.
    const float k = (t - 0.6f * fall * Unit(h)) / fall;
    if (k < 0.0f || k > 1.0f) continue;
    const float sway = std::sin(t * (2.0f + 2.0f * Unit(Hash(h + 1))) + 6.28f * Unit(h)) * 40.0f;
    const Vec2 at(topLeft.x + reference.x * Unit(Hash(h + 2)) + sway, topLeft.y - 60.0f + (reference.y + 120.0f) * k);
    const Vec2 centre = mapping.ToWindow(at);
    const float spin = t * (3.0f + 5.0f * Unit(Hash(h + 3))) + 6.28f * Unit(Hash(h + 4));
    // The flip about its long axis narrows the piece as it tumbles.
    const float len = confetti.size * scale * (0.7f + 0.6f * Unit(Hash(h + 5)));
    const float wide = len * 0.45f * std::abs(std::cos(t * 6.0f + 6.28f * Unit(Hash(h + 6)))) + 1.0f;
    const Vec2 u(std::cos(spin) * len * 0.5f, std::sin(spin) * len * 0.5f);
    const Vec2 v(-u.y / (len * 0.5f) * wide * 0.5f, u.x / (len * 0.5f) * wide * 0.5f);
    const Vec4 c = Faded(kColours[Hash(h + 7) % std::size(kColours)], look.alpha);
    list.ui.Quad(centre - u - v, centre + u - v, centre + u + v, centre - u + v, c);
  }
}

// Draws a UI object and then its children, so children lie on top of their parents.
void AddUiTree(GameObject& go, const ScreenMapping& mapping, const CameraView& camera, float labelDistance,
               UiLook look, RenderList& list, SceneRenderStats& stats) {
  if (!go.activeInHierarchy()) return;
  const float scale = mapping.Scale();
  if (const UiTransition* transition = go.GetComponent<UiTransition>()) {
    const float k = transition->seconds > 0.0f
                        ? std::clamp(float(look.now - transition->shownAt) / transition->seconds, 0.0f, 1.0f)
                        : 1.0f;
    const float e = OutCubic(k);
    look.alpha *= e;
    look.shift += transition->slide * (1.0f - e) * scale;
    look.shownAt = transition->shownAt;
  }
  const UiSlider* worldSlider = go.GetComponent<UiSlider>();
  if (worldSlider && worldSlider->worldSpace) {
    // A health bar over its object in the world, sized by its rect.
    const UiRect* rect = go.GetComponent<UiRect>();
    const Vec2 size = rect ? rect->size : Vec2(220.0f, 28.0f);
    const std::optional<Vec3> at = PosedPoint(go, go.transform().position(), look.now);
    if (auto screen = at ? WorldToScreen(camera, *at, mapping.windowSize) : std::nullopt) {
      // Sized with distance like the label above it, but kept readable far off.
      const float away = std::clamp(DistanceScale(camera, *at, labelDistance), 0.6f, 1.4f);
      const Vec2 half = size * 0.5f * scale * away;
      const float round = worldSlider->rounding * scale;
      list.ui.Rect(*screen - half, *screen + half, Faded(worldSlider->background.rgba, look.alpha), round);
      const float f = worldSlider->Fraction();
      if (f > 0.0f)
        list.ui.Rect(*screen - half, Vec2(screen->x - half.x + 2.0f * half.x * f, screen->y + half.y),
                     Faded(worldSlider->fill.rgba, look.alpha), round);
      stats.uiItems += 2;
    }
  } else if (const UiRect* rect = go.GetComponent<UiRect>()) {
    const ScreenRect r = rect->Rect();
    const Vec2 min = mapping.ToWindow(r.min) + look.shift, max = mapping.ToWindow(r.max) + look.shift;
    const float zoom = std::abs(go.transform().lossyScale().y);
    if (const UiImage* image = go.GetComponent<UiImage>()) {
      if (image->circle)
        list.ui.Circle((min + max) * 0.5f, std::min(max.x - min.x, max.y - min.y) * 0.5f, Faded(image->color.rgba, look.alpha));
      else
        list.ui.Rect(min, max, Faded(image->color.rgba, look.alpha), image->rounding * scale * zoom);
      ++stats.uiItems;
    }
    if (const UiSlider* slider = go.GetComponent<UiSlider>()) {
      list.ui.Rect(min, max, Faded(slider->background.rgba, look.alpha), slider->rounding * scale);
      const float f = slider->Fraction();
      if (f > 0.0f)
        list.ui.Rect(min, Vec2(min.x + (max.x - min.x) * f, max.y), Faded(slider->fill.rgba, look.alpha),
                     slider->rounding * scale);
      stats.uiItems += 2;
    }
    if (const UiLabel* label = go.GetComponent<UiLabel>(); label && !label->text.empty() && zoom > 0.01f) {
      const float pop = label->pop > 0.0f ? PopScale(label->pop, float(look.now - label->changedAt) / kPopSeconds) : 1.0f;
      const float height = label->fontSize * scale * zoom * pop;
      list.ui.Text((min + max) * 0.5f, label->text, height, Faded(label->color.rgba, look.alpha), label->bold,
                   Faded(label->outline.rgba, look.alpha));
      ++stats.uiItems;
    }
    if (const UiDragHint* hint = go.GetComponent<UiDragHint>())
      AddDragHint(*hint, (r.min + r.max) * 0.5f, mapping, look, list);
  }
  if (const UiConfetti* confetti = go.GetComponent<UiConfetti>()) {
    AddConfetti(*confetti, mapping, look, list);
  }
  for (Transform* child : go.transform().children())
    AddUiTree(child->gameObject(), mapping, camera, labelDistance, look, list, stats);
}

}  // namespace

SceneRenderStats BuildSceneRenderList(Scene& scene, const ScreenMapping& mapping, RenderList& list) {
  SceneRenderStats stats;
  list.Clear();
  if (Camera* cam = Camera::Main(scene)) {
    // The field of view spans the window's height, as it spans the game's screen height
    // (ReferenceScreenSize) in its rays, so what is drawn and what is hit agree.
    list.camera = cam->View();
    if (const ViewMotion* motion = cam->gameObject().GetComponent<ViewMotion>())
      list.camera = motion->Apply(list.camera, scene.time().time);
    list.clearColor = cam->background.rgba;
  }
  for (Light* light : scene.FindObjectsOfType<Light>()) {
    list.lightDirection = light->transform().forward();
    break;
  }
  UiSystem::ArrangeLayouts(scene);
  AddMeshes(scene, list, stats);
  AddLines(scene, list);
  AddParticles(scene, list);
  AddLabels(scene, mapping, Camera::Main(scene), list);
  const Camera* cam = Camera::Main(scene);
  const float labelDistance = cam && cam->labelDistance > 0.0f ? cam->labelDistance : 16.0f;
  UiLook look;
  look.now = scene.time().time;
  for (GameObject* root : scene.Roots()) AddUiTree(*root, mapping, list.camera, labelDistance, look, list, stats);
  return stats;
}

}  // namespace platform
