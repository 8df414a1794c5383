/*
 * Connects collider and body components to their scene's physics, loads layer settings from JSON
 * and registers the components' data fields. The lifecycle hooks only pass the component on to the
 * PhysicsScene found through the scene's services, which does the actual work. A scene without one
 * is allowed: the hooks then do nothing. Settings are checked in full before the first layer pair
 * reaches the physics scene.
 */
#include "platform/physics/PhysicsComponents.h"

#include <utility>
#include <vector>

#include "platform/data/FieldTraits.h"
#include "platform/scene/Services.h"

namespace platform {

namespace {
// May be null, so each caller tests it before use.
PhysicsScene* PhysicsOf(const Component& c) { return c.scene().services().physics; }
}  // namespace

// Looked up on each call rather than stored; null for a static collider.
Rigidbody* Collider::attachedRigidbody() const { return gameObject().GetComponent<Rigidbody>(); }

void Collider::Awake() {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnColliderAwake(*this);
}
void Collider::OnDestroy() {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnColliderDestroyed(*this);
}
// Rigidbody has no counterpart to this hook, so switching an object on or off reaches physics
// through its collider.
void Collider::OnActiveChanged(bool active) {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnColliderActive(*this, active);
}

void Rigidbody::Awake() {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnBodyAwake(*this);
}
void Rigidbody::OnDestroy() {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnBodyDestroyed(*this);
}

namespace {
// A layer named in data, or its index; -1 when neither.
int LayerFromJson(const Json& j) {
  // A string is taken as a name even if it holds digits: "3" is not index 3.
  if (j.is_string()) return LayerNames::Find(j.get<std::string>());
  int layer = -1;
  // An index outside the 32 layers, such as 40, gives -1, which the loader reports as unknown.
  return JsonToInt(j, 0, 31, layer) ? layer : -1;
}

// A value for a message: short, whatever it holds.
std::string Shown(const Json& j) {
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    return s.size() <= 40 ? Json(s).dump() : Json(s.substr(0, 40) + "...").dump();
  }
  if (j.is_primitive()) return j.dump();
  return j.is_array() ? "(an array)" : "(an object)";
}
}  // namespace

bool LoadPhysicsSettings(PhysicsScene& physics, const Json& settings, std::string* error) {
  // Returns false so that a check can report and leave in one statement; a null error just drops
  // the message.
  auto fail = [error](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (!settings.is_object()) return fail("/: expected an object");
  for (const auto& [key, value] : settings.items()) {
    (void)value;
    // Refusing unknown keys turns a misspelled "ignore" into an error instead of a setting that
    // silently does nothing.
    if (key != "ignore") return fail("/" + key + ": unknown key (expected ignore)");
  }
  // Pairs wait here until the whole file has passed. They are only ever turned off, so a pair the
  // file does not list keeps its current setting.
  std::vector<std::pair<int, int>> ignored;
  // The key is optional: an empty object succeeds and changes nothing.
  if (const auto it = settings.find("ignore"); it != settings.end()) {
    if (!it->is_array()) return fail("/ignore: expected an array of layer pairs");
    for (size_t i = 0; i < it->size(); ++i) {
      const Json& pair = (*it)[i];
      const std::string path = "/ignore/" + std::to_string(i);
      if (!pair.is_array() || pair.size() != 2) return fail(path + ": expected a pair of layers");
      int layers[2];
      for (size_t k = 0; k < 2; ++k) {
        layers[k] = LayerFromJson(pair[k]);
        // The path counts from 0: a bad first layer in the second pair is reported at /ignore/1/0.
        if (layers[k] < 0) return fail(path + "/" + std::to_string(k) + ": unknown layer " + Shown(pair[k]));
      }
      ignored.emplace_back(layers[0], layers[1]);
    }
  }
  // All or nothing: a half-applied matrix would be harder to spot than a refused file.
  for (const auto& [a, b] : ignored) physics.SetLayersCollide(a, b, false);
  return true;
}

namespace {
// The physics world clamps larger shapes to this; in data it is an error instead.
constexpr double kMaxShapeSize = 1e4;
}  // namespace

void RegisterPhysicsComponents() {
  auto& r = TypeRegistry::Global();
  // The three shapes below take these two fields over through Inherit.
  r.Register<Collider>("Collider").Field("center", &Collider::center).Field("isTrigger", &Collider::isTrigger);
  // A negative size has no shape to stand for; the physics world would take it as a sliver.
  const FieldLimit size = FieldLimit::Range(0, kMaxShapeSize);
  r.Register<BoxCollider>("BoxCollider").Inherit<Collider>().Field("size", &BoxCollider::size, size);
  r.Register<SphereCollider>("SphereCollider").Inherit<Collider>().Field("radius", &SphereCollider::radius, size);
  r.Register<CapsuleCollider>("CapsuleCollider")
      .Inherit<Collider>()
      .Field("radius", &CapsuleCollider::radius, size)
      .Field("height", &CapsuleCollider::height, size);
  // Only authored settings are fields; velocities, force, slot and change flags are run-time state
  // and stay out of the data. constraints is a plain integer of RigidbodyConstraints bits:
  // freezing all rotation is 16 + 32 + 64 = 112.
  r.Register<Rigidbody>("Rigidbody")
      .Field("mass", &Rigidbody::mass, FieldLimit::Range(0, 1e6))
      .Field("useGravity", &Rigidbody::useGravity)
      .Field("isKinematic", &Rigidbody::isKinematic)
      .Field("constraints", &Rigidbody::constraints)
      .Field("drag", &Rigidbody::drag, FieldLimit::Range(0, 1e6));
}

}  // namespace platform
