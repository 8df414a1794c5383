#pragma once
// A scene object (name, tag, layer, active flag, transform) and the components attached to it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/SmallPool.h"
#include "platform/data/TypeRegistry.h"
#include "platform/scene/ObjectId.h"
#include "platform/scene/Ref.h"
#include "platform/scene/Transform.h"

namespace platform {

class Scene;
struct TypeInfo;

/// Base of everything attached to a scene object: engine components and behaviours.
class Component {
 public:
  // Objects and components come and go by the hundred in one step (a gate's copies, effects).
  PLATFORM_POOLED_ALLOCATION
  virtual ~Component() = default;
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  GameObject& gameObject() const { return *owner_; }
  Transform& transform() const;
  Scene& scene() const;
  const TypeInfo& type() const { return *type_; }

  /// Called once the component's object is complete (fields loaded or cloned), before Start.
  virtual void Awake() {}
  /// Called when the object is removed from the scene.
  virtual void OnDestroy() {}
  /// Called when the object's active-in-hierarchy state changes.
  virtual void OnActiveChanged(bool /*active*/) {}

 private:
  friend class GameObject;
  friend class Scene;
  GameObject* owner_ = nullptr;
  const TypeInfo* type_ = nullptr;
  bool awake_ = false;
  // The numbers this component joined the scene's lists with, which find it there quickly.
  uint32_t typeSlot_ = 0;
  uint32_t updateSlot_ = UINT32_MAX;
  uint32_t fixedSlot_ = UINT32_MAX;
};

/// A node of the scene: name, tag, layer, active flag, transform and components.
class GameObject {
 public:
  PLATFORM_POOLED_ALLOCATION
  GameObject(Scene& scene, ObjectId id, bool isTemplate, std::shared_ptr<const std::string> name);
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;
  ~GameObject();

  Scene& scene() const { return *scene_; }
  ObjectId id() const { return id_; }
  bool isTemplate() const { return isTemplate_; }
  bool destroyPending() const { return destroyPending_; }

  const std::string& name() const { return *name_; }
  void SetName(std::string name) { name_ = std::make_shared<const std::string>(std::move(name)); }
  const std::string& tag() const;
  void SetTag(std::string tag) { tag_ = std::make_shared<const std::string>(std::move(tag)); }
  bool CompareTag(std::string_view tag) const { return (tag_ ? std::string_view(*tag_) : kUntagged) == tag; }
  int layer() const { return layer_; }
  void SetLayer(int layer) { layer_ = (layer >= 0 && layer < 32) ? layer : 0; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  std::span<Component* const> components() const { return components_; }

  /// First component of type T (or derived from it), or null.
  template <class T>
  T* GetComponent() const;
  /// First component of type T on this object or its descendants, depth first.
  template <class T>
  T* GetComponentInChildren() const;
  template <class T>
  T& AddComponent();
  Component& AddComponent(const TypeInfo& type);

 private:
  friend class Scene;
  friend class Transform;
  void RefreshActive(bool parentActive);

  // The flags and the layer, then the pose: a marching object's two passes (its behaviours',
  // then the physics') read these together, and they fit the object's first cache line (the
  // pool cuts blocks of a multiple of 64 bytes on line boundaries; see the size check below).
  bool isTemplate_;
  bool destroyPending_ = false;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  int layer_ = 0;
  Transform transform_;
  Scene* scene_;
  ObjectId id_;
  // Shared, never null: a gate's hundreds of copies of one source all bear the same name.
  std::shared_ptr<const std::string> name_;
  static constexpr std::string_view kUntagged = "Untagged";
  // Empty while untagged (nothing to count or copy then), else the text shared among copies.
  std::shared_ptr<const std::string> tag_;
  std::vector<Component*, pool::Allocator<Component*>> components_;
};
// Four cache lines exactly (on 64-bit targets): the pool then starts every object on a line.
static_assert(sizeof(void*) != 8 || sizeof(GameObject) % 64 == 0, "a scene object fills whole cache lines");

// ---------------------------------------------------------------------------------------------

template <class T>
Ref<T>::Ref(T* target) {
  if (!target) return;
  ptr_ = target;
  if constexpr (std::is_base_of_v<GameObject, T>) {
    id_ = target->id();
    scene_ = &target->scene();
  } else {
    id_ = target->gameObject().id();
    scene_ = &target->gameObject().scene();
  }
}

inline Transform& Component::transform() const { return owner_->transform(); }
inline Scene& Component::scene() const { return owner_->scene(); }

namespace detail {
// Whether a component is a T (or derived from it), learnt once per registered type from a
// dynamic_cast: a look-up then reads a byte instead of walking the class hierarchy. The table
// is ready before any code runs (no guard to test on the way in), and a question answered
// before stays inline: a gate's copies ask thousands of them in one step.
template <class T>
inline std::vector<uint8_t> isAKnown;  // by type index: 0 not asked yet, 1 no, 2 yes

template <class T>
[[gnu::noinline]] bool LearnIsA(Component& c) {
  std::vector<uint8_t>& known = isAKnown<T>;
  const uint32_t i = c.type().index;
  if (i >= known.size()) known.resize(i + 1, 0);
  uint8_t& k = known[i];
  if (k == 0) k = dynamic_cast<T*>(&c) ? 2 : 1;
  return k == 2;
}

template <class T>
inline bool IsA(Component& c) {
  const std::vector<uint8_t>& known = isAKnown<T>;
  const uint32_t i = c.type().index;
  if (i < known.size() && known[i] != 0) return known[i] == 2;
  return LearnIsA<T>(c);
}
}  // namespace detail

template <class T>
T* GameObject::GetComponent() const {
  // IsA's test with the table read once, not once a component: only learning changes it.
  const std::vector<uint8_t>* known = &detail::isAKnown<T>;
  const uint8_t* answers = known->data();
  size_t size = known->size();
  for (Component* c : components_) {
    const uint32_t i = c->type().index;
    if (i < size && answers[i] != 0) {
      if (answers[i] == 2) return static_cast<T*>(c);
      continue;
    }
    if (detail::LearnIsA<T>(*c)) return static_cast<T*>(c);
    answers = known->data();
    size = known->size();
  }
  return nullptr;
}

template <class T>
T* GameObject::GetComponentInChildren() const {
  if (T* t = GetComponent<T>()) return t;
  for (Transform* child : transform_.children()) {
    if (T* t = child->gameObject().GetComponentInChildren<T>()) return t;
  }
  return nullptr;
}

template <class T>
T& GameObject::AddComponent() {
  return static_cast<T&>(AddComponent(TypeRegistry::Global().Get<T>()));
}

}  // namespace platform
