/*
 * Turns the pointer into calls on the drawer and carries the character's supply, health and death.
 * Each Update casts a ray from the pointer to the drawing surface, moves the tip, then opens,
 * extends or releases the stroke. OnGameStart hands over the supply and starts the Refill routine,
 * which raises it one unit at a time; the drawer reports releases back through a callback that
 * plays the attack. Collisions and damage act on the same drawer, by emptying its supply or
 * switching canDraw off.
 */
#include "drawing/PlayerController.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include <spdlog/spdlog.h>

#include "core/GameManager.h"
#include "course/Obstacle.h"
#include "course/SuckerScript.h"
#include "drawing/DrawingManager.h"
#include "feedback/HealthBar.h"
#include "feedback/Sounds.h"
#include "feedback/UiManager.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Services.h"
#include "platform/trace/Trace.h"

using namespace platform;

namespace {

constexpr float kRayLength = 100.0f;

}  // namespace

void PlayerController::Start() {
  // Stays hidden until OnFinishLineCrosed shows it.
  if (hpSlider) hpSlider->gameObject().SetActive(false);
  if (DrawingManager* own = gameObject().GetComponent<DrawingManager>()) {
    drawer = Ref<DrawingManager>(own);
  } else {
    spdlog::warn("PlayerController '{}': no DrawingManager on the character; {}", gameObject().name(),
                 drawer ? "using the configured one" : "the player cannot draw");
  }
  if (DrawingManager* d = drawer.get()) {
    // Through a reference: a drawer configured on another object may outlive this controller.
    d->SubscribeOnRealise([self = Ref<PlayerController>(this)] {
      if (PlayerController* p = self.get()) p->PlayAttack();
    });
    d->player = true;
  }
  cam = Ref<Camera>(Camera::Main(scene()));
}

void PlayerController::Update() {
  DrawingManager* d = drawer.get();
  if (!d) return;
  // With drawing off, input is ignored only while supply remains. At zero the code below still
  // runs, so an open stroke can be released.
  if (!d->canDraw && d->minionCount > 0) return;
  // The tip moves before the pointer state is handled, so PointToTipPos measures from this frame's
  // position.
  if (d->currentLine) d->MoveTip(GetPosition());
  const PointerState& pointer = scene().services().pointer;
  if (pointer.pressed)
    d->CreateBrush(GetPosition());
  else if (pointer.held)
    d->PointToTipPos();
  else
    d->DestroyBrush();
}

// Returns the zero vector for every failure, which MoveTip ignores as a target and for which
// CreateBrush opens no stroke.
Vec3 PlayerController::GetPosition() {
  hit = {};
  const Services& services = scene().services();
  // A camera added after the start (or a scene without one then) is picked up here.
  if (!cam) cam = Ref<Camera>(Camera::Main(scene()));
  const Vec2 screen = services.pointer.position;
  if (!cam || !std::isfinite(screen.x) || !std::isfinite(screen.y)) return Vec3(0.0f);
  ray = cam->ScreenPointToRay(screen, services.screenSize);
  PhysicsScene* physics = services.physics;
  // The collider must be in the drawable mask and also carry the tag tested below; a hit on
  // anything else gives no point.
  if (!physics || !physics->Raycast(ray, kRayLength, drawable, hit)) return Vec3(0.0f);
  if (!hit.collider || !hit.collider->gameObject().CompareTag("DrawSurface") || !IsFinite(hit.point))
    return Vec3(0.0f);
  return hit.point;
}

void PlayerController::OnGameStart() {
  if (DrawingManager* d = drawer.get()) d->StartDrawing(minionNumber);
  StartRoutine(Refill());
  // Health at this moment becomes the 100% that ShowHealth measures against.
  maxHp = hp;
}

// With a cap of 15 and a supply of 12, the bar is sent toward 13, the interval passes, and the
// supply becomes 13. The drawer is looked up again after the wait because it may have been
// destroyed meanwhile.
Routine PlayerController::Refill() {
  for (;;) {
    DrawingManager* d = drawer.get();
    if (!d || d->minionCount >= minionNumber) {
      co_await NextFrame{};
      continue;
    }
    GameManager& gm = GameManager::Instance();
    if (UiManager* ui = gm.ui.get()) ui->FillSmoth(float(d->minionCount + 1));
    // A broken interval must neither stall the refill nor wait forever.
    const float wait = std::isfinite(gm.refillTime) && gm.refillTime > 0.0f ? gm.refillTime : 0.0f;
    co_await Seconds{wait};
    // The cap was tested before the wait: whatever the supply became meanwhile gets the unit.
    if (DrawingManager* after = drawer.get(); after && after->minionCount < INT_MAX) {
      ++after->minionCount;
      GameManager::Instance().UpdateProggress(after->minionCount);
    }
    co_await NextFrame{};
  }
}

void PlayerController::TakeDamage(float amount) {
  // A NaN would stick in hp and make the death test below false from then on.
  if (!std::isfinite(amount)) return;
  spdlog::info("Damage");
  hp -= amount;
  if (Trace* trace = scene().services().trace) trace->Event("damage", {{"target", "player"}, {"hp", hp}});
  PlaySound(scene(), Sound::Hit);
  ShowHealth(hpText.get(), hpSlider.get(), hp, maxHp);
  if (hp <= 0.0f) {
    // Stops input while supply is left; Update checks this flag.
    if (DrawingManager* d = drawer.get()) d->canDraw = false;
    GameManager::Instance().OnPlayerDeath();
    if (Animator* a = animator.get()) a->SetBool("Death", true);
  }
  if (Animator* a = animator.get()) a->SetTrigger("Hit");
  if (ViewMotion* view = ViewMotion::Main(scene())) view->Shake(0.8f);
}

void PlayerController::OnTriggerEnter(Collider& other) {
  GameObject& touched = other.gameObject();
  if (Obstacle* obstacle = touched.GetComponent<Obstacle>()) {
    // An empty supply makes the next PointToTipPos release the stroke.
    if (DrawingManager* d = drawer.get()) d->minionCount = 0;
    obstacle->SelfDestroy();
    GameManager::Instance().OnPlayerDeath();
    if (Animator* a = animator.get()) a->SetBool("Death", true);
    // Zero power turns the pull into a zero force, while the list of pieces stays as it is.
    if (SuckerScript* s = sucker.get()) s->power = 0.0f;
    return;
  }
  if (touched.CompareTag("Chunk")) {
    if (SuckerScript* s = sucker.get()) {
      if (Rigidbody* body = touched.GetComponent<Rigidbody>()) {
        auto it = std::find_if(s->chunks.begin(), s->chunks.end(),
                               [body](const Ref<Rigidbody>& r) { return r.get() == body; });
        // Only the first entry for this body is erased; any other goes empty with the piece and is
        // skipped by the pull.
        if (it != s->chunks.end()) s->chunks.erase(it);
      }
    }
    scene().Destroy(touched);
  }
  if (touched.CompareTag("Movable")) {
    // Run over by a hazard: the same punch as a minion's hit.
    PlaySound(scene(), Sound::Hit);
    if (DrawingManager* d = drawer.get()) d->minionCount = 0;
    GameManager::Instance().OnPlayerDeath();
    if (Animator* a = animator.get()) a->SetBool("Death", true);
  }
}

void PlayerController::OnFinishLineCrosed() {
  if (hpSlider) hpSlider->gameObject().SetActive(true);
}

void PlayerController::PlayAttack() {
  if (Animator* a = animator.get()) a->SetTrigger("Attack");
}
