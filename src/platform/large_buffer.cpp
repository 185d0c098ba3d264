#include "platform/large_buffer.hpp"

#include <sys/mman.h>
#if defined(__linux__)
#include <link.h>
#include <sys/auxv.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/large_blocks.hpp"
#include "platform/parallel_jobs.hpp"
#include "platform/thread_name.hpp"

namespace nv {

namespace {

// The most threads that map a buffer's pages.
constexpr unsigned kPrefaultThreads = 8;

// The size of a large page: the transparent huge pages' own, 2 MiB where it
// cannot be read.
std::size_t large_page_bytes() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  std::size_t bytes = 0;
  if (in >> bytes && bytes > 0) return bytes;
  return std::size_t{2} << 20;
}

// Whether the system gives no process large pages ("[never]" among the
// transparent huge pages' modes); false where that cannot be read.
bool large_pages_switched_off() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(in, modes) && modes.find("[never]") != std::string::npos;
}

// Whether the system has large pages for `size` bytes free, without
// reclaiming or compacting memory for them (true where that cannot be read:
// the hint is then given as before).
bool large_pages_free_for(std::size_t size, std::size_t page) {
  static const std::size_t block = large_page_bytes();
  std::ifstream in("/proc/buddyinfo");
  if (!in) return true;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto free = detail::free_bytes_in_blocks(text, page, block);
  return !free || *free / 2 >= size;
}

}  // namespace

namespace detail {

std::optional<std::uint64_t> free_bytes_in_blocks(std::string_view buddyinfo, std::size_t page,
                                                  std::size_t block) {
  std::optional<std::uint64_t> total;
  while (!buddyinfo.empty()) {
    const std::size_t end = std::min(buddyinfo.find('\n'), buddyinfo.size());
    std::string_view line = buddyinfo.substr(0, end);
    buddyinfo.remove_prefix(std::min(end + 1, buddyinfo.size()));
    // "Node 0, zone   Normal   3573   6429 ...": the counts follow the zone's name.
    const std::size_t zone = line.find("zone");
    if (zone == std::string_view::npos) continue;
    line.remove_prefix(zone + 4);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    line.remove_prefix(std::min(line.find(' '), line.size()));
    std::uint64_t sum = 0;
    bool read = false;
    for (unsigned order = 0; order < 64; ++order) {
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      if (line.empty()) break;
      std::uint64_t count = 0;
      const auto [at, ec] = std::from_chars(line.data(), line.data() + line.size(), count);
      if (ec != std::errc{}) break;
      line.remove_prefix(static_cast<std::size_t>(at - line.data()));
      read = true;
      const std::uint64_t bytes = std::uint64_t{page} << order;
      if (bytes >= block) sum += count * bytes;
    }
    if (read) total = total.value_or(0) + sum;
  }
  return total;
}

}  // namespace detail

bool hint_large_buffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (data == nullptr || size < large_buffer_bytes) return false;
  static const bool switched_off = large_pages_switched_off();
  if (switched_off) return false;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (!large_pages_free_for(size, page)) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  return last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
#else
  (void)data;
  (void)size;
  return false;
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
  release_stored_free_pages();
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

namespace {

// Set by return_freed_memory_promptly and return_heap_tops_at_thread_ends.
std::atomic<bool> freed_promptly{false};
std::atomic<bool> heap_tops_returned{false};

// Frees a block of the heap's own (not a store's) of the least size whose
// free has the heap look at the top of its arena, the calling thread's.
void free_large_heap_block() noexcept {
#if defined(__GLIBC__)
  void* block = std::malloc(std::size_t{64} << 10);
  // Written, so that the pair is not left out as doing nothing.
  if (block != nullptr) *static_cast<volatile char*>(block) = 0;
  std::free(block);
#endif
}

struct HeapTopAtThreadEnd {
  ~HeapTopAtThreadEnd() {
    if (heap_tops_returned.load(std::memory_order_acquire)) free_large_heap_block();
  }
};

}  // namespace

void return_freed_memory_promptly() {
#if defined(__GLIBC__)
  // Setting the trim threshold stops the allocator from moving its mapping
  // threshold with the blocks it sees; that one is set to the largest it
  // would move to, so that blocks under it keep being reused in place.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
  freed_promptly.store(true, std::memory_order_release);
}

void drop_code_pages() {
#if defined(__linux__)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto each = [](dl_phdr_info* info, std::size_t, void*) -> int {
    // The part made read-only after relocation holds the process's own
    // copies of its pages: dropping those would lose the relocations. An
    // object relocated in its code has such copies there too, and the
    // system's own object (the vDSO) is not a file's: both are left alone.
    const auto sysinfo = static_cast<std::uintptr_t>(getauxval(AT_SYSINFO_EHDR));
    std::uintptr_t relro_begin = 0;
    std::uintptr_t relro_end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const ElfW(Phdr)& h = info->dlpi_phdr[i];
      const std::uintptr_t at = info->dlpi_addr + h.p_vaddr;
      if (h.p_type == PT_GNU_RELRO) {
        relro_begin = at;
        relro_end = at + h.p_memsz;
      } else if (h.p_type == PT_LOAD && sysinfo != 0 && sysinfo >= at && sysinfo < at + h.p_memsz) {
        return 0;
      } else if (h.p_type == PT_DYNAMIC) {
        for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(at); d->d_tag != DT_NULL; ++d)
          if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0))
            return 0;
      }
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const ElfW(Phdr)& h = info->dlpi_phdr[i];
      if (h.p_type != PT_LOAD || (h.p_flags & PF_W) != 0 || h.p_filesz == 0) continue;
      std::uintptr_t begin = info->dlpi_addr + h.p_vaddr;
      std::uintptr_t end = begin + h.p_filesz;
      if (relro_end > relro_begin && relro_begin < end && relro_end > begin) {
        if (relro_begin <= begin)
          begin = relro_end;
        else
          end = relro_begin;
      }
      begin = (begin + page - 1) / page * page;
      end = end / page * page;
      if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
    return 0;
  };
  dl_iterate_phdr(each, nullptr);
#endif
}

void return_heap_tops_at_thread_ends() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 0);
#endif
  heap_tops_returned.store(true, std::memory_order_release);
}

void return_heap_top_at_thread_end() {
  if (!freed_promptly.load(std::memory_order_acquire)) return;
  // Made first on the thread, so destroyed after the thread-local objects
  // made later (network sessions, caches).
  thread_local HeapTopAtThreadEnd at_end;
  (void)at_end;
}

}  // namespace nv
