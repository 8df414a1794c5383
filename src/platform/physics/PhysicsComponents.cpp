#include "platform/physics/PhysicsComponents.h"

#include <utility>
#include <vector>

#include "platform/scene/Services.h"

namespace platform {

namespace {
PhysicsScene* PhysicsOf(const Component& c) { return c.scene().services().physics; }
}  // namespace

Rigidbody* Collider::attachedRigidbody() const { return gameObject().GetComponent<Rigidbody>(); }

void Collider::Awake() {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnColliderAwake(*this);
}
void Collider::OnDestroy() {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnColliderDestroyed(*this);
}
void Collider::OnActiveChanged(bool active) {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnColliderActive(*this, active);
}

void Rigidbody::SetPosition(const Vec3& p) {
  // The physics scene visits every body each step anyway; a flag costs less than a call.
  transform().SetPosition(p);
  positionWritten = true;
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
  if (j.is_string()) return LayerNames::Find(j.get<std::string>());
  if (j.is_number_integer()) {
    const auto v = j.get<int64_t>();
    return v >= 0 && v < 32 ? int(v) : -1;
  }
  return -1;
}
}  // namespace

bool LoadPhysicsSettings(PhysicsScene& physics, const Json& settings, std::string* error) {
  auto fail = [error](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (!settings.is_object()) return fail("/: expected an object");
  std::vector<std::pair<int, int>> ignored;
  if (const auto it = settings.find("ignore"); it != settings.end()) {
    if (!it->is_array()) return fail("/ignore: expected an array of layer pairs");
    for (size_t i = 0; i < it->size(); ++i) {
      const Json& pair = (*it)[i];
      const std::string path = "/ignore/" + std::to_string(i);
      if (!pair.is_array() || pair.size() != 2) return fail(path + ": expected a pair of layers");
      int layers[2];
      for (size_t k = 0; k < 2; ++k) {
        layers[k] = LayerFromJson(pair[k]);
        if (layers[k] < 0) return fail(path + "/" + std::to_string(k) + ": unknown layer " + pair[k].dump());
      }
      ignored.emplace_back(layers[0], layers[1]);
    }
  }
  // All or nothing: a half-applied matrix would be harder to spot than a refused file.
  for (const auto& [a, b] : ignored) physics.SetLayersCollide(a, b, false);
  return true;
}

void RegisterPhysicsComponents() {
  auto& r = TypeRegistry::Global();
  r.Register<Collider>("Collider").Field("center", &Collider::center).Field("isTrigger", &Collider::isTrigger);
  r.Register<BoxCollider>("BoxCollider").Inherit<Collider>().Field("size", &BoxCollider::size);
  r.Register<SphereCollider>("SphereCollider").Inherit<Collider>().Field("radius", &SphereCollider::radius);
  r.Register<CapsuleCollider>("CapsuleCollider")
      .Inherit<Collider>()
      .Field("radius", &CapsuleCollider::radius)
      .Field("height", &CapsuleCollider::height);
  r.Register<Rigidbody>("Rigidbody")
      .Field("mass", &Rigidbody::mass)
      .Field("useGravity", &Rigidbody::useGravity)
      .Field("isKinematic", &Rigidbody::isKinematic)
      .Field("constraints", &Rigidbody::constraints)
      .Field("drag", &Rigidbody::drag);
}

}  // namespace platform
