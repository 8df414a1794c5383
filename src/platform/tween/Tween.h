#pragma once
// Tweens: values moved over time through a getter and a setter the caller supplies. The manager
// knows no scene object; a TargetKey names what a tween moves so that it can be killed with it.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/math/Math.h"
#include "platform/tween/Ease.h"

namespace platform {

/// Identity of what a tween moves (made by the caller, e.g. from an object and component id).
using TargetKey = uint64_t;

template <class T>
concept TweenValue = std::same_as<T, float> || std::same_as<T, Vec2> || std::same_as<T, Vec3> ||
                     std::same_as<T, Vec4> || std::same_as<T, Quat>;

class TweenManager;

/// Configures a tween after its creation. Cheap to copy; once the tween has ended every call is
/// a no-op. Must not outlive its manager.
class TweenHandle {
 public:
  TweenHandle() = default;

  TweenHandle& SetEase(Ease ease);
  /// Runs once when the tween reaches its end; not when it is killed or its target dies.
  TweenHandle& OnComplete(std::function<void()> callback);

  /// Whether the tween is still running (it has neither completed nor been killed).
  bool IsActive() const;
  /// Ends this tween alone, quietly (no end value, no callback).
  void Kill();

 private:
  friend class TweenManager;
  TweenHandle(TweenManager* manager, uint64_t id) : manager_(manager), id_(id) {}

  TweenManager* manager_ = nullptr;
  uint64_t id_ = 0;
};

namespace detail {

using platform::IsFinite;

template <TweenValue T>
T Interpolate(const T& from, const T& to, float eased) {
  return from + (to - from) * eased;
}
inline Quat Interpolate(const Quat& from, const Quat& to, float eased) {
  return glm::slerp(from, to, eased);  // extrapolates past the ends for elastic and back eases
}

/// A non-finite end falls back to the start and vice versa, so one bad value stays put rather
/// than poisoning the target; rotations are normalised for the slerp.
template <TweenValue T>
void SanitizeEnds(T& from, T& to) {
  if (!IsFinite(to)) to = from;
  if (!IsFinite(from)) from = to;
  if (!IsFinite(from)) {
    if constexpr (std::same_as<T, Quat>) {
      from = to = IdentityRotation();
    } else {
      from = to = T(0.0f);
    }
  }
  if constexpr (std::same_as<T, Quat>) {
    const auto unit = [](const Quat& q) {
      const float len = glm::length(q);
      return len > 1e-6f && std::isfinite(len) ? q / len : IdentityRotation();
    };
    from = unit(from);
    to = unit(to);
  }
}

}  // namespace detail

/// Runs every tween of the game. Stepped once per frame by Update, after the timed routines and
/// before end-of-frame destruction. Single-threaded.
///
/// Durations are in seconds; a zero, negative or non-finite one makes the tween jump to its end
/// at its first Update. Callbacks (setters, alive predicates, completion callbacks) may start and
/// kill tweens at any time, including from inside Update: tweens started there begin on the next
/// Update, kills take effect at once.
class TweenManager {
 public:
  /// Reads one value; called once, when the tween is created.
  template <class T>
  using Getter = std::type_identity_t<std::function<T()>>;
  template <class T>
  using Setter = std::type_identity_t<std::function<void(const T&)>>;
  /// Returns false once the target is gone; the tween then ends without touching it.
  using AlivePredicate = std::function<bool()>;

  TweenManager() = default;
  TweenManager(const TweenManager&) = delete;
  TweenManager& operator=(const TweenManager&) = delete;

  /// Tweens from the value the getter returns now to end. An empty getter means no motion (the
  /// start is end); an empty setter makes a plain timer.
  template <TweenValue T>
  TweenHandle To(TargetKey key, const Getter<T>& getter, const T& end, float duration,
                 Setter<T> setter, AlivePredicate alive = {}) {
    return FromTo(key, getter ? getter() : end, end, duration, std::move(setter),
                  std::move(alive));
  }

  /// A Vec3 moved by plain calls: `write(target, value)` each Update, alive while
  /// `alive(context, id)`. The same motion as To/FromTo without a std::function or a heap block;
  /// a gate starts hundreds of these (its copies growing in) in one frame.
  struct PlainVec3 {
    void (*write)(void* target, const Vec3& value) = nullptr;
    void* target = nullptr;
    bool (*alive)(const void* context, uint64_t id) = nullptr;
    const void* context = nullptr;
    uint64_t id = 0;
  };
  TweenHandle FromTo(TargetKey key, Vec3 start, Vec3 end, float duration, Ease ease, const PlainVec3& plain);

  /// Tweens from an explicit start to end.
  template <TweenValue T>
  TweenHandle FromTo(TargetKey key, T start, T end, float duration, Setter<T> setter,
                     AlivePredicate alive = {}) {
    detail::SanitizeEnds(start, end);
    auto apply = [start, end, setter = std::move(setter)](float eased, bool done) {
      if (setter) setter(done ? end : detail::Interpolate(start, end, eased));
    };
    return Add(key, duration, kDefaultEase, std::move(apply), std::move(alive));
  }

