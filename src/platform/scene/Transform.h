#pragma once
// The pose of a scene object: local position, rotation and scale under an optional parent.

#include <span>
#include <vector>

#include "platform/math/Math.h"

namespace platform {

class GameObject;

enum class Space { Self, World };

/// Local position, rotation and scale under an optional parent.
class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(&owner) {}

  GameObject& gameObject() const { return *owner_; }

  const Vec3& localPosition() const { return localPosition_; }
  const Quat& localRotation() const { return localRotation_; }
  const Vec3& localScale() const { return localScale_; }
  void SetLocalPosition(const Vec3& p) {
    // Nearly always finite: one test of the three (0 * inf and NaN are NaN) before the per-axis one.
    localPosition_ = (p.x * 0.0f + p.y * 0.0f) + p.z * 0.0f == 0.0f ? p : Sanitized(p);
    Changed(kMatrixKnown);
  }
  /// A marching root's step: rotation() read, then SetLocalPosition(localPosition() +
  /// Vec3(0, 0, 1) * distance), the same floats, the flags written once. The position held is
  /// finite, so the sum is finite exactly when its z is (an infinite or NaN distance spoils z
  /// too): one axis is tested.
  void MoveRootLocalZ(float distance) {
    const float across = 0.0f * distance;  // Vec3(0, 0, 1) * distance's x and y
    const float z = localPosition_.z + distance;
    if (z * 0.0f == 0.0f) [[likely]] {
      localPosition_.x += across;
      localPosition_.y += across;
      localPosition_.z = z;
    } else {
      localPosition_ = Sanitized(Vec3(localPosition_.x + across, localPosition_.y + across, z));
    }
    // Marched last step too: the rotation is known and the matrix not, nothing to write.
    const uint8_t was = known_;
    if ((was & (kMatrixKnown | kRotationKnown)) == kRotationKnown) [[likely]] return;
    known_ = uint8_t((was | kRotationKnown) & ~kMatrixKnown);
    if ((was & kMatrixKnown) && !children_.empty()) ForgetBelow(kMatrixKnown);
  }
  void SetLocalRotation(const Quat& q);
  void SetLocalScale(const Vec3& s) {
    localScale_ = Sanitized(s);
    Changed(kMatrixKnown | kScaleKnown);
  }

  // A root object (every minion) answers from its local pose without a call.
  Vec3 position() const { return parent_ ? PositionUnderParent() : localPosition_; }
  Quat rotation() const {
    if (parent_) return RotationUnderParent();
    known_ |= kRotationKnown;  // read: children may keep what they derive from it
    return localRotation_;
  }
  /// World scale, exact for uniform scales along the chain.
  Vec3 lossyScale() const {
    if (parent_) return ScaleUnderParent();
    known_ |= kScaleKnown;
    return localScale_;
  }
  void SetPosition(const Vec3& world) {
    if (parent_) {
      SetPositionUnderParent(world);
    } else {
      SetLocalPosition(world);
    }
  }
  void SetRotation(const Quat& world);

  Vec3 forward() const { return rotation() * Vec3(0, 0, 1); }
  Vec3 right() const { return rotation() * Vec3(1, 0, 0); }
  Vec3 up() const { return rotation() * Vec3(0, 1, 0); }
  /// Turns the object so that its forward is dir, keeping world up.
  void SetForward(const Vec3& dir) { SetRotation(LookRotation(dir)); }

  /// Moves by delta; in Space::Self delta is taken in the object's own axes.
  void Translate(const Vec3& delta, Space space = Space::Self);

  const Mat4& LocalToWorld() const;

  Transform* parent() const { return parent_; }
  /// Re-parents; with worldPositionStays the world pose is kept, else the local one.
  void SetParent(Transform* parent, bool worldPositionStays = true);
  size_t childCount() const { return children_.size(); }
  Transform& GetChild(size_t i) const { return *children_[i]; }
  std::span<Transform* const> children() const { return children_; }
  bool IsChildOf(const Transform& ancestor) const;

 private:
  friend class Scene;
  // What a step asks first, then the pose (the owner is reached the other way), then what is
  // kept of the world pose (see below), packed so the whole takes no more room. The parent and
  // the flags lead: a marching root's step reads them with its position and rotation, and so
  // the four lie on one cache line more often than with the scale between them.
  Transform* parent_ = nullptr;
  mutable uint8_t known_ = 0;
  Vec3 localPosition_{0.0f};
  Quat localRotation_ = IdentityRotation();
  Vec3 localScale_{1.0f};
  mutable Quat worldRotation_ = IdentityRotation();
  mutable Vec3 worldScale_{1.0f};
  GameObject* owner_;
  std::vector<Transform*> children_;

  // The world pose, kept from the last read until this transform or one above it changes; the
  // same arithmetic as walking the chain each time, so the same bits. Where a bit is clear here
  // it is clear on every descendant too. A move forgets only the matrices: world rotation and
  // scale do not depend on where anything stands (the scrolling course moves every step).
  enum : uint8_t { kMatrixKnown = 1, kRotationKnown = 2, kScaleKnown = 4, kAllKnown = 7 };
  void Changed(uint8_t what = kAllKnown) {
    const uint8_t lost = known_ & what;
    if (!lost) return;
    known_ &= uint8_t(~lost);
    if (!children_.empty()) ForgetBelow(lost);
  }
  void Forget();
  void ForgetBelow(uint8_t what);
  Vec3 PositionUnderParent() const;
  Quat RotationUnderParent() const;
  Vec3 ScaleUnderParent() const;
  void SetPositionUnderParent(const Vec3& world);
  mutable Mat4 localToWorld_{1.0f};
};

}  // namespace platform
