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

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace nv::render {

namespace detail {
// Each kind of table has pages of its own.
enum class TablePages { passing, kept };
// The alignment of every block: enough for the values the tables hold.
inline constexpr std::size_t kTableAlign = alignof(double);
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
  static_assert(alignof(T) <= detail::kTableAlign);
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

// A frame's measured frequencies, Hz, one per harmonic (element k - 1 for
// harmonic k). Made with the harmonics' mask (`assign_unmasked`), it holds
// only the unmasked ones' (no reader reads a masked harmonic's frequency):
// reading a masked one gives NaN. Held in single precision like the
// harmonic tables below (within 6e-8 of each value).
class FrequencyTable {
 public:
  using Values = std::vector<float, FrameTableAllocator<float, detail::TablePages::passing>>;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double operator[](std::size_t k) const {
    if (!sparse_) return values_[k];
    if (!held(k)) return std::numeric_limits<double>::quiet_NaN();
    return values_[rank(k)];
  }
  // For a whole table (one made by `assign` or these): on a table of the
  // unmasked harmonics, index k is no slot of `values_`.
  void set(std::size_t k, double v) { values_[k] = static_cast<float>(v); }
  void push_back(double v) {
    values_.push_back(static_cast<float>(v));
    size_ = static_cast<std::uint32_t>(values_.size());
  }
  template <class It>
  void assign(It first, It last) {
    values_.assign(first, last);
    size_ = static_cast<std::uint32_t>(values_.size());
    sparse_ = false;
  }
  // Values held: every harmonic's, or the unmasked ones' (`assign_unmasked`).
  std::size_t held_count() const { return values_.size(); }
  // The first `count` values from `first`, holding only those of the
  // harmonics `masked` does not mark (all of them where there are more
  // than it can mark).
  template <class It, class Mask>
  void assign_unmasked(It first, std::size_t count, const Mask& masked) {
    if (count > kMarks) {
      assign(first, first + static_cast<std::ptrdiff_t>(count));
      return;
    }
    std::array<std::uint64_t, kWords> marks{};
    std::size_t held = 0;
    for (std::size_t k = 0; k < count; ++k)
      if (!(k < masked.size() && masked[k])) {
        marks[k / 64] |= std::uint64_t{1} << (k % 64);
        ++held;
      }
    values_.clear();
    values_.reserve(held);
    for (std::size_t k = 0; k < count; ++k, ++first)
      if ((marks[k / 64] >> (k % 64)) & 1u) values_.push_back(static_cast<float>(*first));
    marks_ = marks;
    size_ = static_cast<std::uint32_t>(count);
    sparse_ = true;
  }
  void swap(FrequencyTable& other) noexcept {
    values_.swap(other.values_);
    std::swap(marks_, other.marks_);
    std::swap(size_, other.size_);
    std::swap(sparse_, other.sparse_);
  }
  friend bool operator==(const FrequencyTable& a, const FrequencyTable& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t k = 0; k < a.size_; ++k) {
      const double x = a[k], y = b[k];
      if (!(x == y) && !(std::isnan(x) && std::isnan(y))) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kWords = 2;
  static constexpr std::size_t kMarks = 64 * kWords;
  bool held(std::size_t k) const { return (marks_[k / 64] >> (k % 64)) & 1u; }
  // The place of harmonic k's frequency among those held.
  std::size_t rank(std::size_t k) const {
    const std::uint64_t below = (std::uint64_t{1} << (k % 64)) - 1;
    return k < 64 ? static_cast<std::size_t>(std::popcount(marks_[0] & below))
                  : static_cast<std::size_t>(std::popcount(marks_[0]) +
                                             std::popcount(marks_[1] & below));
  }

  Values values_;
  std::array<std::uint64_t, kWords> marks_{};
  std::uint32_t size_ = 0;  // a frame has at most a million harmonics
  bool sparse_ = false;
};
// A frame's per-harmonic values held while its render runs: amplitudes,
// phases and the phase plan's deviations. Held in single precision, half the
// bytes of the frames' largest tables: each value is rounded to the nearest
// float when it is written and read back as a double, which moves it by at
// most 6e-8 of itself (a phase within half a turn by at most 1.2e-7
// radians).
using HarmonicTable = std::vector<float, FrameTableAllocator<float, detail::TablePages::kept>>;
using HarmonicMask = std::vector<bool, FrameTableAllocator<bool, detail::TablePages::kept>>;

}  // namespace nv::render
