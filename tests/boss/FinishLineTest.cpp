/*
 * Loads a small fight scene and calls the finish line's trigger hook directly, so a crossing needs
 * no physics overlap. The tests then advance frames and compare what the crossing set going:
 * tweens on camera and boss, delayed wave starts, and the drawn view. World state is read in a
 * fixed order: one frame for start-up, then the crossing, then the positions it aims at. The last
 * test checks the templates themselves, building the boss's paths and measuring them against the
 * field.
 */
#include "boss/FinishLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "boss/BossController.h"
#include "drawing/DrawingManager.h"
#include "drawing/PlayerController.h"
#include "platform/data/Loader.h"
#include "platform/physics/PhysicsComponents.h"
#include "platform/tween/SceneTweens.h"
#include "platform/tween/Tween.h"
#include "platform/anim/Animator.h"
#include "platform/render/SceneComponents.h"
#include "platform/render/SceneRenderList.h"
#include "support/GameWorld.h"

using namespace platform;

namespace {

// The player and the main camera of the scene, and a level with the finish line and the boss
// as siblings, wired the way levels wire them.
struct FightLevel : testing_support::DataWorld {
  // These four are looked up after the load and stay null when nothing matches, so a test has to
  // assert line and boss before it uses them.
  GameObject* camera = nullptr;
  GameObject* player = nullptr;
  FinishLine* line = nullptr;
  BossController* boss = nullptr;

  // Builds and loads the scene as JSON. lineSet and bossSet override component fields on the two
  // templates, and viewMotion adds a ViewMotion beside the Camera, which leaves the rest of the
  // scene the same.
  explicit FightLevel(const Json& lineSet = Json::object(), const Json& bossSet = Json::object(), bool viewMotion = false) {
    Json lineFields = {{"boss", {{"ref", "../Boss"}, {"component", "BossController"}}}};
    // Merged after the default boss reference, so a test that passes its own "boss" key replaces
    // that reference, while other keys such as bossTime are added next to it.
    lineFields.update(lineSet);
    Json bossInstance = {{"template", "boss"}, {"position", {0, 0, 30}}};
    // An empty bossSet leaves out the whole "set" entry, and the boss keeps the template's own
    // values.
    if (!bossSet.empty()) bossInstance["set"] = {{"BossController", bossSet}};
    const Json doc = {
        {"objects",
         {{{"name", "Main Camera"}, {"tag", "MainCamera"}, {"position", {0, 11, -7.5}}, {"rotation", {39, 0, 0}},
           {"components", viewMotion ? Json{{{"type", "Camera"}}, {{"type", "ViewMotion"}}} : Json{{{"type", "Camera"}}}}},
          {{"name", "Player"}, {"tag", "Player"}, {"layer", "Character"},
           {"components",
            {{{"type", "CapsuleCollider"}, {"radius", 0.5}, {"height", 2}, {"center", {0, 1, 0}}},
             {{"type", "PlayerController"}}}}},
          {{"name", "Level"},
           {"children",
            {{{"template", "finish_line"}, {"position", {0, 0, 1}}, {"set", {{"FinishLine", lineFields}}}},
             bossInstance}}}}}};
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor. After a failed load the lookups below still run.
    const LoadResult r = loader.LoadSceneJson(doc, "fight.json");
    EXPECT_TRUE(r.ok) << r.error;
    camera = scene.Find("Main Camera");
    player = scene.Find("Player");
    line = scene.FindObjectOfType<FinishLine>();
    // The boss is searched for among the direct children of Level. Without a Level the loop does
    // not run and boss stays null.
    GameObject* level = scene.Find("Level");
    for (size_t i = 0; level && i < level->transform().childCount(); ++i)
      if (auto* b = level->transform().GetChild(i).gameObject().GetComponent<BossController>()) boss = b;
  }

  // Hands the player's own capsule to the hook. Each call counts as a new crossing, so a test can
  // cross twice.
  void Cross() { line->OnTriggerEnter(*player->GetComponent<CapsuleCollider>()); }
  // Counts the routines running on the boss component, which is how the tests see wave loops and
  // paths without waiting for spawns.
  size_t BossRoutines() { return scene.routines().CountFor(*boss); }
};

}  // namespace

