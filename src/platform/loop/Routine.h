#pragma once
// Timed routines as C++20 coroutines. A routine belongs to a behaviour; starting it runs it up to
// its first wait before the caller goes on; it ends with its behaviour or StopAllRoutines.
//
//   Routine Refill() { for (;;) { co_await NextFrame{}; co_await Seconds{refillTime}; } }
//   StartRoutine(Refill());

#include <coroutine>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/base/SlotMap.h"
#include "platform/scene/ObjectId.h"

namespace platform {

class Behaviour;
class RoutineScheduler;
struct FrameTime;

class [[nodiscard]] Routine {
 public:
  struct promise_type {
    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();

    RoutineScheduler* scheduler = nullptr;
    uint32_t slot = 0;
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine(Routine&& other) noexcept : handle_(other.handle_) { other.handle_ = {}; }
  Routine& operator=(Routine&& other) noexcept;
  Routine(const Routine&) = delete;
  ~Routine();

 private:
  friend class RoutineScheduler;
  explicit Routine(Handle h) : handle_(h) {}
  Handle handle_;
};

/// Suspends until the next frame's routine phase.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};

/// Suspends until at least `value` seconds of frame time have passed.
struct Seconds {
  float value = 0.0f;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};

struct RoutineTag;
/// Names a running routine; it no longer matches once the routine has ended.
using RoutineId = Handle<RoutineTag>;

/// Keeps every suspended routine and resumes those that are due, once per frame.
class RoutineScheduler {
 public:
  RoutineScheduler() = default;
  ~RoutineScheduler();
  RoutineScheduler(const RoutineScheduler&) = delete;
  RoutineScheduler& operator=(const RoutineScheduler&) = delete;

  /// Takes ownership of routine and runs it at once up to its first wait.
  RoutineId Start(Behaviour& owner, Routine routine, uint64_t frame, double time);
  void Stop(RoutineId id);
  void StopAll(const Behaviour& owner);
  bool IsRunning(RoutineId id) const;
  /// Resumes every routine whose wait is over; routines that wait again go on next frame.
  void Tick(uint64_t frame, double time);
  void Clear();
  size_t count() const { return entries_.size(); }
  size_t CountFor(const Behaviour& owner) const;

  // For the awaiters.
  void WaitFrame(uint32_t slot);
  void WaitSeconds(uint32_t slot, float seconds);

 private:
  enum class State : uint8_t { Free, Running, WaitFrame, WaitTime };
  struct Entry {
    std::coroutine_handle<Routine::promise_type> handle;
    const Behaviour* owner = nullptr;
    State state = State::Free;  // Free only in a removed slot
    bool stopRequested = false;
    uint64_t resumeFrame = 0;
    double resumeTime = 0.0;
  };
  void Resume(uint32_t slot);
  void Release(uint32_t slot);

  SlotMap<Entry, RoutineTag> entries_;
  std::vector<std::pair<uint32_t, uint32_t>> ready_;
  uint64_t frame_ = 0;
  double time_ = 0.0;
};

}  // namespace platform
