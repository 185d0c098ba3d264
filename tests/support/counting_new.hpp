#pragma once
// A replaced global operator new that counts every allocation of the test
// executable (and notes the largest), for tests that prove a hot path
// allocation-free or bounded, and that refuses, on one thread, every single
// allocation above a limit a test sets, as a process under a memory limit
// sees it. Include it in exactly ONE source file of an executable: it defines
// the replacement operators.
//
//   const std::size_t before = test::allocations();
//   hot_path();
//   EXPECT_EQ(test::allocations(), before);
//
//   {
//     test::AllocationLimit limit(256 * 1024);
//     got = read_project(bytes);  // fails with "Cannot allocate memory"
//   }

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace nv::test {

inline std::atomic<std::size_t> allocation_count{0};
inline std::atomic<std::size_t> largest_allocation_size{0};

inline std::size_t allocations() {
  return allocation_count.load(std::memory_order_relaxed);
}
inline std::size_t largest_allocation() {
  return largest_allocation_size.load(std::memory_order_relaxed);
}

inline void reset_largest_allocation() {
  largest_allocation_size.store(0, std::memory_order_relaxed);
}

// Allocations and frees made by the calling thread, for proving one thread's
// path (an audio thread's read) free of both while other threads allocate.
inline thread_local std::size_t thread_allocation_count = 0;
inline thread_local std::size_t thread_free_count = 0;

inline std::size_t thread_allocations() {
  return thread_allocation_count;
}
inline std::size_t thread_frees() {
  return thread_free_count;
}

inline void count_allocation(std::size_t size) {
  ++thread_allocation_count;
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  std::size_t seen = largest_allocation_size.load(std::memory_order_relaxed);
  while (size > seen &&
         !largest_allocation_size.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

// The largest single allocation allowed on this thread.
inline thread_local std::size_t allocation_limit = std::numeric_limits<std::size_t>::max();

// Allocations above `bytes` fail on this thread while it lives.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes) { allocation_limit = bytes; }
  ~AllocationLimit() { allocation_limit = std::numeric_limits<std::size_t>::max(); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace nv::test

// The replacements pair malloc with free; GCC cannot see that the replaced
// operator new is where the pointers come from.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  nv::test::count_allocation(size);
  if (size > nv::test::allocation_limit) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  nv::test::count_allocation(size);
  if (size > nv::test::allocation_limit) return nullptr;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
// The aligned forms (types aligned beyond the allocator's 16 bytes, and
// the cache-line buffers of the transforms) count the same way: without
// them such allocations would pass a test's count unseen.
namespace nv::test {
inline void* aligned_block(std::size_t size, std::align_val_t alignment) noexcept {
  count_allocation(size);
  if (size > allocation_limit) return nullptr;
  const auto a = static_cast<std::size_t>(alignment);
  // aligned_alloc takes a size that is a multiple of the alignment.
  const std::size_t rounded = size == 0 ? a : (size + a - 1) / a * a;
  return rounded < size ? nullptr : std::aligned_alloc(a, rounded);
}
}  // namespace nv::test
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = nv::test::aligned_block(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return nv::test::aligned_block(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = nv::test::aligned_block(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return nv::test::aligned_block(size, alignment);
}
void operator delete(void* p, std::align_val_t) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete(void* p) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete[](void* p) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  if (p != nullptr) ++nv::test::thread_free_count;
  std::free(p);
}
#pragma GCC diagnostic pop
