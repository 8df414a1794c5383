#pragma once
// Base of every game behaviour. The frame loop calls only the hooks a class declares.

#include <string_view>

#include "platform/loop/Routine.h"
#include "platform/scene/Scene.h"

namespace platform {

class Collider;

class Behaviour : public Component {
 public:
  /// Once, before any other hook of this behaviour, when its object is first active.
  virtual void Start() {}
  /// Every frame while the object is active.
  virtual void Update() {}
  /// Every fixed step while the object is active.
  virtual void FixedUpdate() {}
  /// A collider started or stopped overlapping a trigger volume of this object or, when this
  /// object's collider is the one entering, the trigger it entered.
  virtual void OnTriggerEnter(Collider& /*other*/) {}
  virtual void OnTriggerExit(Collider& /*other*/) {}
  /// This object's solid collider started touching other.
  virtual void OnCollisionEnter(Collider& /*other*/) {}

  /// Takes the routine over and runs it up to its first wait before returning.
  RoutineId StartRoutine(Routine routine);
  void StopRoutine(RoutineId id);
  void StopAllRoutines();
  /// Schedules the named operation of this behaviour after delaySeconds.
  void Invoke(std::string_view operation, float delaySeconds);

  bool started() const { return started_; }
  const FrameTime& time() const { return scene().time(); }

 private:
  friend class Scene;
  bool started_ = false;
};

namespace detail {
template <class T>
constexpr uint32_t DetectHooks() {
  if constexpr (!std::is_base_of_v<Behaviour, T>) {
    return 0;
  } else {
    // A hook counts when T (or a base between it and Behaviour) declares it.
    uint32_t h = 0;
    if (!std::is_same_v<decltype(&T::Start), void (Behaviour::*)()>) h |= kHookStart;
    if (!std::is_same_v<decltype(&T::Update), void (Behaviour::*)()>) h |= kHookUpdate;
    if (!std::is_same_v<decltype(&T::FixedUpdate), void (Behaviour::*)()>) h |= kHookFixedUpdate;
    if (!std::is_same_v<decltype(&T::OnTriggerEnter), void (Behaviour::*)(Collider&)>) h |= kHookTriggerEnter;
    if (!std::is_same_v<decltype(&T::OnTriggerExit), void (Behaviour::*)(Collider&)>) h |= kHookTriggerExit;
    if (!std::is_same_v<decltype(&T::OnCollisionEnter), void (Behaviour::*)(Collider&)>)
      h |= kHookCollisionEnter;
    return h;
  }
}
}  // namespace detail

}  // namespace platform
