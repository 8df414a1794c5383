/*
 * Drives one stroke at a time: CreateBrush places the tip and opens a line, MoveTip eases the tip
 * toward the target, PointToTipPos lays line points and minions behind it, and DestroyBrush starts
 * the listed minions and lets the line expire. The steps share the tip's position, read back
 * through GetSmoothPosition, where a zero vector stands for no position. Supply falls by one per
 * cloned minion, and an exhausted supply ends the stroke even while the caller keeps extending it.
 */
#include "drawing/DrawingManager.h"

#include <climits>
#include <cmath>

#include <spdlog/spdlog.h>

#include "core/GameManager.h"
#include "course/MinionScript.h"
#include "feedback/HapticManager.h"
#include "feedback/Sounds.h"
#include "platform/scene/Services.h"
#include "platform/trace/Trace.h"

using namespace platform;

namespace {

constexpr float kStrokeLifetime = 1.0f;

// A point with a non-finite component is no point at all: it must not become the target.
Vec3 PointOrNone(const Vec3& p) { return IsFinite(p) ? p : Vec3(0.0f); }

}  // namespace

// One flag covers every message, so after the first warning a different problem on the same drawer
// is not logged.
void DrawingManager::Warn(const char* what) {
  if (warned_) return;
  warned_ = true;
  spdlog::warn("DrawingManager '{}': {}", gameObject().name(), what);
}

Transform* DrawingManager::Tip() {
  if (GameObject* t = tip.get()) return &t->transform();
  Warn("no tip object; nothing is drawn");
  return nullptr;
}

void DrawingManager::StartDrawing(int count) {
  minionCount = count;
  canDraw = true;
}

void DrawingManager::MoveTip(Vec3 position) {
  position = PointOrNone(position);
  // Without a usable point the previous target stays, and the tip goes on easing toward it.
  if (!IsZero(position)) targetPos = position;
  Transform* t = Tip();
  if (!t) return;
  // SmoothDamp keeps its speed in velocity between calls, so that member must survive from frame
  // to frame.
  t->SetPosition(SmoothDamp(t->position(), targetPos, velocity, smoothTime, time().deltaTime));
}

void DrawingManager::CreateBrush(Vec3 startPoint) {
  startPoint = PointOrNone(startPoint);
  Transform* t = Tip();
  if (t) t->SetPosition(startPoint);
  targetPos = startPoint;
  const Vec3 p = GetSmoothPosition();
  // Also taken when there is no tip, since GetSmoothPosition then gives zero.
  if (IsZero(p)) return;

  // The first minion appears at the start point and sets lastSpawnPoint, from which PointToTipPos
  // measures the next gap.
  if (minionCount >= 1) Spawn();

  // A stroke replaced before its release would otherwise stay on screen for good; its listed
  // minions stay listed and start with the next release.
  if (LineRenderer* old = currentLine.get()) scene().Destroy(old->gameObject(), kStrokeLifetime);
  currentLine = nullptr;

  GameObject* source = brushPrefab.get();
  if (!source) {
    Warn("no stroke template; strokes have no line");
    return;
  }
  GameObject& stroke = scene().Clone(*source, source->transform().position(), source->transform().rotation());
  LineRenderer* line = stroke.GetComponent<LineRenderer>();
  if (!line) {
    Warn("the stroke template has no LineRenderer; strokes have no line");
    scene().Destroy(stroke);
    return;
  }
  currentLine = Ref<LineRenderer>(line);
  // Both points start on the tip; AddAPoint then appends behind them.
  line->SetPositionCount(2);
  line->SetPosition(0, p);
  line->SetPosition(1, p);
}

void DrawingManager::PointToTipPos() {
  const Vec3 p = GetSmoothPosition();
  // With a supply of 3 and no refill, CreateBrush spawns one minion and later calls two more; the
  // call after that finds 0 and releases the stroke.
  if (IsZero(p) || minionCount <= 0) {
    DestroyBrush();
    return;
  }
  if (Distance(p, lastPos) >= spaceingForLine) {
    AddAPoint(p);
    lastPos = p;
  }
  // At most one minion is cloned per call, however far the tip moved in it.
  if (Distance(p, lastSpawnPoint) >= SpaceingForMinions) Spawn();
}

