#pragma once
// SlotMap<T, Tag>: values in a vector of slots, named by generational handles. Inserting reuses
// the slot freed last (so a run that frees and inserts in the same order gets the same indices,
// which replays rely on); removing resets the value and bumps the slot's generation. Passes over
// every slot go by index (capacity(), IsLive(i), At(i)) in index order.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/base/WarmHeap.h"

namespace platform {

template <class T, class Tag>
class SlotMap {
 public:
  using Id = Handle<Tag>;

  /// The generation a fresh slot starts at.
  explicit SlotMap(uint32_t firstGeneration = 1) : firstGeneration_(firstGeneration) {}
  SlotMap(const SlotMap&) = default;
  SlotMap& operator=(const SlotMap&) = default;
  // A map moved from is left empty, its kept count with it: a handle test on it must not read
  // past the slots it no longer has.
  SlotMap(SlotMap&& other) noexcept
      : slots_(std::move(other.slots_)),
        count_(std::exchange(other.count_, 0)),
        free_(std::move(other.free_)),
        live_(std::exchange(other.live_, 0)),
        firstGeneration_(other.firstGeneration_) {
    other.slots_.clear();
    other.free_.clear();
  }
  SlotMap& operator=(SlotMap&& other) noexcept {
    if (this != &other) {
      slots_ = std::move(other.slots_);
      count_ = std::exchange(other.count_, 0);
      free_ = std::move(other.free_);
      live_ = std::exchange(other.live_, 0);
      firstGeneration_ = other.firstGeneration_;
      other.slots_.clear();
      other.free_.clear();
    }
    return *this;
  }

  Id Insert(T value) {
    const Id id = Insert();
    slots_[id.index].value = std::move(value);
    return id;
  }
  /// A fresh T{}: a free slot already holds one (RemoveAt leaves it so), so nothing is copied in.
  Id Insert() {
    uint32_t i;
    if (!free_.empty()) {
      i = free_.back();
      free_.pop_back();
    } else {
      i = count_;
      memory::PushBackTouched(slots_, Slot{firstGeneration_, false, T{}});
      ++count_;
    }
    Slot& s = slots_[i];
    s.live = true;
    ++live_;
    return {i, s.generation};
  }

  /// False when the handle no longer names a live entry.
  bool Remove(Id id) {
    if (!Contains(id)) return false;
    RemoveAt(id.index);
    return true;
  }
  void RemoveAt(uint32_t i) {
    Slot& s = slots_[i];
    s.live = false;
    ++s.generation;
    free_.push_back(i);
    --live_;
    // The old value goes last, when its slot already tests dead: whatever its destructor asks
    // of this map sees it gone.
    [[maybe_unused]] T old = std::move(s.value);
    s.value = T{};
  }

  bool Contains(Id id) const {
    return id.index < count_ && slots_[id.index].live && slots_[id.index].generation == id.generation;
  }
  T* Get(Id id) { return Contains(id) ? &slots_[id.index].value : nullptr; }
  const T* Get(Id id) const { return Contains(id) ? &slots_[id.index].value : nullptr; }

  /// Room for `room` more inserts without growing (see memory::KeepRoom); free slots count.
  void KeepRoom(std::size_t room) {
    if (free_.size() < room) memory::KeepRoom(slots_, room - free_.size());
  }

  /// Slots ever used, live or free.
  uint32_t capacity() const { return count_; }
  size_t size() const { return live_; }
  bool IsLive(uint32_t i) const { return i < count_ && slots_[i].live; }
  T& At(uint32_t i) { return slots_[i].value; }
  const T& At(uint32_t i) const { return slots_[i].value; }
  /// The handle of slot i as it stands (its current generation).
  Id IdAt(uint32_t i) const { return {i, slots_[i].generation}; }

  /// Removes every live entry; afterwards free slots come back in index order.
  void Clear() {
    for (uint32_t i = 0; i < count_; ++i) {
      if (slots_[i].live) RemoveAt(i);
    }
    free_.clear();
    for (uint32_t i = count_; i-- > 0;) free_.push_back(i);
  }

 private:
  // The liveness test comes first, on the line where the value starts.
  struct Slot {
    uint32_t generation;
    bool live;
    T value;
  };
  std::vector<Slot> slots_;
  // slots_.size(), kept: a slot is rarely a power of two in size, and every handle's test
  // would otherwise divide the vector's span by it (a multiply).
  uint32_t count_ = 0;
  std::vector<uint32_t> free_;
  size_t live_ = 0;
  uint32_t firstGeneration_;
};

}  // namespace platform
