#include "render/harmonic/frame_table.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

namespace nv::render::detail {

namespace {

// Blocks hold values of at most a double's alignment (see
// `FrameTableAllocator`), so each is cut to that and led by one pointer:
// a frame's tables take 8 bytes each beside their values.
constexpr std::size_t kAlign = kTableAlign;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

constexpr std::size_t round_up(std::size_t bytes, std::size_t to) {
  return (bytes + to - 1) / to * to;
}

// A run of pages that blocks are cut from in order; given back once no
// block in it is held.
struct Pages;

struct Chunk {
  Pages* pages = nullptr;  // the kind of table it holds
  std::size_t size = 0;    // bytes mapped
  std::size_t used = 0;    // bytes cut, from the chunk's start
  std::size_t live = 0;    // blocks held
};

// Every block starts with the chunk it was cut from.
struct BlockHead {
  Chunk* chunk = nullptr;
};
static_assert(sizeof(BlockHead) == kAlign && alignof(Chunk) <= kAlign);

constexpr std::size_t kChunkHead = round_up(sizeof(Chunk), kAlign);

// The chunks of one kind of table.
struct Pages {
  std::mutex mutex;
  Chunk* current = nullptr;  // the chunk blocks are cut from
};

constinit Pages passing_pages;
constinit Pages kept_pages;

Chunk* map_chunk(Pages& owner, std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  return new (pages) Chunk{&owner, bytes, kChunkHead, 0};
}

void unmap_chunk(Chunk* chunk) {
  munmap(chunk, chunk->size);
}

void* cut(Chunk* chunk, std::size_t need) {
  auto* at = reinterpret_cast<unsigned char*>(chunk) + chunk->used;
  chunk->used += need;
  ++chunk->live;
  new (at) BlockHead{chunk};
  return at + sizeof(BlockHead);
}

}  // namespace

void* frame_table_allocate(TablePages kind, std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  const std::size_t need = sizeof(BlockHead) + round_up(bytes, kAlign);
  Pages& pages = kind == TablePages::passing ? passing_pages : kept_pages;
  const std::lock_guard lock(pages.mutex);
  if (kChunkHead + need > kChunkBytes) {
    // A block larger than a chunk has pages of its own.
    Chunk* own = map_chunk(pages, round_up(kChunkHead + need, kChunkBytes));
    if (!own) throw std::bad_alloc();
    return cut(own, need);
  }
  Chunk*& current = pages.current;
  if (!current || current->used + need > current->size) {
    Chunk* next = map_chunk(pages, kChunkBytes);
    if (!next) throw std::bad_alloc();
    if (current && current->live == 0) unmap_chunk(current);
    current = next;
  }
  return cut(current, need);
}

void frame_table_release(void* block) noexcept {
  if (!block) return;
  Chunk* chunk =
      reinterpret_cast<BlockHead*>(static_cast<unsigned char*>(block) - sizeof(BlockHead))->chunk;
  Pages& pages = *chunk->pages;
  const std::lock_guard lock(pages.mutex);
  if (--chunk->live > 0) return;
  if (chunk == pages.current)
    chunk->used = kChunkHead;  // cut again from its start
  else
    unmap_chunk(chunk);
}

}  // namespace nv::render::detail
