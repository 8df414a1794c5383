#pragma once
// The HUD's retained widgets. A UI object is a scene object with a UiRect; its transform's
// world position is its pivot point in screen pixels (portrait reference 1080 x 1920, origin
// top-left, y down) and its local scale scales it about that point. The window draws them
// through ImGui draw lists; headless runs hit-test buttons the same way.

#include <cstdint>
#include <string>

#include "platform/scene/Scene.h"

namespace platform {

struct ScreenRect {
  Vec2 min{0.0f}, max{0.0f};
  bool Contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  Vec2 Center() const { return (min + max) * 0.5f; }
};

/// Size and pivot of a UI object in reference pixels.
class UiRect : public Component {
 public:
  Vec2 size{100.0f, 100.0f};
  Vec2 pivot{0.5f, 0.5f};  ///< 0..1 across the size; (0.5, 0.5) is the centre
  /// A press on it while it is shown is the HUD's, as a press on a button is (a panel's backdrop).
  bool blocksPointer = false;
  /// On screen, with the scale of the object and its parents applied about the pivot.
  ScreenRect Rect() const;
};

/// A filled rectangle (or circle): panels, images, segment marks, the finger.
class UiImage : public Component {
 public:
  Color color;
  float rounding = 0.0f;  ///< corner radius in reference pixels
  bool circle = false;
};

/// Text centred in its rect.
class UiLabel : public Component {
 public:
  std::string text;
  float fontSize = 64.0f;  ///< reference pixels
  Color color;
  Color outline{Vec4(0, 0, 0, 0)};
  bool bold = false;
  /// When the text changes the label pops: it swells by this fraction and settles (0: never).
  float pop = 0.0f;
  /// Kept by UiSystem::Animate: the text last seen and when it changed (seconds of scene time).
  std::string shownText;
  double changedAt = -1.0;
};

/// A horizontal bar filled to value / maxValue.
class UiSlider : public Component {
 public:
  float maxValue = 1.0f;
  float value = 0.0f;
  Color background{Vec4(0, 0, 0, 0.35f)};
  Color fill{Vec4(1, 1, 1, 1)};
  float rounding = 0.0f;
  /// Drawn over its object's world position (a character's health bar), sized by its UiRect.
  bool worldSpace = false;
  float Fraction() const;
};

/// A panel that fades and slides in when it is switched on, drawn by the render bridge; it changes
/// nothing but the look (hit tests use the resting place).
class UiTransition : public Component {
 public:
  float seconds = 0.25f;
  Vec2 slide{0.0f, 60.0f};  ///< reference pixels it comes from, relative to its resting place
  /// Kept by UiSystem::Animate: the last frame it was seen on, and since when it is on.
  std::int64_t seenFrame = -10;
  double shownAt = 0.0;
};

/// A finger showing a drag on the screen: it presses at `from`, drags to `to` and lifts, again and
/// again (reference pixels, relative to its object). The render bridge moves it; nothing else does.
class UiDragHint : public Component {
 public:
  Vec2 from{-200.0f, 120.0f};
  Vec2 to{200.0f, -160.0f};
  float seconds = 1.6f;  ///< one press, drag and lift
  Color color{Vec4(1, 1, 1, 0.9f)};
  Color trail{Vec4(0.24f, 0.49f, 1.0f, 0.85f)};
  float radius = 44.0f;  ///< of the fingertip, reference pixels
};

/// Confetti falling over the screen from the moment its panel shows (the nearest UiTransition
/// above it). The render bridge throws it; nothing else reads it.
class UiConfetti : public Component {
 public:
  int count = 90;
  float seconds = 2.6f;  ///< a piece's fall from above the top to below the bottom
  float size = 26.0f;    ///< a piece's length, reference pixels
};

/// Calls an operation by name on a component when clicked (pressed and released on it).
class UiButton : public Component {
 public:
  Ref<Component> target;
  std::string operation;
  bool interactable = true;
  bool pressedNow = false;  ///< pointer went down on this button and is still held
};

/// Spreads the UI children of its object evenly across its own width.
class UiHorizontalLayout : public Component {
 public:
  float spacing = 4.0f;   ///< reference pixels between children
  float padding = 0.0f;   ///< at both ends
  bool fitChildren = true;
  /// Places the children; the render bridge and the hit test call it before reading rects.
  void Arrange();
};

/// The HUD's input: hit-tests buttons against the pointer and calls them on release.
class UiSystem {
 public:
  /// Call once per frame after the pointer is polled, before the scene's frame. A press that lands
  /// on a shown button or pointer-blocking element belongs to the HUD until it is released: for
  /// those frames the scene's pointer reads as neither pressed, held nor released, so the game
  /// never draws under the HUD.
  static void ProcessPointer(Scene& scene);
  /// Notes when panels with a transition came on and when popping labels changed their text, so
  /// a picture taken at any frame shows them as the window would (ProcessPointer calls it).
  static void Animate(Scene& scene);
  /// Whether a press at this screen point is the HUD's.
  static bool TakesPointerAt(Scene& scene, Vec2 point);
  /// Arranges every layout (before drawing or hit-testing).
  static void ArrangeLayouts(Scene& scene);
  /// The topmost active button under a screen point, if any.
  static UiButton* ButtonAt(Scene& scene, Vec2 point);

 private:
  /// Calls the button pressed and now released on, if the release is still over it.
  static void ClickButtons(Scene& scene, Vec2 releasedAt);
};

void RegisterUiComponents();

}  // namespace platform
