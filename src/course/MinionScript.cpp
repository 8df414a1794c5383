#include "course/MinionScript.h"

#include "boss/BossController.h"
#include "core/GameManager.h"
#include "course/Obstacle.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "feedback/HapticManager.h"
#include "platform/scene/Services.h"
#include "platform/trace/Trace.h"
#include "platform/tween/SceneTweens.h"

using namespace platform;

namespace {

constexpr float kSpawnScale = 0.2f;
constexpr float kGrowSeconds = 0.1f;
constexpr float kSpawnFxSeconds = 5.0f;
constexpr float kHitFxSeconds = 2.0f;
constexpr float kDeathDelay = 0.05f;
constexpr float kTurnRate = 5.0f;

// Effects stay where they were made: no parent, so the course scrolls away beneath them.
void CloneEffect(Scene& scene, const ObjectRef& fx, const Vec3& at, const Quat& rotation, float lifetime) {
  GameObject* source = fx.get();
  if (!source) return;
  GameObject& copy = scene.Clone(*source, at, rotation);
  scene.Destroy(copy, lifetime);
}

// A turned minion's forward, kept out of line so the marching step does not start on it.
[[gnu::noinline]] Vec3 TurnedHeading(const Quat& q) { return q * Vec3(0, 0, 1); }

// The transform's forward. A minion is made unturned and most march so: that case skips the
// product.
[[gnu::always_inline]] inline Vec3 Heading(const Quat& q) {
  return IsIdentityBits(q) ? Vec3(0.0f, 0.0f, 1.0f) : TurnedHeading(q);
}

}  // namespace

int MinionScript::Room(Scene& scene) {
  const GameManager* manager = scene.FindObjectOfType<GameManager>();
  const int cap = manager ? manager->maxLiveMinions : GameManager::kDefaultMaxLiveMinions;
  // The type's list also holds templates and this frame's removed minions: an upper bound on
  // the live ones that costs nothing to read.
  const TypeInfo* type = TypeRegistry::Global().Find<MinionScript>();
  const size_t counted = type ? scene.ComponentsOfType(*type).size() : 0;
  return counted >= size_t(cap) ? 0 : cap - int(counted);
}

Rigidbody* MinionScript::FindBody() {
  rb = Ref<Rigidbody>(gameObject().GetComponent<Rigidbody>());
  return rb.get();
}

bool MinionScript::IsEnemy() const { return gameObject().CompareTag("Enemy"); }

void MinionScript::Start() {
  rb = Ref<Rigidbody>(gameObject().GetComponent<Rigidbody>());
  originalScale = transform().localScale().x;
  if (GameObject* fx = minionSpawnFx.get()) {
    scene().Destroy(scene().Clone(*fx, transform().position(), fx->transform().rotation()), kSpawnFxSeconds);
  }
  transform().SetLocalScale(Vec3(kSpawnScale));
  tweens::LocalScale(gameObject(), Vec3(originalScale), kGrowSeconds, Ease::OutElastic);
}

// What a marching minion does every step; FixedUpdate runs it inline.
[[gnu::always_inline]] inline void MinionScript::March() {
  Rigidbody* body = Body();
  if (!body) return;
  body->SetVelocity(Vec3(0.0f));
  // The body is on this object: its position is this transform's.
  const Transform& t = transform();
  body->SetPosition(t.position() + Heading(t.rotation()) * (speed * time().fixedDeltaTime));
}

void MinionScript::FixedUpdate() {
  if (!move) return;
  Rigidbody* body = rb.raw();
  Transform& t = transform();
  // Nearly every marching minion: its body found, a root, unturned. March's steps with what
  // they would find known: the same writes and the same floats.
  if (!body || t.parent() || !IsIdentityBits(t.localRotation())) {
    Move();
    return;
  }
  body->ClearVelocity();
  // Rigidbody::SetPosition's two writes, on the transform already in hand (the body's object is
  // this one, a root): its position plus Vec3(0, 0, 1) * (speed * dt), as March writes it after
  // reading the rotation.
  // time() through the body's reference, which holds this object's scene beside the body's
  // pointer: the object's own scene pointer lies off the line the step reads.
  const float distance = speed * rb.scene()->time().fixedDeltaTime;
  body->positionWritten = true;
  t.MoveRootLocalZ(distance);
}

