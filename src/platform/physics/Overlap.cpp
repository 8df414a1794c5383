/*
 * Answers whether two placed shapes touch by comparing squared distances with squared radii, so no
 * square root is taken. Overlap puts each pair in kind order and picks the test: separating axes
 * for two boxes, a closest-distance function for the rest. A capsule is handled as the segment
 * between its cap centres, with its radius added to the reach. Everything works on its arguments
 * alone and keeps no state. The box and capsule maths assumes the axes of a Solid are of unit
 * length and, for boxes, at right angles.
 */
#include "platform/physics/Overlap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::overlap {
namespace {

// Written out term by term so the results match, bit for bit, the Bullet vector maths these
// tests replaced (replays depend on it).
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length2(Vec3 v) { return Dot(v, v); }
Vec3 Along(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// About 1.2e-7, and compared with squared lengths: a segment shorter than roughly 0.00035 counts
// as a point.
constexpr float kEpsilon = std::numeric_limits<float>::epsilon();

// With a halfHeight of 0 both ends fall on the origin, and the distance functions must accept such
// a segment.
void Segment(const Solid& capsule, Vec3& a, Vec3& b) {
  const Vec3 axis = capsule.axis[1] * capsule.halfHeight;
  a = capsule.origin - axis;
  b = capsule.origin + axis;
}

}  // namespace

float PointBoxDistance2(Vec3 p, const Solid& box) {
  const Vec3 d = p - box.origin;
  float d2 = 0.0f;
  // Unrolled (GCC keeps the loop, and a counter's branches, otherwise): asked of every pair with
  // a box, and many times over by a segment's search.
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    // How far the point lies beyond the pair of faces on this axis; negative between them. With
    // half extents of 1, a box-space point (3, 0.5, 2) has excesses 2, -0.5 and 1, giving 4 + 1 =
    // 5.
    const float excess = std::abs(Dot(box.axis[i], d)) - box.half[i];
    if (excess > 0.0f) d2 += excess * excess;
  }
  return d2;
}

float PointSegmentDistance2(Vec3 p, Vec3 a, Vec3 b) {
  const Vec3 ab = b - a;
  const float len2 = Length2(ab);
  // A segment of no length has no direction to project on; t stays 0 and the distance is to a.
  const float t = len2 > 0.0f ? Clamp01(Dot(p - a, ab) / len2) : 0.0f;
  return Length2(a + ab * t - p);
}

float SegmentSegmentDistance2(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2) {
  const Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  const float a = Length2(d1), e = Length2(d2), f = Dot(d2, r);
  float s = 0.0f, t = 0.0f;
  if (a <= kEpsilon && e <= kEpsilon) return Length2(r);
  if (a <= kEpsilon) {
    // The first segment is a point, so this only projects it on the second; e is above kEpsilon
    // here.
    t = Clamp01(f / e);
  } else {
    const float c = Dot(d1, r);
    if (e <= kEpsilon) {
      s = Clamp01(-c / a);
    } else {
      const float b = Dot(d1, d2), denom = a * e - b * b;
      // Parallel segments make denom 0. Starting from s = 0 is enough then, since t follows from s
      // below and a clamped t corrects s again.
      s = denom > 0.0f ? Clamp01((b * f - c * e) / denom) : 0.0f;
      t = (b * s + f) / e;
      // Once t is clamped the old s is no longer the nearest, so it is solved again for that end.
      // For (0,0,0)-(2,0,0) against (1,1,0)-(1,3,0), s is 0.5 and t is -0.5; t becomes 0, s comes
      // out at 0.5 again, and the result is 1.
      if (t < 0.0f) {
        t = 0.0f;
        s = Clamp01(-c / a);
      } else if (t > 1.0f) {
        t = 1.0f;
        s = Clamp01((b - c) / a);
      }
    }
  }
  return Length2(p1 + d1 * s - (p2 + d2 * t));
}

// Distance to a box is convex along a segment, so a golden-section search finds its minimum.
float SegmentBoxDistance2(Vec3 a, Vec3 b, const Solid& box) { return SegmentBoxDistance2(a, b, box, -1.0f); }

