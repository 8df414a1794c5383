#pragma once
// A boss built in code in front of the player, as a level places it: at z = 13 facing -z, with
// its own drawer (the data's enemy minion and stroke templates), a point, a body with an
// animator, a percentage label and a health slider. Patterns are added per test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boss/BossController.h"
#include "drawing/DrawingManager.h"
#include "platform/anim/Animator.h"
#include "platform/data/Loader.h"
#include "platform/render/SceneComponents.h"
#include "platform/ui/Widgets.h"
#include "support/GameWorld.h"

namespace boss_testing {

using namespace platform;

struct BossArena : testing_support::DataWorld {
  GameObject* root = nullptr;
  GameObject* point = nullptr;
  BossController* boss = nullptr;
  DrawingManager* drawer = nullptr;
  Animator* animator = nullptr;
  TextLabel* label = nullptr;
  UiSlider* slider = nullptr;

  explicit BossArena(uint64_t seed = 12345) {
    random.Seed(seed);
    std::string error;
    GameObject* minion = loader.Template("enemy_minion", &error);
    EXPECT_NE(minion, nullptr) << error;
    GameObject* brush = loader.Template("brush", &error);
    EXPECT_NE(brush, nullptr) << error;

    root = &scene.CreateObject("Boss");
    root->transform().SetPosition(Vec3(0, 0, 13));
    root->transform().SetForward(Vec3(0, 0, -1));
    GameObject& tip = scene.CreateObject("Tip");
    tip.transform().SetParent(&root->transform(), false);
    point = &scene.CreateObject("Point");
    point->transform().SetParent(&root->transform(), false);
    GameObject& body = scene.CreateObject("Character");
    body.transform().SetParent(&root->transform(), false);
    body.SetTag("Boss");
    animator = &body.AddComponent<Animator>();
    GameObject& labelObject = scene.CreateObject("HpLabel");
    labelObject.transform().SetParent(&body.transform(), false);
    label = &labelObject.AddComponent<TextLabel>();
    label->text = "100%";
    GameObject& barObject = scene.CreateObject("HealthBar");
    barObject.transform().SetParent(&body.transform(), false);
    slider = &barObject.AddComponent<UiSlider>();

    drawer = &root->AddComponent<DrawingManager>();
    drawer->minionPrefab = ObjectRef(minion);
    drawer->brushPrefab = ObjectRef(brush);
    drawer->tip = ObjectRef(&tip);
    boss = &root->AddComponent<BossController>();
    boss->drawSpeed = 5.0f;
    boss->point = ObjectRef(point);
    boss->hpText = Ref<TextLabel>(label);
    boss->hpSlider = Ref<UiSlider>(slider);
    boss->character = ObjectRef(&body);
    boss->animator = Ref<Animator>(animator);
    scene.Awaken(*root);
  }

  /// A pattern under the boss; waypoints in the boss's own axes (+z toward the player).
  GameObject& AddPattern(const std::vector<Vec3>& local, bool use = true) {
    GameObject& pattern = scene.CreateObject("Pattern");
    pattern.transform().SetParent(&root->transform(), false);
    for (const Vec3& p : local) {
      GameObject& w = scene.CreateObject("Waypoint");
      w.transform().SetParent(&pattern.transform(), false);
      w.transform().SetLocalPosition(p);
    }
    if (use) boss->patterns.emplace_back(&pattern);
    return pattern;
  }

  static std::vector<Vec3> WorldWaypoints(const GameObject& pattern) {
    std::vector<Vec3> out;
    for (size_t i = 0; i < pattern.transform().childCount(); ++i) out.push_back(pattern.transform().GetChild(i).position());
    return out;
  }

  size_t BossRoutines() { return scene.routines().CountFor(*boss); }
  Vec3 PointPos() const { return point->transform().position(); }
};

}  // namespace boss_testing
