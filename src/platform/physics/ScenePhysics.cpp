#include "platform/physics/ScenePhysics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/base/WarmHeap.h"
#include "platform/scene/Behaviour.h"
#include "platform/scene/Services.h"

namespace platform {

namespace {


Vec3 AbsScale(Vec3 s) {
  auto one = [](float v) { return std::isfinite(v) ? std::abs(v) : 1.0f; };
  return Vec3(one(s.x), one(s.y), one(s.z));
}

// force == 0 as the float comparison decides it (-0 is zero), on the bits.
bool ZeroForce(const Vec3& f) {
  return ((std::bit_cast<uint32_t>(f.x) | std::bit_cast<uint32_t>(f.y) | std::bit_cast<uint32_t>(f.z)) << 1) == 0;
}

// Consecutive steps the game wrote the pose, counted up to the world's rule.
uint8_t OneMoreWrite(uint8_t writes) { return uint8_t(std::min(writes + 1, kDrivenAfterWrites)); }

bool SameShape(const ColliderShape& a, const ColliderShape& b) {
  return a.type == b.type && a.halfExtents == b.halfExtents && a.radius == b.radius && a.height == b.height &&
         a.center == b.center;
}

BodyDesc DescOf(const Rigidbody& rb) {
  BodyDesc d;
  d.mass = rb.mass;
  d.useGravity = rb.useGravity;
  d.isKinematic = rb.isKinematic;
  d.freezeRotationX = (rb.constraints & kFreezeRotationX) != 0;
  d.freezeRotationY = (rb.constraints & kFreezeRotationY) != 0;
  d.freezeRotationZ = (rb.constraints & kFreezeRotationZ) != 0;
  d.freezePositionX = (rb.constraints & kFreezePositionX) != 0;
  d.freezePositionY = (rb.constraints & kFreezePositionY) != 0;
  d.freezePositionZ = (rb.constraints & kFreezePositionZ) != 0;
  d.drag = rb.drag;
  d.linearVelocity = rb.velocity_;
  return d;
}

// A collider without a body of its own under an object moves as part of that object, so the
// two never meet (the player's character and the attractor zone it carries, say).
bool PartsOfOneObject(const Collider& a, const Collider& b) {
  const GameObject& ga = a.gameObject();
  const GameObject& gb = b.gameObject();
  if (&ga == &gb) return true;
  if (ga.transform().IsChildOf(gb.transform()) && !a.attachedRigidbody()) return true;
  return gb.transform().IsChildOf(ga.transform()) && !b.attachedRigidbody();
}

}  // namespace

ScenePhysics::ScenePhysics(Scene& scene) : scene_(scene) {}

ScenePhysics::~ScenePhysics() {
  // Components that outlive this scene must not call back into it. Their slot numbers may
  // stay: a slot is only taken as theirs when it points back at them.
  if (scene_.services().physics == this) scene_.services().physics = nullptr;
}

// --- slots ------------------------------------------------------------------------------------

uint32_t ScenePhysics::SlotOf(const Collider& c) const {
  const uint32_t i = c.physicsSlot;
  return colliders_.IsLive(i) && colliders_.At(i).collider == &c ? i : kNone;
}

uint32_t ScenePhysics::SlotOf(const Rigidbody& rb) const {
  const uint32_t i = rb.physicsSlot;
  return i < bodies_.size() && bodies_[i].rb == &rb ? i : kNone;
}

Collider* ScenePhysics::Resolve(uint64_t userData) const {
  // The world's user data is this bridge's handle of the collider's slot.
  const ColliderSlot* s = colliders_.Get(SceneColliderId::Unpacked(userData));
  if (!s || !s->enabled) return nullptr;
  return scene_.IsAlive(s->object) ? s->collider : nullptr;
}

namespace {
// A crowd growing in asks the same of sphere after sphere: the last answer, for the same bits.
struct SphereAsked {
  float radius;
  Vec3 center, scale;
};
struct LastSphere {
  SphereAsked asked{};
  ColliderShape shape;
  bool known = false;
};
thread_local LastSphere lastSphere;
thread_local ColliderShape lastMade;  // the last other shape made
SphereAsked AskedOf(const Collider& c, Vec3 scale) {
  return {static_cast<const SphereCollider&>(c).radius, c.center, scale};
}
// AskedOf(c, scale) has the bits of the last one asked. Each float is read where it stands: a
// record put together on the stack and read back in words would wait for its parts to land.
[[gnu::always_inline]] inline bool AskedAgain(const Collider& c, const Vec3& scale) {
  const SphereAsked& last = lastSphere.asked;
  return lastSphere.known && SameBits(static_cast<const SphereCollider&>(c).radius, last.radius) &&
         SameBits(c.center, last.center) && SameBits(scale, last.scale);
}
}  // namespace

// Inline where the grow-in asks it, every step of every minion growing in. The answer is kept
// until the next shape is made: the grow-in hands it on without a copy.
[[gnu::always_inline]] inline const ColliderShape& ScenePhysics::ScaledShape(const ColliderSlot& slot, Vec3 scale) const {
  if (slot.kind == Kind::Sphere && AskedAgain(*slot.collider, scale)) return lastSphere.shape;
  return MakeScaledShape(slot, scale);
}

const ColliderShape& ScenePhysics::MakeScaledShape(const ColliderSlot& slot, Vec3 scale) const {
  const Collider& c = *slot.collider;
  const Vec3 a = AbsScale(scale);
  ColliderShape s;
  // The scale is folded into the shape: the world then never needs a pose change (which would
  // count as a write of the body's position) to follow a growing or shrinking object.
  switch (slot.kind) {
    case Kind::Sphere:
      s.type = ShapeType::Sphere;
      s.radius = static_cast<const SphereCollider&>(c).radius * std::max({a.x, a.y, a.z});
      break;
    case Kind::Capsule: {
      const auto& capsule = static_cast<const CapsuleCollider&>(c);
      s.type = ShapeType::Capsule;
      s.radius = capsule.radius * std::max(a.x, a.z);
      s.height = capsule.height * a.y;
      break;
    }
    case Kind::Box:
      s.type = ShapeType::Box;
      s.halfExtents = static_cast<const BoxCollider&>(c).size * 0.5f * a;
      break;
    case Kind::Plain:
      s.type = ShapeType::Box;
      s.halfExtents = 0.5f * a;
      break;
  }
  s.center = Sanitized(c.center * Sanitized(scale));
  if (slot.kind == Kind::Sphere) {
    lastSphere = {AskedOf(c, scale), s, true};
    return lastSphere.shape;
  }
  return lastMade = s;
}

ScenePhysics::ShapeInputs ScenePhysics::InputsOf(const ColliderSlot& slot, Vec3 scale) const {
  const Collider& c = *slot.collider;
  ShapeInputs in{};
  switch (slot.kind) {
    case Kind::Sphere:
      in.size[0] = static_cast<const SphereCollider&>(c).radius;
      break;
    case Kind::Capsule:
      in.size[0] = static_cast<const CapsuleCollider&>(c).radius;
      in.size[1] = static_cast<const CapsuleCollider&>(c).height;
      break;
    case Kind::Box: {
      const Vec3 size = static_cast<const BoxCollider&>(c).size;
      in.size[0] = size.x;
      in.size[1] = size.y;
      in.size[2] = size.z;
      break;
    }
    case Kind::Plain:
      break;
  }
  in.center = c.center;
  in.scale = scale;
  return in;
}

void ScenePhysics::AddStatic(uint32_t slot) {
  ColliderSlot& s = colliders_.At(slot);
  if (s.staticIndex != kNone) return;
  s.staticIndex = uint32_t(statics_.size());
  StaticEntry e;
  e.collider = slot;
  e.dirty = true;
  statics_.push_back(e);
}

void ScenePhysics::RemoveStatic(uint32_t slot) {
  ColliderSlot& s = colliders_.At(slot);
  if (s.staticIndex == kNone) return;
  const uint32_t i = s.staticIndex;
  statics_[i] = statics_.back();
  colliders_.At(statics_[i].collider).staticIndex = i;
  statics_.pop_back();
  s.staticIndex = kNone;
}

// An inactive object's colliders stay registered, switched off: they meet nothing, tell no
// exit, and find their overlaps again as new enters when the object comes back.
void ScenePhysics::SetEnabled(uint32_t slot, bool enabled) {
  ColliderSlot& s = colliders_.At(slot);
  if (s.enabled == enabled) return;
  s.enabled = enabled;
  world_.SetColliderEnabled(s.id, enabled);
  if (s.body != kNone) {
    bodies_[s.body].enabled = enabled;
  } else if (enabled) {
    AddStatic(slot);
  } else {
    RemoveStatic(slot);
  }
}

uint32_t ScenePhysics::EnsureBodySlot(Rigidbody& rb) {
  if (const uint32_t i = SlotOf(rb); i != kNone) return i;
  BodySlot b;
  b.rb = &rb;
  memory::PushBackTouched(bodies_, b);
  rb.physicsSlot = uint32_t(bodies_.size() - 1);
  return rb.physicsSlot;
}

void ScenePhysics::AttachBody(uint32_t bodyIndex, uint32_t colliderSlot) {
  bodies_[bodyIndex].collider = colliderSlot;
  colliders_.At(colliderSlot).body = bodyIndex;
}

void ScenePhysics::AddWorldBody(uint32_t bodyIndex) {
  BodySlot& b = bodies_[bodyIndex];
  const ColliderSlot& s = colliders_.At(b.collider);
  Rigidbody& rb = *b.rb;
  const Transform& t = rb.transform();
  b.id = world_.AddBody(s.id, DescOf(rb));
  if (rb.angularVelocity_ != Vec3(0.0f)) world_.SetAngularVelocity(b.id, rb.angularVelocity_);
  b.position = t.position();
  b.rotation = t.rotation();
  b.scale = t.lossyScale();
  rb.velocitySet_ = false;
  b.carry = Vec3(0.0f);
  b.massBits = std::bit_cast<uint32_t>(rb.mass);
  b.dragBits = std::bit_cast<uint32_t>(rb.drag);
  b.constraints = rb.constraints;
  b.layer = uint8_t(rb.gameObject().layer());
  b.useGravity = rb.useGravity;
  b.isKinematic = rb.isKinematic;
  b.rotationPending = false;
  b.gameWrites = 0;
  b.teleports = 0;
  b.enabled = s.enabled;
  // The pose was just taken from the transform; a write before joining is already in it.
  rb.positionWritten = false;
  if (b.hasRiders) SyncRiders(bodyIndex);
}

// The object's other colliders ride on its body while the body is dynamic (a debris piece
// of two boxes); a kinematic object's are placed by the game like the course's, and stay static.
void ScenePhysics::SyncRiders(uint32_t bodyIndex) {
  const BodySlot& b = bodies_[bodyIndex];
  const bool rides = b.id.valid() && !b.isKinematic;
  for (Component* component : b.rb->gameObject().components()) {
    auto* c = detail::IsA<Collider>(*component) ? static_cast<Collider*>(component) : nullptr;
    const uint32_t slot = c ? SlotOf(*c) : kNone;
    if (slot != kNone && slot != b.collider) world_.SetColliderRidesBody(colliders_.At(slot).id, rides);
  }
}

// The body's collider goes on as a static one.
void ScenePhysics::DetachBody(uint32_t bodyIndex) {
  BodySlot& b = bodies_[bodyIndex];
  if (b.collider == kNone) return;
  const uint32_t slot = b.collider;
  if (b.id.valid()) world_.RemoveBody(b.id);
  b.id = {};
  b.collider = kNone;
  ColliderSlot& s = colliders_.At(slot);
  s.body = kNone;
  if (s.enabled) AddStatic(slot);  // dirty: the world left it where the body was
  if (b.hasRiders) SyncRiders(bodyIndex);
}

// --- component callbacks ------------------------------------------------------------------------

void ScenePhysics::OnColliderAwake(Collider& c) {
  if (SlotOf(c) != kNone) return;
  const SceneColliderId handle = colliders_.Insert();
  const uint32_t slot = handle.index;
  ColliderSlot& s = colliders_.At(slot);
  s.collider = &c;
  s.object = c.gameObject().id();
  s.id = {};
  s.body = kNone;
  s.staticIndex = kNone;
  if (detail::IsA<BoxCollider>(c)) {
    s.kind = Kind::Box;
  } else if (detail::IsA<SphereCollider>(c)) {
    s.kind = Kind::Sphere;
  } else if (detail::IsA<CapsuleCollider>(c)) {
    s.kind = Kind::Capsule;
  } else {
    s.kind = Kind::Plain;
  }
  c.physicsSlot = slot;

  const Transform& t = c.transform();
  ColliderDesc desc;
  desc.shape = ScaledShape(s, t.lossyScale());
  desc.pose.position = t.position();
  desc.pose.rotation = t.rotation();
  desc.layer = c.gameObject().layer();
  desc.isTrigger = c.isTrigger;
  desc.userData = handle.Packed();
  s.id = world_.AddCollider(desc);
  s.enabled = true;
  // The body may wake before or after its collider; whichever comes second pairs them.
  Rigidbody* rb = c.gameObject().GetComponent<Rigidbody>();
  const uint32_t b = rb ? EnsureBodySlot(*rb) : kNone;
  if (b != kNone && bodies_[b].collider == kNone) {
    AttachBody(b, slot);
    AddWorldBody(b);
  } else {
    if (b != kNone) {
      bodies_[b].hasRiders = true;
      SyncRiders(b);
    }
    AddStatic(slot);
    StaticEntry& e = statics_[colliders_.At(slot).staticIndex];
    e.shape = desc.shape;
    e.position = desc.pose.position;
    e.rotation = desc.pose.rotation;
    e.layer = desc.layer;
    e.isTrigger = desc.isTrigger;
    e.dirty = false;
  }
  if (!c.gameObject().activeInHierarchy()) SetEnabled(slot, false);
}

void ScenePhysics::OnColliderDestroyed(Collider& c) {
  const uint32_t slot = SlotOf(c);
  if (slot == kNone) return;
  ColliderSlot& s = colliders_.At(slot);
  RemoveStatic(slot);
  uint32_t ridden = kNone;
  if (s.body != kNone) {
    BodySlot& b = bodies_[s.body];
    b.collider = kNone;
    b.id = {};
    if (b.hasRiders) ridden = s.body;
    s.body = kNone;
  }
  // The world drops the body with its collider and tells no one: no exit follows.
  world_.RemoveCollider(s.id);
  colliders_.RemoveAt(slot);
  c.physicsSlot = UINT32_MAX;
  if (ridden != kNone) SyncRiders(ridden);  // their body is gone with this collider
}

void ScenePhysics::OnColliderActive(Collider& c, bool active) {
  const uint32_t slot = SlotOf(c);
  if (slot != kNone) SetEnabled(slot, active);
}

void ScenePhysics::OnBodyAwake(Rigidbody& rb) {
  const uint32_t b = EnsureBodySlot(rb);
  if (bodies_[b].collider != kNone) return;
  for (Component* component : rb.gameObject().components()) {
    auto* c = detail::IsA<Collider>(*component) ? static_cast<Collider*>(component) : nullptr;
    const uint32_t slot = c ? SlotOf(*c) : kNone;
    if (slot == kNone || colliders_.At(slot).body != kNone) continue;
    RemoveStatic(slot);
    AttachBody(b, slot);
    AddWorldBody(b);
    return;
  }
}

void ScenePhysics::OnBodyDestroyed(Rigidbody& rb) {
  const uint32_t i = SlotOf(rb);
  if (i == kNone) return;
  DetachBody(i);
  if (i + 1 != bodies_.size()) {
    bodies_[i] = bodies_.back();
    BodySlot& moved = bodies_[i];
    moved.rb->physicsSlot = i;
    if (moved.collider != kNone) colliders_.At(moved.collider).body = i;
  }
  bodies_.pop_back();
  rb.physicsSlot = UINT32_MAX;
}

// --- the step -----------------------------------------------------------------------------------

void ScenePhysics::SyncStaticShape(StaticEntry& e, const ColliderSlot& s, Vec3 scale) {
  // The same inputs make the same shape: it was compared last time.
  const ShapeInputs inputs = InputsOf(s, scale);
  if (e.inputsKnown && std::memcmp(&inputs, &e.inputs, sizeof inputs) == 0) return;
  const ColliderShape shape = ScaledShape(s, scale);
  if (!SameShape(shape, e.shape)) {
    world_.SetColliderShape(s.id, shape);
    e.shape = shape;
    e.dirty = true;  // the shape's centre moved the collider
  }
  e.inputs = inputs;
  e.inputsKnown = SameShape(shape, e.shape);
}

void ScenePhysics::SyncStatics() {
  static_assert(sizeof(ShapeInputs) == 9 * sizeof(float), "inputs compared as bytes have no padding");
  for (StaticEntry& e : statics_) {
    const ColliderSlot& s = colliders_.At(e.collider);
    const Collider& c = *s.collider;
    const Transform& t = c.transform();
    const Vec3 scale = t.lossyScale();
    // A box (nearly every static) compares its inputs' three parts where they stand, without
    // gathering them first.
    const bool sameBox = e.inputsKnown && s.kind == Kind::Box &&
                         std::memcmp(&static_cast<const BoxCollider&>(c).size, e.inputs.size, sizeof e.inputs.size) == 0 &&
                         std::memcmp(&c.center, &e.inputs.center, sizeof e.inputs.center) == 0 &&
                         std::memcmp(&scale, &e.inputs.scale, sizeof e.inputs.scale) == 0;
    if (!sameBox) SyncStaticShape(e, s, scale);
    const Vec3 position = t.position();
    const Quat rotation = t.rotation();
    if (e.dirty || position != e.position || rotation != e.rotation) {
      // A course carried along keeps its rotation to the bit: only the position moves.
      if (e.dirty || std::memcmp(&rotation, &e.rotation, sizeof rotation) != 0 ||
          !world_.MoveStaticCollider(s.id, position))
        world_.SetColliderPose(s.id, position, rotation);
      e.position = position;
      e.rotation = rotation;
      e.dirty = false;
    }
    const int layer = c.gameObject().layer();
    if (layer != e.layer) {
      world_.SetColliderLayer(s.id, layer);
      e.layer = layer;
    }
    if (c.isTrigger != e.isTrigger) {
      world_.SetColliderTrigger(s.id, c.isTrigger);
      e.isTrigger = c.isTrigger;
    }
  }
}

// The settings Rigidbody keeps together (mass, drag, constraints, useGravity, isKinematic), the
// slot's copy of them laid out alike: one comparison tells that none changed.
constexpr size_t kSettingsBytes = 3 * sizeof(uint32_t) + 2 * sizeof(bool);
// The same and the two flags after them, against the slot's copy and its fixed flags.
constexpr size_t kSettingsAndFlagsBytes = kSettingsBytes + 2 * sizeof(bool);

// Field by field, in the order the world is told: only when the block compared unequal.
void ScenePhysics::SyncSettings(uint32_t i, int layer) {
  BodySlot& b = bodies_[i];
  Rigidbody& rb = *b.rb;
  if (rb.isKinematic != b.isKinematic) {
    world_.SetKinematic(b.id, rb.isKinematic);
    b.isKinematic = rb.isKinematic;
    if (b.hasRiders) SyncRiders(i);
  }
  if (rb.useGravity != b.useGravity) {
    world_.SetUseGravity(b.id, rb.useGravity);
    b.useGravity = rb.useGravity;
  }
  if (const uint32_t bits = std::bit_cast<uint32_t>(rb.mass); bits != b.massBits) {
    world_.SetMass(b.id, rb.mass);
    b.massBits = bits;
  }
  if (const uint32_t bits = std::bit_cast<uint32_t>(rb.drag); bits != b.dragBits) {
    world_.SetDrag(b.id, rb.drag);
    b.dragBits = bits;
  }
  if (rb.constraints != b.constraints) {
    const int c = rb.constraints;
    world_.SetFreezeRotation(b.id, c & kFreezeRotationX, c & kFreezeRotationY, c & kFreezeRotationZ);
    world_.SetFreezePosition(b.id, c & kFreezePositionX, c & kFreezePositionY, c & kFreezePositionZ);
    b.constraints = c;
  }
  if (layer != b.layer) {
    world_.SetColliderLayer(colliders_.At(b.collider).id, layer);
    b.layer = uint8_t(layer);
  }
}

void ScenePhysics::SyncBodiesIn() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static_assert(offsetof(Rigidbody, drag) == offsetof(Rigidbody, mass) + 4 &&
                    offsetof(Rigidbody, constraints) == offsetof(Rigidbody, mass) + 8 &&
                    offsetof(Rigidbody, useGravity) == offsetof(Rigidbody, mass) + 12 &&
                    offsetof(Rigidbody, isKinematic) == offsetof(Rigidbody, mass) + 13,
                "Rigidbody's settings are one block");
  static_assert(offsetof(Rigidbody, positionWritten) == offsetof(Rigidbody, mass) + 14 &&
                    offsetof(Rigidbody, velocitySet_) == offsetof(Rigidbody, mass) + 15,
                "Rigidbody's flags follow its settings");
  static_assert(offsetof(Rigidbody, angularVelocity_) == offsetof(Rigidbody, velocity_) + sizeof(Vec3) &&
                    sizeof(Vec3) == 12,
                "Rigidbody::ClearVelocity reads both velocities as three words");
#pragma GCC diagnostic pop
  static_assert(offsetof(BodySlot, dragBits) == offsetof(BodySlot, massBits) + 4 &&
                    offsetof(BodySlot, constraints) == offsetof(BodySlot, massBits) + 8 &&
                    offsetof(BodySlot, useGravity) == offsetof(BodySlot, massBits) + 12 &&
                    offsetof(BodySlot, isKinematic) == offsetof(BodySlot, massBits) + 13 &&
                    offsetof(BodySlot, positionWritten) == offsetof(BodySlot, massBits) + 14 &&
                    offsetof(BodySlot, velocitySet) == offsetof(BodySlot, massBits) + 15,
                "the slot's copy is laid out as Rigidbody's block and flags");
  integrated_.clear();
  // Nothing below adds or removes bodies: the slots stay where they are.
  BodySlot* const slots = bodies_.data();
  for (uint32_t i = 0, n = uint32_t(bodies_.size()); i < n; ++i) {
    BodySlot& b = slots[i];
    if (!b.id.valid() || !b.enabled) continue;
    Rigidbody& rb = *b.rb;
    const GameObject& go = rb.gameObject();
    const Transform& t = go.transform();
    // The marching minion: its position alone written, its settings as they were (one
    // comparison of both, the position-written and no-velocity flags included).
    if (std::memcmp(&rb.mass, &b.massBits, kSettingsAndFlagsBytes) == 0 && go.layer() == b.layer &&
        PoseAsSynced(rb, t, b)) {
      MarchBody(b, i, t.localPosition());
      continue;
    }
    SyncBody(i);
  }
}

