/*
 * Checks the vector, rotation and interpolation helpers at their edges: thresholds, last steps,
 * clamping and values near the largest float.
 */
#include "platform/math/Math.h"

#include <limits>

#include <gtest/gtest.h>

using namespace platform;

TEST(Math, EqualityUsesTheSquaredDistanceThreshold) {
  // 1e-5 apart: squared distance 1e-10 is not below the threshold.
  EXPECT_FALSE(Equal(Vec3(0, 0, 0), Vec3(1e-5f, 0, 0)));
  // Squared distance 8.1e-11 still counts as equal, so the cut-off lies above that and no higher
  // than 1e-10.
  EXPECT_TRUE(Equal(Vec3(0, 0, 0), Vec3(9e-6f, 0, 0)));
  EXPECT_TRUE(Equal(Vec3(3, 4, 5), Vec3(3, 4, 5)));
}

TEST(Math, SmoothDampConvergesWithoutOvershoot) {
  Vec3 pos(0.0f), vel(0.0f);
  const Vec3 target(3.0f, 0.0f, 4.0f);
  float lastDist = Distance(pos, target);
  // 120 steps of 1/60 s make 2 s, twenty times the smoothing time. The velocity is carried from
  // call to call through vel.
  for (int i = 0; i < 120; ++i) {
    pos = SmoothDamp(pos, target, vel, 0.1f, 1.0f / 60.0f);
    const float d = Distance(pos, target);
    EXPECT_LE(d, lastDist + 1e-6f) << "step " << i;
    EXPECT_LE(pos.z, 4.0f + 1e-6f) << "passed the target at step " << i;
    lastDist = d;
  }
  EXPECT_LT(lastDist, 1e-3f);
}

TEST(Math, MoveTowardsIsStepLimitedAndLandsExactly) {
  EXPECT_EQ(MoveTowards(Vec3(0), Vec3(10, 0, 0), 3.0f), Vec3(3, 0, 0));
  // One unit is left and the step is 3, so the result must be the target itself, not 12.
  EXPECT_EQ(MoveTowards(Vec3(9, 0, 0), Vec3(10, 0, 0), 3.0f), Vec3(10, 0, 0));
}

TEST(Math, LookRotationMapsForwardOntoTheDirection) {
  for (Vec3 dir : {Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(1, 1, 1), Vec3(0, 1, 0)}) {
    const Vec3 f = LookRotation(dir) * Vec3(0, 0, 1);
    EXPECT_NEAR(glm::length(f - Normalized(dir)), 0.0f, 1e-5f);
  }
  // Looking along +z keeps the right axis on +x.
  EXPECT_NEAR(glm::length(LookRotation(Vec3(0, 0, 1)) * Vec3(1, 0, 0) - Vec3(1, 0, 0)), 0.0f, 1e-6f);
  // A factor of 2 is clamped to 1, giving 10 and not 20.
  EXPECT_NEAR(Lerp(0.0f, 10.0f, 2.0f), 10.0f, 0.0f);
}

TEST(Math, IsFiniteTellsLargeNumbersFromInfinity) {
  constexpr float kBig = 3e38f;  // two of them sum past the largest float
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    bool finite;
  };
  for (const Case c : {Case{kBig, true}, Case{-kBig, true}, Case{0.0f, true}, Case{inf, false}, Case{-inf, false},
                       Case{nan, false}}) {
    for (int at = 0; at < 16; ++at) {
      // The other elements stay at kBig, so a check that added them up would overflow and call a
      // finite matrix infinite. Index 6 is column 1, row 2.
      Mat4 m(kBig);
      m[at / 4][at % 4] = c.value;
      EXPECT_EQ(IsFinite(m), c.finite) << c.value << " at " << at;
      Vec4 v(kBig);
      v[at % 4] = c.value;
      EXPECT_EQ(IsFinite(v), c.finite) << c.value << " at " << at % 4;
    }
    EXPECT_EQ(IsFinite(Quat(c.value, kBig, kBig, kBig)), c.finite) << c.value;
  }
}
