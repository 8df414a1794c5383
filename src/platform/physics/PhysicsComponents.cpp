#include "platform/physics/PhysicsComponents.h"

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
  transform().SetPosition(p);
  positionWritten = true;
  if (PhysicsScene* ps = PhysicsOf(*this)) ps->OnBodyPositionWritten(*this);
}
void Rigidbody::Awake() {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnBodyAwake(*this);
}
void Rigidbody::OnDestroy() {
  if (PhysicsScene* p = PhysicsOf(*this)) p->OnBodyDestroyed(*this);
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
