#include "platform/loop/Routine.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <exception>

namespace platform {

namespace {
// Seconds waits compare float-sized durations against a double clock; this keeps a 0.9 s wait
// at 60 frames per second from slipping a frame through rounding.
constexpr double kTimeEpsilon = 1e-6;
}  // namespace

void Routine::promise_type::unhandled_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    spdlog::error("a timed routine ended with an error: {}", e.what());
  } catch (...) {
    spdlog::error("a timed routine ended with an unknown error");
  }
}

Routine& Routine::operator=(Routine&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_.destroy();
    handle_ = other.handle_;
    other.handle_ = {};
  }
  return *this;
}

Routine::~Routine() {
  if (handle_) handle_.destroy();
}

void NextFrame::await_suspend(Routine::Handle h) const { h.promise().scheduler->WaitFrame(h.promise().slot); }

void Seconds::await_suspend(Routine::Handle h) const {
  h.promise().scheduler->WaitSeconds(h.promise().slot, value);
}

RoutineScheduler::~RoutineScheduler() { Clear(); }

RoutineId RoutineScheduler::Start(Behaviour& owner, Routine routine, uint64_t frame, double time) {
  if (!routine.handle_) return {};
  frame_ = frame;
  time_ = time;
  const RoutineId id = entries_.Insert();
  const uint32_t slot = id.index;
  Entry& e = entries_.At(slot);
  e.handle = routine.handle_;
  routine.handle_ = {};
  e.owner = &owner;
  e.state = State::Running;
  e.stopRequested = false;
  e.handle.promise().scheduler = this;
  e.handle.promise().slot = slot;
  Resume(slot);
  return id;
}

void RoutineScheduler::Resume(uint32_t slot) {
  entries_.At(slot).state = State::Running;
  auto handle = entries_.At(slot).handle;
  handle.resume();
  // The map may have grown while the routine ran; index again.
  Entry& e = entries_.At(slot);
  if (handle.done() || e.stopRequested) Release(slot);
}

void RoutineScheduler::Release(uint32_t slot) {
  if (!entries_.IsLive(slot)) return;
  auto handle = entries_.At(slot).handle;
  entries_.RemoveAt(slot);
  if (handle) handle.destroy();
}

void RoutineScheduler::Stop(RoutineId id) {
  Entry* found = entries_.Get(id);
  if (!found) return;
  Entry& e = *found;
  // A routine cannot be destroyed while its own code is on the stack; it ends when it yields.
  if (e.state == State::Running)
    e.stopRequested = true;
  else
    Release(id.index);
}

void RoutineScheduler::StopAll(const Behaviour& owner) {
  for (uint32_t i = 0; i < entries_.capacity(); ++i) {
    if (entries_.IsLive(i) && entries_.At(i).owner == &owner) Stop(entries_.IdAt(i));
  }
}

bool RoutineScheduler::IsRunning(RoutineId id) const {
  const Entry* e = entries_.Get(id);
  return e && !e->stopRequested;
}

size_t RoutineScheduler::CountFor(const Behaviour& owner) const {
  size_t n = 0;
  for (uint32_t i = 0; i < entries_.capacity(); ++i) {
    const Entry& e = entries_.At(i);
    if (entries_.IsLive(i) && !e.stopRequested && e.owner == &owner) ++n;
  }
  return n;
}

void RoutineScheduler::WaitFrame(uint32_t slot) {
  Entry& e = entries_.At(slot);
  e.state = State::WaitFrame;
  e.resumeFrame = frame_ + 1;
}

void RoutineScheduler::WaitSeconds(uint32_t slot, float seconds) {
  Entry& e = entries_.At(slot);
  e.state = State::WaitTime;
  const double s = std::isfinite(seconds) && seconds > 0.0f ? double(seconds) : 0.0;
  e.resumeTime = time_ + s;
  // Even a zero wait yields until the next frame.
  e.resumeFrame = frame_ + 1;
}

void RoutineScheduler::Tick(uint64_t frame, double time) {
  frame_ = frame;
  time_ = time;
  auto due = [&](const Entry& e) {
    if (e.state == State::WaitFrame) return e.resumeFrame <= frame;
    if (e.state == State::WaitTime) return e.resumeFrame <= frame && e.resumeTime <= time + kTimeEpsilon;
    return false;
  };
  // Swap the ready list out first: a routine that waits again, or starts another, cannot
  // invalidate this pass.
  std::vector<std::pair<uint32_t, uint32_t>> ready;
  ready.swap(ready_);
  ready.clear();
  for (uint32_t i = 0; i < entries_.capacity(); ++i)
    if (due(entries_.At(i))) ready.emplace_back(i, entries_.IdAt(i).generation);
  // Resume in slot order: deterministic for the same sequence of starts.
  for (auto [slot, generation] : ready) {
    const Entry& e = entries_.At(slot);
    if (entries_.IdAt(slot).generation == generation && due(e)) Resume(slot);
  }
  ready_.swap(ready);
}

void RoutineScheduler::Clear() {
  for (uint32_t i = 0; i < entries_.capacity(); ++i) {
    if (!entries_.IsLive(i)) continue;
    if (entries_.At(i).state == State::Running)
      entries_.At(i).stopRequested = true;
    else
      Release(i);
  }
}

}  // namespace platform