// Its flags aside: a root, no force, its scale and rotation as synced. A root's world pose is its
// local one, and its scale and rotation hold no NaN, so equal bits are equal values.
bool ScenePhysics::PoseAsSynced(const Rigidbody& rb, const Transform& t, const BodySlot& b) {
  return RootAsSynced(rb, t, b) && std::memcmp(&t.localScale(), &b.scale, sizeof b.scale) == 0;
}

// Its flags and scale aside: a root, no force, its rotation as synced.
bool ScenePhysics::RootAsSynced(const Rigidbody& rb, const Transform& t, const BodySlot& b) {
  return !t.parent() && ZeroForce(rb.force_) && std::memcmp(&t.localRotation(), &b.rotation, sizeof b.rotation) == 0;
}

// A written root whose settings and pose but its position are as synced.
void ScenePhysics::MarchBody(BodySlot& b, uint32_t i, const Vec3& position) {
  b.rb->positionWritten = false;
  // Counted up to the world's rule (OneMoreWrite), which a driven minion has reached: only
  // the first write of a run leaves the count below it.
  if (b.gameWrites < kDrivenAfterWrites) [[unlikely]] CountWrite(b, i);
  b.position = position;
  world_.SetBodyPosition(b.id, position);
}

// A write in a run not yet long enough to drive the body; out of line, so that the marching
// step keeps no index for it. It clears what a written body carries no more; a later write of
// the run finds them clear (a count above 0 means the last sync took a written path, and each
// such path clears them).
void ScenePhysics::CountWrite(BodySlot& b, uint32_t i) {
  b.teleports = 0;
  b.carry = Vec3(0.0f);
  b.rotationPending = false;
  b.gameWrites = OneMoreWrite(b.gameWrites);
  if (!b.isKinematic && b.gameWrites < kDrivenAfterWrites) integrated_.push_back(i);
}

