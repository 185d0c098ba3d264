#pragma once
// Hints for large buffers that are filled once from start to end (an archive
// entry inflated in place, the text of a notes file): the system may back
// them with large pages, so that filling them costs a few page faults rather
// than one per 4 KiB. A hint only: nothing changes where it is not taken.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace nv {

// Buffers shorter than this are left alone.
inline constexpr std::size_t large_buffer_bytes = std::size_t{4} << 20;

// Asks for large pages over the whole pages inside [data, data + size),
// while the system holds at least twice `size` free in blocks of a large
// page: where it would first have to reclaim and compact memory to make
// them, the first write would wait for that, which takes longer than the
// page faults the large pages save, so the pages stay small then. Whether
// they were asked for (never where the system has them switched off).
bool hint_large_buffer(void* data, std::size_t size);

namespace detail {
// Bytes free in blocks of at least `block` bytes by the text of
// /proc/buddyinfo (per zone, the free blocks of 1, 2, 4 ... pages of `page`
// bytes); nullopt when no zone line can be read.
std::optional<std::uint64_t> free_bytes_in_blocks(std::string_view buddyinfo, std::size_t page,
                                                  std::size_t block);
}  // namespace detail

// Room for `n` values in `v` (its values stay), asked for as large pages
// when the room is new and large, before anything is written there. For a
// buffer about to be written whole: filled by the writes that follow, its
// fresh memory costs a page fault per 2 MiB instead of one per 4 KiB.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  hint_large_buffer(v.data(), v.capacity() * sizeof(T));
}

// `n` copies of `value` in storage asked for as large pages before they are
// written (see reserve_large).
template <class T>
std::vector<T> large_vector(std::size_t n, const T& value = T()) {
  std::vector<T> v;
  reserve_large(v, n);
  v.assign(n, value);
  return v;
}

// Maps the whole pages inside [data, data + size) before they are first
// written, spread over a few threads of their own (joined before it
// returns): the system's work of providing fresh pages, which a first write
// would do one page after another on the writing thread, goes on side by
// side. The contents stay as they are. A hint only, like the one above.
void prefault_large_buffer(void* data, std::size_t size);

// Gives the heap's free pages back to the system. After a stage that held a
// lot and let it go, the allocator keeps those pages (many small blocks let
// go between ones still held, the arenas of the threads that used them), and
// the process's resident memory stays at the stage's peak while the next
// stage adds its own. Takes milliseconds: for the end of a large stage.
// The free blocks of the process's stores (large_blocks.hpp) go back too.
void release_free_memory();

// release_free_memory on a thread of its own ("norvane-vantone-heap-trim")
// once `first` returns (what the release is to wait for: the end of the work
// whose allocations it would slow, as each arena is locked while its pages
// go back). So the pages go back beside the caller's next work, such as
// waits for the disk, instead of on one thread after it. Joined by `wait` or
// the destructor; where no thread can be started, both run in the
// constructor.
class FreeMemoryRelease {
 public:
  explicit FreeMemoryRelease(std::function<void()> first = {});
  ~FreeMemoryRelease();
  FreeMemoryRelease(const FreeMemoryRelease&) = delete;
  FreeMemoryRelease& operator=(const FreeMemoryRelease&) = delete;

  void wait();

 private:
  void run();

  std::function<void()> first_;
  std::thread thread_;
};

// From now on, has the heap give freed memory back to the system as it is
// freed, on the thread that frees it: a free top of an arena longer than
// 1 MiB is cut off (blocks of 32 MiB or more, which have pages of their own,
// go back whole, as before). For a run that ends soon after its last large
// stage: the system's release of what the process still holds at its end
// takes some ten milliseconds per hundred megabytes on one thread, while
// frees spread over the threads that make them. Blocks under 32 MiB stay in
// the arenas, where later ones reuse their pages. The process-wide policy of
// the heap; call it before the work starts.
void return_freed_memory_promptly();

// For a program that ends once its threads have: from now on a thread that
// asked for it (below) gives its heap arena's free top back to the system
// as it ends, after its thread-local objects are gone, and any free top
// longer than nothing goes back as blocks next to it are freed. The heap
// cuts an arena's top only as a large block of it is freed, where the top
// is longer than the trim threshold, and the program's large blocks come
// from the stores (large_blocks.hpp): an arena otherwise keeps what its
// threads held at their peak (some hundreds of kilobytes each: network
// sessions, text), free but resident, for the system's release at the
// process's end, which takes its time per page on one thread.
void return_heap_tops_at_thread_ends();
// For a program that ends next, while it waits (for the disk): drops the
// process's mappings of the pages of its code and read-only data (every
// loaded object's segments that are never written, the relocated ones
// excepted), which the system's end of the process would otherwise take
// apart one page after another (some 9 000 pages, 0.27 us each). A page
// read again afterwards comes back from the system's cache of the files, a
// page fault each. Nothing changes where the system does not say which
// objects are loaded.
void drop_code_pages();

// Called first thing on a thread (set_current_thread_name does): once
// return_freed_memory_promptly was called, has the thread give its heap
// arena's free top back as it ends, after return_heap_tops_at_thread_ends.
void return_heap_top_at_thread_end();

}  // namespace nv
