#pragma once
// Heap pages held touched for a coming burst of allocations. A gate that copies hundreds of
// minions in one step asks for a megabyte or two the process never had, and each fresh page
// costs a fault (about 3 us on a virtual machine), which made that step three times slower per
// instruction than a marching one. What is held here goes back to the allocator just before the
// burst, so the burst's objects, lists and Bullet's objects land on pages already mapped. One
// thread only, like the scene. Under AddressSanitizer nothing is held.

#include <algorithm>
#include <cstddef>
#include <utility>

namespace platform::memory {

/// Holds at least `bytes` of touched heap from now on (at most kMostWarm): what is missing is
/// taken at once, so call it while a level loads.
void KeepWarm(std::size_t bytes);
/// Hands all that is held back to the allocator, for the allocations that follow.
void ReleaseWarm();
/// Takes back at most one piece toward what KeepWarm asked for: once a frame, so that a burst's
/// reserve comes back a few pages a frame instead of in one frame.
void TopUpWarm();
/// What is held now, in bytes.
std::size_t WarmBytes();

/// Appends to a vector and, when that grew it, touches the spare half now, with the copy,
/// rather than a slot at a time in a later step that appends hundreds (a gate's burst), one
/// page fault each. The vector's contents and capacity are what push_back alone leaves.
template <class Vector, class Value>
void PushBackTouched(Vector& v, Value&& value) {
  const std::size_t n = v.size();
  const bool grows = n == v.capacity();
  v.push_back(std::forward<Value>(value));
  if (grows) {
    v.resize(v.capacity());
    v.resize(n + 1);
  }
}

/// Grows a list now, touched, when `room` more appends would not fit: a burst of that many (a
/// gate's copies) then neither moves the list nor meets fresh pages.
template <class Vector>
void KeepRoom(Vector& v, std::size_t room) {
  const std::size_t n = v.size();
  if (v.capacity() - n >= room) return;
  v.reserve(std::max(2 * v.capacity(), n + room));
  v.resize(v.capacity());
  v.resize(n);
}

/// The most that is ever held.
inline constexpr std::size_t kMostWarm = std::size_t(4) << 20;

}  // namespace platform::memory
