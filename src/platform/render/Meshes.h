#pragma once
// The unit meshes the renderer uploads once, built on the CPU (no GL) so their shape can be
// checked headless.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/math/Math.h"
#include "platform/render/RenderList.h"

namespace platform {

/// Meshes held on the GPU: the public kinds in MeshKind order, then low-poly spheres and capsules
/// for shapes that look small (most of a crowd, and every particle).
enum class BatchMesh : std::uint8_t {
  Box, Sphere, Capsule, Cylinder, Plane, Minion, Hero, Boss, Blob, Stripes, SphereLow, CapsuleLow
};
inline constexpr int kBatchMeshCount = 12;

inline BatchMesh ToBatchMesh(MeshKind kind) { return static_cast<BatchMesh>(kind); }

struct MeshVertex {
  Vec3 position;
  Vec3 normal;  ///< unit, outward
  /// A colour of the mesh's own (eyes, a crown): rgb, and how much of it replaces the instance's;
  /// a negative amount paints it in stripes across the world instead.
  Vec4 paint{0.0f};
  /// x: opacity factor (a shadow's soft rim); y: how far the colour ignores the light.
  Vec2 finish{1.0f, 0.0f};
};

/// All meshes in one vertex and one index buffer. Triangles wind so that
/// cross(b - a, c - a) points out of the surface (clockwise on screen in the left-handed view).
/// Indices are absolute into vertices, so drawing a range needs no base vertex (GLES 3.0 has none).
struct MeshSet {
  struct Range {
    int firstIndex = 0;
    int indexCount = 0;
  };
  std::vector<MeshVertex> vertices;
  std::vector<std::uint16_t> indices;
  std::array<Range, kBatchMeshCount> ranges{};
};

MeshSet BuildMeshSet();

}  // namespace platform