  /// Shakes a position around the value the getter returns now and ends exactly on it.
  /// strength: length of each kick (units); vibrato: kicks per second;
  /// randomness: degrees by which each kick may turn away from the reverse of the one before;
  /// fadeOut: kicks shrink linearly toward zero. random01 returns values in [0, 1] and is only
  /// called here, not later. The shake is timed linearly unless SetEase says otherwise.
  TweenHandle Shake(TargetKey key, const Getter<Vec3>& getter, Setter<Vec3> setter,
                    float duration, float strength, int vibrato, float randomness, bool fadeOut,
                    const std::function<float()>& random01, AlivePredicate alive = {});

  /// As above with a random source such as platform::Random (anything with Value01()).
  template <class Rng>
    requires requires(Rng& rng) {
      { rng.Value01() } -> std::convertible_to<float>;
    }
  TweenHandle Shake(TargetKey key, const Getter<Vec3>& getter, Setter<Vec3> setter,
                    float duration, float strength, int vibrato, float randomness, bool fadeOut,
                    Rng& rng, AlivePredicate alive = {}) {
    const std::function<float()> random01 = [&rng] { return static_cast<float>(rng.Value01()); };
    return Shake(key, getter, std::move(setter), duration, strength, vibrato, randomness,
                 fadeOut, random01, std::move(alive));
  }

  /// Advances every tween by dt seconds (non-finite or negative counts as 0). A call made from
  /// inside a tween's callback is ignored.
  void Update(float dt);

  /// For a frame loop that moves its clock at the start of a frame and calls Update at the end:
  /// tweens created after this call, during the frame, start at the frame's time, so this
  /// frame's Update (whose dt passed before they existed) only writes their start value; each
  /// then ends exactly its duration after the frame that started it. Tweens created between
  /// frames, or by callbacks inside Update, are moved by the next frame's whole dt as usual.
  void BeginFrame() { firstInFrameId_ = nextId_; }

  /// Ends every tween of key quietly: the value stays where it is and no callback runs.
  void Kill(TargetKey key);
  void KillAll();

  bool IsTweening(TargetKey key) const;
  /// Room for this many more plain tweens (a burst's grow-ins) without growing their list (see
  /// Scene::KeepRoomFor).
  void KeepRoom(size_t room);
  /// Number of running tweens.
  int Count() const { return liveCount_; }

 private:
  friend class TweenHandle;

  // What every tween has: its place in the order (ids only grow), its timing and its completion.
  struct TweenBase {
    uint64_t id = 0;
    TargetKey key = 0;
    double elapsed = 0.0;  // double so that many small frame times add up without drift
    float duration = 0.0f;
    Ease ease = kDefaultEase;
    bool dead = false;
    bool isPlain = false;  // a PlainTween
    std::function<void()> onComplete;
  };
  struct Tween : TweenBase {
    std::function<void(float eased, bool done)> apply;
    AlivePredicate alive;
  };
  // A PlainVec3 tween: its ends and calls, and no function to make, move or call but its
  // completion. A crowd's grow-ins are hundreds of these at a time, started and ended in order.
  struct PlainTween : TweenBase {
    PlainVec3 plain;
    Vec3 from{0.0f}, to{0.0f};
  };

  TweenHandle Add(TargetKey key, float duration, Ease ease,
                  std::function<void(float, bool)> apply, AlivePredicate alive);
  TweenBase* Find(uint64_t id);
  void MarkDead(TweenBase& tween);
  void DropDead();
  void DropDeadPlain();
  // One tween's step in Update.
  template <class Eased>
  void Step(Tween& tween, float dt, uint64_t firstInFrame, Eased& eased);
  template <class Eased>
  void Step(PlainTween& tween, float dt, uint64_t firstInFrame, Eased& eased);
  void Complete(TweenBase& tween);

  // Each list stays sorted by id (ids only grow), so a handle finds its tween by binary search,
  // and Update steps the two kinds in the one order of their ids. Tweens started during Update
  // wait in the pending lists so the loops never reallocate.
  std::vector<Tween> active_;
  std::vector<Tween> pending_;
  // Plain tweens before plainHead_ are dead: they end oldest first (a crowd's grow-ins), and
  // stepping over them costs less than closing up the list behind each frame's.
  std::vector<PlainTween> plainActive_;
  std::vector<PlainTween> plainPending_;
  size_t plainHead_ = 0;
  // Dead plain tweens not yet dropped, but for those before plainHead_.
  size_t plainDead_ = 0;
  uint64_t nextId_ = 1;
  // Tweens with this id or above were created during the frame that the coming Update ends.
  uint64_t firstInFrameId_ = UINT64_MAX;
  int liveCount_ = 0;
  bool updating_ = false;
};

}  // namespace platform
