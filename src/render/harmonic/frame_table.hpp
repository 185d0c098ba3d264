#pragma once
// Storage for the frames' per-harmonic tables, packed into pages of their
// own, cut in order and given back to the system once no table in a page run
// is held. From the common heap the tables would lie between the analysis's
// short-lived buffers, whose holes the synthesis after it cannot use.
// Tables held only for a while (the frequencies, let go of once the phase
// plans are made) and tables held to the end of the render (amplitudes,
// phases and their deviations, the masks of many harmonics) come from
// separate pages, so letting go of the first gives whole pages back.
//
// Thread safety: blocks may be taken and let go of from any thread.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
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

// Whether each harmonic is masked (element k - 1 for harmonic k). Up to 128
// marks are held in the table itself; more in the kept pages. Marks past
// the size are held clear.
class HarmonicMask {
 public:
  class reference {
   public:
    operator bool() const { return mask_->get(k_); }
    reference& operator=(bool value) {
      mask_->put(k_, value);
      return *this;
    }
    reference& operator=(const reference& other) { return *this = static_cast<bool>(other); }

   private:
    friend class HarmonicMask;
    reference(HarmonicMask* mask, std::size_t k) : mask_(mask), k_(k) {}
    HarmonicMask* mask_;
    std::size_t k_;
  };

  HarmonicMask() = default;
  HarmonicMask(const HarmonicMask& other) {
    resize(other.size_);
    std::copy_n(other.words(), word_count(other.size_), words());
  }
  HarmonicMask(HarmonicMask&& other) noexcept { swap(other); }
  HarmonicMask& operator=(HarmonicMask other) noexcept {
    swap(other);
    return *this;
  }
  ~HarmonicMask() {
    if (capacity_ > kInlineWords) detail::frame_table_release(words());
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator[](std::size_t k) const { return get(k); }
  reference operator[](std::size_t k) { return {this, k}; }
  void push_back(bool value) { resize(std::size_t{size_} + 1, value); }
  // Throws std::length_error past a million harmonics' marks many times
  // over, std::bad_alloc when no pages can be had.
  void resize(std::size_t count, bool value = false) {
    if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("HarmonicMask");
    const std::size_t need = word_count(count);
    if (need > capacity_) {
      const std::size_t grown = std::max(need, std::size_t{capacity_} * 2);
      auto* more = static_cast<std::uint64_t*>(
          detail::frame_table_allocate(detail::TablePages::kept, grown * sizeof(std::uint64_t)));
      std::fill_n(more, grown, std::uint64_t{0});
      std::copy_n(words(), word_count(size_), more);
      if (capacity_ > kInlineWords) detail::frame_table_release(words());
      bits_[0] = reinterpret_cast<std::uintptr_t>(more);
      capacity_ = static_cast<std::uint32_t>(grown);
    }
    const std::size_t old = size_;
    size_ = static_cast<std::uint32_t>(count);
    for (std::size_t k = old; k < count; ++k) put(k, value);
    // Marks past the new size cleared, so that growing again finds them so.
    for (std::size_t k = count; k < old; ++k) put(k, false);
  }
  void swap(HarmonicMask& other) noexcept {
    std::swap(bits_, other.bits_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  friend bool operator==(const HarmonicMask& a, const HarmonicMask& b) {
    return a.size_ == b.size_ && std::equal(a.words(), a.words() + word_count(a.size_), b.words());
  }

 private:
  static constexpr std::size_t kInlineWords = 2;
  static constexpr std::size_t word_count(std::size_t marks) { return (marks + 63) / 64; }
  // The marks in place, or (past the inline words) the address of their
  // block in the first word.
  const std::uint64_t* words() const {
    return capacity_ > kInlineWords ? reinterpret_cast<const std::uint64_t*>(bits_[0])
                                    : bits_.data();
  }
  std::uint64_t* words() {
    return capacity_ > kInlineWords ? reinterpret_cast<std::uint64_t*>(bits_[0]) : bits_.data();
  }
  bool get(std::size_t k) const { return (words()[k / 64] >> (k % 64)) & 1u; }
  void put(std::size_t k, bool value) {
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    std::uint64_t& w = words()[k / 64];
    w = value ? (w | bit) : (w & ~bit);
  }

  std::array<std::uint64_t, kInlineWords> bits_{};
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = kInlineWords;  // words
};

}  // namespace nv::render
