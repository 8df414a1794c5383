/*
 * Turns a RenderList into data ready to draw: runs of instances that share mesh, transparency and
 * winding, plus one flat triangle list for the ribbons. BuildBatches first gives each mesh and
 * particle a one-byte bucket key and counts the keys, then lays out the batches from those counts,
 * and finally copies the instances to their places. Inputs that are not finite get the rejected
 * key in the first pass, so the copying pass can skip them without testing again. Ribbons bypass
 * the buckets and are expanded point by point in AddRibbon. The scratch vectors live in the
 * caller's Batches, so reusing that object from frame to frame reuses their memory.
 */
#include "platform/render/Batches.h"

#include <array>
#include <cmath>
#include <algorithm>

namespace platform {
namespace {

// Bucket = transparent * (meshes * 2) + mesh * 2 + mirrored: opaque buckets come first.
constexpr int kBucketCount = kBatchMeshCount * 2 * 2;
// Shares the key byte with real buckets, so kBucketCount must not exceed 255.
constexpr std::uint8_t kRejected = 0xFF;
constexpr float kOpaqueAlpha = 0.999f;
constexpr float kRibbonMaxWidth = 50.0f;
constexpr float kRibbonMinStep = 1e-4f;
constexpr int kRibbonCapSegments = 6;
// Spheres and capsules whose size over distance is below this (about 40 pixels on the reference
// screen) use the low-poly meshes; a software rasteriser spends its time on vertices.
constexpr float kLowDetailSizeRatio = 0.025f;
// A sharp turn would stretch the mitre without bound; past this factor it pinches instead.
constexpr float kMaxMiterScale = 2.0f;

std::uint8_t Bucket(BatchMesh mesh, bool transparent, bool mirrored) {
  return static_cast<std::uint8_t>((transparent ? kBatchMeshCount * 2 : 0) +
                                   static_cast<int>(mesh) * 2 + (mirrored ? 1 : 0));
}

bool AllFinite(const Mat4& m, const Vec4& c) { return IsFinite(m) && IsFinite(c); }

// The triple product is the determinant of the upper 3x3: scale (-1, 1, 1) gives -1 and is
// mirrored, while (-1, -1, 1) gives 1 and is not. A flattened axis gives 0 and counts as
// unmirrored.
bool IsMirrored(const Mat4& m) {
  const Vec3 x(m[0]), y(m[1]), z(m[2]);
  return glm::dot(x, glm::cross(y, z)) < 0.0f;
}

BatchMesh DetailFor(MeshKind kind, const Mat4& model, Vec3 eye) {
  if (kind != MeshKind::Sphere && kind != MeshKind::Capsule) return ToBatchMesh(kind);
  // The longest axis decides, and both sides stay squared to avoid roots. At unit scale, distance
  // 50 gives 1 < 1.5625 and picks the low mesh; distance 30 gives 1 against 0.5625 and keeps the
  // full one.
  const float sizeSq = std::max({glm::dot(Vec3(model[0]), Vec3(model[0])),
                                 glm::dot(Vec3(model[1]), Vec3(model[1])),
                                 glm::dot(Vec3(model[2]), Vec3(model[2]))});
  const Vec3 d = Vec3(model[3]) - eye;
  const bool small = sizeSq < glm::dot(d, d) * (kLowDetailSizeRatio * kLowDetailSizeRatio);
  if (!small) return ToBatchMesh(kind);
  return kind == MeshKind::Sphere ? BatchMesh::SphereLow : BatchMesh::CapsuleLow;
}

Vec3 HorizontalDirection(Vec3 from, Vec3 to, Vec3 fallback) {
  Vec3 d = to - from;
  d.y = 0.0f;
  const float len = glm::length(d);
  return len > 1e-6f ? d / len : fallback;
}

// Right of a horizontal direction, seen from above with +x to the right of +z.
Vec3 SideOf(Vec3 dir) { return Vec3(dir.z, 0.0f, -dir.x); }

void AddRibbon(const Ribbon& ribbon, std::vector<Vec3>& pts, std::vector<RibbonVertex>& out) {
  pts.clear();
  for (const Vec3& p : ribbon.points) {
    if (!IsFinite(p)) continue;
    // Measured from the last point kept, not the last one read, so a run of tiny steps still
    // yields a point once it has moved far enough.
    if (!pts.empty() && glm::length(p - pts.back()) < kRibbonMinStep) continue;
    pts.push_back(p);
  }
  if (pts.empty()) return;
  const float width = (std::isfinite(ribbon.width) && ribbon.width > 0.0f)
                          ? std::min(ribbon.width, kRibbonMaxWidth)
                          : Ribbon{}.width;
  const float half = width * 0.5f;
  const Vec4 color = IsFinite(ribbon.color)
                         ? glm::clamp(ribbon.color, 0.0f, 1.0f)
                         : Vec4(1.0f);
  const Vec3 up(0.0f, 1.0f, 0.0f);
  const auto emit = [&](Vec3 p) { out.push_back({p, up, color}); };

  const int n = static_cast<int>(pts.size());
  // Running direction per point; a vertical step keeps the previous one.
  Vec3 prevDir = n > 1 ? HorizontalDirection(pts[0], pts[1], Vec3(0, 0, 1)) : Vec3(0, 0, 1);
  Vec3 firstDir = prevDir;
  Vec3 lastDir = prevDir;
  Vec3 prevLeft(0.0f), prevRight(0.0f);
  for (int i = 0; i < n; ++i) {
    const Vec3 in = i > 0 ? HorizontalDirection(pts[i - 1], pts[i], prevDir) : prevDir;
    const Vec3 outDir = i + 1 < n ? HorizontalDirection(pts[i], pts[i + 1], in) : in;
    Vec3 side = SideOf(in);
    float scale = 1.0f;
    const Vec3 avg = in + outDir;
    // An exact reversal makes the sum zero, which cannot be normalised; the incoming side is then
    // used at plain width.
    if (glm::dot(avg, avg) > 1e-8f) {
      const Vec3 miter = SideOf(glm::normalize(avg));
      // The dot is the cosine of half the turn, so a 90 degree corner widens by about 1.414 to
      // keep the strip's width; the cap of 2 takes hold beyond 120 degrees. At both end points the
      // two directions are equal, so the scale is 1 and the edge meets the round cap.
      scale = std::min(1.0f / std::max(glm::dot(miter, side), 1e-3f), kMaxMiterScale);
      side = miter;
    }
    const Vec3 left = pts[i] - side * (half * scale);
    const Vec3 right = pts[i] + side * (half * scale);
    if (i > 0) {
      emit(prevLeft), emit(prevRight), emit(right);
      emit(prevLeft), emit(right), emit(left);
    }
    if (i == 0) firstDir = outDir;
    lastDir = in;
    prevLeft = left;
    prevRight = right;
    prevDir = outDir;
  }
  // Round ends; a single point becomes a dot.
  const auto cap = [&](Vec3 centre, Vec3 dir, float fromAngle, float span) {
    const Vec3 side = SideOf(dir);
    for (int k = 0; k < kRibbonCapSegments; ++k) {
      const float a0 = fromAngle + span * static_cast<float>(k) / kRibbonCapSegments;
      const float a1 = fromAngle + span * static_cast<float>(k + 1) / kRibbonCapSegments;
      emit(centre);
      emit(centre + (side * std::cos(a0) + dir * std::sin(a0)) * half);
      emit(centre + (side * std::cos(a1) + dir * std::sin(a1)) * half);
    }
  };
  constexpr float kPi = 3.14159265f;
  if (n == 1) {
    cap(pts[0], firstDir, 0.0f, 2.0f * kPi);
  } else {
    cap(pts[0], firstDir, kPi, kPi);      // behind the first point
    cap(pts[n - 1], lastDir, 0.0f, kPi);  // ahead of the last point
  }
}

}  // namespace

void BuildBatches(const RenderList& list, Batches& out) {
  const std::size_t meshCount = list.meshes.size();
  const std::size_t total = meshCount + list.particles.size();
  out.scratchKeys.resize(total);
  std::array<int, kBucketCount> counts{};
  int rejected = 0;
  const Vec3 eye = Sanitized(list.camera.position);

  for (std::size_t i = 0; i < meshCount; ++i) {
    const MeshInstance& m = list.meshes[i];
    std::uint8_t key = kRejected;
    if (static_cast<int>(m.mesh) < kMeshKindCount && AllFinite(m.model, m.color)) {
      key = Bucket(DetailFor(m.mesh, m.model, eye), m.color.w < kOpaqueAlpha, IsMirrored(m.model));
      ++counts[key];
    } else {
      ++rejected;
    }
    out.scratchKeys[i] = key;
  }
  for (std::size_t i = 0; i < list.particles.size(); ++i) {
    const Particle& p = list.particles[i];
    std::uint8_t key = kRejected;
    if (std::isfinite(p.size) && p.size > 0.0f && IsFinite(p.position) && IsFinite(p.color)) {
      key = Bucket(BatchMesh::SphereLow, p.color.w < kOpaqueAlpha, false);
      ++counts[key];
    } else {
      ++rejected;
    }
    out.scratchKeys[meshCount + i] = key;
  }

  // Counting sort: each bucket's instances land contiguously, in list order.
  std::array<int, kBucketCount> next{};
  int accepted = 0;
  out.batches.clear();
  for (int b = 0; b < kBucketCount; ++b) {
    next[b] = accepted;
    if (counts[b] == 0) continue;
    Batch batch;
    // Undoes Bucket: with N batch meshes, key 2N + 3 is transparent, mesh 1, mirrored.
    batch.mesh = static_cast<BatchMesh>((b % (kBatchMeshCount * 2)) / 2);
    batch.transparent = b >= kBatchMeshCount * 2;
    batch.mirrored = (b & 1) != 0;
    batch.firstInstance = accepted;
    batch.instanceCount = counts[b];
    out.batches.push_back(batch);
    accepted += counts[b];
  }
  out.instances.resize(static_cast<std::size_t>(accepted));
  InstanceData* dst = out.instances.data();
  for (std::size_t i = 0; i < meshCount; ++i) {
    const std::uint8_t key = out.scratchKeys[i];
    if (key == kRejected) continue;
    InstanceData& d = dst[next[key]++];
    d.model = list.meshes[i].model;
    d.color = list.meshes[i].color;
  }
  // Must follow the mesh loop, as in the counting pass, so particles land after the meshes that
  // share their bucket.
  for (std::size_t i = 0; i < list.particles.size(); ++i) {
    const std::uint8_t key = out.scratchKeys[meshCount + i];
    if (key == kRejected) continue;
    const Particle& p = list.particles[i];
    InstanceData& d = dst[next[key]++];
    d.model = Mat4(Vec4(p.size, 0, 0, 0), Vec4(0, p.size, 0, 0), Vec4(0, 0, p.size, 0),
                   Vec4(p.position, 1.0f));
    d.color = p.color;
  }
  out.rejected = rejected;

  out.ribbonVertices.clear();
  for (const Ribbon& r : list.ribbons) AddRibbon(r, out.scratchPoints, out.ribbonVertices);
}

}  // namespace platform
