#pragma once
// Storage for the per-harmonic tables a frame holds only for a while (its
// frequencies, let go of once the phase plans are made). The tables of all
// frames are packed into pages of their own, so that letting them go gives
// those pages back to the system; from the frames' common heap they would
// leave holes between the tables the frames keep, which the synthesis after
// them cannot use.
//
// Thread safety: blocks may be taken and let go of from any thread.

#include <cstddef>
#include <vector>

namespace nv::render {

namespace detail {
// Throws std::bad_alloc when no pages can be had, as `operator new` does.
void* passing_table_allocate(std::size_t bytes);
void passing_table_release(void* block) noexcept;
}  // namespace detail

template <class T>
struct PassingTableAllocator {
  using value_type = T;
  PassingTableAllocator() = default;
  template <class U>
  PassingTableAllocator(const PassingTableAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(detail::passing_table_allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t) noexcept { detail::passing_table_release(block); }
  template <class U>
  friend bool operator==(const PassingTableAllocator&, const PassingTableAllocator<U>&) noexcept {
    return true;
  }
};

// A frame's measured frequencies, Hz.
using FrequencyTable = std::vector<double, PassingTableAllocator<double>>;

}  // namespace nv::render