TEST(FinishLine, CrossingMovesBossAndCameraToWhereTheMarkersWereOverBossTime) {
  struct Case {
    float bossTime;
  };
  // 1.5 s covers a move seen in flight, and 0 covers the degenerate duration, where the move has
  // to be complete after one frame.
  for (const Case c : {Case{1.5f}, Case{0.0f}}) {
    SCOPED_TRACE(c.bossTime);
    FightLevel w(Json{{"bossTime", c.bossTime}});
    ASSERT_TRUE(w.line && w.boss);
    w.StepFrames(1);
    EXPECT_FALSE(w.boss->gameObject().activeSelf()) << "the boss waits, inactive, for the crossing";
    const Vec3 cameraFrom = w.camera->transform().position();
    w.Cross();
    EXPECT_EQ(w.trace.Count("finish_line"), 1u);
    EXPECT_TRUE(w.boss->gameObject().activeInHierarchy());
    EXPECT_FALSE(w.line->mesh->activeSelf());
    // The targets are copied after the crossing and before the markers are moved below. Reading
    // them later would compare against the displaced markers.
    const Vec3 bossTo = w.line->bossPos->transform().position();
    const Vec3 cameraTo = w.line->endCamera->transform().position();
    const Quat cameraTurn = w.line->endCamera->transform().rotation();
    // The markers are read once: moving them later changes nothing.
    w.line->endCamera->transform().SetPosition(Vec3(50, 50, 50));
    w.line->bossPos->transform().SetPosition(Vec3(-50, 0, 0));
    EXPECT_EQ(w.camera->transform().position(), cameraFrom) << "nothing moves before the tweens are advanced";

    // For 1.5 s this gives 90 frames: 45 to reach the middle, then 90 - 45 + 1 = 46, so 91 in all,
    // one past the end. For 0 it gives 0 and the else branch steps once.
    const int frames = int(std::ceil(c.bossTime * 60.0f));
    if (frames > 1) {
      w.StepFrames(frames / 2);
      EXPECT_GT(Distance(w.camera->transform().position(), cameraTo), 0.1f) << "still on its way";
      EXPECT_GT(Distance(w.camera->transform().position(), cameraFrom), 0.1f);
      w.StepFrames(frames - frames / 2 + 1);
    } else {
      w.StepFrames(1);
    }
    EXPECT_EQ(w.camera->transform().position(), cameraTo);
    const Quat turned = w.camera->transform().rotation();
    // Compared component by component, which also demands the same sign: q and -q are the same
    // turn but would fail here.
    EXPECT_NEAR(turned.x, cameraTurn.x, 1e-6f);
    EXPECT_NEAR(turned.y, cameraTurn.y, 1e-6f);
    EXPECT_NEAR(turned.z, cameraTurn.z, 1e-6f);
    EXPECT_NEAR(turned.w, cameraTurn.w, 1e-6f);
    EXPECT_LT(Distance(w.boss->transform().position(), bossTo), 1e-5f);
    // Another second would expose a tween that keeps running or something else that pulls the
    // camera back.
    w.Simulate(1.0);
    EXPECT_EQ(w.camera->transform().position(), cameraTo) << "and stays there";
  }
}

