#pragma once
// Heap pages held touched for a coming burst of allocations. A gate that copies hundreds of
// minions in one step asks for a megabyte or two the process never had, and each fresh page
// costs a fault (about 3 us on a virtual machine), which made that step three times slower per
// instruction than a marching one. What is held here goes back to the allocator just before the
// burst, so the burst's objects, lists and Bullet's objects land on pages already mapped. One
// thread only, like the scene. Under AddressSanitizer nothing is held.

#include <cstddef>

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

/// The most that is ever held.
inline constexpr std::size_t kMostWarm = std::size_t(4) << 20;

}  // namespace platform::memory
