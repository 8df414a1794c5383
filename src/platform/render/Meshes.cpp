#include "platform/render/Meshes.h"

#include <cassert>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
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
    const Vec3 p = Vec3(place_ * Vec4(position, 1.0f));
    const Vec3 n = glm::normalize(glm::mat3(glm::transpose(glm::inverse(place_))) * normal);
    set_.vertices.push_back({p, n, paint_, finish_});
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

  /// Where the next parts go (a head on a body), and the paint and finish of their vertices.
  void Place(const Mat4& m) { place_ = frame_ * m; }
  /// Maps every part placed after it (a whole figure squeezed into its box).
  void Frame(const Mat4& m) {
    frame_ = m;
    place_ = m;
  }
  void Paint(Vec4 paint, Vec2 finish = Vec2(1.0f, 0.0f)) {
    paint_ = paint;
    finish_ = finish;
  }
  void Reset() {
    place_ = frame_;
    paint_ = Vec4(0.0f);
    finish_ = Vec2(1.0f, 0.0f);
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
  Mat4 place_{1.0f};
  Mat4 frame_{1.0f};
  Vec4 paint_{0.0f};
  Vec2 finish_{1.0f, 0.0f};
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

Mat4 At(Vec3 centre, Vec3 scale, float yawDeg = 0.0f, float rollDeg = 0.0f) {
  Mat4 m = glm::translate(Mat4(1.0f), centre);
  if (yawDeg != 0.0f) m = glm::rotate(m, glm::radians(yawDeg), Vec3(0, 1, 0));
  if (rollDeg != 0.0f) m = glm::rotate(m, glm::radians(rollDeg), Vec3(0, 0, 1));
  return glm::scale(m, scale);
}

// A cone along +y, base at y = 0 with radius 0.5, tip at y = 1 (crown points).
void BuildCone(Builder& b, int slices) {
  const float slope = std::sqrt(1.0f / 1.25f), up = std::sqrt(0.25f / 1.25f);
  b.Lathe({{0.5f, 0.0f, slope, up}, {0.0f, 1.0f, slope, up}}, slices);
  b.Lathe({{0.5f, 0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 0.0f, -1.0f}}, slices);
}

const Vec4 kEyeWhite(0.97f, 0.97f, 0.95f, 1.0f);
const Vec4 kPupil(0.06f, 0.06f, 0.09f, 1.0f);
const Vec2 kBright(1.0f, 0.35f);  // eyes stay readable in the shade

// Two eyes looking forward (+z) on a head of radius r centred at headY.
void Eyes(Builder& b, float headY, float r, float spread, float size) {
  for (float side : {-1.0f, 1.0f}) {
    const Vec3 dir = glm::normalize(Vec3(side * spread, 0.12f, 1.0f));
    b.Paint(kEyeWhite, kBright);
    b.Place(At(Vec3(0, headY, 0) + dir * (r * 0.86f), Vec3(size, size * 1.15f, size * 0.7f)));
    BuildSphere(b, 8, 5);
    b.Paint(kPupil, Vec2(1.0f, 0.2f));
    b.Place(At(Vec3(0, headY, 0) + dir * (r * 0.86f + size * 0.3f), Vec3(size * 0.5f, size * 0.62f, size * 0.3f)));
    BuildSphere(b, 6, 4);
  }
  b.Reset();
}

// Half an ellipse's outline around y (centre cy, radii rx and ry), from angle t0 to t1 measured
// from its bottom pole, for lathing body and head as one surface.
void AddEllipse(std::vector<ProfilePoint>& profile, float cy, float rx, float ry, float t0Deg, float t1Deg, int steps) {
  for (int k = 0; k <= steps; ++k) {
    const float t = glm::radians(t0Deg + (t1Deg - t0Deg) * float(k) / float(steps));
    const float s = std::sin(t), c = std::cos(t);
    const Vec2 n = glm::normalize(Vec2(s / rx, -c / ry));
    profile.push_back({rx * s, cy - ry * c, n.x, n.y});
  }
}

// A flat disc facing `normal`, for eyes on a figure that is drawn by the hundred.
void Disc(Builder& b, Vec3 centre, Vec3 normal, Vec2 radii, int sides) {
  const Vec3 n = glm::normalize(normal);
  const Vec3 right = glm::normalize(glm::cross(Vec3(0, 1, 0), n));
  const Vec3 up = glm::cross(n, right);
  const int middle = b.Vertex(centre, n);
  const int first = middle + 1;
  for (int i = 0; i < sides; ++i) {
    const float t = 2.0f * std::numbers::pi_v<float> * float(i) / float(sides);
    b.Vertex(centre + right * (radii.x * std::cos(t)) + up * (radii.y * std::sin(t)), n);
  }
  for (int i = 0; i < sides; ++i) b.Triangle(middle, first + i, first + (i + 1) % sides);
}

// A minion: a round body and a head lathed as one low-poly surface, with flat painted eyes, since
// crowds of them are drawn and a software rasteriser pays per vertex. It stands where a capsule
// of the same placement would be a quarter sunk into the ground: y from -0.5 to 1.
void BuildMinion(Builder& b) {
  b.Frame(glm::scale(glm::translate(Mat4(1.0f), Vec3(0, 0.25f, 0)), Vec3(1.0f, 0.75f, 1.0f)));
  std::vector<ProfilePoint> profile;
  AddEllipse(profile, -0.45f, 0.5f, 0.55f, 0.0f, 125.0f, 4);  // body, up to the neck
  AddEllipse(profile, 0.5f, 0.43f, 0.5f, 40.0f, 180.0f, 4);   // head, from the neck to the top
  b.Lathe(profile, 8);
  for (float side : {-1.0f, 1.0f}) {
    const Vec3 dir = glm::normalize(Vec3(side * 0.42f, 0.1f, 1.0f));
    const Vec3 at = Vec3(0, 0.5f, 0) + dir * 0.44f;
    b.Paint(kEyeWhite, kBright);
    Disc(b, at, dir, Vec2(0.1f, 0.13f), 6);
    b.Paint(kPupil, Vec2(1.0f, 0.2f));
    Disc(b, at + dir * 0.012f + Vec3(0, -0.01f, 0), dir, Vec2(0.05f, 0.07f), 5);
  }
  b.Reset();
  b.Frame(Mat4(1.0f));
}

// The player's character: taller, a head with eyes, and a white headband.
void BuildHero(Builder& b) {
  b.Place(At(Vec3(0, -0.42f, 0), Vec3(0.96f, 1.16f, 0.86f)));
  BuildSphere(b, 16, 10);
  b.Place(At(Vec3(0, 0.5f, 0), Vec3(0.9f)));
  BuildSphere(b, 16, 10);
  b.Paint(Vec4(1.0f, 1.0f, 1.0f, 1.0f), Vec2(1.0f, 0.15f));
  b.Place(At(Vec3(0, 0.68f, 0), Vec3(0.86f, 0.06f, 0.86f), 0.0f, 0.0f));
  BuildCylinder(b);
  b.Reset();
  Eyes(b, 0.47f, 0.45f, 0.4f, 0.17f);
}

// The boss: bulky, angry brows and a golden crown, so it reads as the boss from across the field.
void BuildBoss(Builder& b) {
  b.Place(At(Vec3(0, -0.4f, 0), Vec3(1.0f, 1.2f, 0.95f)));
  BuildSphere(b, 16, 10);
  b.Place(At(Vec3(0, 0.42f, 0), Vec3(0.8f)));
  BuildSphere(b, 16, 10);
  b.Reset();
  Eyes(b, 0.42f, 0.4f, 0.42f, 0.16f);
  b.Paint(kPupil, Vec2(1.0f, 0.0f));
  for (float side : {-1.0f, 1.0f}) {
    b.Place(At(Vec3(side * 0.15f, 0.62f, 0.33f), Vec3(0.24f, 0.06f, 0.08f), 0.0f, side * -22.0f));
    BuildBox(b);
  }
  const Vec4 gold(1.0f, 0.78f, 0.2f, 1.0f);
  b.Paint(gold, Vec2(1.0f, 0.25f));
  b.Place(At(Vec3(0, 0.74f, 0), Vec3(0.62f, 0.06f, 0.62f)));
  BuildCylinder(b);
  for (int i = 0; i < 5; ++i) {
    const float a = 2.0f * std::numbers::pi_v<float> * float(i) / 5.0f;
    b.Place(At(Vec3(0.26f * std::sin(a), 0.79f, 0.26f * std::cos(a)), Vec3(0.14f, 0.19f, 0.14f)));
    BuildCone(b, 6);
  }
  b.Reset();
}

// A soft round shadow lying on the ground, drawn with the light switched off.
void BuildBlob(Builder& b) {
  constexpr int kSlices = 10;
  constexpr int kRings = 2;
  const Vec3 up(0, 1, 0);
  const float radii[kRings] = {0.3f, 0.5f};
  const float alpha[kRings] = {0.7f, 0.0f};
  b.Paint(Vec4(0.0f), Vec2(1.0f, 1.0f));
  const int centre = b.Vertex(Vec3(0.0f), up);
  int ring0 = 0;
  for (int ring = 0; ring < kRings; ++ring) {
    b.Paint(Vec4(0.0f), Vec2(alpha[ring], 1.0f));
    int first = -1;
    for (int i = 0; i < kSlices; ++i) {
      const float t = 2.0f * std::numbers::pi_v<float> * float(i) / kSlices;
      const int v = b.Vertex(Vec3(radii[ring] * std::cos(t), 0.0f, radii[ring] * std::sin(t)), up);
      if (first < 0) first = v;
    }
    for (int i = 0; i < kSlices; ++i) {
      const int j = (i + 1) % kSlices;
      if (ring == 0) b.Triangle(centre, first + i, first + j);
      else b.Quad(ring0 + i, first + i, first + j, ring0 + j);
    }
    ring0 = first;
  }
  b.Reset();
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
  build(BatchMesh::Minion, [&] { BuildMinion(b); });
  build(BatchMesh::Hero, [&] { BuildHero(b); });
  build(BatchMesh::Boss, [&] { BuildBoss(b); });
  build(BatchMesh::Blob, [&] { BuildBlob(b); });
  build(BatchMesh::Stripes, [&] {
    b.Paint(Vec4(0.11f, 0.11f, 0.12f, -1.0f));
    BuildBox(b);
    b.Reset();
  });
  build(BatchMesh::SphereLow, [&] { BuildSphere(b, 10, 6); });
  build(BatchMesh::CapsuleLow, [&] { BuildCapsule(b, 10, 3); });
  return set;
}

}  // namespace platform
