#include "platform/anim/Oscillator.h"

#include <gtest/gtest.h>

#include "platform/EngineTypes.h"
#include "support/TestWorld.h"

using namespace platform;

TEST(Oscillator, SwaysAboutWhereItRestsAlongItsAxis) {
  RegisterEngineTypes();
  testing_support::TestWorld w;
  Oscillator& o = w.scene.CreateObjectWith<Oscillator>("Hazard");
  o.transform().SetLocalPosition(Vec3(1, 0, 5));
  o.axis = Vec3(2, 0, 0);  // normalised: the amplitude is in units
  o.amplitude = 0.5f;
  o.period = 2.0f;
  // A quarter, a half and three quarters of a swing (frames of 1/60 s).
  const float expected[] = {1.5f, 1.0f, 0.5f};
  for (float x : expected) {
    w.StepFrames(30);
    EXPECT_NEAR(o.transform().localPosition().x, x, 0.02f);
    EXPECT_FLOAT_EQ(o.transform().localPosition().z, 5.0f);
  }
  o.period = 0.0f;  // a broken period stops it where it is rather than dividing by zero
  const Vec3 before = o.transform().localPosition();
  w.StepFrames(10);
  EXPECT_EQ(o.transform().localPosition(), before);
}
