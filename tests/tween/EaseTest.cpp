/*
 * Checks the numbers Evaluate returns for a curve and a time t. The tests cover the exact ends and
 * input outside 0 to 1, then points worked out by hand, the curves that pass 1, and the mirror
 * relation between In and Out. Each test calls Evaluate directly and keeps no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/tween/Ease.h"

namespace platform {
namespace {

// Kept by hand: an ease added to the enum is not checked at its ends until it is listed here.
constexpr Ease kAllEases[] = {Ease::Linear,     Ease::InQuad,       Ease::OutQuad,
                              Ease::InOutQuad,  Ease::InCubic,      Ease::OutCubic,
                              Ease::InOutCubic, Ease::InElastic,    Ease::OutElastic,
                              Ease::InOutElastic, Ease::OutBack};

TEST(Ease, EveryEaseStartsAtZeroAndEndsAtOneExactly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Ease ease : kAllEases) {
    SCOPED_TRACE(static_cast<int>(ease));
    // Exact comparison on purpose, as a tween has to land on its end value. NaN must give 0,
    // though it fails every ordinary comparison a clamp might use.
    EXPECT_EQ(Evaluate(ease, 0.0f), 0.0f);
    EXPECT_EQ(Evaluate(ease, 1.0f), 1.0f);
    EXPECT_EQ(Evaluate(ease, -3.0f), 0.0f);
    EXPECT_EQ(Evaluate(ease, 7.0f), 1.0f);
    EXPECT_EQ(Evaluate(ease, nan), 0.0f);
  }
}

TEST(Ease, KnownValuesInside) {
  struct Case {
    Ease ease;
    float t;
    float expected;
  };
  // InOutQuad shows the two halves: 2 * 0.25 * 0.25 = 0.125 at 0.25, and 1 - 0.125 = 0.875 at
  // 0.75.
  const Case cases[] = {
      {Ease::Linear, 0.3f, 0.3f},
      {Ease::InQuad, 0.5f, 0.25f},
      {Ease::OutQuad, 0.5f, 0.75f},
      {Ease::InOutQuad, 0.25f, 0.125f},
      {Ease::InOutQuad, 0.75f, 0.875f},
      {Ease::InCubic, 0.5f, 0.125f},
      {Ease::OutCubic, 0.5f, 0.875f},
      {Ease::InOutCubic, 0.25f, 0.0625f},
      {Ease::InOutCubic, 0.75f, 0.9375f},
      // The elastic curves cross their rest value every half period after a quarter-period
      // shift: 0.3 for In/Out, 0.45 for InOut.
      {Ease::OutElastic, 0.075f, 1.0f},
      {Ease::OutElastic, 0.225f, 1.0f},
      {Ease::OutElastic, 0.375f, 1.0f},
      {Ease::InElastic, 0.925f, 0.0f},
      {Ease::InElastic, 0.775f, 0.0f},
      {Ease::InOutElastic, 0.5f, 0.5f},
      {Ease::InOutElastic, 0.55625f, 1.0f},
      {Ease::InOutElastic, 0.66875f, 1.0f},
      {Ease::OutBack, 0.5f, 1.0877f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.ease) << " at " << c.t);
    EXPECT_NEAR(Evaluate(c.ease, c.t), c.expected, 1e-4f);
  }
}

TEST(Ease, OutElasticAndOutBackOvershootOne) {
  for (Ease ease : {Ease::OutElastic, Ease::OutBack}) {
    float highest = 0.0f;
    for (int i = 0; i <= 1000; ++i) highest = std::max(highest, Evaluate(ease, i / 1000.0f));
    // OutBack already reaches about 1.0877 at 0.5, so sampling cannot miss this bound.
    EXPECT_GT(highest, 1.05f) << static_cast<int>(ease);
  }
}

TEST(Ease, InIsOutMirrored) {
  const std::pair<Ease, Ease> pairs[] = {{Ease::InQuad, Ease::OutQuad},
                                         {Ease::InCubic, Ease::OutCubic},
                                         {Ease::InElastic, Ease::OutElastic}};
  for (auto [in, out] : pairs) {
    // For example InQuad(0.25) is 0.0625 and OutQuad(0.75) is 0.9375, which add up to 1.
    for (float t = 0.05f; t < 1.0f; t += 0.1f)
      EXPECT_NEAR(Evaluate(in, t), 1.0f - Evaluate(out, 1.0f - t), 1e-5f)
          << static_cast<int>(in) << " at " << t;
  }
}

}  // namespace
}  // namespace platform
