#include "course/Obstacle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/GameManager.h"
#include "course/MinionScript.h"
#include "feedback/Sounds.h"
#include "platform/random/Random.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Services.h"
#include "platform/trace/Trace.h"
#include "platform/tween/SceneTweens.h"

using namespace platform;

namespace {

constexpr float kLiftHeight = 0.3f;
constexpr float kLiftSeconds = 0.2f;
constexpr float kDropSeconds = 0.1f;
// Pieces are flung outward and up when the obstacle breaks, so that the debris bursts rather
// than dropping as a neat stack.
constexpr float kBurstOutSpeed = 2.5f;
constexpr float kBurstUpSpeed = 3.0f;

float SafeDelay(float seconds) { return std::isfinite(seconds) && seconds > 0.0f ? seconds : 0.0f; }

}  // namespace

void Obstacle::ShowRemaining() {
  TextLabel* label = text.get();
  if (!label) return;
  const int64_t remaining = int64_t{minNumber} - minionCount;
  label->text = remaining > 0 ? std::to_string(remaining) : "0";
}

void Obstacle::Start() {
  // At start the label is the need as authored, even a negative one; only what is still needed
  // after a pickup is floored at "0".
  if (TextLabel* label = text.get()) label->text = std::to_string(minNumber);
}

void Obstacle::PickUp(MinionScript* minion) {
  if (!minion || minions.Contains(minion)) return;
  // Saturate: a level file's huge strengths must not overflow the count.
  const int64_t sum = int64_t{minionCount} + minion->strength;
  minionCount = static_cast<int>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
  minion->Stop();
  minion->Die();
  minions.Add(minion);
  if (minionCount >= minNumber && !shattered_) {
    SelfDestroy();
    if (Trace* trace = scene().services().trace) trace->Event("obstacle_cleared");
  } else if (!shattered_) {
    PlaySound(scene(), Sound::WallHit);
  }
  ShowRemaining();
}

void Obstacle::SelfDestroy() {
  // Minions that arrive in the frame the obstacle breaks, or the player's character touching
  // it then, must not break it a second time.
  if (shattered_) return;
  shattered_ = true;
  if (ViewMotion* view = ViewMotion::Main(scene())) view->Shake(0.6f);
  PlaySound(scene(), Sound::WallBreak);
  if (GameObject* source = fx.get()) {
    GameObject& debris = scene().Clone(*source, transform().position(), IdentityRotation());
    debris.transform().SetParent(transform().parent(), true);
    Burst(debris);
    DestroyFx(debris);
  }
  scene().Destroy(gameObject());
}

void Obstacle::Burst(GameObject& debris) {
  const Vec3 centre = debris.transform().position();
  for (Transform* piece : debris.transform().children()) {
    Rigidbody* body = piece->gameObject().GetComponent<Rigidbody>();
    if (!body || body->isKinematic) continue;
    Vec3 out = piece->position() - centre;
    out.y = 0.0f;
    body->SetVelocity(Normalized(out) * kBurstOutSpeed + Vec3(0.0f, kBurstUpSpeed, 0.0f));
  }
}

void Obstacle::DestroyFx(GameObject& fxRoot) {
  const Vec2 lifetime = GameManager::Instance().fxLifetime;
  Random* random = scene().services().random;
  Transform& root = fxRoot.transform();
  for (size_t i = 0; i < root.childCount(); ++i) {
    GameObject& piece = root.GetChild(i).gameObject();
    if (piece.destroyPending()) continue;
    const float seconds = random ? random->Range(lifetime.x, lifetime.y) : lifetime.x;
    scene().Destroy(piece, SafeDelay(seconds));
  }
}

void Obstacle::Update() {
  if (!move) return;
  const float side = transform().position().x >= 0.0f ? 1.0f : -1.0f;
  transform().Translate(Vec3(speed * side * time().deltaTime, 0.0f, 0.0f), Space::Self);
}

void Obstacle::CanMove() {
  if (minionCount < minNumber) return;
  if (!move) {
    if (GameObject* mesh = meshHolder.get()) {
      restHeight_ = mesh->transform().localPosition().y;
      tweens::Kill(*mesh);
      tweens::LocalHeight(*mesh, restHeight_ + kLiftHeight, kLiftSeconds);
    }
    for (const Ref<MinionScript>& m : minions) {
      if (MinionScript* minion = m.get()) minion->RemoveObstacle();
    }
    move = true;
  }
  speed = GameManager::Instance().maxPushSpeed;
}

void Obstacle::Drop() {
  if (!move) return;
  move = false;
  if (GameObject* mesh = meshHolder.get()) {
    // Back to the height it rested at, even when the lift has not finished yet.
    tweens::Kill(*mesh);
    tweens::LocalHeight(*mesh, restHeight_, kDropSeconds);
  }
}
