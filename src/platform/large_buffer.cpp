#include "platform/large_buffer.hpp"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "platform/parallel_jobs.hpp"
#include "platform/thread_name.hpp"

namespace nv {

namespace {

// The most threads that map a buffer's pages.
constexpr unsigned kPrefaultThreads = 8;

}  // namespace

void hint_large_buffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (data == nullptr || size < large_buffer_bytes) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void prefault_large_buffer(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (data == nullptr || size < large_buffer_bytes) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  if (last <= first) return;
  // Parts of 2 MiB from a 2 MiB boundary on, so that a large page is never
  // split between two threads.
  constexpr std::uintptr_t kPart = std::uintptr_t{2} << 20;
  const std::uintptr_t base = first / kPart * kPart;
  const std::size_t parts = static_cast<std::size_t>((last - base + kPart - 1) / kPart);
  auto job = [&](std::size_t k) {
    const std::uintptr_t a = std::max(first, base + k * kPart);
    const std::uintptr_t b = std::min(last, base + (k + 1) * kPart);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
  };
  run_jobs(parts, kPrefaultThreads, "nv-prefault", job);
#else
  (void)data;
  (void)size;
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

FreeMemoryRelease::FreeMemoryRelease(std::function<void()> first) : first_(std::move(first)) {
  try {
    thread_ = std::thread([this] {
      set_current_thread_name("norvane-vantone-heap-trim");
      run();
    });
  } catch (const std::system_error&) {
    run();
  }
}

void FreeMemoryRelease::run() {
  if (first_) first_();
  release_free_memory();
}

FreeMemoryRelease::~FreeMemoryRelease() {
  wait();
}

void FreeMemoryRelease::wait() {
  if (thread_.joinable()) thread_.join();
}

void return_freed_memory_promptly() {
#if defined(__GLIBC__)
  // Setting the trim threshold stops the allocator from moving its mapping
  // threshold with the blocks it sees; that one is set to the largest it
  // would move to, so that blocks under it keep being reused in place.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

}  // namespace nv
