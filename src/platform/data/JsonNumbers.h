#pragma once
// The one way a JSON number from outside becomes a C++ number. nlohmann's get<T>() converts
// with a cast: 2^64-1 read as int64 is -1, 1e10 read as int is 1410065408, 1e39 read as float
// is infinity. These refuse instead.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

/// A whole number in [lo, hi]: a JSON integer, or a float with no fraction (4.0). False for
/// anything else, including values past the range of any C++ integer.
inline bool JsonToInteger(const nlohmann::json& j, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (j.is_number_unsigned()) {
    const std::uint64_t v = j.get<std::uint64_t>();
    if (hi < 0 || v > std::uint64_t(hi)) return false;
    out = std::int64_t(v);
    return out >= lo;
  }
  if (j.is_number_integer()) {
    const std::int64_t v = j.get<std::int64_t>();
    if (v < lo || v > hi) return false;
    out = v;
    return true;
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    // Compared as doubles first: casting a double past int64's range is undefined.
    if (!std::isfinite(d) || d != std::floor(d) || d < double(lo) || d > double(hi)) return false;
    if (d >= 9223372036854775807.0) return false;
    out = std::int64_t(d);
    return out >= lo && out <= hi;
  }
  return false;
}

/// An int in [lo, hi] (see JsonToInteger).
inline bool JsonToInt(const nlohmann::json& j, int lo, int hi, int& out) {
  std::int64_t v = 0;
  if (!JsonToInteger(j, lo, hi, v)) return false;
  out = int(v);
  return true;
}

/// A finite number that is still finite as a float.
inline bool JsonToFloat(const nlohmann::json& j, float& out) {
  if (!j.is_number()) return false;
  const double d = j.get<double>();
  if (!std::isfinite(d) || std::abs(d) > double(std::numeric_limits<float>::max())) return false;
  out = float(d);
  return true;
}

/// A finite number.
inline bool JsonToDouble(const nlohmann::json& j, double& out) {
  if (!j.is_number()) return false;
  const double d = j.get<double>();
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

}  // namespace platform
