/*
 * Draws from generators with constant seeds and checks the values against known numbers, bounds
 * and averages. The fixed seeds make a run repeat the same draws, so a statistical check cannot
 * pass once and fail the next time. Integer ranges leave out their upper bound while float ranges
 * include it, and the assertions differ to match. Each test builds its own generators, so no draw
 * in one shifts the sequence in another.
 */
#include "platform/random/Random.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace {

using platform::Random;

TEST(Random, SameSeedGivesTheSameSequenceAndReseedingRestartsIt) {
  Random a(1234);
  Random b(1234);
  Random other(1235);
  std::uint32_t first[64];
  bool differs = false;
  for (std::uint32_t& value : first) {
    value = a.NextU32();
    EXPECT_EQ(value, b.NextU32());
    // One unequal pair in 64 is enough, since different sequences may still agree on a single
    // draw.
    differs |= value != other.NextU32();
  }
  EXPECT_TRUE(differs);
  EXPECT_EQ(a.seed(), 1234u);
  a.Seed(1234);
  for (std::uint32_t value : first) EXPECT_EQ(a.NextU32(), value);
}

TEST(Random, MatchesThePublishedPcg32Sequence) {
  // pcg32's reference demo output for seed 42 on stream 54: the same bits on every platform.
  Random random(42);
  // The constructor takes only a seed, so a match also pins the stream and the seeding steps.
  for (std::uint32_t expected :
       {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u, 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu}) {
    EXPECT_EQ(random.NextU32(), expected);
  }
}

TEST(Random, IntegerRangeExcludesMaxAndReachesEveryOtherValue) {
  struct Case {
    int min;
    int max;
  };
  const Case cases[] = {{0, 5}, {-3, 3}, {7, 8}, {INT_MAX - 3, INT_MAX}, {INT_MIN, INT_MIN + 4}};
  Random random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.min << ", " << c.max << ")");
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
      const int value = random.Range(c.min, c.max);
      ASSERT_GE(value, c.min);
      ASSERT_LT(value, c.max);
      seen.insert(value);
    }
    // With every value in bounds, the count shows that none was missed: [-3, 3) must give 6
    // distinct values.
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.max - c.min));
  }
  // This width is 2^32 - 1, too large for an int. Only the upper bound needs a check, as no int is
  // below INT_MIN.
  for (int i = 0; i < 1000; ++i) ASSERT_LT(random.Range(INT_MIN, INT_MAX), INT_MAX);
  // An empty or reversed range gives min.
  EXPECT_EQ(random.Range(5, 5), 5);
  EXPECT_EQ(random.Range(5, -2), 5);
}

TEST(Random, FloatRangeStaysInsideItsClosedBounds) {
  struct Case {
    float min;
    float max;
  };
  const Case cases[] = {{0.0f, 1.0f},
                        {0.1f, 0.3f},
                        {-5.0f, -2.0f},
                        {1.0f, std::nextafter(1.0f, 2.0f)},
                        {-FLT_MAX, FLT_MAX}};
  Random random(99);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.min << ", " << c.max << "]");
    float lowest = c.max;
    float highest = c.min;
    for (int i = 0; i < 4000; ++i) {
      const float value = random.Range(c.min, c.max);
      ASSERT_GE(value, c.min);
      ASSERT_LE(value, c.max);
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
    }
    // Spread over the whole range, not stuck near one end.
    const double width = static_cast<double>(c.max) - c.min;
    // Doubles hold the differences because the width from -FLT_MAX to FLT_MAX is infinite as a
    // float. For the two neighbouring floats, 1% of the width is less than their gap, so both must
    // be drawn.
    EXPECT_LT(lowest - static_cast<double>(c.min), 0.01 * width);
    EXPECT_LT(static_cast<double>(c.max) - highest, 0.01 * width);
  }
  for (int i = 0; i < 4000; ++i) {
    const float value = random.Value01();
    ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << value;
  }
  EXPECT_EQ(random.Range(2.5f, 2.5f), 2.5f);
  EXPECT_EQ(random.Range(3.0f, 1.0f), 3.0f);
  // Comparisons with NaN are false, so a guard of the form max <= min would miss this case.
  EXPECT_EQ(random.Range(3.0f, std::numeric_limits<float>::quiet_NaN()), 3.0f);
}

TEST(Random, FloatRangeReachesBothEndsExactly) {
  // These seeds were found by search: their first draw is the lowest and the highest possible.
  Random lowest(7926344);
  EXPECT_EQ(lowest.Range(0.1f, 0.3f), 0.1f);
  Random highest(72881006);
  EXPECT_EQ(highest.Range(0.1f, 0.3f), 0.3f);
  // Reseeding brings back the same first draw, now taken through Value01.
  highest.Seed(72881006);
  EXPECT_EQ(highest.Value01(), 1.0f);
}

TEST(Random, UnitSpherePointsFillTheBallEvenly) {
  Random random(2024);
  // Each axis has variance 1/5 in a uniform ball, so the standard error is sqrt(0.2 / 20000),
  // about 0.0032.
  constexpr int kCount = 20000;
  double sumX = 0, sumY = 0, sumZ = 0, sumLengthSq = 0;
  for (int i = 0; i < kCount; ++i) {
    const platform::Vec3 p = random.InsideUnitSphere();
    const double lengthSq = double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z;
    ASSERT_LE(lengthSq, 1.0) << p.x << " " << p.y << " " << p.z;
    sumX += p.x;
    sumY += p.y;
    sumZ += p.z;
    sumLengthSq += lengthSq;
  }
  // Each mean has a standard error near 0.003; 0.03 only fails for a lopsided generator.
  EXPECT_NEAR(sumX / kCount, 0.0, 0.03);
  EXPECT_NEAR(sumY / kCount, 0.0, 0.03);
  EXPECT_NEAR(sumZ / kCount, 0.0, 0.03);
  // Uniform in the ball: the mean squared length is 3/5 (0.5 for a shell-heavy or 0 for a
  // centre-heavy generator would fail).
  EXPECT_NEAR(sumLengthSq / kCount, 0.6, 0.02);
}

}  // namespace
