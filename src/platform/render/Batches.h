#pragma once
// Turns a RenderList into the buffers the GPU draws, with no GL call, so the CPU side can be timed
// and checked without a context. The renderer uploads the result and issues one draw per batch.

#include <cstdint>
#include <vector>

#include "platform/math/Math.h"
#include "platform/render/Meshes.h"
#include "platform/render/RenderList.h"

namespace platform {

/// One instance as the vertex shader reads it (model columns, then colour).
struct InstanceData {
  Mat4 model;
  Vec4 color;
};
static_assert(sizeof(InstanceData) == 80, "the instance attribute layout assumes 80 bytes");

struct RibbonVertex {
  Vec3 position;
  Vec3 normal;
  Vec4 color;
};

/// Instances of one mesh drawn with one call.
struct Batch {
  BatchMesh mesh = BatchMesh::Box;
  bool transparent = false;
  /// Negative-determinant models wind the other way, so they get their own cull state.
  bool mirrored = false;
  int firstInstance = 0;
  int instanceCount = 0;
};

struct Batches {
  std::vector<InstanceData> instances;  ///< grouped by batch, in batch order
  std::vector<Batch> batches;           ///< opaque ones first, then the transparent ones
  std::vector<RibbonVertex> ribbonVertices;  ///< triangle list of every ribbon
  int rejected = 0;  ///< instances and particles dropped for non-finite data or a bad mesh kind

  /// Draw calls the renderer issues for these batches.
  int DrawCalls() const {
    return static_cast<int>(batches.size()) + (ribbonVertices.empty() ? 0 : 1);
  }

  // Working storage reused between frames.
  std::vector<std::uint8_t> scratchKeys;
  std::vector<Vec3> scratchPoints;
};

/// Fills out from list, reusing out's storage (no allocation once warm for the same sizes).
void BuildBatches(const RenderList& list, Batches& out);

}  // namespace platform
