#pragma once
// Free lists by size for the scene's many small objects of a few sizes (objects and their
// components). A gate that copies hundreds of minions in one step takes its blocks off a list,
// or cuts them from a block of neighbours, instead of asking malloc for each; a freed block goes
// back on its list for the next copy. Blocks are never handed back to the system: the pool stays
// at the most that was live at once. One thread only, like the scene. Under AddressSanitizer
// every block goes to the system allocator, so that a use after free is still caught.

#include <cstddef>
#include <new>

namespace platform::pool {

/// A block of at least size bytes, aligned as operator new aligns.
void* Allocate(std::size_t size);
/// Gives back a block from Allocate, with the size it was asked for.
void Free(void* block, std::size_t size) noexcept;

/// The pool as a standard allocator, for the short lists every object keeps.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if constexpr (alignof(T) > alignof(std::max_align_t)) {
      return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    } else {
      return static_cast<T*>(Allocate(n * sizeof(T)));
    }
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if constexpr (alignof(T) > alignof(std::max_align_t)) {
      // The unsized form: clang declares the sized one only with -fsized-deallocation.
      ::operator delete(p, std::align_val_t(alignof(T)));
    } else {
      Free(p, n * sizeof(T));
    }
  }
  template <class U>
  friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
    return true;
  }
};

}  // namespace platform::pool

/// Gives a class (and the classes derived from it) the pool as its operator new and delete.
#define PLATFORM_POOLED_ALLOCATION                                                                       \
  static void* operator new(std::size_t size) { return ::platform::pool::Allocate(size); }              \
  static void operator delete(void* block, std::size_t size) noexcept { ::platform::pool::Free(block, size); } \
  static void* operator new(std::size_t size, std::align_val_t align) { return ::operator new(size, align); } \
  static void operator delete(void* block, std::size_t, std::align_val_t align) noexcept {              \
    ::operator delete(block, align);                                                                     \
  }