void DrawingManager::AddAPoint(Vec3 pointPos) {
  LineRenderer* line = currentLine.get();
  if (!line) return;
  const int n = line->positionCount();
  line->SetPositionCount(n + 1);
  line->SetPosition(n, pointPos);
}

void DrawingManager::Spawn() {
  GameObject* source = minionPrefab.get();
  if (!source) {
    Warn("no minion template; no minion is cloned");
    return;
  }
  // Checked before cloning, so a full crowd costs no supply and leaves lastSpawnPoint where it
  // was.
  if (MinionScript::Room(scene()) <= 0) {
    Warn("the crowd is at the game manager's maxLiveMinions; no minion is cloned");
    return;
  }
  const Vec3 at = GetSmoothPosition();
  GameObject& clone = scene().Clone(*source, at, IdentityRotation());
  MinionScript* minion = clone.GetComponent<MinionScript>();
  if (minion) minions.Add(minion);
  clone.transform().SetForward(transform().forward());
  if (minion) minion->drawer = Ref<DrawingManager>(this);
  lastSpawnPoint = at;
  // The guard avoids signed overflow at the lowest int.
  if (minionCount > INT_MIN) --minionCount;

  if (Trace* trace = scene().services().trace) {
    trace->Event("spawn", {{"side", player ? "player" : "enemy"}, {"pos", {at.x, at.y, at.z}}, {"supply", minionCount}});
  }
  if (player) {
    PlaySound(scene(), Sound::Spawn);
    HapticManager::Instance().Light();
    GameManager::Instance().UpdateProggress(minionCount);
  }
}

void DrawingManager::DestroyBrush() {
  int started = 0;
  if (!minions.empty()) {
    // A copy: a minion's StartMoving must not be able to pull the list from under the loop.
    const std::vector<Ref<MinionScript>> listed = minions.items();
    for (const Ref<MinionScript>& entry : listed) {
      // A minion destroyed without leaving the list (one that hit a character) is passed over.
      if (MinionScript* m = entry.get()) {
        m->StartMoving();
        ++started;
      }
    }
    minions.Clear();
  }
  // Held locally so that, after the callbacks, the member can be compared with the stroke being
  // released.
  const Ref<LineRenderer> line = currentLine;
  const bool released = bool(line);
  if (released) {
    // A copy, so that a callback may unsubscribe itself or others.
    const std::vector<Subscriber> subscribers = onRealise_;
    for (const Subscriber& s : subscribers) {
      if (s.callback) s.callback();
    }
    if (LineRenderer* l = line.get()) scene().Destroy(l->gameObject(), kStrokeLifetime);
  }
  // A callback that began a new stroke keeps it.
  if (currentLine == line) currentLine = nullptr;
  if (started > 0 || released) {
    if (Trace* trace = scene().services().trace)
      trace->Event("release", {{"side", player ? "player" : "enemy"}, {"minions", started}});
  }
  if (player && started > 0) PlaySound(scene(), Sound::Release);
}

void DrawingManager::RemoveMinion(MinionScript* minion) { minions.Remove(minion); }

Vec3 DrawingManager::GetSmoothPosition() const {
  const GameObject* t = tip.get();
  return t ? t->transform().position() : Vec3(0.0f);
}

int DrawingManager::SubscribeOnRealise(Callback callback) {
  const int token = nextToken_++;
  onRealise_.push_back({token, std::move(callback)});
  return token;
}

void DrawingManager::UnsubscribeOnRealise(int token) {
  // An unknown or already removed token matches nothing and is ignored.
  std::erase_if(onRealise_, [token](const Subscriber& s) { return s.token == token; });
}
