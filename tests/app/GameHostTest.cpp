/*
 * Drives a whole game host through LoadScene and Frame, with pointer states as input, and checks
 * the scene and the event trace that result. One test clicks through fixture data and a scene
 * reload, one loads a scene that is broken on purpose and reads its error, and one loads the
 * default data and measures where the HUD and the ground fall on the screen. The tests keep their
 * save files in temporary folders, declared before the host so that they are destroyed after it.
 */
#include "GameHost.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/GameManager.h"
#include "platform/render/CameraMath.h"
#include "platform/render/SceneComponents.h"
#include "platform/ui/Widgets.h"
#include "store/TempDir.h"

using namespace inkmarch;
using namespace platform;

namespace {

constexpr double kFrame = 1.0 / 60.0;

GameHostOptions FixtureOptions(const testing_support::TempDir& dir) {
  GameHostOptions o;
  // The macro has to expand to a string literal, since the folder name is joined to it at compile
  // time.
  o.dataDir = INKMARCH_TEST_DATA_DIR "/runflow";
  // A save file of its own keeps a stored level index from carrying over between tests; dir has to
  // outlive the host that uses it.
  o.savePath = dir.path() / "save.db";
  return o;
}

// Presses and releases the pointer on a named object's centre, a frame apart.
void Click(GameHost& host, const std::string& name) {
  GameObject* button = host.scene().Find(name);
  // A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
  // goes on.
  ASSERT_NE(button, nullptr) << name;
  const Vec2 at = button->GetComponent<UiRect>()->Rect().Center();
  ASSERT_TRUE(host.Frame(kFrame, {.pressed = true, .held = true, .released = false, .position = at}).ok);
  ASSERT_TRUE(host.Frame(kFrame, {.pressed = false, .held = false, .released = true, .position = at}).ok);
}

// Goes depth first, a parent before its children, and does not check whether an object is active.
void Walk(GameObject& go, const std::function<void(GameObject&)>& visit) {
  visit(go);
  for (Transform* child : go.transform().children()) Walk(child->gameObject(), visit);
}

}  // namespace

TEST(GameHost, PlaysTheSceneAndReloadsItWhenAsked) {
  testing_support::TempDir dir;
  GameHost host(FixtureOptions(dir));
  // The host's scene is already the active one before anything has been loaded into it.
  ASSERT_EQ(Scene::Active(), &host.scene());
  const LoadResult loaded = host.LoadScene();
  ASSERT_TRUE(loaded.ok) << loaded.error;
  ASSERT_TRUE(host.Frame(kFrame, {}).ok);
  GameManager* first = &GameManager::Instance();

  Click(host, "StartButton");
  const auto reports = host.trace().Named("analytics");
  ASSERT_EQ(reports.size(), 1u) << "every report lands in the trace";
  EXPECT_EQ(reports[0]["report"], "game_started");
  EXPECT_EQ(reports[0]["level"], "0");

  // By the end of the next frame the reload is done and its request flag is down. The pointer in
  // first belongs to the old scene, so it is not used after that.
  first->NextLevel();
  ASSERT_TRUE(host.Frame(kFrame, {}).ok);
  EXPECT_FALSE(host.services().reloadRequested);
  EXPECT_EQ(host.trace().Count("scene_reload"), 1u);
  ASSERT_TRUE(host.Frame(kFrame, {}).ok);
  const auto built = host.trace().Named("level_built");
  // One level_built comes from the first load and one from the reload; the second names template
  // 1, the next level.
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[1]["template"], 1);
  GameManager& second = GameManager::Instance();
  EXPECT_EQ(second.builtTemplate(), 1) << "the reloaded scene's game manager";
  EXPECT_EQ(host.scene().FindObjectsOfType<GameManager>().size(), 1u);
  // Four frames run up to the reload and a fifth follows it, so a frame count restarted with the
  // new scene could not have passed 3.
  EXPECT_GT(host.trace().events().back()["f"].get<int>(), 3) << "the clock goes on across the reload";
}

