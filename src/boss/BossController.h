#pragma once
// The boss: endless waves of enemy minions drawn along random path patterns, health, death.

#include <vector>

#include "platform/anim/Animator.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Behaviour.h"
#include "platform/ui/Widgets.h"

class DrawingManager;

class BossController : public platform::Behaviour {
 public:
  float hp = 10.0f;
  platform::Ref<platform::TextLabel> hpText;
  platform::Vec2 timeBetweenWaves{1.0f, 3.0f};
  platform::Vec2i minionNumber{5, 10};
  float drawSpeed = 0.0f;
  platform::ObjectRef point;
  platform::Ref<platform::UiSlider> hpSlider;
  std::vector<platform::ObjectRef> patterns;
  platform::ObjectRef character;
  platform::Ref<platform::Animator> animator;

  void Start() override;
  void Update() override;

  void StartCombat();
  platform::Routine Brain();
  std::vector<platform::Vec3> CreatePath(platform::GameObject& parent);
  void TakeDamage(float amount);

  bool isDrawing() const { return drawing; }
  int waveSize() const { return currentMinion; }
  float maxHealth() const { return maxHp; }

 private:
  platform::Routine FollowPath(std::vector<platform::Vec3> waypoints);
  void PlayAttack();
  platform::Vec3 GetPosition() const;

  /// The patterns a wave can follow: present and with at least two waypoints.
  std::vector<platform::GameObject*> UsablePatterns();

  platform::Ref<DrawingManager> drawer;
  // The path of the wave being drawn; a new wave ends it, or the two would pull the point
  // between them forever.
  platform::RoutineId path_;
  bool drawing = false;
  int currentMinion = 0;
  float maxHp = 0.0f;
  // Broken level data is reported once per boss, not once per wave.
  bool reportedSpeed_ = false;
  bool reportedPatterns_ = false;
};
