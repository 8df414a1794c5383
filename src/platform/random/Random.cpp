#include "platform/random/Random.h"

namespace platform {
namespace {

// PCG32's default multiplier and the stream of its reference demo.
constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kIncrement = (54ULL << 1u) | 1u;
constexpr std::uint32_t k24BitMax = (1u << 24) - 1;

}  // namespace

Random::Random(std::uint64_t seed) { Seed(seed); }

void Random::Seed(std::uint64_t seed) {
  seed_ = seed;
  state_ = 0;
  NextU32();
  state_ += seed;
  NextU32();
}

std::uint32_t Random::NextU32() {
  const std::uint64_t old = state_;
  state_ = old * kMultiplier + kIncrement;
  const auto xorShifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
  const auto rot = static_cast<std::uint32_t>(old >> 59u);
  return (xorShifted >> rot) | (xorShifted << ((32u - rot) & 31u));
}

std::uint32_t Random::Next24() { return NextU32() >> 8u; }

int Random::Range(int minInclusive, int maxExclusive) {
  if (maxExclusive <= minInclusive) return minInclusive;
  const auto span =
      static_cast<std::uint32_t>(static_cast<std::int64_t>(maxExclusive) - minInclusive);
  // Reject the short top slice of 2^32 that span does not divide, so every value is equally likely.
  const std::uint32_t threshold = (0u - span) % span;
  std::uint32_t r;
  do {
    r = NextU32();
  } while (r < threshold);
  return static_cast<int>(static_cast<std::int64_t>(minInclusive) + r % span);
}

float Random::Value01() {
  return static_cast<float>(static_cast<double>(Next24()) / k24BitMax);
}

float Random::Range(float minInclusive, float maxInclusive) {
  if (!(maxInclusive > minInclusive)) return minInclusive;
  // Weights are 24-bit integers, so both products are exact in double and the one rounding of the
  // sum cannot differ with or without fused multiply-add: the same float on every platform. The
  // weighted form also reaches both ends exactly and cannot overflow for extreme bounds.
  const std::uint32_t w = Next24();
  const double sum = static_cast<double>(minInclusive) * (k24BitMax - w) +
                     static_cast<double>(maxInclusive) * w;
  return static_cast<float>(sum / k24BitMax);
}

Vec3 Random::InsideUnitSphere() {
  // Integer lattice of 2^24 + 1 steps per axis, so the inside test is exact.
  constexpr int kHalf = 1 << 23;
  constexpr std::int64_t kRadiusSq = static_cast<std::int64_t>(kHalf) * kHalf;
  // Range(-kHalf, kHalf + 1) with its span known here: the same draws and values, and the two
  // divisions by the span become multiplications (a gate's copies draw thousands in one step).
  constexpr std::uint32_t kSpan = 2u * kHalf + 1u;
  constexpr std::uint32_t kThreshold = (0u - kSpan) % kSpan;
  const auto axis = [this] {
    std::uint32_t r;
    do {
      r = NextU32();
    } while (r < kThreshold);
    return -static_cast<std::int64_t>(kHalf) + r % kSpan;
  };
  for (;;) {
    const std::int64_t x = axis();
    const std::int64_t y = axis();
    const std::int64_t z = axis();
    if (x * x + y * y + z * z <= kRadiusSq) {
      constexpr float kScale = 1.0f / kHalf;
      return Vec3(static_cast<float>(x) * kScale, static_cast<float>(y) * kScale,
                  static_cast<float>(z) * kScale);
    }
  }
}

}  // namespace platform
