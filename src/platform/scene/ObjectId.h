#pragma once

#include <cstdint>
#include <functional>

namespace platform {

/// Index plus generation of a scene object's slot; a destroyed object's id no longer matches.
struct ObjectId {
  static constexpr uint32_t kInvalidIndex = 0xffffffffu;
  uint32_t index = kInvalidIndex;
  uint32_t generation = 0;

  bool valid() const { return index != kInvalidIndex; }
  uint64_t Packed() const { return (uint64_t(generation) << 32) | index; }
  friend bool operator==(ObjectId, ObjectId) = default;
};

}  // namespace platform

template <>
struct std::hash<platform::ObjectId> {
  size_t operator()(platform::ObjectId id) const noexcept { return std::hash<uint64_t>{}(id.Packed()); }
};
