#pragma once
// The scene graph: objects with a transform and components, generational handles, cloning and
// deferred destruction. The frame loop that steps it lives in Scene::Frame (see loop/).

#include <cassert>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/math/Math.h"
#include "platform/scene/ObjectId.h"

namespace platform {

class Scene;
class GameObject;
class Component;
class Behaviour;
class Transform;
struct TypeInfo;
struct Services;

namespace detail {
bool IsAlive(const Scene* scene, ObjectId id);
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
  Ref(const Ref<U>& other) : ptr_(other.raw()), id_(other.id()), scene_(other.scene()) {}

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
  T* ptr_ = nullptr;
  ObjectId id_{};
  Scene* scene_ = nullptr;
};

using ObjectRef = Ref<GameObject>;

/// Base of everything attached to a scene object: engine components and behaviours.
class Component {
 public:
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
  // Positions in the scene's lists, so that removal does not search them.
  uint32_t typeSlot_ = 0;
  uint32_t updateSlot_ = UINT32_MAX;
  uint32_t fixedSlot_ = UINT32_MAX;
};

enum class Space { Self, World };

/// Local position, rotation and scale under an optional parent.
class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(&owner) {}

  GameObject& gameObject() const { return *owner_; }

  const Vec3& localPosition() const { return localPosition_; }
  const Quat& localRotation() const { return localRotation_; }
  const Vec3& localScale() const { return localScale_; }
  void SetLocalPosition(const Vec3& p) { localPosition_ = Sanitized(p); }
  void SetLocalRotation(const Quat& q);
  void SetLocalScale(const Vec3& s) { localScale_ = Sanitized(s); }

  Vec3 position() const;
  Quat rotation() const;
  /// World scale, exact for uniform scales along the chain.
  Vec3 lossyScale() const;
  void SetPosition(const Vec3& world);
  void SetRotation(const Quat& world);

  Vec3 forward() const { return rotation() * Vec3(0, 0, 1); }
  Vec3 right() const { return rotation() * Vec3(1, 0, 0); }
  Vec3 up() const { return rotation() * Vec3(0, 1, 0); }
  /// Turns the object so that its forward is dir, keeping world up.
  void SetForward(const Vec3& dir) { SetRotation(LookRotation(dir)); }

  /// Moves by delta; in Space::Self delta is taken in the object's own axes.
  void Translate(const Vec3& delta, Space space = Space::Self);

  Mat4 LocalToWorld() const;

  Transform* parent() const { return parent_; }
  /// Re-parents; with worldPositionStays the world pose is kept, else the local one.
  void SetParent(Transform* parent, bool worldPositionStays = true);
  size_t childCount() const { return children_.size(); }
  Transform& GetChild(size_t i) const { return *children_[i]; }
  std::span<Transform* const> children() const { return children_; }
  bool IsChildOf(const Transform& ancestor) const;

 private:
  friend class Scene;
  GameObject* owner_;
  Vec3 localPosition_{0.0f};
  Quat localRotation_ = IdentityRotation();
  Vec3 localScale_{1.0f};
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
};

/// A node of the scene: name, tag, layer, active flag, transform and components.
class GameObject {
 public:
  GameObject(Scene& scene, ObjectId id, bool isTemplate);
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;
  ~GameObject();

  Scene& scene() const { return *scene_; }
  ObjectId id() const { return id_; }
  bool isTemplate() const { return isTemplate_; }
  bool destroyPending() const { return destroyPending_; }

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return tag_ == tag; }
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

  Scene* scene_;
  ObjectId id_;
  bool isTemplate_;
  bool destroyPending_ = false;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  int layer_ = 0;
  std::string name_ = "GameObject";
  std::string tag_ = "Untagged";
  Transform transform_;
  std::vector<Component*> components_;
};

/// Timing of the current frame, read once per frame by everyone.
struct FrameTime {
  double time = 0.0;            ///< seconds since the scene started, advanced by clamped frames
  float deltaTime = 0.0f;       ///< this frame's clamped frame time (seconds)
  float fixedDeltaTime = 0.02f; ///< physics step (seconds)
  uint64_t frameCount = 0;      ///< frames stepped so far
  bool inFixedStep = false;
};

