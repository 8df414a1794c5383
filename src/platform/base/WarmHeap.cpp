#include "platform/base/WarmHeap.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_WARM_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_WARM_OFF 1
#endif
#endif

namespace platform::memory {

#ifdef PLATFORM_WARM_OFF

// Under AddressSanitizer every block is the system allocator's own, so nothing is held.
void KeepWarm(std::size_t) {}
void ReleaseWarm() {}
void TopUpWarm() {}
std::size_t WarmBytes() { return 0; }

#else

namespace {

// Below malloc's mmap threshold, so that pieces come from the heap and go back to it.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kPage = 4096;

struct Warm {
  std::vector<void*> pieces;
  std::size_t target = 0;
};

// Made by the first KeepWarm: a process that never asks holds nothing and keeps malloc's settings.
// Never destroyed, like the pool.
Warm* instance = nullptr;

Warm& Instance() {
  if (!instance) {
    instance = new Warm;
    instance->pieces.reserve(kMostWarm / kPiece);
#if defined(__GLIBC__)
    // Freed memory at the heap's top would go back to the system past 128 KB, and a released
    // reserve with it. Up to twice the reserve stays mapped instead.
    mallopt(M_TRIM_THRESHOLD, int(2 * kMostWarm));
#endif
  }
  return *instance;
}

bool TakePiece(Warm& w) {
  auto* p = static_cast<volatile unsigned char*>(std::malloc(kPiece));
  if (!p) return false;
  for (std::size_t i = 0; i < kPiece; i += kPage) p[i] = 0;
  w.pieces.push_back(const_cast<unsigned char*>(p));
  return true;
}

std::size_t Held(const Warm& w) { return w.pieces.size() * kPiece; }

}  // namespace

void KeepWarm(std::size_t bytes) {
  Warm& w = Instance();
  w.target = std::max(w.target, std::min(bytes, kMostWarm));
  while (Held(w) < w.target && TakePiece(w)) {
  }
}

void ReleaseWarm() {
  if (!instance) return;
  // All at once, in the order taken: neighbouring pieces join up, so a list that doubles finds
  // room as well as the burst's small blocks do.
  for (void* piece : instance->pieces) std::free(piece);
  instance->pieces.clear();
}

void TopUpWarm() {
  if (instance && Held(*instance) < instance->target) TakePiece(*instance);
}

std::size_t WarmBytes() { return instance ? Held(*instance) : 0; }

#endif

}  // namespace platform::memory
