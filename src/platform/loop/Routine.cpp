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
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = uint32_t(entries_.size());
    entries_.emplace_back();
  }
  Entry& e = entries_[slot];
  e.handle = routine.handle_;
  routine.handle_ = {};
  e.owner = &owner;
  e.state = State::Running;
  e.stopRequested = false;
  e.handle.promise().scheduler = this;
  e.handle.promise().slot = slot;
  ++live_;
  const RoutineId id{slot, e.generation};
  Resume(slot);
  return id;
}

void RoutineScheduler::Resume(uint32_t slot) {
  entries_[slot].state = State::Running;
  auto handle = entries_[slot].handle;
  handle.resume();
  // The vector may have grown while the routine ran; index again.
  Entry& e = entries_[slot];
  if (handle.done() || e.stopRequested) Release(slot);
}

void RoutineScheduler::Release(uint32_t slot) {
  Entry& e = entries_[slot];
  if (e.state == State::Free) return;
  auto handle = e.handle;
  e.handle = {};
  e.owner = nullptr;
  e.state = State::Free;
  e.stopRequested = false;
  ++e.generation;
  free_.push_back(slot);
  --live_;
  if (handle) handle.destroy();
}

void RoutineScheduler::Stop(RoutineId id) {
  if (id.slot >= entries_.size()) return;
  Entry& e = entries_[id.slot];
  if (e.generation != id.generation || e.state == State::Free) return;
  // A routine cannot be destroyed while its own code is on the stack; it ends when it yields.
  if (e.state == State::Running)
    e.stopRequested = true;
  else
    Release(id.slot);
}

void RoutineScheduler::StopAll(const Behaviour& owner) {
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].state != State::Free && entries_[i].owner == &owner) Stop({i, entries_[i].generation});
  }
}

bool RoutineScheduler::IsRunning(RoutineId id) const {
  return id.slot < entries_.size() && entries_[id.slot].generation == id.generation &&
         entries_[id.slot].state != State::Free && !entries_[id.slot].stopRequested;
}

size_t RoutineScheduler::CountFor(const Behaviour& owner) const {
  size_t n = 0;
  for (const Entry& e : entries_)
    if (e.state != State::Free && !e.stopRequested && e.owner == &owner) ++n;
  return n;
}

void RoutineScheduler::WaitFrame(uint32_t slot) {
  Entry& e = entries_[slot];
  e.state = State::WaitFrame;
  e.resumeFrame = frame_ + 1;
}

void RoutineScheduler::WaitSeconds(uint32_t slot, float seconds) {
  Entry& e = entries_[slot];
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
  for (uint32_t i = 0; i < entries_.size(); ++i)
    if (due(entries_[i])) ready.emplace_back(i, entries_[i].generation);
  // Resume in slot order: deterministic for the same sequence of starts.
  for (auto [slot, generation] : ready) {
    const Entry& e = entries_[slot];
    if (e.generation == generation && due(e)) Resume(slot);
  }
  ready_.swap(ready);
}

void RoutineScheduler::Clear() {
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].state != State::Free && entries_[i].state != State::Running) Release(i);
    else if (entries_[i].state == State::Running) entries_[i].stopRequested = true;
  }
}

}  // namespace platform