// Everything else: settings first, then the pose, as the game left them.
void ScenePhysics::SyncBody(uint32_t i) {
  BodySlot& b = bodies_[i];  // SyncSettings adds and removes no body
  Rigidbody& rb = *b.rb;
  const GameObject& go = rb.gameObject();
  if (const int layer = go.layer(); std::memcmp(&rb.mass, &b.massBits, kSettingsBytes) != 0 || layer != b.layer) {
    SyncSettings(i, layer);
  }
  const Transform& t = go.transform();
  // A written root, nothing else asked, its rotation as synced: it marches (its scale
  // as synced too), or it is a minion growing in. For the latter the steps below would
  // change its shape and then take the marching one's writes.
  if (rb.positionWritten && !rb.velocitySet_ && RootAsSynced(rb, t, b)) {
    if (std::memcmp(&t.localScale(), &b.scale, sizeof b.scale) == 0) {
      MarchBody(b, i, t.localPosition());
      return;
    }
    const Vec3 scale = t.lossyScale();
    (void)t.rotation();  // read, as the steps below read it
    if (scale != b.scale) {
      world_.SetColliderShape(colliders_.At(b.collider).id, ScaledShape(colliders_.At(b.collider), scale));
      b.scale = scale;
    }
    MarchBody(b, i, t.position());
    return;
  }
  // Read once: nothing the world is told below changes a transform.
  const Vec3 scale = t.lossyScale();
  const Vec3 position = t.position();
  const Quat rotation = t.rotation();
  if (rb.velocitySet_) {
    world_.SetLinearVelocity(b.id, rb.velocity_);
    world_.SetAngularVelocity(b.id, rb.angularVelocity_);
    rb.velocitySet_ = false;
  }
  if (rb.force_ != Vec3(0.0f)) {
    world_.AddForce(b.id, rb.force_);
    rb.force_ = Vec3(0.0f);
  }

  if (scale != b.scale) {
    world_.SetColliderShape(colliders_.At(b.collider).id, ScaledShape(colliders_.At(b.collider), scale));
    b.scale = scale;
  }
  const bool written = rb.positionWritten;
  rb.positionWritten = false;
  b.gameWrites = written ? OneMoreWrite(b.gameWrites) : 0;
  const int teleportsBefore = b.teleports;
  b.teleports = 0;

  if (written || b.isKinematic) {
    // Written or kinematic: the game owns the pose. A written dynamic body is driven once
    // the world's rule says so; until then Bullet may still move it.
    if (written || position != b.position) world_.SetBodyPosition(b.id, position);
    if (rotation != b.rotation) {
      world_.SetBodyRotation(b.id, rotation);
      b.rotation = rotation;
    }
    b.position = position;
    b.carry = Vec3(0.0f);
    b.rotationPending = false;
    if (!b.isKinematic && b.gameWrites < kDrivenAfterWrites) integrated_.push_back(i);
    return;
  }

  // An integrated body whose transform moved by other means (its parent scrolled, say) is
  // teleported there. Teleports on kDrivenAfterWrites steps in a row would make the world
  // take it for a driven body and stop integrating it, so they are spaced out; meanwhile the
  // motion is carried on top of Bullet's pose, so the transform never lags.
  if (position != b.position) {
    b.carry += position - b.position;
    b.position = position;
  }
  if (rotation != b.rotation) {
    b.rotationPending = true;
    b.rotation = rotation;
  }
  if ((b.carry != Vec3(0.0f) || b.rotationPending) && teleportsBefore + 1 < kDrivenAfterWrites) {
    if (b.carry != Vec3(0.0f)) world_.SetBodyPosition(b.id, position);
    if (b.rotationPending) world_.SetBodyRotation(b.id, rotation);
    b.carry = Vec3(0.0f);
    b.rotationPending = false;
    b.teleports = uint8_t(teleportsBefore + 1);
  }
  integrated_.push_back(i);
}

