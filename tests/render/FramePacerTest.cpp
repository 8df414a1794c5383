/*
 * Checks frame pacing with made-up clock times, so nothing here sleeps: SleepFor takes the present
 * time in seconds and returns how long to wait, and ChoosePacing decides between vsync and a paced
 * rate.
 */
#include "platform/window/FramePacer.h"

#include <limits>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FramePacerTest, SleepsOutTheFrameAndNeverCatchesUpAfterAStall) {
  constexpr double kPeriod = 1.0 / 60.0;
  FramePacer pacer(60.0);
  // The first call only starts the schedule, with the next frame due one period later.
  EXPECT_EQ(pacer.SleepFor(10.0), 0.0);
  EXPECT_NEAR(pacer.SleepFor(10.005), kPeriod - 0.005, 1e-9);  // a 5 ms frame
  // Due times advance by whole periods from 10.0, so waking 2 ms late shortens this wait instead
  // of shifting later frames.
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

TEST(FramePacerTest, AskedRateTakesVsyncOnlyOnADisplayOfThatRate) {
  // A display reporting 59 Hz still counts as 60, while one reporting 0 gets no vsync. Asking for
  // 0 takes vsync even at 144 Hz, with 60 as the rate returned.
  struct Case {
    int asked, displayHz;
    bool vsyncAllowed;
    bool vsync;
    double fps;
  } cases[] = {
      {60, 60, true, true, 60.0},    {60, 59, true, true, 60.0},   {60, 120, true, false, 60.0},
      {60, 144, true, false, 60.0},  {60, 0, true, false, 60.0},   {60, 60, false, false, 60.0},
      {30, 60, true, false, 30.0},   {0, 144, true, true, 60.0},   {0, 0, false, false, 60.0},
  };
  for (const Case& c : cases) {
    const PacingChoice p = ChoosePacing(c.asked, c.displayHz, c.vsyncAllowed);
    EXPECT_EQ(p.vsync, c.vsync) << c.asked << " asked on " << c.displayHz << " Hz";
    EXPECT_EQ(p.framesPerSecond, c.fps) << c.asked << " asked on " << c.displayHz << " Hz";
  }
}

}  // namespace
}  // namespace platform
