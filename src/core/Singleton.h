#pragma once
// The single-instance accessor of GameManager and HapticManager: the one live T of the active
// scene, found on first use or created when the scene has none.

#include <mutex>
#include <string>

#include "platform/scene/Behaviour.h"

template <class T>
class Singleton : public platform::Behaviour {
 public:
  /// The live instance; never absent after it returns.
  static T& Instance() {
    // Re-entrant, like a monitor lock: a T whose Awake reads Instance() while it is being
    // created gets itself back instead of deadlocking.
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    platform::Scene* scene = platform::Scene::Active();
    // Without an active scene there is nothing to find or create in: a host fault.
    assert(scene && "no active scene");
    // A reference into another (possibly freed) scene is absent, without touching that scene.
    if (m_SceneSerial != scene->serial()) {
      m_Instance = nullptr;
      m_SceneSerial = scene->serial();
    }
    if (!m_Instance) {
      m_Instance = platform::Ref<T>(scene->FindObjectOfType<T>());
      if (!m_Instance) {
        platform::GameObject& go = scene->CreateObject();
        T& created = go.AddComponent<T>();
        m_Instance = platform::Ref<T>(&created);
        go.SetName(platform::TypeRegistry::Global().Get<T>().name + " (Singleton)");
        scene->Awaken(go);
      }
    }
    return *m_Instance.get();
  }

 private:
  static inline std::recursive_mutex m_Lock;
  static inline platform::Ref<T> m_Instance;
  static inline uint64_t m_SceneSerial = 0;
};
