#pragma once
// The scene: owns every object in a generational slot map, clones and destroys them, and steps
// them through one frame (Scene::Frame: starts, fixed steps, Update, routines and delayed calls,
// tweens, destruction).

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/SlotMap.h"
#include "platform/math/Math.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/ObjectId.h"
#include "platform/scene/Ref.h"

namespace platform {

class Behaviour;
class Collider;
struct Services;

/// Which contact hook a delivery calls.
enum class ContactKind : uint8_t { TriggerEnter, TriggerExit, CollisionEnter };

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
  /// Keeps room for a burst of this many new objects in a step or two (a gate's copies and their
  /// effects): at the end of a frame that made few objects, a list of the scene, its tweens or
  /// its physics with less room grows then, not in the burst. The largest asked for holds, up to
  /// kMostRoom.
  void KeepRoomFor(size_t objects) { room_ = std::min(std::max(room_, objects), kMostRoom); }
  static constexpr size_t kMostRoom = 2048;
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
  /// Clone's copy, placed, before its Awake: the caller awakens it (Awaken) before the copy meets
  /// anything. A burst of copies then awakens one after another, apart from the cloning.
  GameObject& CloneToAwaken(const GameObject& source, const Vec3& position, const Quat& rotation);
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

  bool IsAlive(ObjectId id) const { return objects_.Contains(id); }
  GameObject* Get(ObjectId id) const { return IsAlive(id) ? objects_.At(id.index).object.get() : nullptr; }

  /// Live, active, non-template objects carrying exactly T, in creation order.
  template <class T>
  std::vector<T*> FindObjectsOfType() const;
  template <class T>
  T* FindObjectOfType() const;
  /// Calls fn(T&) for each object FindObjectsOfType would list, in the same order, without
  /// making the list: for per-frame passes that add and remove nothing.
  template <class T, class Fn>
  void ForEachObjectOfType(Fn&& fn) const;
  /// First live active object with that name (templates excluded).
  GameObject* Find(std::string_view name) const;
  std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag) const;
  /// Every live root object (templates excluded), in creation order.
  std::vector<GameObject*> Roots() const;
  /// The object at a path of names, active or not: "HUD/InGamePanel/MinionBar" from the roots,
  /// or from `from` when given, where ".." is the parent and "." the object itself. The first
  /// object of each name is taken; null when a name is missing.
  GameObject* FindPath(std::string_view path, GameObject* from = nullptr) const;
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
  /// The one way contact hooks are called: colliders a and b met. The behaviours of a's object
  /// with that hook are told first, each started first if it had not been, then b's, only while
  /// both objects still live. Any hook may destroy, deactivate or add to either object, so each
  /// call looks again; a side whose object is gone or inactive is told nothing more.
  void DeliverContact(Collider& a, Collider& b, ContactKind kind);

 private:
  friend class GameObject;
  friend class Transform;

  struct ObjectSlot {
    std::unique_ptr<GameObject> object;
    uint64_t serial = 0;  // creation order
  };
  struct DelayedDestroy {
    ObjectRef object;
    double due;
    uint64_t order;  // when it was asked for, among the others
  };
  struct DelayedCall {
    Ref<Behaviour> target;
    std::string operation;
    double due;
    uint64_t order;
  };

  GameObject& NewObject(std::string name, bool isTemplate);
  GameObject& NewObject(std::shared_ptr<const std::string> name, bool isTemplate);
  /// The name a copy of source takes, made once for each name copied.
  const std::shared_ptr<const std::string>& CloneNameOf(const GameObject& source);
  void RegisterComponent(Component& c);
  GameObject& CloneImpl(const GameObject& source, bool asTemplate);
  static void SetCopyRotation(Transform& t, const Quat& rotation);
  static void InitActive(GameObject& object, bool parentActive);
  void CloneInto(const GameObject& src, GameObject& dst, std::vector<std::pair<const GameObject*, GameObject*>>& map);
  void RemoveNow(GameObject& object);
  void CollectTree(GameObject& object, std::vector<GameObject*>& out);
  void NotifyContact(GameObject& target, const Ref<Collider>& other, ContactKind kind);
  void RunFixedStep();
  void RunUpdate();
  void RunDelayedCalls();
  void RunDestruction();
  void CompactLists();
  void MakeRoom();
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

  SlotMap<ObjectSlot, ObjectTag> objects_;
  uint64_t nextSerial_ = 1;
  size_t liveCount_ = 0;

  // The order in which the members of a list below joined it, kept beside the list: a member
  // holds the number it joined with (rising through the list), not its place, so closing up
  // the holes moves the list and writes into none of the members behind a hole (at 16,000
  // minions that was a line of every one of their components, every step).
  struct JoinOrder {
    std::vector<uint32_t> numbers;
    uint32_t next = 0;
  };

  // Per registered type, its components in creation order; holes are closed up each frame.
  std::vector<std::vector<Component*>> byType_;
  std::vector<JoinOrder> typeJoins_;
  std::vector<Behaviour*> updaters_;
  JoinOrder updaterJoins_;
  std::vector<Behaviour*> fixedUpdaters_;
  JoinOrder fixedJoins_;
  std::vector<Behaviour*> pendingStart_;
  bool listsDirty_ = false;
  // Where removals left holes in a list, and how many: closing up touches only those lists,
  // from the first hole on, and moves what stands past the last one as one block.
  struct Holes {
    uint32_t first = UINT32_MAX;
    uint32_t count = 0;
    void Add(uint32_t place) {
      first = std::min(first, place);
      ++count;
    }
  };
  std::vector<Holes> holes_;          // per type
  std::vector<uint32_t> holedTypes_;  // types with a hole, each once
  Holes updatersHoles_;
  Holes fixedUpdatersHoles_;
  bool pendingStartHoles_ = false;

  // Handles, not pointers: an object queued here may be removed at once by DestroyImmediate.
  std::vector<ObjectRef> destroyQueue_;
  std::vector<ObjectRef> destroying_;
  // A heap, the earliest due on top: a frame looks only at what is due, not at every effect
  // still waiting out its lifetime.
  std::vector<DelayedDestroy> delayedDestroys_;
  std::vector<DelayedDestroy> dueDestroys_;  // this frame's, kept between frames
  uint64_t nextDestroyOrder_ = 0;
  std::vector<DelayedCall> delayed_;
  // The source-to-copy list of the last clone, kept for the next one's reuse.
  std::vector<std::pair<const GameObject*, GameObject*>> cloneScratch_;
  // The last few names copied and their copies' names: a burst copies one or two names.
  struct CopiedName {
    std::shared_ptr<const std::string> from, to;
  };
  std::array<CopiedName, 4> cloneNames_;
  uint8_t nextCloneName_ = 0;
  uint64_t nextDelayedOrder_ = 0;
  double accumulator_ = 0.0;
  uint64_t fixedStepCount_ = 0;
  bool clearing_ = false;
  size_t room_ = 0;            // KeepRoomFor's
  size_t madeSinceRoom_ = 0;   // objects made since MakeRoom last looked
};

// ---------------------------------------------------------------------------------------------

inline bool detail::IsAlive(const Scene* scene, ObjectId id) { return scene && scene->IsAlive(id); }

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

template <class T, class Fn>
void Scene::ForEachObjectOfType(Fn&& fn) const {
  const TypeInfo* type = TypeRegistry::Global().Find<T>();
  if (!type) return;
  for (Component* c : ComponentsOfType(*type)) {
    if (c && !c->gameObject().isTemplate() && c->gameObject().activeInHierarchy()) fn(*static_cast<T*>(c));
  }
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