/// What the frame loop calls between FixedUpdate and the next step (physics lives here).
class FixedStepSystem {
 public:
  virtual ~FixedStepSystem() = default;
  virtual void FixedStep(float dt) = 0;
};

class RoutineScheduler;
class TweenManager;

struct FrameLoopSettings {
  float fixedDeltaTime = 0.02f;
  /// A frame longer than this is clamped: a stall must not run a burst of catch-up steps.
  float maxFrameTime = 0.1f;
  int maxFixedStepsPerFrame = 5;
};

/// Owns every scene object and steps them in a fixed order each frame.
class Scene {
 public:
  explicit Scene(Services& services, FrameLoopSettings settings = {});
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  Services& services() const { return *services_; }
  /// The scene the game is playing (single-instance accessors search it); set by the host.
  static Scene* Active() { return active_; }
  static void SetActive(Scene* scene) { active_ = scene; }
  /// Unique per scene ever made in this process (a new scene may reuse an old one's address).
  uint64_t serial() const { return serial_; }
  const FrameTime& time() const { return time_; }
  RoutineScheduler& routines() { return *routines_; }
  TweenManager& tweens() { return *tweens_; }
  const FrameLoopSettings& loopSettings() const { return settings_; }

  // --- objects ---
  /// Creates an empty live object at the origin.
  GameObject& CreateObject(std::string name = "GameObject");
  /// Creates an object kept outside play: it never starts, updates or is found.
  GameObject& CreateTemplateObject(std::string name);
  /// Creates an empty named object carrying a new T.
  template <class T>
  T& CreateObjectWith(std::string name) {
    GameObject& go = CreateObject(std::move(name));
    return go.AddComponent<T>();
  }

  /// Deep copy of source and its children as live objects: configured fields, tag, layer and
  /// references are copied; references into the copied tree point to the copy's parts.
  GameObject& Clone(const GameObject& source, const Vec3& position, const Quat& rotation,
                    Transform* parent = nullptr);
  /// Clones under parent keeping the source's local placement.
  GameObject& CloneUnder(const GameObject& source, Transform& parent);
  /// Deep copy kept outside play (template instances inside other templates).
  GameObject& CloneAsTemplate(const GameObject& source);
  /// Deep live copy that has not awoken yet; the caller finishes it and calls Awaken.
  GameObject& CloneDormant(const GameObject& source);

  /// Removes the object and its children at the end of the frame, or after delay seconds.
  void Destroy(GameObject& object, float delaySeconds = 0.0f);
  /// Destroys every object now (templates included); used by scene reloads and shutdown.
  void Clear();

  bool IsAlive(ObjectId id) const {
    return id.index < slots_.size() && slots_[id.index].generation == id.generation &&
           slots_[id.index].object != nullptr;
  }
  GameObject* Get(ObjectId id) const { return IsAlive(id) ? slots_[id.index].object.get() : nullptr; }

