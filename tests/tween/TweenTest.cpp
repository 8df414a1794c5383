/*
 * Drives a TweenManager by hand: a test starts tweens under target keys, steps them with Update
 * and looks at what was written, which completions ran and how many tweens are left. Values go out
 * through setter callbacks or, for the plain Vec3 kind, through a bare function and a pointer.
 * Most tests call Update without BeginFrame, so a tween started between updates takes the whole of
 * the next step. The callbacks refer to locals of the test, which must stay in place as long as an
 * Update may reach them. The shake tests use seeded random sources, so a run can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/tween/Tween.h"

namespace platform {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A float the tests read and write through the manager's callbacks, counting setter calls.
struct Probe {
  float value = 0.0f;
  // Tells a tween that wrote the same value again from one that wrote nothing, which value alone
  // cannot show.
  int sets = 0;
  int completions = 0;
  // The callbacks hold this, so a Probe must not be copied or moved once a tween has them.
  TweenManager::Getter<float> Getter() {
    return [this] { return value; };
  }
  TweenManager::Setter<float> Setter() {
    return [this](float v) {
      value = v;
      ++sets;
    };
  }
  std::function<void()> Completion() {
    return [this] { ++completions; };
  }
};

// A frame loop: BeginFrame, then the frame's code, then Update with the frame's time.
TEST(Tween, ATweenStartedDuringAFrameEndsItsDurationAfterThatFrame) {
  TweenManager tweens;
  constexpr float kFrame = 1.0f / 60.0f;
  Probe between{.value = 0.0f};
  Probe during{.value = 0.0f};
  // This one starts before BeginFrame, so the first Update counts for it in full: 1/60 s of 0.5 s
  // is 1/30 of the way. The other starts after BeginFrame and must not move until the next frame.
  tweens.To(1, between.Getter(), 1.0f, 0.5f, between.Setter()).SetEase(Ease::Linear).OnComplete(between.Completion());
  tweens.BeginFrame();
  tweens.To(2, during.Getter(), 1.0f, 0.5f, during.Setter()).SetEase(Ease::Linear).OnComplete(during.Completion());
  tweens.Update(kFrame);
  EXPECT_EQ(during.value, 0.0f) << "the frame's time passed before it started";
  EXPECT_NEAR(between.value, 1.0f / 30.0f, 1e-5f);
  int frames = 1;
  // 0.5 s is 30 frames, plus the starting frame that did not count, which makes 31. The limit of
  // 100 keeps a tween that never completes from hanging the test.
  while (during.completions == 0 && frames < 100) {
    tweens.BeginFrame();
    tweens.Update(kFrame);
    ++frames;
  }
  EXPECT_EQ(frames, 31) << "30 frames after the one that started it";
  EXPECT_EQ(between.completions, 1);
}

TEST(Tween, ReachesItsEndExactlyAtItsDurationAndCompletesOnce) {
  TweenManager tweens;
  Probe probe{.value = 0.1f};
  TweenHandle handle = tweens.To(7, probe.Getter(), 0.7f, 1.0f, probe.Setter())
                           .SetEase(Ease::Linear)
                           .OnComplete(probe.Completion());
  constexpr float kFrame = 1.0f / 60.0f;
  for (int i = 0; i < 59; ++i) tweens.Update(kFrame);
  EXPECT_NEAR(probe.value, 0.1f + 0.6f * 59.0f / 60.0f, 1e-5f);
  EXPECT_EQ(probe.completions, 0);
  EXPECT_TRUE(tweens.IsTweening(7));
  EXPECT_TRUE(handle.IsActive());

  // Sixty rounded additions of 1/60 need not make exactly 1, yet this step has to finish the
  // tween, and on 0.7f itself rather than on a sum close to it.
  tweens.Update(kFrame);
  EXPECT_EQ(probe.value, 0.7f);
  EXPECT_EQ(probe.completions, 1);
  EXPECT_FALSE(tweens.IsTweening(7));
  EXPECT_FALSE(handle.IsActive());
  EXPECT_EQ(tweens.Count(), 0);

  const int sets = probe.sets;
  tweens.Update(kFrame);
  // The handle outlives its tween. Using it now must neither revive the tween nor run the new
  // callback, so both counts stay as they were.
  handle.SetEase(Ease::OutBack).OnComplete(probe.Completion());
  tweens.Update(kFrame);
  EXPECT_EQ(probe.sets, sets);
  EXPECT_EQ(probe.completions, 1);
}

TEST(Tween, StartsFromTheValueAtCreationWithTheDefaultEase) {
  TweenManager tweens;
  Vec3 position(1.0f, 0.0f, 0.0f);
  tweens.To(1, [&] { return position; }, Vec3(3.0f, 2.0f, 0.0f), 1.0f,
            [&](const Vec3& v) { position = v; });
  // The start was read when the tween was created, so x still runs from 1 to 3. A start read at
  // the first update would be 100.
  position = Vec3(100.0f);  // moved by something else before the first update
  tweens.Update(0.5f);
  const float eased = Evaluate(kDefaultEase, 0.5f);
  EXPECT_NEAR(position.x, 1.0f + 2.0f * eased, 1e-5f);
  EXPECT_NEAR(position.y, 2.0f * eased, 1e-5f);
  EXPECT_NEAR(position.z, 0.0f, 1e-6f);
}

TEST(Tween, RotationsMoveBySlerp) {
  TweenManager tweens;
  const Vec3 up(0.0f, 1.0f, 0.0f);
  Quat rotation = IdentityRotation();
  tweens.FromTo(2, IdentityRotation(), glm::angleAxis(glm::radians(90.0f), up), 1.0f,
                [&](const Quat& q) { rotation = q; })
      .SetEase(Ease::Linear);
  tweens.Update(0.5f);
  // Blending the four components halfway would give a length of about 0.92, so the unit length
  // shows that the result is still a rotation.
  EXPECT_NEAR(glm::length(rotation), 1.0f, 1e-5f);
  EXPECT_NEAR(glm::degrees(glm::angle(rotation)), 45.0f, 1e-3f);
  EXPECT_NEAR(glm::dot(glm::axis(rotation), up), 1.0f, 1e-5f);
}

// The label pulse: up in 0.1 s, and from the completion callback back down in 0.1 s.
TEST(Tween, CompletionMayStartTheNextTween) {
  TweenManager tweens;
  constexpr TargetKey kLabel = 11;
  Vec3 scale(1.0f);
  const auto get = [&] { return scale; };
  const auto set = [&](const Vec3& v) { scale = v; };
  int downDone = 0;
  // The inner tween is created during Update, under the key of the one just ending. It reads its
  // start through get at that moment, so it goes down from whatever has been written by then.
  tweens.To(kLabel, get, Vec3(1.2f), 0.1f, set).OnComplete([&] {
    tweens.To(kLabel, get, Vec3(1.0f), 0.1f, set).OnComplete([&] { ++downDone; });
  });

  tweens.Update(0.05f);
  // This step ends the way up and starts the way down, but must not advance the new tween as well:
  // scale is still exactly 1.2 afterwards.
  tweens.Update(0.05f);
  EXPECT_EQ(scale, Vec3(1.2f));
  EXPECT_TRUE(tweens.IsTweening(kLabel));
  EXPECT_EQ(tweens.Count(), 1);

  tweens.Update(0.05f);
  EXPECT_GT(scale.x, 1.0f);
  EXPECT_LT(scale.x, 1.2f);
  tweens.Update(0.05f);
  EXPECT_EQ(scale, Vec3(1.0f));
  EXPECT_EQ(downDone, 1);
  EXPECT_EQ(tweens.Count(), 0);
}

TEST(Tween, KillLeavesTheValueAndRunsNoCallback) {
  TweenManager tweens;
  Probe killed, other;
  tweens.To(1, killed.Getter(), 1.0f, 1.0f, killed.Setter()).OnComplete(killed.Completion());
  tweens.To(2, other.Getter(), 1.0f, 1.0f, other.Setter()).OnComplete(other.Completion());
  tweens.Update(0.5f);
  // Not 0.5, since the default ease applies; only the fact that it stays put matters.
  const float halfway = killed.value;

  tweens.Kill(1);
  EXPECT_FALSE(tweens.IsTweening(1));
  EXPECT_TRUE(tweens.IsTweening(2));
  EXPECT_EQ(tweens.Count(), 1);
  // Takes both past their full second, so a killed tween that was still stepped would show up
  // here.
  tweens.Update(1.0f);
  EXPECT_EQ(killed.value, halfway);
  EXPECT_EQ(killed.completions, 0);
  EXPECT_EQ(other.value, 1.0f);
  EXPECT_EQ(other.completions, 1);
}

TEST(Tween, CallbacksMayKillTweensDuringUpdate) {
  TweenManager tweens;
  Probe first, victim, started;
  Probe earlier, bystander;
  TweenHandle victimHandle;
  tweens.To(10, earlier.Getter(), 1.0f, 1.0f, earlier.Setter());
  // Tweens step in the order they started: 10, 1, 2, 4. When this callback runs, 10 has written
  // once, 2 has not been reached, and 4 must still get its turn.
  tweens.To(1, first.Getter(), 1.0f, 0.1f, first.Setter()).OnComplete([&] {
    tweens.Kill(10);  // one already stepped in this update
    // The callback goes on using its captures after this, so killing a tween must not destroy the
    // callback while it runs.
    tweens.Kill(1);   // the tween completing
    tweens.Kill(2);   // one later in this very update
    // With a duration of zero it would write its end at its first step, so no write at all proves
    // the kill took hold.
    tweens.To(3, started.Getter(), 1.0f, 0.0f, started.Setter());
    tweens.Kill(3);  // one started a moment ago
    ++first.completions;
  });
  victimHandle = tweens.To(2, victim.Getter(), 1.0f, 1.0f, victim.Setter())
                     .OnComplete(victim.Completion());
  tweens.To(4, bystander.Getter(), 1.0f, 1.0f, bystander.Setter());

  tweens.Update(0.2f);
  EXPECT_EQ(first.value, 1.0f);
  EXPECT_EQ(first.completions, 1);
  EXPECT_EQ(victim.sets, 0);
  EXPECT_FALSE(victimHandle.IsActive());
  // Exactly one write: the removals around it made the loop neither skip it nor step it twice.
  EXPECT_EQ(bystander.sets, 1);
  EXPECT_EQ(tweens.Count(), 1);
  tweens.Update(2.0f);
  EXPECT_EQ(victim.sets + victim.completions + started.sets, 0);
  EXPECT_EQ(earlier.sets, 1);
  EXPECT_EQ(bystander.value, 1.0f);
  EXPECT_EQ(tweens.Count(), 0);

  // A completion callback that ends everything, then starts afresh, leaves one live tween.
  Probe a, b, fresh;
  tweens.To(14, a.Getter(), 1.0f, 0.1f, a.Setter()).OnComplete([&] {
    // Tween 15 would end in this same update but comes after 14, so it goes without a write or a
    // completion. Only 16, started after KillAll, is left.
    tweens.KillAll();
    tweens.To(16, fresh.Getter(), 2.0f, 0.1f, fresh.Setter());
  });
  tweens.To(15, b.Getter(), 1.0f, 0.1f, b.Setter()).OnComplete(b.Completion());
  tweens.Update(0.1f);
  EXPECT_EQ(b.sets + b.completions, 0);
  EXPECT_EQ(tweens.Count(), 1);
  tweens.Update(0.1f);
  EXPECT_EQ(fresh.value, 2.0f);
}

TEST(Tween, DeadTargetEndsQuietly) {
  TweenManager tweens;
  Probe probe;
  bool alive = true;
  tweens.To(1, probe.Getter(), 1.0f, 1.0f, probe.Setter(), [&] { return alive; })
      .OnComplete(probe.Completion());
  tweens.Update(0.25f);
  EXPECT_EQ(probe.sets, 1);

  alive = false;
  // Long enough to finish the tween, so the missing write and completion show that the target is
  // checked before either happens.
  tweens.Update(1.0f);
  EXPECT_EQ(probe.sets, 1);
  EXPECT_EQ(probe.completions, 0);
  EXPECT_FALSE(tweens.IsTweening(1));
  EXPECT_EQ(tweens.Count(), 0);
}

// The plain Vec3 tween (no std::function) must write the very values the general one writes, end
// on its end value, and end quietly once its target is gone.
TEST(Tween, PlainVec3TweenMatchesTheGeneralOneAndEndsWithItsTarget) {
  struct Target {
    Vec3 value{0.2f};
    int writes = 0;
    bool alive = true;
  };
  for (Ease ease : {Ease::OutElastic, Ease::OutQuad, Ease::InOutElastic}) {
    TweenManager tweens;
    Target plainTarget, generalTarget;
    // Holds bare pointers and owns nothing, so the target has to outlive the tween or be reported
    // dead by alive. Both pointers lead to the same Target here, so the casts in write and alive
    // agree.
    TweenManager::PlainVec3 plain;
    plain.write = [](void* t, const Vec3& v) {
      static_cast<Target*>(t)->value = v;
      ++static_cast<Target*>(t)->writes;
    };
    plain.target = &plainTarget;
    plain.alive = [](const void* t, uint64_t) { return static_cast<const Target*>(t)->alive; };
    plain.context = &plainTarget;
    tweens.FromTo(1, plainTarget.value, Vec3(1.0f, 2.0f, 0.5f), 0.1f, ease, plain);
    tweens.To<Vec3>(2, [&] { return generalTarget.value; }, Vec3(1.0f, 2.0f, 0.5f), 0.1f,
                    [&](const Vec3& v) { generalTarget.value = v; }).SetEase(ease);
    // The tweens last six frames of 1/60 s; the rest check that neither kind writes anything
    // different after its end. The comparison is exact, so both kinds must do the same arithmetic.
    for (int frame = 0; frame < 8; ++frame) {
      tweens.Update(1.0f / 60.0f);
      ASSERT_EQ(plainTarget.value, generalTarget.value) << "frame " << frame;
    }
    EXPECT_EQ(plainTarget.value, Vec3(1.0f, 2.0f, 0.5f));
    EXPECT_EQ(tweens.Count(), 0);

    // Starts the count again, so the 1 expected below is the single write made while the target
    // was alive.
    plainTarget.writes = 0;
    tweens.FromTo(1, plainTarget.value, Vec3(3.0f), 1.0f, ease, plain);
    tweens.Update(0.1f);
    plainTarget.alive = false;
    const Vec3 left = plainTarget.value;
    tweens.Update(2.0f);
    EXPECT_EQ(plainTarget.writes, 1);
    EXPECT_EQ(plainTarget.value, left);
    EXPECT_FALSE(tweens.IsTweening(1));
  }
}

TEST(Tween, BothKindsStepInTheOrderTheyStartedAndEndInAnyOrder) {
  // Plain (even) and general (odd) tweens started in turn, of lengths that end them out of
  // order; the plain tween 2's completion kills the plain tween 6. Each write is logged.
  struct Target {
    std::vector<int>* log;
    int number;
    Vec3 value{0.0f};
  };
  std::vector<int> log;
  TweenManager tweens;
  std::vector<Target> targets;
  // The tweens keep pointers and references to the elements, so the vector must never reallocate
  // while it is filled.
  targets.reserve(8);
  std::vector<TweenHandle> handles;
  const float durations[] = {0.3f, 0.1f, 0.2f, 0.5f, 0.1f, 0.4f, 0.2f, 0.3f};
  for (int n = 0; n < 8; ++n) {
    Target& t = targets.emplace_back(Target{&log, n});
    if (n % 2 == 0) {
      TweenManager::PlainVec3 plain;
      plain.write = [](void* p, const Vec3& v) {
        auto* target = static_cast<Target*>(p);
        target->value = v;
        target->log->push_back(target->number);
      };
      plain.target = &t;
      handles.push_back(tweens.FromTo(TargetKey(n), Vec3(0.0f), Vec3(1.0f), durations[n], Ease::Linear, plain));
    } else {
      // The getter is empty; for these tweens the test looks at the order of writes and the end
      // value, not at the start.
      handles.push_back(tweens.To<Vec3>(TargetKey(n), {}, Vec3(1.0f), durations[n], [&t](const Vec3& v) {
        t.value = v;
        t.log->push_back(t.number);
      }).SetEase(Ease::Linear));
    }
  }
  // Tweens 2 and 6 both last 0.2 s and would end in the second update. Tween 2 steps first, so 6
  // is killed before its second write and keeps the 0.5 from its first.
  handles[2].OnComplete([&] { handles[6].Kill(); });
  std::vector<std::vector<int>> frames;
  for (int frame = 0; frame < 8 && tweens.Count() > 0; ++frame) {
    log.clear();
    tweens.Update(0.1f);
    frames.push_back(log);
  }
  // One row for each update, with a tween's last write included. Tween 0 lasts 0.3 s, so it is in
  // the first three rows; tween 3 lasts 0.5 s and is alone in the fifth.
  const std::vector<std::vector<int>> expected = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {0, 2, 3, 5, 7}, {0, 3, 5, 7}, {3, 5}, {3}};
  EXPECT_EQ(frames, expected);
  for (const Target& t : targets) EXPECT_EQ(t.value, Vec3(t.number == 6 ? 0.5f : 1.0f)) << t.number;
  EXPECT_FALSE(handles[6].IsActive());

  // Killed between frames, the middle one of three alike.
  for (int n = 0; n < 3; ++n) {
    targets[n].value = Vec3(0.0f);
    TweenManager::PlainVec3 plain;
    plain.write = [](void* p, const Vec3& v) { static_cast<Target*>(p)->value = v; };
    plain.target = &targets[n];
    handles[n] = tweens.FromTo(TargetKey(n), Vec3(0.0f), Vec3(1.0f), 0.2f, Ease::Linear, plain);
  }
  tweens.Update(0.1f);
  // Taking one out of the middle must leave the handles of its neighbours pointing at their own
  // tweens, however the storage closes the gap.
  handles[1].Kill();
  EXPECT_TRUE(handles[0].IsActive() && handles[2].IsActive());
  EXPECT_EQ(tweens.Count(), 2);
  tweens.Update(0.1f);
  EXPECT_EQ(targets[0].value, Vec3(1.0f));
  EXPECT_EQ(targets[1].value, Vec3(0.5f));
  EXPECT_EQ(targets[2].value, Vec3(1.0f));
  EXPECT_EQ(tweens.Count(), 0);
}

TEST(Tween, UnusableDurationJumpsToTheEndAtTheFirstUpdate) {
  for (float duration : {0.0f, -1.0f, kNaN, kInf}) {
    SCOPED_TRACE(duration);
    TweenManager tweens;
    Probe probe;
    tweens.To(1, probe.Getter(), 3.0f, duration, probe.Setter()).OnComplete(probe.Completion());
    // A step of zero is enough, so the jump needs no time to pass. Dividing by these durations
    // would give 0/0 or NaN, or for infinity a tween that never ends.
    tweens.Update(0.0f);
    EXPECT_EQ(probe.value, 3.0f);
    EXPECT_EQ(probe.completions, 1);
    tweens.Update(0.1f);
    EXPECT_EQ(probe.completions, 1);
  }
}

TEST(Tween, UnusableTimeStepsCountAsZeroAndHugeOnesFinish) {
  // Infinity counts as no time at all, while the largest finite float below is a real step and
  // finishes the tween.
  for (float dt : {kNaN, -1.0f, kInf, -kInf}) {
    SCOPED_TRACE(dt);
    TweenManager tweens;
    Probe probe{.value = 2.0f};
    tweens.To(1, probe.Getter(), 4.0f, 1.0f, probe.Setter()).OnComplete(probe.Completion());
    tweens.Update(dt);
    EXPECT_EQ(probe.value, 2.0f);
    EXPECT_TRUE(tweens.IsTweening(1));
    tweens.Update(std::numeric_limits<float>::max());
    EXPECT_EQ(probe.value, 4.0f);
    EXPECT_EQ(probe.completions, 1);
  }
}

// One bad component holds back the whole vector: y and z stay at 2 and 3 although their ends are
// finite.
TEST(Tween, NonFiniteEndKeepsTheTargetWhereItIs) {
  TweenManager tweens;
  Vec3 position(1.0f, 2.0f, 3.0f);
  tweens.To(1, [&] { return position; }, Vec3(kNaN, 0.0f, 0.0f), 0.5f,
            [&](const Vec3& v) { position = v; });
  tweens.Update(0.25f);
  EXPECT_EQ(position, Vec3(1.0f, 2.0f, 3.0f));
}

// The main camera's shake on a hit.
TEST(Shake, StaysWithinStrengthAndEndsOnItsStart) {
  TweenManager tweens;
  const Vec3 start(0.5f, 3.0f, -10.0f);
  Vec3 camera = start;
  std::mt19937 engine(1234);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  tweens.Shake(9, [&] { return camera; }, [&](const Vec3& v) { camera = v; }, 0.3f, 0.25f, 20,
               90.0f, true, [&] { return unit(engine); });

  float farthest = 0.0f;
  int frames = 0;
  while (tweens.IsTweening(9) && frames < 100) {
    tweens.Update(1.0f / 60.0f);
    farthest = std::max(farthest, Distance(camera, start));
    ++frames;
  }
  // 0.3 s at 60 frames a second is 18 frames.
  EXPECT_EQ(frames, 18);
  EXPECT_LE(farthest, 0.25f + 1e-5f);
  // A shake that never moved the camera would pass the upper bound, so a lower one is needed too.
  EXPECT_GT(farthest, 0.1f);
  EXPECT_EQ(camera, start);
}

// Any random source with Value01() will do; this one is seeded like the game's.
struct SeededSource {
  std::mt19937 engine{42};
  // The engine's sequence is the same everywhere, but how the distribution maps it to floats may
  // differ between standard libraries, so tests should check bounds rather than exact random
  // values.
  float Value01() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(engine); }
};

TEST(Shake, KicksReverseAndFade) {
  TweenManager tweens;
  SeededSource source;
  const Vec3 start(1.0f, 1.0f, 1.0f);
  Vec3 value = start;
  // Three kicks and the way back, each a quarter of the second; no randomness means each
  // kick is the exact reverse of the one before.
  tweens.Shake(1, [&] { return value; }, [&](const Vec3& v) { value = v; }, 1.0f, 2.0f, 3, 0.0f,
               true, source);
  std::vector<Vec3> kicks;
  for (int i = 0; i < 3; ++i) {
    // Each step of 0.25 s lands right on a kick, where the offset is at its full length.
    tweens.Update(0.25f);
    kicks.push_back(value - start);
  }
  EXPECT_NEAR(glm::length(kicks[0]), 2.0f, 1e-5f);
  // The strength fades by thirds, 2, 4/3, 2/3, and the direction flips each time, so the third
  // kick points the same way as the first.
  EXPECT_NEAR(glm::distance(kicks[1], -kicks[0] * (2.0f / 3.0f)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(kicks[2], kicks[0] * (1.0f / 3.0f)), 0.0f, 1e-5f);
  tweens.Update(0.25f);
  EXPECT_EQ(value, start);
  EXPECT_FALSE(tweens.IsTweening(1));
}

TEST(Shake, RandomnessTurnsKicksAwayFromTheReverse) {
  TweenManager tweens;
  SeededSource source;
  Vec3 value(0.0f);
  tweens.Shake(1, [&] { return value; }, [&](const Vec3& v) { value = v; }, 1.0f, 1.0f, 9,
               30.0f, false, source);
  Vec3 previous(0.0f);
  float widest = 0.0f;
  for (int i = 0; i < 9; ++i) {
    // Nine kicks and the way back share one second, so 0.1 s lands on each kick. Without fading
    // each keeps the full length of 1, and since the start is the origin, value itself is the
    // offset.
    tweens.Update(0.1f);
    EXPECT_NEAR(glm::length(value), 1.0f, 1e-5f);
    if (i > 0) {
      // Both vectors have length 1, so their dot product is the cosine. Rounding can carry it just
      // past 1, where acos would return NaN.
      const float cosine = std::clamp(glm::dot(value, -previous), -1.0f, 1.0f);
      const float turn = glm::degrees(std::acos(cosine));
      EXPECT_LE(turn, 30.0f + 0.01f);
      widest = std::max(widest, turn);
    }
    previous = value;
  }
  // If the random source were ignored, each turn would be 0 and still pass the limit of 30
  // degrees.
  EXPECT_GT(widest, 1.0f);
}

}  // namespace
}  // namespace platform
