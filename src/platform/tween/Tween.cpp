#include "platform/tween/Tween.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "platform/base/WarmHeap.h"

namespace platform {
namespace {

// Frame times are floats that round away from their nominal value (60 steps of 1.0f / 60 add up
// to 0.9999997 in float); this slack lets a 1 s tween finish on its 60th frame, not its 61st.
constexpr double kTimeEpsilon = 1e-5;

// Bounds the waypoint list a shake allocates whatever vibrato it is given.
constexpr int kMaxShakeKicks = 1000;

float SafeDuration(float duration) {
  return std::isfinite(duration) && duration > 0.0f ? duration : 0.0f;
}

// Any source that strays outside [0, 1] (or returns NaN) is clamped rather than trusted.
float Draw01(const std::function<float()>& random01) {
  const float v = random01();
  return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

// Direction at most maxAngle radians away from axis (a unit vector), uniform in angle.
Vec3 DeviateFrom(const Vec3& axis, float maxAngle, const std::function<float()>& random01) {
  const Vec3 helper = std::abs(axis.x) < 0.9f ? Vec3(1.0f, 0.0f, 0.0f) : Vec3(0.0f, 1.0f, 0.0f);
  const Vec3 side = glm::normalize(glm::cross(axis, helper));
  const Vec3 up = glm::cross(axis, side);
  const float angle = maxAngle * Draw01(random01);
  const float around = 2.0f * std::numbers::pi_v<float> * Draw01(random01);
  return axis * std::cos(angle) +
         (side * std::cos(around) + up * std::sin(around)) * std::sin(angle);
}

}  // namespace

TweenHandle& TweenHandle::SetEase(Ease ease) {
  if (manager_ == nullptr) return *this;
  if (auto* tween = manager_->Find(id_)) tween->ease = ease;
  return *this;
}

TweenHandle& TweenHandle::OnComplete(std::function<void()> callback) {
  if (manager_ == nullptr) return *this;
  if (auto* tween = manager_->Find(id_)) tween->onComplete = std::move(callback);
  return *this;
}

bool TweenHandle::IsActive() const { return manager_ != nullptr && manager_->Find(id_) != nullptr; }

void TweenHandle::Kill() {
  if (manager_ == nullptr) return;
  if (auto* tween = manager_->Find(id_)) {
    manager_->MarkDead(*tween);
    manager_->DropDead();
  }
}

TweenHandle TweenManager::Add(TargetKey key, float duration, Ease ease,
                              std::function<void(float, bool)> apply, AlivePredicate alive) {
  Tween tween;
  tween.id = nextId_++;
  tween.key = key;
  tween.duration = SafeDuration(duration);
  tween.ease = ease;
  tween.apply = std::move(apply);
  tween.alive = std::move(alive);
  (updating_ ? pending_ : active_).push_back(std::move(tween));
  ++liveCount_;
  return TweenHandle(this, nextId_ - 1);
}

TweenHandle TweenManager::FromTo(TargetKey key, Vec3 start, Vec3 end, float duration, Ease ease,
                                 const PlainVec3& plain) {
  detail::SanitizeEnds(start, end);
  // Made in its list's place: a gate's copies start hundreds of these in a frame.
  PlainTween& tween = (updating_ ? plainPending_ : plainActive_).emplace_back();
  tween.id = nextId_++;
  tween.key = key;
  tween.duration = SafeDuration(duration);
  tween.ease = ease;
  tween.isPlain = true;
  tween.plain = plain;
  tween.from = start;
  tween.to = end;
  ++liveCount_;
  return TweenHandle(this, nextId_ - 1);
}

TweenHandle TweenManager::Shake(TargetKey key, const Getter<Vec3>& getter, Setter<Vec3> setter,
                                float duration, float strength, int vibrato, float randomness,
                                bool fadeOut, const std::function<float()>& random01,
                                AlivePredicate alive) {
  const Vec3 origin = getter ? Sanitized(getter()) : Vec3(0.0f);
  strength = std::isfinite(strength) ? std::abs(strength) : 0.0f;
  // Vibrato is kicks per second: a 0.3 s shake of vibrato 20 kicks six times.
  const float wantedKicks = std::isfinite(duration) && duration > 0.0f ? std::round(float(vibrato) * duration) : 1.0f;
  const int kicks = std::clamp(int(std::min(wantedKicks, float(kMaxShakeKicks))), 1, kMaxShakeKicks);
  const float maxTurn =
      std::isfinite(randomness) ? glm::radians(std::clamp(randomness, 0.0f, 180.0f)) : 0.0f;
  // Without a source the shake is still a shake, only the same one every time.
  uint64_t fallbackState = key ^ 0x9e3779b97f4a7c15ull;
  const std::function<float()> fallback = [&fallbackState] {
    fallbackState = fallbackState * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>(fallbackState >> 40) / static_cast<float>(1 << 24);
  };
  const std::function<float()>& source = random01 ? random01 : fallback;

  // Waypoints: the origin, one per kick, and the origin again; the shake moves linearly from
  // one to the next in equal slices of its duration.
  std::vector<Vec3> waypoints;
  waypoints.reserve(static_cast<size_t>(kicks) + 2);
  waypoints.push_back(origin);
  const float z = 2.0f * Draw01(source) - 1.0f;
  const float around = 2.0f * std::numbers::pi_v<float> * Draw01(source);
  const float ring = std::sqrt(std::max(0.0f, 1.0f - z * z));
  Vec3 direction(ring * std::cos(around), ring * std::sin(around), z);
  for (int i = 0; i < kicks; ++i) {
    if (i > 0) direction = DeviateFrom(-direction, maxTurn, source);
    const float fade = fadeOut ? 1.0f - static_cast<float>(i) / static_cast<float>(kicks) : 1.0f;
    waypoints.push_back(origin + direction * (strength * fade));
  }
  waypoints.push_back(origin);

  auto apply = [waypoints = std::move(waypoints), setter = std::move(setter)](float eased,
                                                                              bool done) {
    if (!setter) return;
    if (done) {
      setter(waypoints.back());
      return;
    }
    const float segments = static_cast<float>(waypoints.size() - 1);
    const float position = std::clamp(eased, 0.0f, 1.0f) * segments;
    const size_t segment = std::min(static_cast<size_t>(position), waypoints.size() - 2);
    const float fraction = position - static_cast<float>(segment);
    setter(waypoints[segment] + (waypoints[segment + 1] - waypoints[segment]) * fraction);
  };
  return Add(key, duration, Ease::Linear, std::move(apply), std::move(alive));
}

void TweenManager::Complete(TweenBase& tween) {
  MarkDead(tween);
  if (tween.onComplete) {
    const std::function<void()> callback = std::move(tween.onComplete);
    callback();
  }
}

namespace {
// A tween's clock moved on by the frame (one started in it waits for the next) and where it
// stands: 1 once done. Either kind of tween.
template <class Kind>
[[gnu::always_inline]] inline float Advance(Kind& tween, float dt, uint64_t firstInFrame, bool& done) {
  if (tween.id < firstInFrame) tween.elapsed += dt;
  done = !(tween.elapsed + kTimeEpsilon < tween.duration);
  return done ? 1.0f : static_cast<float>(tween.elapsed / tween.duration);
}
}  // namespace

template <class Eased>
[[gnu::always_inline]] inline void TweenManager::Step(Tween& tween, float dt, uint64_t firstInFrame, Eased& eased) {
  if (tween.dead) return;
  if (tween.alive && !tween.alive()) {
    MarkDead(tween);
    return;
  }
  if (tween.dead) return;  // the predicate itself killed it
  bool done;
  const float progress = Advance(tween, dt, firstInFrame, done);
  if (tween.apply) tween.apply(eased(tween.ease, progress), done);
  if (!done || tween.dead) return;
  Complete(tween);
}

template <class Eased>
[[gnu::always_inline]] inline void TweenManager::Step(PlainTween& tween, float dt, uint64_t firstInFrame, Eased& eased) {
  if (tween.dead) return;
  const PlainVec3& plain = tween.plain;
  // Without a write it is a timer, which nothing ends early.
  if (plain.write && plain.alive && !plain.alive(plain.context, plain.id)) {
    MarkDead(tween);
    return;
  }
  if (tween.dead) return;  // the predicate itself killed it
  bool done;
  const float progress = Advance(tween, dt, firstInFrame, done);
  if (plain.write) {
    const float e = eased(tween.ease, progress);
    plain.write(plain.target, done ? tween.to : detail::Interpolate(tween.from, tween.to, e));
  }
  if (!done || tween.dead) return;
  Complete(tween);
}

void TweenManager::Update(float dt) {
  if (updating_) return;
  const uint64_t firstInFrame = std::exchange(firstInFrameId_, UINT64_MAX);
  if (active_.empty() && plainHead_ == plainActive_.size()) return;
  if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;

  updating_ = true;
  // Tweens started in the same frame with the same duration and ease (a crowd's grow-ins) ask
  // the same curve point: the last answer is kept, Evaluate being a pure function.
  Ease lastEase = Ease::Linear;
  uint32_t lastProgress = 0;
  float lastEased = 0.0f;
  bool known = false;
  const auto eased = [&](Ease ease, float progress) {
    const uint32_t bits = std::bit_cast<uint32_t>(progress);
    if (!known || ease != lastEase || bits != lastProgress) {
      lastEase = ease;
      lastProgress = bits;
      lastEased = Evaluate(ease, progress);
      known = true;
    }
    return lastEased;
  };
  // Both lists keep their size in these loops (new tweens go to the pending lists, kills only
  // mark), so the references stay valid while callbacks run. The two kinds go by id, as one
  // list would take them.
  const size_t general = active_.size(), plain = plainActive_.size();
  size_t i = 0, j = plainHead_;
  while (i < general) {
    const uint64_t next = active_[i].id;
    for (; j < plain && plainActive_[j].id < next; ++j) Step(plainActive_[j], dt, firstInFrame, eased);
    Step(active_[i++], dt, firstInFrame, eased);
  }
  for (; j < plain; ++j) Step(plainActive_[j], dt, firstInFrame, eased);

  std::erase_if(active_, [](const Tween& tween) { return tween.dead; });
  for (Tween& tween : pending_)
    if (!tween.dead) active_.push_back(std::move(tween));
  pending_.clear();
  for (PlainTween& tween : plainPending_) {
    if (!tween.dead) {
      plainActive_.push_back(std::move(tween));
    } else {
      --plainDead_;
    }
  }
  plainPending_.clear();
  updating_ = false;
  DropDeadPlain();
}

void TweenManager::DropDeadPlain() {
  // Outside Update: the pending list is empty, every plain tween is in plainActive_.
  for (; plainHead_ < plainActive_.size() && plainActive_[plainHead_].dead; ++plainHead_) --plainDead_;
  const auto live = plainActive_.begin() + std::ptrdiff_t(plainHead_);
  // Ended out of order (killed, or a shorter one behind a longer one): closed up behind it.
  if (plainDead_ > 0) {
    plainActive_.erase(std::remove_if(live, plainActive_.end(), [](const PlainTween& tween) { return tween.dead; }),
                       plainActive_.end());
    plainDead_ = 0;
  }
  // The dead ahead go once they are half the list: each live tween moves once for as many that
  // ended before it.
  if (plainHead_ > 0 && plainHead_ * 2 >= plainActive_.size()) {
    plainActive_.erase(plainActive_.begin(), live);
    plainHead_ = 0;
  }
}

void TweenManager::KeepRoom(size_t room) { memory::KeepRoom(plainActive_, room); }

void TweenManager::Kill(TargetKey key) {
  for (std::vector<Tween>* list : {&active_, &pending_})
    for (Tween& tween : *list)
      if (tween.key == key) MarkDead(tween);
  for (std::vector<PlainTween>* list : {&plainActive_, &plainPending_})
    for (PlainTween& tween : *list)
      if (tween.key == key) MarkDead(tween);
  DropDead();
}

void TweenManager::KillAll() {
  for (Tween& tween : active_) MarkDead(tween);
  for (Tween& tween : pending_) MarkDead(tween);
  for (PlainTween& tween : plainActive_) MarkDead(tween);
  for (PlainTween& tween : plainPending_) MarkDead(tween);
  DropDead();
}

bool TweenManager::IsTweening(TargetKey key) const {
  const auto running = [key](const TweenBase& tween) { return !tween.dead && tween.key == key; };
  return std::any_of(active_.begin(), active_.end(), running) ||
         std::any_of(pending_.begin(), pending_.end(), running) ||
         std::any_of(plainActive_.begin() + std::ptrdiff_t(plainHead_), plainActive_.end(), running) ||
         std::any_of(plainPending_.begin(), plainPending_.end(), running);
}

namespace {
template <class List>
auto* FindIn(List& list, size_t from, uint64_t id) {
  const auto it = std::lower_bound(list.begin() + std::ptrdiff_t(from), list.end(), id,
                                   [](const auto& tween, uint64_t want) { return tween.id < want; });
  return it != list.end() && it->id == id && !it->dead ? &*it : nullptr;
}
}  // namespace

TweenManager::TweenBase* TweenManager::Find(uint64_t id) {
  if (Tween* t = FindIn(active_, 0, id)) return t;
  if (Tween* t = FindIn(pending_, 0, id)) return t;
  if (PlainTween* t = FindIn(plainActive_, plainHead_, id)) return t;
  return FindIn(plainPending_, 0, id);
}

void TweenManager::MarkDead(TweenBase& tween) {
  if (tween.dead) return;
  tween.dead = true;
  --liveCount_;
  if (tween.isPlain) ++plainDead_;
}

void TweenManager::DropDead() {
  // Inside Update the loop compacts once at its end; erasing here would move the tween whose
  // callback is running.
  if (updating_) return;
  std::erase_if(active_, [](const Tween& tween) { return tween.dead; });
  DropDeadPlain();
}

}  // namespace platform
