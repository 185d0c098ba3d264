#pragma once
// A sequence lock over a small, trivially copyable record, for values that
// one side writes now and then and the other side reads without waiting: the
// editor's tone preview request to the audio thread, the host's loop range
// from the audio thread to everyone else.
//
// The record lives as relaxed atomic words, so a read that overlaps a write is
// never a data race; it is only torn, and the sequence tells the reader so.
// Writers are serialised by the caller (one writer thread, or a writer mutex
// outside). `try_read` never waits: a torn read answers false and the caller
// keeps what it had; `read` retries until it gets a whole record (not for the
// audio thread).
//
// Real-time safety: both `write` and `try_read` take no lock and allocate
// nothing.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nv {

template <class T>
class SeqLocked {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr std::size_t kWords =
      (sizeof(T) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);

 public:
  explicit SeqLocked(const T& first = T{}) { write(first); }
  SeqLocked(const SeqLocked&) = delete;
  SeqLocked& operator=(const SeqLocked&) = delete;

  void write(const T& value) noexcept {
    std::array<std::uint64_t, kWords> words{};
    std::memcpy(words.data(), &value, sizeof(T));
    const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);  // odd: a write is under way
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
    sequence_.store(s + 2, std::memory_order_release);
  }

  // The whole record into `out` and true, or false (and `out` untouched) when
  // a write overlapped.
  bool try_read(T& out) const noexcept {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1u) return false;
    std::array<std::uint64_t, kWords> words;
    for (std::size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) return false;
    std::memcpy(static_cast<void*>(&out), words.data(), sizeof(T));
    return true;
  }

  T read() const noexcept {
    T out{};
    while (!try_read(out)) {
    }
    return out;
  }

 private:
  std::atomic<std::uint64_t> sequence_{0};
  std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

}  // namespace nv
