/*
 * Checks how a render list is turned into instanced draw batches, and the shared meshes those
 * batches draw, without creating a graphics device. The batching tests fill a RenderList, hand it
 * to BuildBatches and read back the batches, the instances they index, the ribbon vertices and the
 * count of rejected items. FillCourse supplies a scene for a given crowd size and Placed its model
 * matrices. The last two tests stand apart: one measures the geometry from BuildMeshSet, the other
 * checks that a cleared list keeps its memory for the next fill.
 */
#include "platform/render/Batches.h"

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "platform/render/Meshes.h"
#include "platform/render/RenderList.h"

namespace platform {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The scale acts first, about the shape's own origin, and the move second, so the position ends up
// unscaled in the matrix's last column.
Mat4 Placed(Vec3 position, Vec3 scale) {
  return glm::scale(glm::translate(Mat4(1.0f), position), scale);
}

// A course scene: a crowd of minions and enemies, a few obstacles, a see-through gate, ground.
void FillCourse(RenderList& list, int minions) {
  // Clearing first lets one list be refilled for crowd after crowd; a caller's own ribbons, labels
  // or UI items have to be added after this call.
  list.Clear();
  list.meshes.push_back({MeshKind::Plane, Placed(Vec3(0, 0, 40), Vec3(1, 1, 10)), Vec4(0.4f, 0.45f, 0.55f, 1)});
  for (int i = 0; i < minions; ++i) {
    const bool enemy = i % 5 == 0;
    // Rows of 20 at 0.3 apart: 100 minions fill 5 rows and end at z = 1.2, while 5000 fill 250
    // rows and reach z = 74.7.
    const Vec3 p(static_cast<float>(i % 20) * 0.3f - 3.0f, 0.3f, static_cast<float>(i / 20) * 0.3f);
    list.meshes.push_back({MeshKind::Capsule, Placed(p, Vec3(0.3f)),
                           enemy ? Vec4(0.9f, 0.2f, 0.2f, 1) : Vec4(0.2f, 0.4f, 0.9f, 1)});
  }
  for (int i = 0; i < 4; ++i) {
    list.meshes.push_back({MeshKind::Box, Placed(Vec3(i * 2.0f - 3, 1, 20), Vec3(1.5f)), Vec4(0.6f, 0.6f, 0.6f, 1)});
  }
  list.meshes.push_back({MeshKind::Box, Placed(Vec3(0, 1.5f, 30), Vec3(6, 3, 0.2f)), Vec4(0.2f, 0.9f, 0.3f, 0.5f)});
  for (int i = 0; i < minions / 10; ++i) {
    // The alternating alphas make half the particles see-through, so one kind of item has to be
    // split between opaque and transparent batches.
    list.particles.push_back({Vec3(0, 1, static_cast<float>(i) * 0.1f), 0.1f, Vec4(1, 1, 0.3f, i % 2 ? 1.0f : 0.5f)});
  }
}

TEST(BatchesTest, DrawCallsStayConstantWhateverTheCrowdSize) {
  RenderList list;
  Batches batches;
  int drawCallsFor100 = 0;
  for (int minions : {100, 2000, 5000}) {
    FillCourse(list, minions);
    BuildBatches(list, batches);
    // 100 has to stay first in the list of sizes, because its count is the baseline the larger
    // crowds are held to.
    if (minions == 100) drawCallsFor100 = batches.DrawCalls();
    // A crowd deep enough to reach into the distance adds the low-detail capsules, once.
    EXPECT_LE(batches.DrawCalls(), drawCallsFor100 + 1) << minions;
    EXPECT_LE(batches.DrawCalls(), 9);
    EXPECT_EQ(batches.rejected, 0);
    // The same Batches object serves all three sizes, so this also fails if a build keeps
    // instances from the one before.
    const std::size_t expected = list.meshes.size() + list.particles.size();
    ASSERT_EQ(batches.instances.size(), expected);
    // Batches tile the instance buffer, opaque first, and each holds what it claims.
    int next = 0;
    bool seenTransparent = false;
    for (const Batch& b : batches.batches) {
      EXPECT_EQ(b.firstInstance, next);
      EXPECT_GT(b.instanceCount, 0);
      EXPECT_FALSE(seenTransparent && !b.transparent);
      seenTransparent = seenTransparent || b.transparent;
      for (int i = b.firstInstance; i < b.firstInstance + b.instanceCount; ++i) {
        // Alpha decides the pass: below 0.999 an instance belongs in a transparent batch,
        // otherwise in an opaque one.
        EXPECT_EQ(batches.instances[i].color.w < 0.999f, b.transparent);
      }
      next += b.instanceCount;
    }
    EXPECT_EQ(next, static_cast<int>(expected));
  }
}

TEST(BatchesTest, SmallLookingSpheresAndCapsulesUseLowDetailMeshes) {
  RenderList list;
  list.camera.position = Vec3(0, 10, -8);
  // What counts is size against distance from the camera, not distance alone. The minion of scale
  // 0.3 is about 20.6 away, a ratio near 0.015, and gets the low mesh; the sphere of scale 3 at
  // the same spot has about 0.15 and keeps the full one. Boxes have no low version here, however
  // far away.
  const struct {
    MeshKind kind;
    Vec3 position;
    float scale;
    BatchMesh expected;
  } cases[] = {
      {MeshKind::Capsule, {0, 9, -6}, 0.3f, BatchMesh::Capsule},      // right in front of the lens
      {MeshKind::Capsule, {0, 0, 10}, 0.3f, BatchMesh::CapsuleLow},   // a minion down the course
      {MeshKind::Sphere, {0, 0, 10}, 3.0f, BatchMesh::Sphere},        // the boss's size
      {MeshKind::Sphere, {0, 0, 60}, 0.5f, BatchMesh::SphereLow},
      {MeshKind::Box, {0, 0, 200}, 0.1f, BatchMesh::Box},
  };
  Batches batches;
  for (const auto& c : cases) {
    // Replaces the single mesh without clearing the list, so the camera position set above stays
    // in force for each case.
    list.meshes.assign(1, {c.kind, Placed(c.position, Vec3(c.scale)), Vec4(1)});
    BuildBatches(list, batches);
    ASSERT_EQ(batches.batches.size(), 1u);
    EXPECT_EQ(batches.batches[0].mesh, c.expected) << c.position.z;
  }
}

TEST(BatchesTest, BrokenInstancesAreDroppedAndMirroredOnesBatchedApart) {
  RenderList list;
  Mat4 nanModel(1.0f);
  // glm stores columns, so this spoils only the x of the translation; one bad element must be
  // enough to reject the instance.
  nanModel[3].x = kNaN;
  list.meshes.push_back({MeshKind::Box, Mat4(1.0f), Vec4(1)});
  list.meshes.push_back({MeshKind::Box, nanModel, Vec4(1)});
  list.meshes.push_back({MeshKind::Box, Mat4(1.0f), Vec4(kNaN)});
  list.meshes.push_back({static_cast<MeshKind>(42), Mat4(1.0f), Vec4(1)});
  // A negative scale on one axis reverses the winding of the triangles, so this box needs a batch
  // of its own although its mesh and colour match the first one.
  list.meshes.push_back({MeshKind::Box, Placed(Vec3(0), Vec3(-1, 1, 1)), Vec4(1)});
  list.particles.push_back({Vec3(kNaN), 0.1f, Vec4(1)});
  list.particles.push_back({Vec3(0), -1.0f, Vec4(1)});
  list.particles.push_back({Vec3(0), 0.2f, Vec4(1)});
  Batches batches;
  BuildBatches(list, batches);
  // Two boxes with NaN, one unknown mesh kind, one particle at NaN and one of negative size make
  // five; two boxes and one particle remain.
  EXPECT_EQ(batches.rejected, 5);
  ASSERT_EQ(batches.batches.size(), 3u);
  EXPECT_EQ(batches.batches[0].mesh, BatchMesh::Box);
  EXPECT_FALSE(batches.batches[0].mirrored);
  EXPECT_TRUE(batches.batches[1].mirrored);
  EXPECT_EQ(batches.batches[2].mesh, BatchMesh::SphereLow);
  // Instance 2 is the surviving particle, after the plain and the mirrored box; its size becomes
  // the scale of a unit sphere.
  EXPECT_FLOAT_EQ(batches.instances[2].model[0][0], 0.2f);
}

// Projects p onto the line and clamps to the ends, so points beyond an end are measured to that
// end. a and b must differ, or the division is 0 / 0.
float DistanceToSegment(Vec3 p, Vec3 a, Vec3 b) {
  const Vec3 ab = b - a;
  const float t = glm::clamp(glm::dot(p - a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
  return glm::length(p - (a + ab * t));
}

TEST(BatchesTest, RibbonIsAFlatStripAlongItsPoints) {
  RenderList list;
  Ribbon& stroke = list.AddRibbon(0.4f, Vec4(0.1f, 0.1f, 0.1f, 1));
  // The repeated point and the NaN one must both be skipped, which leaves the four points listed
  // in `clean` below.
  stroke.points = {{0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {Vec3(kNaN)}, {1, 0, 2}, {1, 0, 4}};
  list.AddRibbon(0.4f, Vec4(1)).points = {{5, 0, 5}};  // a tap: a dot
  list.AddRibbon(0.4f, Vec4(1));                        // nothing drawn yet
  Batches batches;
  BuildBatches(list, batches);
  ASSERT_FALSE(batches.ribbonVertices.empty());
  ASSERT_EQ(batches.ribbonVertices.size() % 3, 0u);
  const Vec3 clean[] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 2}, {1, 0, 4}};
  bool nearStart = false, nearEnd = false, onDot = false;
  for (const RibbonVertex& v : batches.ribbonVertices) {
    EXPECT_EQ(v.normal, Vec3(0, 1, 0));
    EXPECT_FLOAT_EQ(v.position.y, 0.0f);
    // The dot has radius 0.2 and lies more than 4 units from the stroke, so a vertex this close
    // can only be the dot's.
    if (glm::length(v.position - Vec3(5, 0, 5)) <= 0.2001f) {
      onDot = true;
      continue;
    }
    float d = 1e9f;
    for (int i = 0; i < 3; ++i) d = std::min(d, DistanceToSegment(v.position, clean[i], clean[i + 1]));
    EXPECT_LE(d, 0.2f * 2.0f + 1e-4f);  // half width, at most doubled by a mitre
    // The stroke starts at z = 0 heading along +z, so a cap of radius 0.2 reaches back to -0.2;
    // likewise the end at z = 4 reaches 4.2.
    nearStart = nearStart || v.position.z < -0.19f;  // the round start cap
    nearEnd = nearEnd || v.position.z > 4.19f;
  }
  EXPECT_TRUE(nearStart && nearEnd && onDot);
}

TEST(BatchesTest, MeshesHaveUnitSizesAndFaceOutwards) {
  const MeshSet set = BuildMeshSet();
  const struct {
    BatchMesh mesh;
    Vec3 min, max;
    float tolerance;  // lathed shapes only reach their full radius at sampled angles
  } cases[] = {
      {BatchMesh::Box, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 1e-6f},
      {BatchMesh::Sphere, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 0.03f},
      {BatchMesh::Capsule, {-0.5f, -1, -0.5f}, {0.5f, 1, 0.5f}, 0.03f},
      {BatchMesh::Cylinder, {-0.5f, -1, -0.5f}, {0.5f, 1, 0.5f}, 0.03f},
      {BatchMesh::Plane, {-5, 0, -5}, {5, 0, 5}, 1e-6f},
      {BatchMesh::SphereLow, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 0.1f},
      {BatchMesh::CapsuleLow, {-0.5f, -1, -0.5f}, {0.5f, 1, 0.5f}, 0.1f},
  };
  for (const auto& c : cases) {
    // Ranges are looked up by the enum's value, and the indices inside them point straight into
    // the shared vertex array, with no base offset to add.
    const MeshSet::Range r = set.ranges[static_cast<int>(c.mesh)];
    ASSERT_GT(r.indexCount, 0);
    ASSERT_EQ(r.indexCount % 3, 0);
    // The bounds start inside out, so the first vertex sets both of them.
    Vec3 lo(1e9f), hi(-1e9f);
    for (int i = r.firstIndex; i < r.firstIndex + r.indexCount; i += 3) {
      const Vec3 a = set.vertices[set.indices[i]].position;
      const Vec3 b = set.vertices[set.indices[i + 1]].position;
      const Vec3 cc = set.vertices[set.indices[i + 2]].position;
      for (const Vec3& p : {a, b, cc}) lo = glm::min(lo, p), hi = glm::max(hi, p);
      // Every shape is convex around its origin (the plane faces +y), so outward is away from it.
      const Vec3 outward = c.mesh == BatchMesh::Plane ? Vec3(0, 1, 0) : (a + b + cc) / 3.0f;
      // The cross product follows the winding, so this demands counter-clockwise triangles seen
      // from outside. A triangle with no area gives 0 and fails too.
      EXPECT_GT(glm::dot(glm::cross(b - a, cc - a), outward), 0.0f) << static_cast<int>(c.mesh) << " tri " << i;
    }
    EXPECT_LE(glm::length(lo - c.min), c.tolerance) << static_cast<int>(c.mesh);
    EXPECT_LE(glm::length(hi - c.max), c.tolerance) << static_cast<int>(c.mesh);
  }
}

// Compares buffer addresses before and after an identical second fill: equal ones mean that Clear
// kept not just the outer arrays but also the points and strings held inside their elements.
TEST(RenderListTest, RefillingAfterClearReusesStorage) {
  RenderList list;
  const auto fill = [&] {
    FillCourse(list, 50);
    list.AddRibbon(0.2f, Vec4(1)).points.assign(40, Vec3(1));
    // The text has to outgrow the string's internal buffer; a short one would live inside the
    // label itself, and its address would say nothing about reused heap memory.
    list.AddLabel(Vec3(0), "a label longer than the small-string buffer", 40, Vec4(1));
    list.ui.Text(Vec2(10), "another text long enough to need the heap", 30, Vec4(1));
  };
  fill();
  const void* meshes = list.meshes.data();
  const void* points = list.ribbons[0].points.data();
  const void* label = list.labels[0].text.data();
  const void* text = std::get<UiTextItem>(list.ui.items.back()).text.data();
  fill();  // FillCourse starts with Clear()
  EXPECT_EQ(list.meshes.data(), meshes);
  EXPECT_EQ(list.ribbons[0].points.data(), points);
  EXPECT_EQ(list.labels[0].text.data(), label);
  EXPECT_EQ(std::get<UiTextItem>(list.ui.items.back()).text.data(), text);
  EXPECT_EQ(list.labels[0].text, "a label longer than the small-string buffer");
}

}  // namespace
}  // namespace platform
