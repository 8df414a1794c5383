#include "platform/render/Meshes.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace platform {
namespace {

// One ring of a surface of revolution around y: radius, height and the profile normal.
struct ProfilePoint {
  float radius;
  float y;
  float normalRadial;
  float normalY;
};

class Builder {
 public:
  explicit Builder(MeshSet& set) : set_(set) {}

  void Begin(BatchMesh mesh) {
    mesh_ = mesh;
    set_.ranges[static_cast<int>(mesh)].firstIndex = static_cast<int>(set_.indices.size());
  }
  void End() {
    auto& range = set_.ranges[static_cast<int>(mesh_)];
    range.indexCount = static_cast<int>(set_.indices.size()) - range.firstIndex;
  }

  int Vertex(Vec3 position, Vec3 normal) {
    set_.vertices.push_back({position, glm::normalize(normal)});
    assert(set_.vertices.size() <= 65536);
    return static_cast<int>(set_.vertices.size()) - 1;
  }

  // Winds each triangle outward by its vertex normals, so no generator has to get the order right.
  void Triangle(int a, int b, int c) {
    const MeshVertex& va = set_.vertices[a];
    const MeshVertex& vb = set_.vertices[b];
    const MeshVertex& vc = set_.vertices[c];
    const Vec3 faceNormal = glm::cross(vb.position - va.position, vc.position - va.position);
    if (glm::dot(faceNormal, faceNormal) < 1e-12f) return;
    if (glm::dot(faceNormal, va.normal + vb.normal + vc.normal) < 0.0f) std::swap(b, c);
    for (int i : {a, b, c}) set_.indices.push_back(static_cast<std::uint16_t>(i));
  }

  void Quad(int a, int b, int c, int d) {
    Triangle(a, b, c);
    Triangle(a, c, d);
  }

  void Lathe(const std::vector<ProfilePoint>& profile, int slices) {
    const int first = static_cast<int>(set_.vertices.size());
    for (const ProfilePoint& p : profile) {
      for (int i = 0; i < slices; ++i) {
        const float t = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / slices;
        const float c = std::cos(t);
        const float s = std::sin(t);
        Vertex(Vec3(p.radius * c, p.y, p.radius * s), Vec3(p.normalRadial * c, p.normalY, p.normalRadial * s));
      }
    }
    for (int ring = 0; ring + 1 < static_cast<int>(profile.size()); ++ring) {
      for (int i = 0; i < slices; ++i) {
        const int j = (i + 1) % slices;
        const int a = first + ring * slices;
        const int b = a + slices;
        // Triangle() drops the halves that collapse at a pole or a cap centre.
        Quad(a + i, a + j, b + j, b + i);
      }
    }
  }

 private:
  MeshSet& set_;
  BatchMesh mesh_ = BatchMesh::Box;
};

// Half a sphere of the given radius around centreY, from the pole at +sign down to the equator.
void AddHemisphere(std::vector<ProfilePoint>& profile, float radius, float centreY, float sign,
                   int rings, bool fromPole) {
  for (int k = 0; k <= rings; ++k) {
    const int step = fromPole ? k : rings - k;
    const float phi = 0.5f * std::numbers::pi_v<float> * static_cast<float>(step) / rings;
    const float nr = std::sin(phi);
    const float ny = std::cos(phi) * sign;
    profile.push_back({radius * nr, centreY + radius * ny, nr, ny});
  }
}

void BuildBox(Builder& b) {
  for (int axis = 0; axis < 3; ++axis) {
    for (float sign : {-1.0f, 1.0f}) {
      Vec3 n(0.0f);
      n[axis] = sign;
      Vec3 u(0.0f), v(0.0f);
      u[(axis + 1) % 3] = 0.5f;
      v[(axis + 2) % 3] = 0.5f;
      const Vec3 c = n * 0.5f;
      b.Quad(b.Vertex(c - u - v, n), b.Vertex(c + u - v, n), b.Vertex(c + u + v, n),
             b.Vertex(c - u + v, n));
    }
  }
}

void BuildSphere(Builder& b, int slices, int rings) {
  std::vector<ProfilePoint> profile;
  for (int k = 0; k <= rings; ++k) {
    const float phi = std::numbers::pi_v<float> * static_cast<float>(k) / rings;
    profile.push_back({0.5f * std::sin(phi), 0.5f * std::cos(phi), std::sin(phi), std::cos(phi)});
  }
  b.Lathe(profile, slices);
}

void BuildCapsule(Builder& b, int slices, int ringsPerEnd) {
  std::vector<ProfilePoint> profile;
  AddHemisphere(profile, 0.5f, 0.5f, 1.0f, ringsPerEnd, true);
  AddHemisphere(profile, 0.5f, -0.5f, -1.0f, ringsPerEnd, false);
  b.Lathe(profile, slices);
}

void BuildCylinder(Builder& b) {
  constexpr int kSlices = 20;
  b.Lathe({{0.0f, 1.0f, 0.0f, 1.0f}, {0.5f, 1.0f, 0.0f, 1.0f}}, kSlices);
  b.Lathe({{0.5f, 1.0f, 1.0f, 0.0f}, {0.5f, -1.0f, 1.0f, 0.0f}}, kSlices);
  b.Lathe({{0.5f, -1.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f, -1.0f}}, kSlices);
}

void BuildPlane(Builder& b) {
  const Vec3 n(0.0f, 1.0f, 0.0f);
  b.Quad(b.Vertex({-5, 0, -5}, n), b.Vertex({5, 0, -5}, n), b.Vertex({5, 0, 5}, n),
         b.Vertex({-5, 0, 5}, n));
}

}  // namespace

MeshSet BuildMeshSet() {
  MeshSet set;
  Builder b(set);
  const auto build = [&](BatchMesh mesh, auto&& fn) {
    b.Begin(mesh);
    fn();
    b.End();
  };
  build(BatchMesh::Box, [&] { BuildBox(b); });
  build(BatchMesh::Sphere, [&] { BuildSphere(b, 20, 12); });
  build(BatchMesh::Capsule, [&] { BuildCapsule(b, 16, 5); });
  build(BatchMesh::Cylinder, [&] { BuildCylinder(b); });
  build(BatchMesh::Plane, [&] { BuildPlane(b); });
  build(BatchMesh::SphereLow, [&] { BuildSphere(b, 10, 6); });
  build(BatchMesh::CapsuleLow, [&] { BuildCapsule(b, 10, 3); });
  return set;
}

}  // namespace platform
