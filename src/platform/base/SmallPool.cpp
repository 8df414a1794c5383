#include "platform/base/SmallPool.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_POOL_PASSTHROUGH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_POOL_PASSTHROUGH 1
#endif
#endif

namespace platform::pool {

#ifdef PLATFORM_POOL_PASSTHROUGH

// The sanitizers must see every block come from and go back to the system.
void* Allocate(std::size_t size) { return ::operator new(size); }

void Free(void* block, std::size_t) noexcept { ::operator delete(block); }

#else

namespace {

constexpr std::size_t kGrain = alignof(std::max_align_t);
constexpr std::size_t kLargest = 1024;  // larger blocks go to the system
constexpr std::size_t kClasses = kLargest / kGrain;
constexpr std::size_t kChunkBytes = 64 * 1024;
// Chunks start on a cache line, so that every block of a size that is a multiple of a line lies
// on line boundaries: a scene object's hot fields then share one line (see GameObject).
constexpr std::align_val_t kChunkAlign{64};

struct FreeBlock {
  FreeBlock* next;
};

struct SizeClass {
  FreeBlock* free = nullptr;
  std::byte* cursor = nullptr;  // the rest of the newest chunk
  std::byte* end = nullptr;
};

// Zero-initialised before any code runs and trivially destructible, so never torn down: blocks
// may be given back by objects that outlive every static. A call reads it without a guard.
constinit std::array<SizeClass, kClasses> classes{};

// The chunks, kept reachable; only the rare call that cuts a new one touches them.
struct ChunkDelete {
  void operator()(std::byte* p) const noexcept { ::operator delete[](p, kChunkAlign); }
};
std::vector<std::unique_ptr<std::byte[], ChunkDelete>>& Chunks() {
  static auto* chunks = new std::vector<std::unique_ptr<std::byte[], ChunkDelete>>;
  return *chunks;
}

constexpr std::size_t ClassOf(std::size_t size) { return (size + kGrain - 1) / kGrain - 1; }

// Out of line, so that the common call saves no registers for it.
[[gnu::noinline]] void* CutFromNewChunk(SizeClass& c, std::size_t bytes) {
  auto& chunks = Chunks();
  // Blocks are cut at multiples of the fundamental alignment from a line-aligned start.
  chunks.emplace_back(static_cast<std::byte*>(::operator new[](kChunkBytes, kChunkAlign)));
  c.cursor = chunks.back().get();
  // Its pages fault in here, together, rather than a block at a time in a later step that
  // copies hundreds of objects (a gate's burst).
  for (std::size_t at = 0; at < kChunkBytes; at += 4096) c.cursor[at] = std::byte{0};
  c.end = c.cursor + kChunkBytes;
  void* block = c.cursor;
  c.cursor += bytes;
  return block;
}

}  // namespace

void* Allocate(std::size_t size) {
  if (size == 0 || size > kLargest) return ::operator new(size);
  SizeClass& c = classes[ClassOf(size)];
  if (FreeBlock* b = c.free) {
    c.free = b->next;
    return b;
  }
  const std::size_t bytes = (ClassOf(size) + 1) * kGrain;
  if (std::size_t(c.end - c.cursor) < bytes) return CutFromNewChunk(c, bytes);
  void* block = c.cursor;
  c.cursor += bytes;
  return block;
}

void Free(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (size == 0 || size > kLargest) {
    ::operator delete(block);
    return;
  }
  SizeClass& c = classes[ClassOf(size)];
  auto* b = static_cast<FreeBlock*>(block);
  b->next = c.free;
  c.free = b;
}

#endif

}  // namespace platform::pool
