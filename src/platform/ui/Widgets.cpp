/*
 * Works out screen rectangles from transforms, spreads children along a row, turns pointer presses
 * into button clicks and registers the widgets' fields by name. ProcessPointer drives the frame:
 * it stamps animation times, marks the button under a press, hides the pointer from later readers
 * while the UI holds it, and clicks on release. Between press and release the state lives in each
 * button's pressedNow and in the services' uiHoldsPointer.
 */
#include "platform/ui/Widgets.h"

#include <spdlog/spdlog.h>

#include "platform/data/FieldTraits.h"
#include "platform/math/Math.h"
#include "platform/scene/Services.h"

#include <algorithm>

namespace platform {

// The pivot is the fraction of the size that lies at the transform's position. Size 100 x 40 at
// scale 2, pivot 0.5 and position (300, 200) spans (200, 160) to (400, 240). The absolute scale
// keeps a mirrored widget's min below its max.
ScreenRect UiRect::Rect() const {
  const Vec3 p = transform().position();
  const Vec3 s = transform().lossyScale();
  const Vec2 scaled(size.x * std::abs(s.x), size.y * std::abs(s.y));
  ScreenRect r;
  r.min = Vec2(p.x, p.y) - scaled * pivot;
  r.max = r.min + scaled;
  return r;
}

float UiSlider::Fraction() const {
  // Written as a negation so that a NaN maximum gives 0 too, like a zero or negative one, and
  // never reaches the division.
  if (!(maxValue > 0.0f)) return 0.0f;
  const float f = value / maxValue;
  return ClampUnit(f);
}

void UiHorizontalLayout::Arrange() {
  UiRect* own = gameObject().GetComponent<UiRect>();
  if (!own) return;
  std::vector<Transform*> kids;
  // Inactive children and those without a UiRect take no slot, so the others close the gap.
  for (Transform* child : transform().children())
    if (child->gameObject().activeSelf() && child->gameObject().GetComponent<UiRect>()) kids.push_back(child);
  if (kids.empty()) return;
  const float inner = own->size.x - 2.0f * padding;
  const float n = float(kids.size());
  // Width 360, padding 10 and spacing 20 with three children leave 340 inside and slots of 100.
  // With all pivots at 0.5 and fitChildren on, the children land at x = -120, 0 and 120.
  const float slot = (inner - spacing * (n - 1.0f)) / n;
  // Children are placed in the layout's local space, pivot-relative.
  const float left = -own->size.x * own->pivot.x + padding;
  const float centreY = own->size.y * (0.5f - own->pivot.y);
  for (size_t i = 0; i < kids.size(); ++i) {
    UiRect* r = kids[i]->gameObject().GetComponent<UiRect>();
    // Spacing and padding wider than the layout make slot negative; the size stops at zero.
    // Without fitChildren a child keeps its own size and starts at its slot's left edge.
    if (fitChildren) r->size = Vec2(std::max(0.0f, slot), own->size.y);
    const float x = left + float(i) * (slot + spacing) + r->size.x * r->pivot.x;
    const float y = centreY - own->size.y * 0.5f + r->size.y * r->pivot.y;
    kids[i]->SetLocalPosition(Vec3(x, y, 0.0f));
  }
}

void UiSystem::ArrangeLayouts(Scene& scene) {
  for (UiHorizontalLayout* layout : scene.FindObjectsOfType<UiHorizontalLayout>()) layout->Arrange();
}

UiButton* UiSystem::ButtonAt(Scene& scene, Vec2 point) {
  // Later objects draw on top, so the last hit wins.
  UiButton* hit = nullptr;
  for (UiButton* b : scene.FindObjectsOfType<UiButton>()) {
    // A disabled button is passed over, so an enabled one beneath it can still be hit.
    // TakesPointerAt counts disabled buttons all the same, so a press on one stays with the UI.
    if (!b->interactable) continue;
    const UiRect* r = b->gameObject().GetComponent<UiRect>();
    if (r && r->Rect().Contains(point)) hit = b;
  }
  return hit;
}

bool UiSystem::TakesPointerAt(Scene& scene, Vec2 point) {
  for (const UiRect* r : scene.FindObjectsOfType<UiRect>()) {
    if (!r->blocksPointer && !r->gameObject().GetComponent<UiButton>()) continue;
    const ScreenRect rect = r->Rect();
    // A button shrunk to nothing (mid-tween, or hidden by scale) shows nothing to press.
    if (rect.max.x > rect.min.x && rect.max.y > rect.min.y && rect.Contains(point)) return true;
  }
  return false;
}

void UiSystem::Animate(Scene& scene) {
  const auto frame = static_cast<std::int64_t>(scene.time().frameCount);
  const double now = scene.time().time;
  scene.ForEachObjectOfType<UiTransition>([&](UiTransition& t) {
    // A transition the walk missed last frame starts afresh: seen in frame 41 it carries on in 42,
    // but if next seen in 50 it restarts. This needs exactly one call per frame, since a second
    // one in the same frame would also restart it.
    if (t.seenFrame + 1 != frame) t.shownAt = now;
    t.seenFrame = frame;
  });
  scene.ForEachObjectOfType<UiLabel>([&](UiLabel& l) {
    // Labels with no pop leave shownText alone, so turning pop on later counts as a change if the
    // text differs from what was last noted.
    if (l.pop > 0.0f && l.text != l.shownText) {
      l.shownText = l.text;
      l.changedAt = now;
    }
  });
}

void UiSystem::ProcessPointer(Scene& scene) {
  Animate(scene);
  Services& services = scene.services();
  PointerState& p = services.pointer;
  if (p.pressed) {
    // Layouts are arranged before the hit tests, so the press is judged against current child
    // positions and sizes.
    ArrangeLayouts(scene);
    for (UiButton* b : scene.FindObjectsOfType<UiButton>()) b->pressedNow = false;
    if (UiButton* b = ButtonAt(scene, p.position)) b->pressedNow = true;
    services.uiHoldsPointer = TakesPointerAt(scene, p.position);
  }
  // The copy keeps the release visible to the click below after the shared flags are cleared.
  const PointerState seen = p;
  if (services.uiHoldsPointer) {
    p.pressed = p.held = p.released = false;
    // The hold ends only after the flags are cleared, so the frame of the release is hidden from
    // later readers as well.
    if (seen.released) services.uiHoldsPointer = false;
  }
  if (seen.released) ClickButtons(scene, seen.position);
}

void UiSystem::ClickButtons(Scene& scene, Vec2 releasedAt) {
  // Looked up once, before an operation runs and can move or disable buttons. A click needs the
  // press and the release on the same button; sliding off before letting go cancels it.
  UiButton* under = ButtonAt(scene, releasedAt);
  std::vector<UiButton*> buttons = scene.FindObjectsOfType<UiButton>();
  for (UiButton* b : buttons) {
    const bool clicked = b->pressedNow && b == under;
    // Cleared on each button, clicked or not, and before the operation is called, so no press
    // carries over to a later release.
    b->pressedNow = false;
    if (!clicked) continue;
    Component* target = b->target.get();
    if (!target) {
      spdlog::warn("button '{}' has no target", b->gameObject().name());
      continue;
    }
    // The operation is found by name on the target's own type and called with an empty argument
    // list. An unknown name or a failed call is logged and does not stop the loop.
    const MethodInfo* m = target->type().FindMethod(b->operation);
    std::string error;
    if (!m) spdlog::warn("button '{}': {} has no operation '{}'", b->gameObject().name(), target->type().name, b->operation);
    else if (!m->call(*target, Json::array(), &error)) spdlog::warn("button '{}': {}", b->gameObject().name(), error);
  }
}

// The strings are the names under which the registry knows types and fields, separate from the C++
// names. Working state such as pressedNow, shownAt and shownText isn't registered.
void RegisterUiComponents() {
  auto& r = TypeRegistry::Global();
  r.Register<UiRect>("UiRect")
      .Field("size", &UiRect::size)
      .Field("pivot", &UiRect::pivot)
      .Field("blocksPointer", &UiRect::blocksPointer);
  r.Register<UiImage>("UiImage").Field("color", &UiImage::color).Field("rounding", &UiImage::rounding).Field("circle", &UiImage::circle);
  r.Register<UiLabel>("UiLabel")
      .Field("text", &UiLabel::text)
      .Field("fontSize", &UiLabel::fontSize)
      .Field("color", &UiLabel::color)
      .Field("outline", &UiLabel::outline)
      .Field("bold", &UiLabel::bold)
      .Field("pop", &UiLabel::pop);
  r.Register<UiTransition>("UiTransition").Field("seconds", &UiTransition::seconds).Field("slide", &UiTransition::slide);
  r.Register<UiDragHint>("UiDragHint")
      .Field("from", &UiDragHint::from)
      .Field("to", &UiDragHint::to)
      .Field("seconds", &UiDragHint::seconds)
      .Field("color", &UiDragHint::color)
      .Field("trail", &UiDragHint::trail)
      .Field("radius", &UiDragHint::radius);
  r.Register<UiConfetti>("UiConfetti")
      .Field("count", &UiConfetti::count, FieldLimit::Clamp(0, 400))
      .Field("seconds", &UiConfetti::seconds, FieldLimit::Clamp(0.2, 30))
      .Field("size", &UiConfetti::size, FieldLimit::Clamp(1, 200));
  r.Register<UiSlider>("UiSlider")
      .Field("maxValue", &UiSlider::maxValue)
      .Field("value", &UiSlider::value)
      .Field("background", &UiSlider::background)
      .Field("fill", &UiSlider::fill)
      .Field("rounding", &UiSlider::rounding)
      .Field("worldSpace", &UiSlider::worldSpace);
  // The operation is held as text and resolved only at the click, so a misspelt name goes
  // unnoticed here and shows up as a warning then.
  r.Register<UiButton>("UiButton")
      .Field("target", &UiButton::target)
      .Field("operation", &UiButton::operation)
      .Field("interactable", &UiButton::interactable);
  r.Register<UiHorizontalLayout>("UiHorizontalLayout")
      .Field("spacing", &UiHorizontalLayout::spacing)
      .Field("padding", &UiHorizontalLayout::padding)
      .Field("fitChildren", &UiHorizontalLayout::fitChildren);
}

}  // namespace platform
