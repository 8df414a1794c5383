#pragma once
// Handle<Tag>: index plus generation of a slot in a SlotMap. A handle to a removed entry no
// longer matches, because removal bumps the slot's generation. The tag only keeps handles of
// different maps apart: an ObjectId is not a ColliderId.

#include <cstdint>
#include <functional>

namespace platform {

template <class Tag>
struct Handle {
  static constexpr uint32_t kInvalidIndex = 0xffffffffu;
  uint32_t index = kInvalidIndex;
  uint32_t generation = 0;

  /// Whether it names a slot at all; whether that slot is still its own is the map's to say.
  bool valid() const { return index != kInvalidIndex; }
  /// Both halves in one word (a component's integer field, a hash); Unpacked gives it back.
  uint64_t Packed() const { return (uint64_t(generation) << 32) | index; }
  static Handle Unpacked(uint64_t packed) { return {uint32_t(packed), uint32_t(packed >> 32)}; }
  friend bool operator==(Handle, Handle) = default;
};

}  // namespace platform

template <class Tag>
struct std::hash<platform::Handle<Tag>> {
  size_t operator()(platform::Handle<Tag> h) const noexcept { return std::hash<uint64_t>{}(h.Packed()); }
};
