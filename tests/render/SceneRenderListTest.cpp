// What the render bridge makes of a scene: world labels sized by distance and kept inside their
// band of the screen, soft shadows under the meshes that ask for one, and the character meshes.

#include <gtest/gtest.h>

#include "platform/anim/Animator.h"
#include "platform/render/Batches.h"
#include "platform/render/SceneComponents.h"
#include "platform/render/SceneRenderList.h"
#include "platform/ui/Widgets.h"
#include "support/TestWorld.h"

namespace platform {
namespace {

// A world with one tagged main camera. Tests add or change objects and call Build again, since a
// list shows the scene only as it was when built.
struct LabelScene {
  testing_support::TestWorld world;
  Camera* camera = nullptr;

  LabelScene() {
    GameObject& cam = world.scene.CreateObject("Main Camera");
    cam.SetTag("MainCamera");
    cam.transform().SetPosition(Vec3(0, 11, -7.5f));
    // From (0, 11, -7.5) this looks at the ground point (0, 0, 6).
    cam.transform().SetForward(Vec3(0, -11, 13.5f));
    camera = &cam.AddComponent<Camera>();
  }
  // The text doubles as the object's name and as the key for Find, so each label in a test needs
  // its own text.
  TextLabel& Label(Vec3 at, const std::string& text) {
    GameObject& go = world.scene.CreateObject(text);
    go.transform().SetPosition(at);
    TextLabel& label = go.AddComponent<TextLabel>();
    label.text = text;
    label.fontSize = 100.0f;
    label.color = Color{Vec4(1)};
    return label;
  }
  RenderList Build() {
    RenderList list;
    BuildSceneRenderList(world.scene, ScreenMapping{}, list);
    return list;
  }
  // The result points into the list and is good only while that list lives unchanged. Null means
  // the label was left out of the list.
  const WorldLabel* Find(const RenderList& list, const std::string& text) {
    for (const WorldLabel& l : list.labels)
      if (l.text == text) return &l;
    return nullptr;
  }
};

TEST(SceneRenderListTest, WorldLabelsShrinkWithDistanceAndFadeOutAtTheBandEdges) {
  LabelScene s;
  s.Label(Vec3(0, 1, 6), "near");
  s.Label(Vec3(0, 1, 30), "far");
  s.Label(Vec3(0, 1, 95), "horizon");  // beyond the band's top edge on this camera
  s.Label(Vec3(0, 1, -3), "passed");   // behind the character, down in the HUD's band
  const RenderList list = s.Build();
  const WorldLabel* near = s.Find(list, "near");
  const WorldLabel* far = s.Find(list, "far");
  ASSERT_TRUE(near && far);
  // Depth is measured along the camera's forward axis, not as straight distance. Here it is about
  // 16.8 for the near label and 35.4 for the far one, so the near label must be about 2.1 times as
  // high.
  const float nearDepth = glm::dot(Vec3(0, 1, 6) - list.camera.position, list.camera.rotation * Vec3(0, 0, 1));
  const float farDepth = glm::dot(Vec3(0, 1, 30) - list.camera.position, list.camera.rotation * Vec3(0, 0, 1));
  EXPECT_NEAR(near->heightPx / far->heightPx, farDepth / nearDepth, 0.01f);
  // fontSize is the height in pixels at a depth of labelDistance; elsewhere it scales by
  // labelDistance / depth.
  EXPECT_NEAR(near->heightPx, 100.0f * s.camera->labelDistance / nearDepth, 0.5f);
  EXPECT_FLOAT_EQ(near->color.w, 1.0f);
  EXPECT_EQ(s.Find(list, "horizon"), nullptr);
  EXPECT_EQ(s.Find(list, "passed"), nullptr);
  // The renderer cuts whatever reaches past the band.
  EXPECT_FLOAT_EQ(list.labelClip.x, s.camera->labelBand.x);
  EXPECT_FLOAT_EQ(list.labelClip.y, s.camera->labelBand.y);

  // Just inside the top edge a label is faint, not cut off whole.
  const std::optional<Vec2> top = WorldToScreen(list.camera, Vec3(0, 1, 30), Vec2(1080, 1920));
  ASSERT_TRUE(top);
  // Screen rows count downwards, so this puts the band's top edge 40 pixels above the label, which
  // leaves the label inside but within the fade.
  s.camera->labelBand.x = top->y - 40.0f;
  const RenderList fainter = s.Build();
  const WorldLabel* faint = s.Find(fainter, "far");
  ASSERT_NE(faint, nullptr);
  EXPECT_GT(faint->color.w, 0.1f);
  EXPECT_LT(faint->color.w, 0.6f);
}

TEST(SceneRenderListTest, ShadowsLieOnTheGroundAndTheirDrawCallsDoNotGrowWithTheCrowd) {
  LabelScene s;
  // Lays minions in rows of 20, 0.4 apart, with every third one raised by 1.5. For i = 21 that
  // gives x = -3.6, y = 1.5, z = 2.4. Each call starts again at i = 0, so a second crowd overlaps
  // the first.
  const auto crowd = [&](int n) {
    for (int i = 0; i < n; ++i) {
      GameObject& m = s.world.scene.CreateObject("Minion");
      m.transform().SetPosition(Vec3(float(i % 20) * 0.4f - 4.0f, i % 3 == 0 ? 1.5f : 0.0f, 2.0f + float(i / 20) * 0.4f));
      MeshRenderer& mr = m.AddComponent<MeshRenderer>();
      mr.mesh = "minion";
      mr.offset = Vec3(0, 0.42f, 0);
      mr.size = Vec3(0.38f, 0.42f, 0.38f);
      mr.shadow = 1.5f;
    }
  };
  crowd(30);
  RenderList list = s.Build();
  int blobs = 0, minions = 0;
  for (const MeshInstance& m : list.meshes) {
    if (m.mesh == MeshKind::Minion) ++minions;
    if (m.mesh != MeshKind::Blob) continue;
    ++blobs;
    // The raised minions are held to this height too: a shadow lies just above the ground, not at
    // its owner's feet.
    EXPECT_NEAR(m.model[3].y, 0.012f, 1e-4f);
    // The length of the matrix's first column is the blob's width, expected near 0.38 * 1.5 =
    // 0.57.
    EXPECT_NEAR(glm::length(Vec3(m.model[0])), 0.38f * 1.5f, 0.3f);
    EXPECT_LT(m.color.w, 0.5f);
  }
  EXPECT_EQ(minions, 30);
  EXPECT_EQ(blobs, 30);
  Batches small, big;
  // Batched before the list is replaced by the one for the larger crowd.
  BuildBatches(list, small);
  crowd(970);
  list = s.Build();
  BuildBatches(list, big);
  // 30 against 1000 minions: the extra ones must join existing batches as instances.
  EXPECT_EQ(big.DrawCalls(), small.DrawCalls());
  // A minion lifted off the ground casts a fainter shadow than one standing on it.
  float standing = 0.0f, lifted = 1.0f;
  // The darkest blob stands for a minion on the ground and the faintest for a lifted one. The
  // starting values are the opposite extremes, so the first blob replaces both.
  for (const MeshInstance& m : list.meshes)
    if (m.mesh == MeshKind::Blob) standing = std::max(standing, m.color.w), lifted = std::min(lifted, m.color.w);
  EXPECT_LT(lifted, standing * 0.8f);
}

TEST(SceneRenderListTest, MarchingMinionsBobOutOfStepWithEachOther) {
  LabelScene s;
  for (int i = 0; i < 12; ++i) {
    GameObject& m = s.world.scene.CreateObject("Minion");
    m.transform().SetPosition(Vec3(float(i) * 0.5f - 3.0f, 0.0f, 4.0f));
    m.AddComponent<MeshRenderer>().mesh = "minion";
    m.AddComponent<Animator>().SetBool("Move", true);
  }
  // The minions all stand at y = 0, so after these frames a difference in height can come only
  // from the animation.
  s.world.StepFrames(7);
  const RenderList list = s.Build();
  // The bounds start inside out; if no minion were found, hi - lo would stay hugely negative and
  // the check below would fail.
  float lo = 1e9f, hi = -1e9f;
  for (const MeshInstance& m : list.meshes)
    if (m.mesh == MeshKind::Minion) lo = std::min(lo, m.model[3].y), hi = std::max(hi, m.model[3].y);
  EXPECT_GT(hi - lo, Animator{}.bobHeight * 0.3f) << "all at one height: one rhythm";
}

TEST(SceneRenderListTest, ConfettiFallsOnceFromWhenItsPanelShows) {
  LabelScene s;
  GameObject& panel = s.world.scene.CreateObject("Panel");
  panel.AddComponent<UiTransition>();
  GameObject& win = s.world.scene.CreateObject("Win");
  win.transform().SetParent(&panel.transform());
  win.AddComponent<UiConfetti>();
  // The host keeps the panels' clocks every frame, as the window does.
  const auto step = [&](int frames) {
    for (int i = 0; i < frames; ++i) s.world.StepFrames(1), UiSystem::Animate(s.world.scene);
  };
  // Counts the quads in the UI list. The scene holds just the camera, the panel and the confetti,
  // so they stand for its pieces.
  const auto pieces = [&] {
    const RenderList list = s.Build();
    int n = 0;
    for (const UiDrawList::Item& item : list.ui.items) n += std::holds_alternative<UiQuadItem>(item);
    return n;
  };
  // Half a minute's worth is not needed: 30 frames spent hidden are enough to show that the
  // shower's clock must not run before the panel appears.
  panel.SetActive(false);
  step(30);
  panel.SetActive(true);
  step(1);
  EXPECT_LT(pieces(), 5) << "pieces set off one after another";
  step(60);
  EXPECT_GT(pieces(), 20);
  // Waits 1.7 times the set duration, counted at 60 frames a second; a duration of 2 would give
  // 204 frames.
  step(int(UiConfetti{}.seconds * 1.7f * 60.0f));
  EXPECT_EQ(pieces(), 0) << "and the shower ends";
}

TEST(SceneRenderListTest, RimsFrameTheBroadFaceAndTheHeroClearsTheStrokeBehindIt) {
  LabelScene s;
  // The pit is thin in y, so its broad face lies flat; the gate is thin in z, so its face stands
  // upright. The rim has to pick the right plane for each.
  const struct {
    Vec3 size;
    bool striped;
  } boxes[] = {{Vec3(2.4f, 0.04f, 1.2f), true}, {Vec3(2.4f, 1.6f, 0.15f), false}};  // a pit, a gate
  for (const auto& box : boxes) {
    GameObject& go = s.world.scene.CreateObject("Box");
    go.transform().SetPosition(Vec3(0, 0, 5));
    MeshRenderer& mr = go.AddComponent<MeshRenderer>();
    mr.size = box.size;
    mr.rim = 0.2f;
    mr.rimStriped = box.striped;
    const RenderList list = s.Build();
    int rims = 0;
    for (const MeshInstance& m : list.meshes) {
      // Leaves out the box's own body, recognised by its exact model matrix, so that only the rim
      // bars are counted.
      if (m.mesh != (box.striped ? MeshKind::Stripes : MeshKind::Box) || m.model == go.transform().LocalToWorld() * glm::scale(Mat4(1.0f), box.size)) continue;
      ++rims;
      const Vec3 centre(m.model[3]);
      // Each bar lies along the box's edge, inside its footprint on the broad face.
      EXPECT_LE(std::abs(centre.x), box.size.x * 0.5f);
      EXPECT_LE(std::abs(centre.z - 5.0f), box.size.z * 0.5f + 1e-4f);
      EXPECT_TRUE(std::abs(centre.x) > box.size.x * 0.5f - 0.2f || std::abs(centre.y) > box.size.y * 0.5f - 0.2f ||
                  std::abs(centre.z - 5.0f) > box.size.z * 0.5f - 0.2f)
          << "on an edge";
    }
    EXPECT_EQ(rims, 4);
    // Destroy only queues the removal; the frame stepped next carries it out, so the next box is
    // examined alone.
    s.world.scene.Destroy(go);
    s.world.StepFrames(1);
  }

  GameObject& hero = s.world.scene.CreateObject("Hero");
  MeshRenderer& body = hero.AddComponent<MeshRenderer>();
  body.mesh = "hero";
  body.offset = Vec3(0, 0.8f, 0);
  body.size = Vec3(0.8f);
  body.xray = 0.4f;
  // Builds a new list on each call, so it sees the stroke's current points. The result -1 means no
  // hero mesh was found and matches neither expected value.
  const auto heroAlpha = [&] {
    for (const MeshInstance& m : s.Build().meshes)
      if (m.mesh == MeshKind::Hero) return m.color.w;
    return -1.0f;
  };
  LineRenderer& stroke = s.world.scene.CreateObject("Stroke").AddComponent<LineRenderer>();
  stroke.points = {Vec3(-2, 0, 6), Vec3(2, 0, 6)};
  EXPECT_FLOAT_EQ(heroAlpha(), 1.0f) << "a stroke up the field is in plain view";
  // The camera looks towards +z, so a stroke at z = 1 lies just beyond the hero at the origin. The
  // hero then takes its xray value as alpha.
  stroke.points = {Vec3(-2, 0, 1), Vec3(0.1f, 0, 1)};
  EXPECT_FLOAT_EQ(heroAlpha(), 0.4f) << "one just behind the character shows through it";
}

TEST(SceneRenderListTest, CharacterMeshesFitTheCapsuleBoxAndCarryPaintedEyes) {
  const MeshSet set = BuildMeshSet();
  const struct {
    BatchMesh mesh;
    float feet;
  } cases[] = {{BatchMesh::Minion, -0.5f}, {BatchMesh::Hero, -1.0f}, {BatchMesh::Boss, -1.0f}};
  for (const auto [mesh, feet] : cases) {
    const MeshSet::Range r = set.ranges[static_cast<int>(mesh)];
    ASSERT_GT(r.indexCount, 0);
    Vec3 lo(1e9f), hi(-1e9f);
    int white = 0, front = 0;
    // Walks the indices, so a vertex shared by several triangles is counted once for each use.
    for (int i = r.firstIndex; i < r.firstIndex + r.indexCount; ++i) {
      const MeshVertex& v = set.vertices[set.indices[i]];
      lo = glm::min(lo, v.position), hi = glm::max(hi, v.position);
      // Only vertices that are fully painted and nearly white count as eyes.
      if (v.paint.w > 0.99f && v.paint.x > 0.9f && v.paint.y > 0.9f && v.paint.z > 0.9f) {
        ++white;
        front += v.position.z > 0.1f;
      }
    }
    EXPECT_NEAR(lo.y, feet, 0.02f) << "stands on its feet";
    EXPECT_LE(hi.y, 1.001f);
    EXPECT_LE(std::max(-lo.x, hi.x), 0.51f);
    EXPECT_GT(hi.y, 0.9f) << "fills the box's height";
    EXPECT_GT(white, 0) << "eyes";
    EXPECT_GT(front, white / 2) << "the eyes look forward (+z)";
  }
  // The shadow is clear at its rim and dark in its middle.
  const MeshSet::Range blob = set.ranges[static_cast<int>(BatchMesh::Blob)];
  float rim = 1.0f, middle = 0.0f;
  for (int i = blob.firstIndex; i < blob.firstIndex + blob.indexCount; ++i) {
    const MeshVertex& v = set.vertices[set.indices[i]];
    const float r = glm::length(Vec2(v.position.x, v.position.z));
    // finish.x acts as the shadow's darkness: rim stays 1 only if it is 0 at each vertex beyond
    // radius 0.49, and middle reaches 1 only if a vertex at the centre has it at 1.
    if (r > 0.49f) rim = std::min(rim, 1.0f - v.finish.x);
    if (r < 0.01f) middle = std::max(middle, v.finish.x);
  }
  EXPECT_FLOAT_EQ(rim, 1.0f);
  EXPECT_FLOAT_EQ(middle, 1.0f);
}

}  // namespace
}  // namespace platform
