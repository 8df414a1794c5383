#include "platform/window/FramePacer.h"

#include <limits>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FramePacerTest, SleepsOutTheFrameAndNeverCatchesUpAfterAStall) {
  constexpr double kPeriod = 1.0 / 60.0;
  FramePacer pacer(60.0);
  EXPECT_EQ(pacer.SleepFor(10.0), 0.0);
  EXPECT_NEAR(pacer.SleepFor(10.005), kPeriod - 0.005, 1e-9);  // a 5 ms frame
  EXPECT_NEAR(pacer.SleepFor(10.0 + kPeriod + 0.002), kPeriod - 0.002, 1e-9);
  // A one-second stall restarts the schedule: no burst of unpaced frames after it.
  EXPECT_EQ(pacer.SleepFor(11.5), 0.0);
  EXPECT_NEAR(pacer.SleepFor(11.501), kPeriod - 0.001, 1e-9);
  EXPECT_EQ(pacer.SleepFor(std::numeric_limits<double>::quiet_NaN()), 0.0);
  // A rate that makes no sense paces at 60 fps.
  FramePacer bad(std::numeric_limits<double>::infinity());
  bad.SleepFor(1.0);
  EXPECT_NEAR(bad.SleepFor(1.0), kPeriod, 1e-9);
}

}  // namespace
}  // namespace platform