void MinionScript::StartMoving() {
  if (Animator* a = anim.get()) a->SetBool("Move", true);
  move = true;
}

void MinionScript::Move() { March(); }

void MinionScript::Stop() {
  if (Animator* a = anim.get()) a->SetBool("Move", false);
  if (Rigidbody* body = Body()) body->SetKinematic(true);
  move = false;
}

void MinionScript::Die() {
  HapticManager::Instance().Light();
  if (DrawingManager* d = drawer.get()) d->RemoveMinion(this);
  CloneEffect(scene(), deathFx, transform().position(), IdentityRotation(), kHitFxSeconds);
  scene().Destroy(gameObject(), kDeathDelay);
  // Die may run again before the object is gone; the trace counts each minion once.
  if (!diedOnce_) {
    diedOnce_ = true;
    if (Trace* trace = scene().services().trace) trace->Event("minion_died", {{"side", IsEnemy() ? "enemy" : "player"}});
  }
}

void MinionScript::RemoveObstacle() {
  if (Animator* a = anim.get()) {
    a->SetBool("Lift", true);
    a->SetBool("Move", true);
  }
}

void MinionScript::StartLifting() {
  if (Animator* a = anim.get()) a->SetBool("Lift", true);
}

void MinionScript::ResetVel() {
  if (Rigidbody* body = Body()) body->SetVelocity(Vec3(0.0f));
}

template <class Character>
void MinionScript::HitCharacter() {
  // A spent minion is gone at the end of this frame: a second contact before then (another
  // collider of the character, another fixed step) must not deal a second point of damage.
  if (spent_) return;
  spent_ = true;
  scene().Destroy(gameObject());
  CloneEffect(scene(), killFx, transform().position(), IdentityRotation(), kHitFxSeconds);
  if (Character* c = scene().FindObjectOfType<Character>()) c->TakeDamage(1.0f);
}

void MinionScript::OnCollisionEnter(Collider& other) {
  GameObject& hit = other.gameObject();
  if (hit.CompareTag("Boss")) {
    HitCharacter<BossController>();
  } else if (hit.CompareTag("Player")) {
    HitCharacter<PlayerController>();
  } else if (hit.CompareTag("Enemy") && !IsEnemy()) {
    // Only the player's side acts, so a meeting of two minions kills each exactly once.
    if (MinionScript* enemy = hit.GetComponent<MinionScript>()) {
      Die();
      enemy->Die();
    }
  }
}

void MinionScript::OnTriggerEnter(Collider& other) {
  GameObject& zone = other.gameObject();
  GameObject* character = nullptr;
  if (zone.CompareTag("PlayerLine") && IsEnemy()) {
    if (PlayerController* p = scene().FindObjectOfType<PlayerController>()) character = p->character.get();
  } else if (zone.CompareTag("BossLine") && !IsEnemy()) {
    if (BossController* b = scene().FindObjectOfType<BossController>()) character = b->character.get();
  } else {
    if (Obstacle* obstacle = zone.GetComponent<Obstacle>()) obstacle->PickUp(this);
    return;
  }
  if (character) StartRoutine(TurnToFace(character->transform().position()));
}

Routine MinionScript::TurnToFace(Vec3 lookTarget) {
  if (Rigidbody* body = Body()) body->SetConstraints(kFreezeRotation);
  const Vec3 dirToLookTarget = Normalized(lookTarget - transform().position());
  // Already standing on the target: no direction to turn to.
  if (IsZero(dirToLookTarget)) co_return;
  for (;;) {
    transform().SetForward(Lerp(transform().forward(), dirToLookTarget, kTurnRate * time().fixedDeltaTime));
    co_await NextFrame{};
  }
}
