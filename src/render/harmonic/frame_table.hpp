#pragma once
// Storage for the frames' per-harmonic tables, packed into pages of their
// own, cut in order and given back to the system once no table in a page run
// is held. From the common heap the tables would lie between the analysis's
// short-lived buffers, whose holes the synthesis after it cannot use.
// Tables held only for a while (the frequencies, let go of once the phase
// plans are made) and tables held to the end of the render (amplitudes,
// phases and their deviations, masks) come from separate pages, so letting
// go of the first gives whole pages back.
//
// Thread safety: blocks may be taken and let go of from any thread.

#include <cstddef>
#include <vector>

namespace nv::render {

namespace detail {
// Each kind of table has pages of its own.
enum class TablePages { passing, kept };
// Throws std::bad_alloc when no pages can be had, as `operator new` does.
void* frame_table_allocate(TablePages pages, std::size_t bytes);
void frame_table_release(void* block) noexcept;
}  // namespace detail

template <class T, detail::TablePages Pages>
struct FrameTableAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = FrameTableAllocator<U, Pages>;
  };
  FrameTableAllocator() = default;
  template <class U>
  FrameTableAllocator(const FrameTableAllocator<U, Pages>&) noexcept {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(detail::frame_table_allocate(Pages, n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t) noexcept { detail::frame_table_release(block); }
  template <class U>
  friend bool operator==(const FrameTableAllocator&,
                         const FrameTableAllocator<U, Pages>&) noexcept {
    return true;
  }
};

// A frame's measured frequencies, Hz.
using FrequencyTable =
    std::vector<double, FrameTableAllocator<double, detail::TablePages::passing>>;
// A frame's per-harmonic values held while its render runs.
using HarmonicTable = std::vector<double, FrameTableAllocator<double, detail::TablePages::kept>>;
using HarmonicMask = std::vector<bool, FrameTableAllocator<bool, detail::TablePages::kept>>;

}  // namespace nv::render
