#pragma once
// A game world with the shipped minion, effect and course templates, and the characters that
// minions meet, for the course tests.

#include <gtest/gtest.h>

#include <string>

#include "boss/BossController.h"
#include "core/GameManager.h"
#include "course/MinionScript.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "support/GameWorld.h"

namespace course_test {

using namespace platform;

struct CourseWorld : testing_support::DataWorld {
  DrawingManager* drawer = nullptr;

  CourseWorld() {
    drawer = &scene.CreateObjectWith<DrawingManager>("Drawer");
  }

  GameObject& Make(const std::string& templateName, Vec3 at, Quat rotation = IdentityRotation(),
                   Transform* parent = nullptr) {
    std::string error;
    GameObject* t = loader.Template(templateName, &error);
    EXPECT_NE(t, nullptr) << error;
    return scene.Clone(*t, at, rotation, parent);
  }

  /// A minion as the drawer leaves it: cloned, its drawer set, started.
  MinionScript& Minion(const std::string& templateName = "minion", Vec3 at = Vec3(0.0f)) {
    MinionScript& m = *Make(templateName, at).GetComponent<MinionScript>();
    m.drawer = Ref<DrawingManager>(drawer);
    scene.EnsureStarted(m);
    return m;
  }

  /// A character object tagged tag carrying C, with its `character` child at `at`.
  template <class C>
  C& Character(const char* tag, Vec3 at) {
    GameObject& go = scene.CreateObject(tag);
    go.SetTag(tag);
    go.transform().SetPosition(at);
    go.AddComponent<BoxCollider>();
    go.AddComponent<DrawingManager>();
    C& c = go.AddComponent<C>();
    GameObject& body = scene.CreateObject(std::string(tag) + "Body");
    body.transform().SetParent(&go.transform(), false);
    c.character = ObjectRef(&body);
    c.hp = 10.0f;
    return c;
  }

  /// An engagement zone: a tagged trigger box.
  BoxCollider& Zone(const char* tag) {
    GameObject& go = scene.CreateObject(tag);
    go.SetTag(tag);
    BoxCollider& box = go.AddComponent<BoxCollider>();
    box.isTrigger = true;
    return box;
  }

  /// Live copies of the template whose root is named name, not on their way out.
  int Count(const std::string& name) const {
    int n = 0;
    for (GameObject* go : scene.Roots()) n += go->name() == name + "(Clone)" && !go->destroyPending();
    return n;
  }
  int Minions() const { return int(scene.FindObjectsOfType<MinionScript>().size()); }
  /// Seconds that outlast a minion's death delay.
  void Settle() { Simulate(0.1); }
};

inline platform::Collider& ColliderOf(const MinionScript& m) { return *m.gameObject().GetComponent<platform::Collider>(); }

}  // namespace course_test
