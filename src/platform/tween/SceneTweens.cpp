/*
 * Starts tweens on the tween manager of the target's own scene. Each starter derives a key from
 * its object or component and supplies a start value, a way to write, and a check that the object
 * is still alive. The writers hold raw pointers, so they rely on the manager asking that check
 * before each write. Kill recomputes the same key to find the tweens again.
 */
#include "platform/tween/SceneTweens.h"

#include "platform/random/Random.h"
#include "platform/scene/Services.h"
#include "platform/ui/Widgets.h"

namespace platform::tweens {

namespace {
// Objects and components share the key space; the top bit tells them apart.
constexpr TargetKey kComponentBit = 1ull << 63;

TweenManager::AlivePredicate AliveWhile(GameObject& object) {
  // The scene and the id, not a Ref: two words fit in the function without a heap block, and
  // every minion's grow-in starts one of these.
  return [scene = &object.scene(), id = object.id()] { return scene->IsAlive(id); };
}
}  // namespace

// One key covers whatever moves the object, so killing it ends its scale, position, rotation and
// shake tweens together. Tweens keyed by one of its components carry the top bit and keep running.
TargetKey KeyOf(const GameObject& object) { return object.id().Packed() & ~kComponentBit; }

TargetKey KeyOf(const Component& component) {
  return (TargetKey(reinterpret_cast<uintptr_t>(&component)) >> 3) | kComponentBit;
}

TweenHandle LocalScale(GameObject& object, const Vec3& to, float seconds, Ease ease) {
  // Every minion grows in by one of these: plain calls, not functions holding functions.
  TweenManager::PlainVec3 plain;
  plain.write = [](void* t, const Vec3& v) { static_cast<Transform*>(t)->SetLocalScale(v); };
  plain.target = &object.transform();
  // Captureless lambdas convert to plain function pointers, so their state travels in target,
  // context and id. The id is packed to an integer because the manager knows no scene types.
  plain.alive = [](const void* scene, uint64_t id) { return static_cast<const Scene*>(scene)->IsAlive(ObjectId::Unpacked(id)); };
  plain.context = &object.scene();
  plain.id = object.id().Packed();
  return object.scene().tweens().FromTo(KeyOf(object), object.transform().localScale(), to, seconds, ease, plain);
}

TweenHandle Position(GameObject& object, const Vec3& to, float seconds) {
  Transform* t = &object.transform();
  return object.scene().tweens().To<Vec3>(
      KeyOf(object), [t] { return t->position(); }, to, seconds, [t](const Vec3& v) { t->SetPosition(v); },
      AliveWhile(object));
}

TweenHandle LocalHeight(GameObject& object, float to, float seconds) {
  Transform* t = &object.transform();
  return object.scene().tweens().To<float>(
      KeyOf(object), [t] { return t->localPosition().y; }, to, seconds,
      [t](const float& y) {
        // The whole position is read again at each step, so x and z moved by other code in the
        // meantime survive. From (3, 0, 5) to height 2, half the time under OutQuad gives 0.75 and
        // writes (3, 1.5, 5).
        Vec3 p = t->localPosition();
        p.y = y;
        t->SetLocalPosition(p);
      },
      AliveWhile(object));
}

TweenHandle Rotation(GameObject& object, const Quat& to, float seconds) {
  Transform* t = &object.transform();
  return object.scene().tweens().To<Quat>(
      KeyOf(object), [t] { return t->rotation(); }, to, seconds, [t](const Quat& q) { t->SetRotation(q); },
      AliveWhile(object));
}

TweenHandle SliderValue(UiSlider& slider, float to, float seconds) {
  UiSlider* s = &slider;
  return slider.scene().tweens().To<float>(
      KeyOf(slider), [s] { return s->value; }, to, seconds, [s](const float& v) { s->value = v; },
      AliveWhile(slider.gameObject()));
}

TweenHandle Float(Component& owner, std::function<float()> get, std::function<void(float)> set, float to, float seconds) {
  return owner.scene().tweens().To<float>(
      KeyOf(owner), get, to, seconds, [set = std::move(set)](const float& v) { set(v); },
      AliveWhile(owner.gameObject()));
}

TweenHandle ShakePosition(GameObject& object, float seconds, float strength, int vibrato, float randomness,
                          bool fadeOut) {
  Transform* t = &object.transform();
  Random* random = object.scene().services().random;
  // With no random service rng stays empty, and Shake then draws from a sequence seeded by the
  // key, so the same object repeats the same directions. Shake draws only while it builds the
  // waypoints, so the Random pointer isn't kept by the tween.
  std::function<float()> rng;
  if (random) rng = [random] { return random->Value01(); };
  return object.scene().tweens().Shake(
      KeyOf(object), [t] { return t->position(); }, [t](const Vec3& v) { t->SetPosition(v); }, seconds, strength,
      vibrato, randomness, fadeOut, rng, AliveWhile(object));
}

void Kill(GameObject& object) { object.scene().tweens().Kill(KeyOf(object)); }
void Kill(Component& component) { component.scene().tweens().Kill(KeyOf(component)); }

}  // namespace platform::tweens