void ScenePhysics::SyncBodiesOut() {
  for (const uint32_t i : integrated_) {
    BodySlot& b = bodies_[i];
    if (!world_.IsSimulated(b.id)) continue;
    Rigidbody& rb = *b.rb;
    Transform& t = rb.transform();
    const Vec3 position = world_.GetBodyPosition(b.id) + b.carry;
    if (position != b.position) {
      t.SetPosition(position);
      // Read back: under a parent the round trip may differ in the last bit, which must not
      // look like a move next step.
      b.position = t.position();
    }
    if (!b.rotationPending) {
      const Quat rotation = world_.GetBodyRotation(b.id);
      if (rotation != b.rotation) {
        t.SetRotation(rotation);
        b.rotation = t.rotation();
      }
    }
    rb.velocity_ = world_.GetLinearVelocity(b.id);
    rb.angularVelocity_ = world_.GetAngularVelocity(b.id);
  }
}

void ScenePhysics::DeliverEvents() {
  world_.DeliverEvents([this](const ContactEvent& e) {
    ContactKind kind;
    switch (e.type) {
      case ContactType::TriggerEnter:
        kind = ContactKind::TriggerEnter;
        break;
      case ContactType::TriggerExit:
        kind = ContactKind::TriggerExit;
        break;
      case ContactType::CollisionEnter:
        kind = ContactKind::CollisionEnter;
        break;
      case ContactType::CollisionExit:
      default:
        return;
    }
    Collider* a = Resolve(e.userDataA);
    Collider* b = Resolve(e.userDataB);
    if (!a || !b || PartsOfOneObject(*a, *b)) return;
    scene_.DeliverContact(*a, *b, kind);
  });
}

void ScenePhysics::FixedStep(float dt) {
  SyncStatics();
  SyncBodiesIn();
  world_.Step(dt);
  SyncBodiesOut();
  DeliverEvents();
}

bool ScenePhysics::Raycast(const Ray& ray, float maxDistance, LayerMask mask, RayHit<Collider*>& hit) {
  const std::optional<RayHit<ColliderId>> found = world_.RayCast(ray.origin, ray.direction, maxDistance, mask.bits);
  if (!found) return false;
  Collider* c = Resolve(world_.GetUserData(found->collider));
  if (!c) return false;
  hit.collider = c;
  hit.point = found->point;
  hit.normal = found->normal;
  hit.distance = found->distance;
  return true;
}

void ScenePhysics::KeepRoomFor(size_t colliders) {
  colliders_.KeepRoom(colliders);
  memory::KeepRoom(bodies_, colliders);
  world_.KeepRoomFor(colliders);
}

void ScenePhysics::SetLayersCollide(int a, int b, bool collide) { world_.SetLayersCollide(a, b, collide); }

std::unique_ptr<PhysicsScene> CreateScenePhysics(Scene& scene) {
  return std::make_unique<ScenePhysics>(scene);
}

}  // namespace platform
