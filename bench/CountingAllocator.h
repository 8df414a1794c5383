// Heap traffic for the benchmarks: a replaced operator new and Bullet's own allocator, both
// counted, with the bytes live. Include it from exactly one file of a benchmark program (each
// bench/*.cpp is a program of its own), and call bench::CountBulletAllocations() in main before
// Bullet allocates anything.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <LinearMath/btAlignedAllocator.h>

namespace bench {

inline std::atomic<uint64_t> gNewCount{0};
inline std::atomic<uint64_t> gBulletCount{0};
inline std::atomic<int64_t> gLiveBytes{0};

inline void* CountedAlloc(size_t size, std::atomic<uint64_t>& counter) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  counter.fetch_add(1, std::memory_order_relaxed);
  gLiveBytes.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

inline void CountedFree(void* p) {
  if (!p) return;
  gLiveBytes.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

inline void* BulletAlloc(size_t size) { return CountedAlloc(size, gBulletCount); }
inline void BulletFree(void* p) { CountedFree(p); }

inline void CountBulletAllocations() { btAlignedAllocSetCustom(BulletAlloc, BulletFree); }

/// Every allocation so far, ours and Bullet's.
inline uint64_t Allocations() {
  return gNewCount.load(std::memory_order_relaxed) + gBulletCount.load(std::memory_order_relaxed);
}

}  // namespace bench

// The replaced operators pair malloc with free; GCC cannot see that across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) { return bench::CountedAlloc(size, bench::gNewCount); }
void* operator new[](size_t size) { return bench::CountedAlloc(size, bench::gNewCount); }
void operator delete(void* p) noexcept { bench::CountedFree(p); }
void operator delete[](void* p) noexcept { bench::CountedFree(p); }
void operator delete(void* p, size_t) noexcept { bench::CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { bench::CountedFree(p); }
