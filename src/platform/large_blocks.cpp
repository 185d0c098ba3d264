#include "platform/large_blocks.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "platform/large_buffer.hpp"

namespace nv {

LargeBlockStore::LargeBlockStore(std::size_t reserve, std::size_t unit, std::size_t keep_free,
                                 bool large_pages)
    : unit_(unit), keep_free_(keep_free), large_pages_(large_pages) {
  if (unit == 0 || (unit & (unit - 1)) != 0 || reserve < unit) return;
  const std::size_t size = reserve / unit * unit;
  // Address space only: the store opens it for writing as it hands it out,
  // so that the system counts only what is used. It starts on a large
  // page's boundary (or a unit's, if larger), as does each step it opens.
  const std::size_t align = std::max(unit, kLargePage);
  void* p =
      mmap(nullptr, size + align, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (begin + align - 1) / align * align;
  if (aligned > begin) munmap(p, aligned - begin);
  if (const std::uintptr_t tail = begin + size + align - (aligned + size); tail > 0)
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  base_ = reinterpret_cast<char*>(aligned);
  size_ = size;
}

LargeBlockStore::~LargeBlockStore() {
  if (base_ != nullptr) munmap(base_, size_);
}

void* LargeBlockStore::allocate(std::size_t bytes) noexcept {
  if (base_ == nullptr || bytes == 0 || bytes > size_) return nullptr;
  const std::size_t length = (bytes + unit_ - 1) / unit_ * unit_;
  const std::lock_guard lock(mutex_);
  if (out_count_ == kMaxBlocks) return nullptr;
  // The smallest free stretch that holds the block, the lowest of equals;
  // failing that, the free stretch at the top, grown into new space.
  std::size_t pick = free_count_;
  for (std::size_t i = 0; i < free_count_; ++i)
    if (free_[i].length >= length && (pick == free_count_ || free_[i].length < free_[pick].length))
      pick = i;
  std::size_t begin = 0;
  if (pick < free_count_) {
    Stretch& s = free_[pick];
    begin = s.begin;
    s.begin += length;
    s.length -= length;
    free_bytes_ -= length;
    if (s.length == 0) {
      std::copy(free_ + pick + 1, free_ + free_count_, free_ + pick);
      --free_count_;
    }
  } else {
    const bool top_free =
        free_count_ > 0 && free_[free_count_ - 1].begin + free_[free_count_ - 1].length == top_;
    const std::size_t kept = top_free ? free_[free_count_ - 1].length : 0;
    begin = top_ - kept;
    const std::size_t need = length - kept;
    if (need > size_ - top_) return nullptr;
    // The space opens in steps of at least kGrowth, hinted for large pages
    // as a whole; what the block leaves of a step is free at the top.
    const std::size_t growth = std::max(kGrowth, unit_);
    const std::size_t step = std::min((need + growth - 1) / growth * growth, size_ - top_);
    if (mprotect(base_ + top_, step, PROT_READ | PROT_WRITE) != 0) return nullptr;
    if (large_pages_ && !hint_large_buffer(base_ + top_, step)) large_pages_ = false;
    top_ += step;
    if (top_free) {
      free_bytes_ -= kept;
      --free_count_;
    }
    if (step > need) {
      free_[free_count_++] = {begin + length, step - need};
      free_bytes_ += step - need;
    }
  }
  out_[out_count_++] = {begin, length};
  handed_ = std::max(handed_, begin + length);
  return base_ + begin;
}

void LargeBlockStore::release(void* p) noexcept {
  if (!owns(p)) return;
  const auto begin = static_cast<std::size_t>(static_cast<char*>(p) - base_);
  const std::lock_guard lock(mutex_);
  std::size_t i = 0;
  while (i < out_count_ && out_[i].begin != begin) ++i;
  if (i == out_count_) return;
  const std::size_t length = out_[i].length;
  out_[i] = out_[--out_count_];
  give_back(begin, length);
}

void LargeBlockStore::give_back(std::size_t begin, std::size_t length) noexcept {
  // Beyond the bound the block's pages go back to the system; the space
  // stays the store's, and is written afresh when handed out again.
  if (kept_free() + length > keep_free_) drop_pages(begin, begin + length);
  free_bytes_ += length;
  std::size_t at = 0;
  while (at < free_count_ && free_[at].begin < begin) ++at;
  const bool joins_before = at > 0 && free_[at - 1].begin + free_[at - 1].length == begin;
  const bool joins_after = at < free_count_ && begin + length == free_[at].begin;
  if (joins_before && joins_after) {
    free_[at - 1].length += length + free_[at].length;
    std::copy(free_ + at + 1, free_ + free_count_, free_ + at);
    --free_count_;
  } else if (joins_before) {
    free_[at - 1].length += length;
  } else if (joins_after) {
    free_[at].begin = begin;
    free_[at].length += length;
  } else {
    // Free stretches lie between blocks out (and below the first), so
    // there are never more than kMaxBlocks + 1.
    std::copy_backward(free_ + at, free_ + free_count_, free_ + free_count_ + 1);
    free_[at] = {begin, length};
    ++free_count_;
  }
}

void LargeBlockStore::drop_pages(std::size_t begin, std::size_t end) noexcept {
  // A large page given back in part is split: the blocks still out in the
  // rest of it are held in small pages from then on, which cost the
  // system's release at the process's end some five times what large ones
  // do, while the part given back stays the process's until the system
  // runs short of memory. So where the space is on large pages, only the
  // whole ones inside go.
  if (large_pages_ && unit_ < kLargePage) {
    begin = (begin + kLargePage - 1) / kLargePage * kLargePage;
    end = end / kLargePage * kLargePage;
  }
  if (end > begin) madvise(base_ + begin, end - begin, MADV_DONTNEED);
}

void LargeBlockStore::release_free_pages() noexcept {
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < free_count_; ++i) {
    const std::size_t end = std::min(free_[i].begin + free_[i].length, handed_);
    if (end > free_[i].begin) drop_pages(free_[i].begin, end);
  }
  // None of the free space holds pages now: what follows counts as new.
  handed_ = 0;
  for (std::size_t i = 0; i < out_count_; ++i)
    handed_ = std::max(handed_, out_[i].begin + out_[i].length);
}

std::size_t LargeBlockStore::bytes_out() const {
  const std::lock_guard lock(mutex_);
  std::size_t sum = 0;
  for (std::size_t i = 0; i < out_count_; ++i) sum += out_[i].length;
  return sum;
}

std::size_t LargeBlockStore::bytes_free() const {
  const std::lock_guard lock(mutex_);
  return kept_free();
}

bool LargeBlockStore::on_large_pages() const {
  const std::lock_guard lock(mutex_);
  return large_pages_;
}

namespace {

// The address space a store reserves: `wanted`, or under a limit of the
// process's address space an eighth of that limit, so that the rest of the
// process keeps its room.
std::size_t reserved_space(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  return std::min<std::size_t>(wanted, limit.rlim_cur / 8);
}

struct ProcessStores {
  // Blocks under 4 MiB in units of 16 KiB, larger ones on large pages'
  // boundaries.
  LargeBlockStore medium{reserved_space(std::size_t{16} << 30), std::size_t{16} << 10,
                         std::size_t{64} << 20};
  LargeBlockStore large{reserved_space(std::size_t{64} << 30), std::size_t{2} << 20,
                        std::size_t{256} << 20};
};

std::atomic<ProcessStores*> made_stores{nullptr};

ProcessStores& process_stores() {
  // Never destroyed: blocks may be let go by the destructors of other
  // objects of static duration, after these would have ended.
  static ProcessStores* const stores = [] {
    auto* s = new ProcessStores;
    made_stores.store(s, std::memory_order_release);
    return s;
  }();
  return *stores;
}

}  // namespace

void* allocate_stored_block(std::size_t bytes) noexcept {
  if (bytes < stored_block_bytes) return nullptr;
  try {
    ProcessStores& stores = process_stores();
    return (bytes < large_buffer_bytes ? stores.medium : stores.large).allocate(bytes);
  } catch (...) {
    return nullptr;  // the stores could not be made
  }
}

void release_stored_free_pages() noexcept {
  ProcessStores* stores = made_stores.load(std::memory_order_acquire);
  if (stores == nullptr) return;
  stores->medium.release_free_pages();
  stores->large.release_free_pages();
}

namespace {

// Blocks of up to this many bytes are lasting ones; larger ones, fewer and
// more often let go as they grow, stay on the heap.
constexpr std::size_t kMostLastingBytes = 4096;
constexpr std::size_t kLastingGrain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr std::size_t kLastingSizes = kMostLastingBytes / kLastingGrain + 1;

// A thread's blocks let go inside its scopes, by size (in grains), for the
// next ones of their size: making a registry lets go of most of what it makes
// on the way (its tables' growth, its temporaries), about half its bytes.
struct LastingFreeBlocks {
  void* first[kLastingSizes];
};

thread_local unsigned lasting_scopes = 0;
thread_local LastingFreeBlocks* lasting_free = nullptr;

// The region of the lasting blocks: address space on large pages'
// boundaries, its pages provided as they are first written; and how much of
// it is handed out.
std::atomic<char*> lasting_base{nullptr};
std::atomic<std::size_t> lasting_used{0};

// Makes the region, once, by whichever thread comes first. Called where no
// lasting block can be asked for yet (the hint reads files, and so
// allocates).
void make_lasting_region() {
  static const bool made = [] {
    constexpr std::size_t kPage = LargeBlockStore::kLargePage;
    void* p = mmap(nullptr, lasting_region_bytes + kPage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (begin + kPage - 1) / kPage * kPage;
    if (aligned > begin) munmap(p, aligned - begin);
    if (const std::uintptr_t tail = begin + kPage - aligned; tail > 0)
      munmap(reinterpret_cast<void*>(aligned + lasting_region_bytes), tail);
    hint_large_buffer(reinterpret_cast<void*>(aligned), lasting_region_bytes);
    lasting_base.store(reinterpret_cast<char*>(aligned), std::memory_order_release);
    return true;
  }();
  (void)made;
}

// `bytes` aligned to `align` from the region's unused end; nullptr when full.
void* take_lasting_space(std::size_t bytes, std::size_t align) noexcept {
  char* const base = lasting_base.load(std::memory_order_acquire);
  if (base == nullptr) return nullptr;
  std::size_t used = lasting_used.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t begin = (used + align - 1) / align * align;
    if (begin > lasting_region_bytes || bytes > lasting_region_bytes - begin) return nullptr;
    if (lasting_used.compare_exchange_weak(used, begin + bytes, std::memory_order_relaxed))
      return base + begin;
  }
}

}  // namespace

LastingBlocksScope::LastingBlocksScope() noexcept {
  if (lasting_scopes == 0) {
    try {
      make_lasting_region();
    } catch (...) {
      // the hint could not read its files: no region, the heap as before
    }
    if (lasting_free == nullptr) {
      void* p = take_lasting_space(sizeof(LastingFreeBlocks), alignof(LastingFreeBlocks));
      if (p != nullptr) lasting_free = new (p) LastingFreeBlocks{};
    }
  }
  ++lasting_scopes;
}

LastingBlocksScope::~LastingBlocksScope() {
  --lasting_scopes;
}

void* allocate_lasting_block(std::size_t bytes, std::size_t align) noexcept {
  if (lasting_scopes == 0 || bytes > kMostLastingBytes || lasting_free == nullptr) return nullptr;
  const std::size_t grains = std::max<std::size_t>((bytes + kLastingGrain - 1) / kLastingGrain, 1);
  if (align <= kLastingGrain) {
    if (void* p = lasting_free->first[grains]) {
      lasting_free->first[grains] = *static_cast<void**>(p);
      return p;
    }
  }
  return take_lasting_space(grains * kLastingGrain, std::max(align, kLastingGrain));
}

bool release_lasting_block(void* p, std::size_t bytes, std::size_t align) noexcept {
  const char* base = lasting_base.load(std::memory_order_acquire);
  const auto* c = static_cast<const char*>(p);
  if (base == nullptr || c < base || c >= base + lasting_region_bytes) return false;
  // Kept for reuse only where its size is known, inside a scope (each
  // thread's free blocks are its own); dropped otherwise.
  if (lasting_scopes > 0 && lasting_free != nullptr && bytes > 0 && bytes <= kMostLastingBytes &&
      align <= kLastingGrain) {
    const std::size_t grains =
        std::max<std::size_t>((bytes + kLastingGrain - 1) / kLastingGrain, 1);
    *static_cast<void**>(p) = lasting_free->first[grains];
    lasting_free->first[grains] = p;
  }
  return true;
}

bool release_stored_block(void* p) noexcept {
  ProcessStores* stores = made_stores.load(std::memory_order_acquire);
  if (stores == nullptr) return false;
  for (LargeBlockStore* store : {&stores->medium, &stores->large}) {
    if (store->owns(p)) {
      store->release(p);
      return true;
    }
  }
  return false;
}

}  // namespace nv
