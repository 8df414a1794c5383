#include "platform/base/SmallPool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace platform;

// A block whose size is a multiple of a cache line starts on one, in every chunk: a scene
// object's and a minion script's step fields then share a line (their sizes are checked where
// they are declared).
TEST(SmallPool, BlocksOfWholeLinesStartOnALine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "every block comes from the system under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "every block comes from the system under AddressSanitizer";
#endif
#endif
  for (const std::size_t size : {std::size_t(64), std::size_t(192), std::size_t(256), std::size_t(320)}) {
    // More than one chunk's worth of each.
    std::vector<void*> blocks;
    for (int i = 0; i < 1100; ++i) blocks.push_back(pool::Allocate(size));
    for (void* block : blocks) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u) << size << " bytes";
    for (void* block : blocks) pool::Free(block, size);
  }
}
