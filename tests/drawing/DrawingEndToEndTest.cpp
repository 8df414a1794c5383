// The game's own scene and data with the physics scene: a scripted drag across the draw surface
// spawns minions along the stroke, the release starts them, and the HUD's number follows.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "GameHost.h"
#include "InputScript.h"
#include "course/MinionScript.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "platform/ui/Widgets.h"
#include "store/TempDir.h"

namespace {

using namespace platform;

// Distance from p to the segment a..b, on the ground plane.
float OffSegment(Vec3 p, Vec3 a, Vec3 b) {
  p.y = a.y = b.y = 0.0f;
  const Vec3 ab = b - a;
  const float t = std::clamp(glm::dot(p - a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
  return Distance(p, a + ab * t);
}

Vec3 PosOf(const nlohmann::json& event) {
  const auto& p = event["pos"];
  return Vec3(p[0].get<float>(), p[1].get<float>(), p[2].get<float>());
}

TEST(DrawingEndToEnd, ADragAcrossTheSurfaceSpawnsMinionsAlongTheStrokeAndReleasesThem) {
  testing_support::TempDir dir;
  inkmarch::GameHostOptions options;
  options.savePath = dir.path() / "save.db";
  inkmarch::GameHost host(options);
  ASSERT_NE(host.physics(), nullptr) << "the physics scene gives the pointer its ray";
  const LoadResult loaded = host.LoadScene();
  ASSERT_TRUE(loaded.ok) << loaded.error;

  const Vec3 from(-2, 0, 2), to(2, 0, 6);
  inkmarch::InputScript script;
  std::string error;
  ASSERT_TRUE(inkmarch::ParseInputScript(
      nlohmann::json::parse(R"({"actions": [{"t": 0.5, "click": "StartButton"},
                                {"t": 1.0, "drag": {"world": [[-2, 0, 2], [2, 0, 6]], "seconds": 1.5}}]})"),
      script, error))
      << error;
  inkmarch::InputPlayer input(std::move(script), 1.0 / 60.0);
  const inkmarch::PointResolver resolve = inkmarch::SceneResolver(host.scene());
  while (host.scene().time().time < 2.7) ASSERT_TRUE(host.Frame(1.0 / 60.0, input.Next(resolve)).ok);
  EXPECT_TRUE(input.done());
  EXPECT_TRUE(input.warnings().empty());

  const auto spawns = host.trace().Named("spawn");
  ASSERT_GE(spawns.size(), 6u) << "about one every 0.8 units of a stroke 5.7 long";
  EXPECT_LT(Distance(PosOf(spawns[0]), from), 0.05f) << "the first at the press";
  EXPECT_EQ(spawns[0]["supply"], 14);
  for (size_t i = 0; i < spawns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spawns[i]["side"], "player");
    EXPECT_LT(OffSegment(PosOf(spawns[i]), from, to), 0.1f) << "along the stroke";
    if (i > 0) {
      EXPECT_GE(Distance(PosOf(spawns[i]), PosOf(spawns[i - 1])), 0.8f - 1e-4f);
    }
  }

  // The tap on the start button is the HUD's: it draws nothing, so the drag is the one stroke.
  const auto releases = host.trace().Named("release");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0]["side"], "player");
  EXPECT_EQ(releases[0]["minions"], int(spawns.size()));
  EXPECT_GT(releases[0]["f"].get<int>(), spawns.back()["f"].get<int>());

  DrawingManager& drawer = *host.scene().FindObjectOfType<PlayerController>()->drawer;
  EXPECT_FALSE(drawer.currentLine);
  int marching = 0;
  for (MinionScript* m : host.scene().FindObjectsOfType<MinionScript>()) marching += m->moving();
  EXPECT_GT(marching, 0);
  const GameObject* number = host.scene().Find("MinionNumber");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->GetComponent<UiLabel>()->text, std::to_string(drawer.minionCount)) << "the HUD follows";
}

}  // namespace
