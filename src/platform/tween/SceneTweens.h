#pragma once
// Tweens of scene objects and widgets, on the scene's tween manager. A tween whose object is
// destroyed ends quietly; Kill ends an object's (or a slider's) tweens without completing them.

#include "platform/scene/Scene.h"
#include "platform/tween/Tween.h"

namespace platform {

class UiSlider;

namespace tweens {

TargetKey KeyOf(const GameObject& object);
TargetKey KeyOf(const Component& component);

TweenHandle LocalScale(GameObject& object, const Vec3& to, float seconds, Ease ease = kDefaultEase);
TweenHandle Position(GameObject& object, const Vec3& to, float seconds);
/// Tweens only the local y (height) of the object.
TweenHandle LocalHeight(GameObject& object, float to, float seconds);
TweenHandle Rotation(GameObject& object, const Quat& to, float seconds);
TweenHandle SliderValue(UiSlider& slider, float to, float seconds);
/// Tweens any float; alive decides when its owner is gone.
TweenHandle Float(Component& owner, std::function<float()> get, std::function<void(float)> set, float to, float seconds);
/// Shakes the object's position (units, kicks per second, degrees) and returns it to where it was.
TweenHandle ShakePosition(GameObject& object, float seconds, float strength, int vibrato, float randomness,
                          bool fadeOut);

void Kill(GameObject& object);
void Kill(Component& component);

}  // namespace tweens
}  // namespace platform