// What is drawn swings round to the fight and the boss drops in, while the camera the game aims
// with takes exactly the path it takes without any of it.
TEST(FinishLine, CrossingSwingsTheDrawnViewAndDropsTheBossInButLeavesTheGameCameraAlone) {
  // Two worlds with the same content, stepped and crossed in lockstep. Only the second has a
  // ViewMotion on its camera, so a difference between the two game cameras must come from that
  // component.
  FightLevel plain;
  FightLevel shown(Json::object(), Json::object(), true);
  ASSERT_TRUE(plain.line && shown.line);
  const auto drawn = [](FightLevel& w) {
    RenderList list;
    BuildSceneRenderList(w.scene, ScreenMapping{}, list);
    return list;
  };
  const auto bossDrawn = [](const RenderList& list) {
    for (const MeshInstance& m : list.meshes)
      if (m.mesh == MeshKind::Boss) return true;
    return false;
  };
  // The comma makes both calls the loop body: each world gets its start-up frame first and is
  // crossed afterwards.
  for (FightLevel* w : {&plain, &shown}) w->StepFrames(1), w->Cross();
  const Animator* animator = shown.boss->animator.get();
  ASSERT_NE(animator, nullptr);
  // Seconds from the crossing to touchdown: the wait out of sight plus the fall.
  const float landing = animator->enterDelay + animator->enterSeconds;
  // Where the boss's health label rests now, and where it is drawn (if it is): the one over the boss.
  const auto labelRests = [&] { return shown.boss->hpText->transform().position() + shown.boss->hpText->offset; };
  // Matches labels by x and z alone, since the drop changes only the height. Gives nullopt when no
  // label stands over the boss, as may happen while it is hidden.
  const auto bossLabel = [&](const RenderList& list) -> std::optional<Vec3> {
    const Vec3 rest = labelRests();
    for (const WorldLabel& l : list.labels)
      if (Distance(Vec3(l.position.x, 0, l.position.z), Vec3(rest.x, 0, rest.z)) < 1e-3f) return l.position;
    return std::nullopt;
  };
  float widest = 0.0f;
  bool hidden = false, labelFell = false;
  // Runs for the camera move, the landing and one second more, so that the settled checks after
  // the loop see a finished animation.
  for (int f = 0; f < int((shown.line->bossTime + landing + 1.0f) * 60.0f); ++f) {
    for (FightLevel* w : {&plain, &shown}) w->StepFrames(1);
    const Camera* game = shown.camera->GetComponent<Camera>();
    // Exact equality on each frame, with no tolerance: the drawn swing must not leak into the view
    // the game aims with, not even for a moment.
    ASSERT_EQ(game->View().position, plain.camera->GetComponent<Camera>()->View().position) << "frame " << f;
    const RenderList list = drawn(shown);
    const float apart = Distance(list.camera.position, game->View().position);
    // The frame has already been stepped, so f = 0 stands for 1/60 s and not for 0.
    const float t = float(f + 1) / 60.0f;
    // Only the distance reached while the camera is still travelling counts as the swing.
    if (t < shown.line->bossTime) widest = std::max(widest, apart);
    // One frame without the boss mesh during the wait is enough to set the flag; it does not
    // require the boss to be absent in all of them.
    if (t < animator->enterDelay) {
      hidden = hidden || !bossDrawn(list);
    } else if (t < landing - 0.05f) {
      // Sampling stops 0.05 s, three frames, before the landing. Up to there one frame with the
      // label more than a unit above its rest proves that it falls too.
      const auto at = bossLabel(list);
      labelFell = labelFell || (at && at->y > labelRests().y + 1.0f);
    }
  }
  EXPECT_GT(widest, 2.0f) << "a swing, not a slight zoom";
  EXPECT_TRUE(hidden) << "the boss waits out of sight before it drops";
  EXPECT_TRUE(labelFell) << "its health label falls with it";
  // Built again after the loop, because the lists inside it belong to single frames that are gone.
  const RenderList settled = drawn(shown);
  EXPECT_TRUE(bossDrawn(settled));
  ASSERT_TRUE(bossLabel(settled));
  EXPECT_LT(Distance(*bossLabel(settled), labelRests()), 1e-4f) << "and rests over it";
  EXPECT_LT(Distance(settled.camera.position, shown.camera->GetComponent<Camera>()->View().position), 1e-5f)
      << "the drawn view ends on the game's own";
}

TEST(FinishLine, BossWavesStartFourSecondsAfterEachCrossing) {
  // One wave per loop on a path that does not end, so the first loop shows as two routines.
  FightLevel w(Json::object(), Json{{"timeBetweenWaves", {100, 100}}, {"drawSpeed", 0.01}});
  ASSERT_TRUE(w.line && w.boss);
  w.StepFrames(1);
  w.Cross();
  // The clock is read right after each crossing. With the first at T and two simulated seconds
  // between them, the waves are due near T + 4 and T + 6.
  const double first = w.scene.time().time;
  w.Simulate(2.0);
  w.Cross();
  const double second = w.scene.time().time;
  EXPECT_EQ(w.trace.Count("finish_line"), 2u);

  auto runUntil = [&](double t) {
    while (w.scene.time().time < t - 1e-6) w.StepFrames(1);
  };
  // One frame short of four seconds, so a wave that starts early fails here and a late one fails
  // at the next check.
  runUntil(first + 4.0 - 1.0 / 60.0);
  EXPECT_EQ(w.BossRoutines(), 0u);
  runUntil(first + 4.0);
  EXPECT_EQ(w.BossRoutines(), 2u) << "the first wave loop and its path";
  runUntil(second + 4.0 - 1.0 / 60.0);
  EXPECT_EQ(w.BossRoutines(), 2u);
  runUntil(second + 4.0);
  // A new wave ends the path of the wave before it, whichever loop drew it.
  EXPECT_EQ(w.BossRoutines(), 3u) << "a second wave loop on the same boss, one path between them";
}