float SegmentBoxDistance2(Vec3 a, Vec3 b, const Solid& box, float enough) {
  const float fa = PointBoxDistance2(a, box), fb = PointBoxDistance2(b, box);
  // No squared distance is negative, so an `enough` of -1 never stops the search early.
  if (std::min(fa, fb) <= enough) return std::min(fa, fb);
  constexpr float kGolden = 0.6180339887f;
  float lo = 0.0f, hi = 1.0f;
  float x1 = hi - kGolden, x2 = lo + kGolden;
  float f1 = PointBoxDistance2(Along(a, b, x1), box), f2 = PointBoxDistance2(Along(a, b, x2), box);
  // Each round keeps the lesser of its two and the least found never grows: once it is at most
  // `enough`, so is the whole search's answer.
  for (int i = 0; i < 28 && (f1 > 0.0f || f2 > 0.0f) && std::min(f1, f2) > enough; ++i) {
    if (f1 > f2) {
      // The golden ratio lets one old probe serve again, so a round costs one new distance. From
      // probes 0.382 and 0.618, lo becomes 0.382, x1 becomes 0.618 and x2 about 0.764. After 28
      // rounds the bracket is about 1.4e-6 of the segment.
      lo = x1, x1 = x2, f1 = f2;
      x2 = lo + kGolden * (hi - lo);
      f2 = PointBoxDistance2(Along(a, b, x2), box);
    } else {
      hi = x2, x2 = x1, f2 = f1;
      x1 = hi - kGolden * (hi - lo);
      f1 = PointBoxDistance2(Along(a, b, x1), box);
    }
  }
  // The probes only approach the ends, so the end distances are compared too.
  return std::min({f1, f2, fa, fb});
}

bool BoxesOverlap(const Solid& A, const Solid& B) {
  float r[3][3], absR[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[i][j] = Dot(A.axis[i], B.axis[j]);
      // The small excess matters when edges are parallel: their cross product is nearly zero, and
      // rounding alone could otherwise report a gap.
      absR[i][j] = std::abs(r[i][j]) + 1e-6f;
    }
  }
  const Vec3 d = B.origin - A.origin;
  // The offset between centres in A's frame, where A's face normals are simply the coordinate
  // axes.
  const Vec3 t(Dot(d, A.axis[0]), Dot(d, A.axis[1]), Dot(d, A.axis[2]));
  const Vec3& a = A.half;
  const Vec3& b = B.half;
  for (int i = 0; i < 3; ++i) {
    if (std::abs(t[i]) > a[i] + b[0] * absR[i][0] + b[1] * absR[i][1] + b[2] * absR[i][2]) return false;
  }
  for (int j = 0; j < 3; ++j) {
    const float tb = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
    if (std::abs(tb) > b[j] + a[0] * absR[0][j] + a[1] * absR[1][j] + a[2] * absR[2][j]) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      // Cross products of one edge from each box. The axis is not normalised, but both sides of
      // the comparison scale with its length.
      const float ra = a[i1] * absR[i2][j] + a[i2] * absR[i1][j];
      const float rb = b[j1] * absR[i][j2] + b[j2] * absR[i][j1];
      if (std::abs(t[i2] * r[i1][j] - t[i1] * r[i2][j]) > ra + rb) return false;
    }
  }
  return true;
}

bool Overlap(const Solid& x, const Solid& y) {
  using Kind = Solid::Kind;
  // Swaps at most once, leaving six ordered pairs to handle below.
  if (x.kind > y.kind) return Overlap(y, x);
  if (x.kind == Kind::Box) {
    if (y.kind == Kind::Box) return BoxesOverlap(x, y);
    if (y.kind == Kind::Sphere) return PointBoxDistance2(y.origin, x) <= y.radius * y.radius;
    Vec3 a, b;
    Segment(y, a, b);
    const float reach2 = y.radius * y.radius;
    // Only whether the distance is within reach matters, so the search may stop at the first point
    // that is.
    return SegmentBoxDistance2(a, b, x, reach2) <= reach2;
  }
  const float reach = x.radius + y.radius;
  if (x.kind == Kind::Sphere) {
    if (y.kind == Kind::Sphere) return Length2(x.origin - y.origin) <= reach * reach;
    Vec3 a, b;
    Segment(y, a, b);
    return PointSegmentDistance2(x.origin, a, b) <= reach * reach;
  }
  Vec3 a0, b0, a1, b1;
  Segment(x, a0, b0);
  Segment(y, a1, b1);
  return SegmentSegmentDistance2(a0, b0, a1, b1) <= reach * reach;
}

}  // namespace platform::overlap
