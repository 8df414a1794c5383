#include "platform/base/SlotMap.h"

#include <gtest/gtest.h>

#include <utility>

using namespace platform;

namespace {
struct Tag {};
using Map = SlotMap<int, Tag>;
}  // namespace

// Handles are tested against the map's kept slot count: a copy keeps it, a map moved from must
// not, or a test on it would read slots it no longer has.
TEST(SlotMap, CopiedAndMovedMapsAnswerForTheSlotsTheyHold) {
  Map a;
  const Map::Id first = a.Insert(1);
  const Map::Id second = a.Insert(2);
  a.Remove(first);

  const Map copy = a;
  EXPECT_FALSE(copy.Contains(first));
  ASSERT_NE(copy.Get(second), nullptr);
  EXPECT_EQ(*copy.Get(second), 2);
  EXPECT_EQ(copy.capacity(), 2u);

  Map moved = std::move(a);
  ASSERT_NE(moved.Get(second), nullptr);
  EXPECT_EQ(*moved.Get(second), 2);
  EXPECT_FALSE(a.Contains(second));  // NOLINT(bugprone-use-after-move): left empty on purpose
  EXPECT_FALSE(a.IsLive(second.index));
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(a.size(), 0u);

  Map assigned;
  assigned.Insert(7);
  assigned = std::move(moved);
  EXPECT_EQ(*assigned.Get(second), 2);
  EXPECT_EQ(moved.capacity(), 0u);  // NOLINT(bugprone-use-after-move)

  // What is left empty takes new entries from slot 0 again.
  const Map::Id again = a.Insert(3);
  EXPECT_EQ(again.index, 0u);
  EXPECT_EQ(*a.Get(again), 3);
}