TEST(FinishLine, OnlyThePlayersCharacterCrossesIt) {
  FightLevel w;
  ASSERT_TRUE(w.line && w.boss);
  std::string error;
  GameObject* minionTemplate = w.loader.Template("enemy_minion", &error);
  ASSERT_NE(minionTemplate, nullptr) << error;
  // Placed on the finish line's own position, although the hook is called by hand below.
  GameObject& minion = w.scene.Clone(*minionTemplate, Vec3(0, 0, 1), IdentityRotation());
  GameObject& chunk = w.scene.CreateObject("Chunk");
  chunk.SetTag("Chunk");
  chunk.AddComponent<BoxCollider>();
  chunk.AddComponent<Rigidbody>();
  // Called once the tag, collider and body are in place, so the chunk is complete when it wakes.
  w.scene.Awaken(chunk);
  w.StepFrames(1);
  // Baselines are taken after the start-up frame, so calls and tweens that the scene starts by
  // itself are not blamed on the contacts.
  const size_t callsBefore = w.scene.pendingDelayedCalls();
  const int tweensBefore = w.scene.tweens().Count();
  // An enemy minion, a loose physics body and the boss's own character: three colliders that are
  // not the player's.
  Collider* others[] = {minion.GetComponent<Collider>(), chunk.GetComponent<Collider>(),
                        w.boss->character->GetComponent<Collider>()};
  for (Collider* other : others) {
    ASSERT_NE(other, nullptr);
    w.line->OnTriggerEnter(*other);
  }
  EXPECT_EQ(w.scene.tweens().Count(), tweensBefore);
  EXPECT_FALSE(w.scene.tweens().IsTweening(tweens::KeyOf(*w.camera)));
  EXPECT_FALSE(w.scene.tweens().IsTweening(tweens::KeyOf(w.boss->gameObject())));
  EXPECT_EQ(w.scene.pendingDelayedCalls(), callsBefore);
  EXPECT_EQ(w.trace.Count("finish_line"), 0u);
  EXPECT_TRUE(w.line->mesh->activeSelf());
  // Five seconds is longer than the four-second wave delay, so a wave scheduled by mistake would
  // have started by now.
  w.Simulate(5.0);
  EXPECT_FALSE(w.boss->gameObject().activeSelf());
  EXPECT_EQ(w.BossRoutines(), 0u);
}

TEST(FinishLine, TemplatesPutEveryPatternOnTheFieldInFrontOfTheBoss) {
  FightLevel w;
  ASSERT_TRUE(w.line && w.boss);
  w.StepFrames(1);
  w.Cross();
  // The boss has to arrive before paths are built, because they are checked in world space against
  // its final place.
  w.Simulate(w.line->bossTime + 0.1);
  const Transform& bossT = w.boss->transform();
  // A dot product above 0.999 allows about 2.5 degrees away from straight down -z.
  EXPECT_GT(glm::dot(bossT.forward(), Vec3(0, 0, -1)), 0.999f) << "the boss faces the player";
  ASSERT_TRUE(w.boss->character && w.boss->hpText && w.boss->hpSlider && w.boss->animator && w.boss->point);
  EXPECT_TRUE(w.boss->character->CompareTag("Boss"));
  EXPECT_FLOAT_EQ(w.boss->hpSlider->maxValue, w.boss->hp);
  ASSERT_NE(w.boss->gameObject().GetComponent<DrawingManager>(), nullptr);

  const Vec3 body = w.boss->character->transform().position();
  // Start beyond any field position, so the first path point replaces both.
  float minX = 1e9f, maxX = -1e9f;
  ASSERT_FALSE(w.boss->patterns.empty());
  for (const ObjectRef& pattern : w.boss->patterns) {
    ASSERT_TRUE(pattern);
    const std::vector<Vec3> path = w.boss->CreatePath(*pattern);
    EXPECT_GE(path.size(), 2u) << pattern->name();
    EXPECT_LE(path.size(), 6u) << pattern->name();
    for (const Vec3& p : path) {
      EXPECT_GE(p.x, -6.0f);
      EXPECT_LE(p.x, 6.0f);
      EXPECT_GE(p.z, 0.0f);
      EXPECT_LE(p.z, 12.0f);
      EXPECT_NEAR(p.y, 0.0f, 1e-4f);
      // Clear of the boss's body and of the player, so no spawn touches a character.
      EXPECT_GT(Distance(Vec3(p.x, 0, p.z), Vec3(body.x, 0, body.z)), 2.0f) << pattern->name();
      // Measured from the origin, since the level gives the player no position of its own.
      EXPECT_GT(Length(Vec3(p.x, 0, p.z)), 3.0f) << pattern->name();
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
    }
  }
  // The bounds above allow a width of 12, from -6 to 6. Patterns crowded in the middle would pass
  // those and fail here.
  EXPECT_GT(maxX - minX, 8.0f) << "patterns spread across the field";
}
