#include "boss/BossController.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <spdlog/spdlog.h>

#include "core/GameManager.h"
#include "drawing/DrawingManager.h"
#include "feedback/HealthBar.h"
#include "feedback/Sounds.h"
#include "platform/random/Random.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Services.h"
#include "platform/trace/Trace.h"

using namespace platform;

void BossController::Start() {
  drawer = Ref<DrawingManager>(gameObject().GetComponent<DrawingManager>());
  if (drawer) {
    // The drawer lives on this object, so it never outlives this callback's target.
    drawer->SubscribeOnRealise([this] { PlayAttack(); });
  } else {
    spdlog::error("BossController '{}': no DrawingManager on the boss; it cannot draw", gameObject().name());
  }
  if (hpSlider) {
    hpSlider->maxValue = hp;
    hpSlider->value = hp;
  }
  maxHp = hp;
}

void BossController::Update() {
  if (!drawer) return;
  DrawingManager& d = *drawer;
  if (!d.canDraw && d.minionCount > 0) return;
  if (d.currentLine) d.MoveTip(GetPosition());
  if (drawing)
    d.PointToTipPos();
  else
    d.DestroyBrush();
}

void BossController::StartCombat() { StartRoutine(Brain()); }

std::vector<GameObject*> BossController::UsablePatterns() {
  std::vector<GameObject*> usable;
  bool skipped = false;
  for (const ObjectRef& pattern : patterns) {
    if (pattern && pattern->transform().childCount() >= 2)
      usable.push_back(pattern.get());
    else
      skipped = true;
  }
  if (skipped && !reportedPatterns_) {
    reportedPatterns_ = true;
    spdlog::warn("BossController '{}': a path pattern is missing or has fewer than two waypoints; it is skipped",
                 gameObject().name());
  }
  return usable;
}

Routine BossController::Brain() {
  Random* random = scene().services().random;
  for (;;) {
    // Checked every wave: a boss fixed at run time (the inspector) goes back to its waves.
    const bool canMove = drawSpeed > 0.0f;
    if (!canMove && !reportedSpeed_) {
      reportedSpeed_ = true;
      spdlog::warn("BossController '{}': drawSpeed {} is not above 0; its waves are skipped", gameObject().name(),
                   drawSpeed);
    }
    std::vector<GameObject*> usable = UsablePatterns();
    if (canMove && !usable.empty() && drawer && point) {
      currentMinion = random ? random->Range(minionNumber.x, minionNumber.y) : minionNumber.x;
      const int index = random ? random->Range(0, int(usable.size())) : 0;
      StopRoutine(path_);
      path_ = StartRoutine(FollowPath(CreatePath(*usable[size_t(index)])));
      drawer->minionCount = currentMinion;
      drawer->canDraw = true;
      drawer->CreateBrush(GetPosition());
      drawing = true;
    }
    const float wait = random ? random->Range(timeBetweenWaves.x, timeBetweenWaves.y) : timeBetweenWaves.x;
    co_await Seconds{wait};
  }
}

std::vector<Vec3> BossController::CreatePath(GameObject& parent) {
  std::vector<Vec3> path;
  const Transform& t = parent.transform();
  path.reserve(t.childCount());
  for (size_t i = 0; i < t.childCount(); ++i) path.push_back(t.GetChild(i).position());
  return path;
}

Routine BossController::FollowPath(std::vector<Vec3> waypoints) {
  if (waypoints.empty() || !point) co_return;
  point->transform().SetPosition(waypoints[0]);
  size_t target = 1;
  for (;;) {
    // A lost point or a speed set to 0 mid-path would hold the stroke open forever.
    if (target >= waypoints.size() || !point || !(drawSpeed > 0.0f)) {
      drawing = false;
      co_return;
    }
    Transform& p = point->transform();
    // Compare what was written, not what the transform reads back through its parent, so that
    // rounding cannot make the point miss a waypoint.
    const Vec3 next = MoveTowards(p.position(), waypoints[target], drawSpeed * time().deltaTime);
    p.SetPosition(next);
    if (Equal(next, waypoints[target])) ++target;
    co_await NextFrame{};
  }
}

void BossController::TakeDamage(float amount) {
  // A broken hit must not poison the health for the rest of the fight.
  if (!std::isfinite(amount)) return;
  hp -= amount;
  ShowHealth(hpText.get(), hpSlider.get(), hp, maxHp);
  if (Trace* trace = scene().services().trace) trace->Event("damage", {{"target", "boss"}, {"hp", hp}});
  // The big one sounds deeper.
  PlaySound(scene(), Sound::Hit, -3.0f);
  if (hp <= 0.0f) {
    GameManager::Instance().OnLevelFinished();
    StopAllRoutines();
    // The stroke in progress would otherwise spawn on as the tip settles on the point.
    if (drawer) {
      drawer->minionCount = 0;
      drawer->canDraw = false;
    }
    if (animator) animator->SetBool("Death", true);
  }
  if (animator) animator->SetTrigger("Hit");
  if (ViewMotion* view = ViewMotion::Main(scene())) view->Shake(0.45f);
}

void BossController::PlayAttack() {
  if (animator) animator->SetTrigger("Attack");
}

Vec3 BossController::GetPosition() const { return point ? point->transform().position() : Vec3(0.0f); }
