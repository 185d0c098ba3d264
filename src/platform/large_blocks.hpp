#pragma once
// A store of large blocks that keeps the pages of a block let go for the next
// large block, on any thread. The heap gives a large block that is let go
// back to the system (whole, or as the free top of its arena), or keeps it in
// the arena of the thread that used it, where another thread's stage does
// not find it; either way the next stage's buffers, made on other threads
// too, come as fresh pages, and a fresh page costs its first write a fault
// and the system's clearing of it. Blocks from the store start on a large
// page's boundary, so that they are backed by large pages wherever the
// system has them (the same hint as large_buffer.hpp's), and their pages
// stay with the process until it ends or the store holds more than its
// bound of free ones. Where the store's space is on large pages, free
// blocks give back only the whole large pages they hold: the rest of a
// large page that a block still out shares stays with it.
//
// Thread safety: every member may be called from any thread.

#include <cstddef>
#include <mutex>

namespace nv {

class LargeBlockStore {
 public:
  // `reserve` bytes of address space (none of it backed until written), in
  // units of `unit` bytes (a power of two at least a page: each block starts
  // on a unit's boundary and takes whole units); at most `keep_free` bytes
  // of blocks let go keep their pages. When the space cannot be reserved the
  // store gives no blocks. Without `large_pages` its space is not hinted for
  // large pages (it is on small ones, and free blocks give back all theirs).
  LargeBlockStore(std::size_t reserve, std::size_t unit, std::size_t keep_free,
                  bool large_pages = true);
  ~LargeBlockStore();
  LargeBlockStore(const LargeBlockStore&) = delete;
  LargeBlockStore& operator=(const LargeBlockStore&) = delete;

  // A block of at least `bytes` (not zero), or nullptr when the store has no
  // room or too many blocks out (the caller then takes its memory elsewhere).
  // Its contents are whatever a block let go there held, or zeros.
  void* allocate(std::size_t bytes) noexcept;
  // Whether `p` lies in the store's space: only such pointers may be given
  // to release. Takes no lock.
  bool owns(const void* p) const noexcept {
    const auto* c = static_cast<const char*>(p);
    return base_ != nullptr && c >= base_ && c < base_ + size_;
  }
  // Takes back a block that allocate gave.
  void release(void* p) noexcept;

  // Gives the pages of the free blocks back to the system (their space
  // stays the store's, written afresh when handed out again), but for the
  // parts of large pages shared with blocks out (see above).
  void release_free_pages() noexcept;

  // Bytes of the blocks out, and of the space handed out before and free
  // now (with its pages or, beyond the bound, without).
  std::size_t bytes_out() const;
  std::size_t bytes_free() const;
  // Whether every part of the space opened so far was hinted for large
  // pages (free blocks then give back only whole large pages).
  bool on_large_pages() const;

  // The most blocks out at once.
  static constexpr std::size_t kMaxBlocks = 256;
  // The least the store's space opens by at a time (a multiple of a large
  // page, 2 MiB on the processors the program is built for).
  static constexpr std::size_t kLargePage = std::size_t{2} << 20;
  static constexpr std::size_t kGrowth = 2 * kLargePage;

 private:
  struct Stretch {
    std::size_t begin = 0;
    std::size_t length = 0;
  };
  void give_back(std::size_t begin, std::size_t length) noexcept;
  // Gives the pages of [begin, end) back to the system (see the definition).
  void drop_pages(std::size_t begin, std::size_t end) noexcept;
  // Free bytes below the end of the space that may hold pages (the space
  // opened above it has never been written, or gave its pages back); at
  // most so many bytes of free blocks hold pages.
  std::size_t kept_free() const noexcept { return free_bytes_ - (top_ - handed_); }

  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t unit_ = 0;
  std::size_t keep_free_ = 0;
  mutable std::mutex mutex_;
  std::size_t top_ = 0;      // the space below it is open for writing
  std::size_t handed_ = 0;   // the end of the space that may hold pages
  bool large_pages_ = true;  // every step opened was asked for as large pages
  Stretch out_[kMaxBlocks];
  std::size_t out_count_ = 0;
  Stretch free_[kMaxBlocks + 1];  // by address, none touching another
  std::size_t free_count_ = 0;
  std::size_t free_bytes_ = 0;
};

// For a program's allocation functions: a block of `bytes` from the
// process's stores, aligned to 16 KiB; nullptr for fewer bytes or where the
// store has no room. The stores are made on first use, in 16 and 64 GiB of
// address space (or an eighth of the process's limit where it has one):
// blocks from stored_block_bytes to 4 MiB in units of 16 KiB, keeping up to
// 64 MiB of free ones' pages, larger ones in units of 2 MiB, keeping up to
// 256 MiB.
inline constexpr std::size_t stored_block_bytes = std::size_t{64} << 10;
inline constexpr std::size_t stored_block_alignment = std::size_t{16} << 10;
void* allocate_stored_block(std::size_t bytes) noexcept;
// Whether `p` came from allocate_stored_block; if so it is taken back.
bool release_stored_block(void* p) noexcept;
// The process's stores' release_free_pages (nothing when none is made).
void release_stored_free_pages() noexcept;

// For what a thread makes once and keeps to the process's end (a library's
// registries, made as it starts): while a LastingBlocksScope lives on a
// thread, a program's allocation functions may take that thread's small
// blocks from allocate_lasting_block, one after another in one region of the
// process on large pages, instead of from the heap. The region is never
// given back: the system's release of it at the process's end takes a few
// large pages rather than thousands of small ones scattered over a heap
// area. A block let go on a thread inside a scope is kept for the next one
// of its size asked for there; elsewhere it is dropped. The region holds at most
// lasting_region_bytes. Scopes may nest.
class LastingBlocksScope {
 public:
  LastingBlocksScope() noexcept;
  ~LastingBlocksScope();
  LastingBlocksScope(const LastingBlocksScope&) = delete;
  LastingBlocksScope& operator=(const LastingBlocksScope&) = delete;
};
inline constexpr std::size_t lasting_region_bytes = std::size_t{32} << 20;
// A block of `bytes` aligned to `align` (a power of two) from the region;
// nullptr outside a scope, for blocks of more than 4 KiB, or where the
// region has no room (the caller then takes its memory elsewhere).
void* allocate_lasting_block(std::size_t bytes, std::size_t align) noexcept;
// Whether `p` came from allocate_lasting_block; if so it is taken back.
// `bytes` and `align` are as it was asked for (bytes 0 where not known:
// it is then dropped).
bool release_lasting_block(void* p, std::size_t bytes, std::size_t align) noexcept;

}  // namespace nv