  /// Live, active, non-template objects carrying exactly T, in creation order.
  template <class T>
  std::vector<T*> FindObjectsOfType() const;
  template <class T>
  T* FindObjectOfType() const;
  /// First live active object with that name (templates excluded).
  GameObject* Find(std::string_view name) const;
  std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag) const;
  /// Every live root object (templates excluded), in creation order.
  std::vector<GameObject*> Roots() const;
  size_t objectCount() const { return liveCount_; }

  // --- frame loop ---
  /// Steps one frame of frameSeconds (clamped): starts, fixed steps, Update, routines and
  /// delayed calls, tweens, destruction.
  void Frame(double frameSeconds);
  void SetFixedStepSystem(FixedStepSystem* system) { fixedStepSystem_ = system; }
  /// Runs Start on every pending behaviour whose object is active.
  void RunPendingStarts();
  /// Accumulator left over after the last frame (seconds), for tests.
  double fixedAccumulator() const { return accumulator_; }
  uint64_t fixedStepCount() const { return fixedStepCount_; }

  /// Calls the named operation on behaviour after delay seconds, unless it is gone by then.
  void Invoke(Behaviour& behaviour, std::string_view operation, float delaySeconds);
  size_t pendingDelayedCalls() const { return delayed_.size(); }

  /// Removes the object and its children at once; for loaders undoing a failed load.
  void DestroyImmediate(GameObject& object) { RemoveNow(object); }
  /// Gives every component of the tree its Awake (loaders call it once a tree is complete).
  void Awaken(GameObject& root);

  // --- for engine components ---
  /// Components of a registered type, in creation order (null entries are removed ones).
  std::span<Component* const> ComponentsOfType(const TypeInfo& type) const;
  void EnsureStarted(Behaviour& b);

 private:
  friend class GameObject;
  friend class Transform;

  struct Slot {
    std::unique_ptr<GameObject> object;
    uint32_t generation = 1;
    uint64_t serial = 0;  // creation order
  };
  struct DelayedDestroy {
    ObjectRef object;
    double due;
  };
  struct DelayedCall {
    Ref<Behaviour> target;
    std::string operation;
    double due;
    uint64_t order;
  };

  GameObject& NewObject(std::string name, bool isTemplate);
  void RegisterComponent(Component& c);
  GameObject& CloneImpl(const GameObject& source, bool asTemplate);
  static void InitActive(GameObject& object, bool parentActive);
  void CloneInto(const GameObject& src, GameObject& dst, std::vector<std::pair<const GameObject*, GameObject*>>& map);
  void RemoveNow(GameObject& object);
  void CollectTree(GameObject& object, std::vector<GameObject*>& out);
  void RunFixedStep();
  void RunUpdate();
  void RunDelayedCalls();
  void RunDestruction();
  void CompactLists();
  std::vector<GameObject*> LiveObjectsInOrder(bool includeTemplates) const;

  static inline Scene* active_ = nullptr;
  static inline uint64_t nextSceneSerial_ = 1;
  uint64_t serial_ = nextSceneSerial_++;
  Services* services_;
  FrameLoopSettings settings_;
  FrameTime time_;
  std::unique_ptr<RoutineScheduler> routines_;
  std::unique_ptr<TweenManager> tweens_;
  FixedStepSystem* fixedStepSystem_ = nullptr;

  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  uint64_t nextSerial_ = 1;
  size_t liveCount_ = 0;

  // Per registered type, its components in creation order; holes are compacted each frame.
  std::vector<std::vector<Component*>> byType_;
  std::vector<Behaviour*> updaters_;
  std::vector<Behaviour*> fixedUpdaters_;
  std::vector<Behaviour*> pendingStart_;
  bool listsDirty_ = false;

  // Handles, not pointers: an object queued here may be removed at once by DestroyImmediate.
  std::vector<ObjectRef> destroyQueue_;
  std::vector<ObjectRef> destroying_;
  std::vector<DelayedDestroy> delayedDestroys_;
  std::vector<DelayedCall> delayed_;
  uint64_t nextDelayedOrder_ = 0;
  double accumulator_ = 0.0;
  uint64_t fixedStepCount_ = 0;
  bool clearing_ = false;
};

// ---------------------------------------------------------------------------------------------

inline bool detail::IsAlive(const Scene* scene, ObjectId id) { return scene && scene->IsAlive(id); }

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

template <class T>
T* GameObject::GetComponent() const {
  for (Component* c : components_) {
    if (auto* t = dynamic_cast<T*>(c)) return t;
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

}  // namespace platform

#include "platform/data/TypeRegistry.h"

namespace platform {

template <class T>
T& GameObject::AddComponent() {
  return static_cast<T&>(AddComponent(TypeRegistry::Global().Get<T>()));
}

template <class T>
std::vector<T*> Scene::FindObjectsOfType() const {
  std::vector<T*> out;
  const TypeInfo* type = TypeRegistry::Global().Find<T>();
  if (!type) return out;
  for (Component* c : ComponentsOfType(*type)) {
    if (c && !c->gameObject().isTemplate() && c->gameObject().activeInHierarchy())
      out.push_back(static_cast<T*>(c));
  }
  return out;
}

template <class T>
T* Scene::FindObjectOfType() const {
  const TypeInfo* type = TypeRegistry::Global().Find<T>();
  if (!type) return nullptr;
  for (Component* c : ComponentsOfType(*type)) {
    if (c && !c->gameObject().isTemplate() && c->gameObject().activeInHierarchy())
      return static_cast<T*>(c);
  }
  return nullptr;
}

}  // namespace platform

#include "platform/data/RefFields.inl"
#include "platform/scene/Behaviour.h"
