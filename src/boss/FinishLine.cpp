#include "boss/FinishLine.h"

#include <spdlog/spdlog.h>

#include "boss/BossController.h"
#include "core/GameManager.h"
#include "drawing/PlayerController.h"
#include "platform/anim/Animator.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/scene/Services.h"
#include "platform/trace/Trace.h"
#include "platform/tween/SceneTweens.h"

using namespace platform;

namespace {
// The boss's first wave comes this long after the crossing, whatever bossTime is: the
// countdown is timed against it.
constexpr float kCombatDelaySeconds = 4.0f;
}  // namespace

void FinishLine::Start() { mainCamera = Ref<Camera>(Camera::Main(scene())); }

void FinishLine::OnTriggerEnter(Collider& other) {
  PlayerController* player = other.gameObject().GetComponent<PlayerController>();
  if (!player) return;

  if (Trace* trace = scene().services().trace) trace->Event("finish_line");
  Invoke("StartCombat", kCombatDelaySeconds);

  if (boss) {
    GameObject& bossObject = boss->gameObject();
    bossObject.SetActive(true);
    if (bossPos) tweens::Position(bossObject, bossPos->transform().position(), bossTime);
    // It drops into the arena as the view swings round, and the landing shakes the view.
    if (Animator* animator = boss->animator.get()) {
      animator->SetTrigger("Enter");
      if (ViewMotion* view = ViewMotion::Main(scene())) view->Shake(1.3f, animator->enterDelay + animator->enterSeconds);
    }
  } else {
    spdlog::error("FinishLine '{}': no boss set; the fight has no opponent", gameObject().name());
  }

  // A line crossed before its first frame (or a camera made after it) still finds the camera.
  if (!mainCamera) mainCamera = Ref<Camera>(Camera::Main(scene()));
  if (mainCamera && endCamera) {
    GameObject& cameraObject = mainCamera->gameObject();
    tweens::Position(cameraObject, endCamera->transform().position(), bossTime);
    tweens::Rotation(cameraObject, endCamera->transform().rotation(), bossTime);
    if (ViewMotion* view = cameraObject.GetComponent<ViewMotion>()) view->Swing(bossTime);
  }

  if (mesh) mesh->SetActive(false);

  player->OnFinishLineCrosed();
  GameManager::Instance().OnFinishLineCrosed();
}

void FinishLine::StartCombat() {
  if (!boss) return;
  boss->StartRoutine(boss->Brain());
}
