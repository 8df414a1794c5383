#pragma once
// Ref<T>: a handle to a scene object or one of its components that tests false once the object
// is destroyed. Constructing one from a pointer needs GameObject.h.

#include <cassert>
#include <cstddef>
#include <type_traits>

#include "platform/scene/ObjectId.h"

namespace platform {

class Scene;
class GameObject;

namespace detail {
inline bool IsAlive(const Scene* scene, ObjectId id);  // defined in Scene.h
}

/// A handle to a scene object or a component. It tests false once its object is destroyed,
/// which is how "a destroyed reference counts as absent" is met.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* target);  // defined after GameObject
  template <class U>
    requires std::is_base_of_v<T, U>
  Ref(const Ref<U>& other) : ptr_(other.raw()), scene_(other.scene()), id_(other.id()) {}

  T* get() const { return detail::IsAlive(scene_, id_) ? ptr_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const {
    T* p = get();
    assert(p && "dereferencing an absent reference");
    return p;
  }
  T& operator*() const { return *operator->(); }

  /// The pointer as stored, without the liveness test (for bookkeeping only).
  T* raw() const { return ptr_; }
  ObjectId id() const { return id_; }
  Scene* scene() const { return scene_; }

  /// Two references are equal when they name the same live target; absent equals absent.
  friend bool operator==(const Ref& a, const Ref& b) { return a.get() == b.get(); }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.get() == nullptr; }

 private:
  // The scene beside the pointer: a marching minion's step reads both from its body's reference.
  T* ptr_ = nullptr;
  Scene* scene_ = nullptr;
  ObjectId id_{};
};

using ObjectRef = Ref<GameObject>;

}  // namespace platform