TEST(GameHost, AFailedLoadLeavesTheSceneEmptyAndNamesTheFault) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  // The first object is valid and the second names a level template that this folder does not
  // hold, so the fault turns up after good data.
  std::ofstream(dir.path() / "data" / "scene.json")
      << R"({"objects": [{"name": "Fine"}, {"name": "Bad", "components": [{"type": "GameManager", "levels": [{"template": "levels/none"}]}]}]})";
  GameHostOptions o;
  o.dataDir = dir.path() / "data";
  o.savePath = dir.path() / "save.db";
  GameHost host(o);
  const LoadResult loaded = host.LoadScene();
  EXPECT_FALSE(loaded.ok);
  EXPECT_NE(loaded.error.find("scene.json"), std::string::npos) << loaded.error;
  // The path counts from zero: objects/1 is "Bad", components/0 its GameManager, and levels the
  // field at fault.
  EXPECT_NE(loaded.error.find("/objects/1/components/0/levels"), std::string::npos) << loaded.error;
  // Even "Fine", which came before the fault, is gone, so a failed load leaves no half-built
  // scene.
  EXPECT_EQ(host.scene().objectCount(), 0u);
}

TEST(GameHost, TheGameSceneLoadsWithItsHudOnScreenAndTheGroundInView) {
  testing_support::TempDir dir;
  // dataDir keeps its default here, unlike in the tests above.
  GameHostOptions o;
  o.savePath = dir.path() / "save.db";
  GameHost host(o);
  const LoadResult loaded = host.LoadScene();
  ASSERT_TRUE(loaded.ok) << loaded.error;
  ASSERT_TRUE(host.Frame(kFrame, {}).ok);
  Scene& scene = host.scene();

  // Every HUD element lies on the 1080 x 1920 reference screen; the five buttons are there.
  GameObject* hud = scene.FindPath("HUD");
  ASSERT_NE(hud, nullptr);
  // Layouts are arranged before the walk because it reads the rectangles they place.
  UiSystem::ArrangeLayouts(scene);
  // A set ignores the order of the buttons in the tree and folds repeated names into one.
  std::set<std::string> buttons;
  size_t segmentMarks = 0;
  Walk(*hud, [&](GameObject& go) {
    if (go.GetComponent<UiButton>()) buttons.insert(go.name());
    if (go.name() == "SegmentHolder") segmentMarks = go.transform().childCount();
    if (const UiRect* r = go.GetComponent<UiRect>(); r && go.name() != "Finger") {
      const ScreenRect rect = r->Rect();
      EXPECT_GE(rect.min.x, 0.0f) << go.name();
      EXPECT_GE(rect.min.y, 0.0f) << go.name();
      EXPECT_LE(rect.max.x, 1080.0f) << go.name();
      EXPECT_LE(rect.max.y, 1920.0f) << go.name();
    }
  });
  EXPECT_EQ(buttons, (std::set<std::string>{"StartButton", "NextLevelButton", "RestartButton", "TutorialOnButton",
                                            "TutorialOffButton", "MuteButton"}));
  ASSERT_NE(scene.Find("StartButton"), nullptr) << "the menu is up at the start";
  EXPECT_EQ(scene.Find("StartButton")->GetComponent<UiRect>()->Rect().Center().x, 540.0f);
  EXPECT_EQ(segmentMarks, 15u);

  // The camera looks up the course: the draw surface fills the lower two thirds of the screen.
  const Camera* camera = Camera::Main(scene);
  ASSERT_NE(camera, nullptr);
  // Screen y grows downwards, so points nearer the camera get larger values. The result can be
  // empty, hence the check before the points are read.
  const auto screen = [&](Vec3 p) { return WorldToScreen(camera->View(), p, Vec2(1080, 1920)); };
  const auto farEdge = screen(Vec3(0, 0, 14));
  const auto nearEdge = screen(Vec3(0, 0, -1));
  const auto player = screen(Vec3(0, 1, 0));
  ASSERT_TRUE(farEdge && nearEdge && player);
  // A third of 1920 is 640, so the far edge may land between 440 and 840 pixels from the top.
  EXPECT_NEAR(farEdge->y, 1920.0f / 3.0f, 200.0f);
  EXPECT_GT(nearEdge->y, 1450.0f);
  EXPECT_LT(nearEdge->y, 1920.0f);
  EXPECT_GT(player->y, 1200.0f);
  EXPECT_LT(player->y, 1920.0f);
  // At z = 6, between the near and far edges, points five units to either side must still fall
  // within the screen's width.
  for (float x : {-5.0f, 5.0f}) {
    const auto side = screen(Vec3(x, 0, 6));
    ASSERT_TRUE(side);
    EXPECT_GT(side->x, 0.0f);
    EXPECT_LT(side->x, 1080.0f);
  }
}
