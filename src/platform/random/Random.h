#pragma once
// The game's one source of randomness: seeded, and the same numbers on every platform.

#include <cstdint>

#include "platform/math/Math.h"

namespace platform {

/// PCG32 (XSH RR) with integer-only mapping to ranges, so a seed gives one run everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed = 0);

  /// Restarts the sequence that this seed gives.
  void Seed(std::uint64_t seed);
  std::uint64_t seed() const { return seed_; }

  /// Uniform in [minInclusive, maxExclusive); minInclusive when maxExclusive <= minInclusive.
  int Range(int minInclusive, int maxExclusive);
  /// Uniform in [minInclusive, maxInclusive], both ends reachable; minInclusive when the range is
  /// empty or not a number.
  float Range(float minInclusive, float maxInclusive);
  /// Uniform inside the closed unit ball.
  Vec3 InsideUnitSphere();

  std::uint32_t NextU32();
  /// Uniform in [0, 1], both ends included.
  float Value01();

 private:
  std::uint32_t Next24();

  std::uint64_t seed_ = 0;
  std::uint64_t state_ = 0;
};

}  // namespace platform
