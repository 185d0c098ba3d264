// The store of large blocks that keeps a released block's pages for the next
// block, and the process's stores behind a program's allocation functions.

#include "platform/large_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace nv {
namespace {

constexpr std::size_t kUnit = std::size_t{64} << 10;

bool filled_with(const void* p, std::size_t n, unsigned char value) {
  const auto* c = static_cast<const unsigned char*>(p);
  return std::all_of(c, c + n, [value](unsigned char x) { return x == value; });
}

// Blocks start on a unit's boundary, lie apart from each other, can be
// written whole, and are the store's; sizes it cannot hold are refused.
TEST(LargeBlockStore, GivesAlignedBlocksApartAndRefusesWhatItCannotHold) {
  LargeBlockStore store(64 * kUnit, kUnit, 64 * kUnit);
  std::vector<std::pair<char*, std::size_t>> blocks;
  for (const std::size_t n : {std::size_t{1}, kUnit - 1, kUnit, kUnit + 1, 3 * kUnit}) {
    auto* p = static_cast<char*>(store.allocate(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kUnit, 0u) << n;
    EXPECT_TRUE(store.owns(p));
    EXPECT_TRUE(store.owns(p + n - 1));
    std::memset(p, static_cast<int>(blocks.size() + 1), n);
    blocks.emplace_back(p, n);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i)
    EXPECT_TRUE(filled_with(blocks[i].first, blocks[i].second, static_cast<unsigned char>(i + 1)))
        << i;
  EXPECT_EQ(store.bytes_out(), (1 + 1 + 1 + 2 + 3) * kUnit);

  EXPECT_EQ(store.allocate(0), nullptr);
  EXPECT_EQ(store.allocate(65 * kUnit), nullptr);
  EXPECT_EQ(store.allocate(64 * kUnit), nullptr);  // part of the space is out
  int elsewhere = 0;
  EXPECT_FALSE(store.owns(&elsewhere));
  for (const auto& [p, n] : blocks) store.release(p);
  EXPECT_EQ(store.bytes_out(), 0u);
  // Released, the whole space is one stretch again.
  void* whole = store.allocate(64 * kUnit);
  EXPECT_NE(whole, nullptr);
}

// Where a released block's space goes: the smallest free stretch that holds
// the next block, neighbours joined into one, and the pages kept (what the
// block held is still there) up to the store's bound of free bytes, beyond
// which they go back to the system and read as zeros.
TEST(LargeBlockStore, ReusesReleasedSpaceAndKeepsItsPagesUpToTheBound) {
  LargeBlockStore store(64 * kUnit, kUnit, 4 * kUnit, /*large_pages=*/false);
  auto* a = static_cast<char*>(store.allocate(3 * kUnit));
  auto* gap = static_cast<char*>(store.allocate(kUnit));
  auto* b = static_cast<char*>(store.allocate(kUnit));
  auto* c = static_cast<char*>(store.allocate(2 * kUnit));
  auto* d = static_cast<char*>(store.allocate(kUnit));
  ASSERT_TRUE(a && gap && b && c && d);
  std::memset(a, 0xa1, 3 * kUnit);
  std::memset(b, 0xb2, kUnit);
  std::memset(c, 0xc3, 2 * kUnit);

  store.release(a);
  store.release(b);
  // One unit fits both stretches: the smaller one, b's, is taken.
  auto* one = static_cast<char*>(store.allocate(kUnit));
  EXPECT_EQ(one, b);
  EXPECT_TRUE(filled_with(one, kUnit, 0xb2));
  store.release(one);

  // b's and c's stretches join; the bound (4 units free) is passed by c's
  // release, so c's pages went back while a's and b's stayed.
  store.release(c);
  EXPECT_EQ(store.bytes_free(), 6 * kUnit);
  auto* joined = static_cast<char*>(store.allocate(3 * kUnit));
  ASSERT_EQ(joined, a);  // a's stretch is as small and lower
  EXPECT_TRUE(filled_with(joined, 3 * kUnit, 0xa1));
  auto* bc = static_cast<char*>(store.allocate(3 * kUnit));
  ASSERT_EQ(bc, b);
  EXPECT_TRUE(filled_with(bc, kUnit, 0xb2));
  EXPECT_TRUE(filled_with(bc + kUnit, 2 * kUnit, 0));
  EXPECT_EQ(store.bytes_free(), 0u);
}

// Asked to, the store (on small pages) gives the free blocks' pages back,
// and only theirs: the space reads as zeros when handed out again, blocks
// out keep theirs.
TEST(LargeBlockStore, GivesTheFreeBlocksPagesBackWhenAsked) {
  LargeBlockStore store(64 * kUnit, kUnit, 64 * kUnit, /*large_pages=*/false);
  auto* a = static_cast<char*>(store.allocate(2 * kUnit));
  auto* b = static_cast<char*>(store.allocate(kUnit));
  ASSERT_TRUE(a && b);
  std::memset(a, 0x5a, 2 * kUnit);
  std::memset(b, 0x6b, kUnit);
  store.release(a);
  store.release_free_pages();
  auto* again = static_cast<char*>(store.allocate(2 * kUnit));
  ASSERT_EQ(again, a);
  EXPECT_TRUE(filled_with(again, 2 * kUnit, 0));
  EXPECT_TRUE(filled_with(b, kUnit, 0x6b));
}

// On large pages, a free block gives back only the whole large pages it
// holds: the parts of large pages it shares with blocks out keep what it
// held (giving them back would split those pages, and the blocks out would
// be on small ones from then on). Where the system gives no large pages,
// all of its pages go back, as on small pages.
TEST(LargeBlockStore, OnLargePagesGivesBackOnlyTheWholeLargePagesOfAFreeBlock) {
  constexpr std::size_t kLarge = LargeBlockStore::kLargePage;
  LargeBlockStore store(std::size_t{64} << 20, kUnit, std::size_t{64} << 20);
  auto* a = static_cast<char*>(store.allocate(kUnit));
  auto* f = static_cast<char*>(store.allocate(2 * kLarge));
  auto* c = static_cast<char*>(store.allocate(kUnit));
  ASSERT_TRUE(a && f && c);
  // a starts the first large page, f runs on from it over the second into
  // the third, where c follows it.
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(a) % kLarge, 0u);
  ASSERT_EQ(f, a + kUnit);
  ASSERT_EQ(c, f + 2 * kLarge);
  std::memset(f, 0x3c, 2 * kLarge);
  store.release(f);
  store.release_free_pages();
  auto* again = static_cast<char*>(store.allocate(2 * kLarge));
  ASSERT_EQ(again, f);
  const std::size_t head = kLarge - kUnit;  // f's part of the first large page
  if (store.on_large_pages()) {
    EXPECT_TRUE(filled_with(again, head, 0x3c));
    EXPECT_TRUE(filled_with(again + head, kLarge, 0));
    EXPECT_TRUE(filled_with(again + head + kLarge, kUnit, 0x3c));
  } else {
    EXPECT_TRUE(filled_with(again, 2 * kLarge, 0));
  }
}

// A store has room for so many blocks out at once, and gives none when its
// space cannot be made.
TEST(LargeBlockStore, RefusesBlocksBeyondItsCountAndWithoutSpace) {
  LargeBlockStore store(2 * LargeBlockStore::kMaxBlocks * kUnit, kUnit, 0);
  std::vector<void*> out;
  for (std::size_t i = 0; i < LargeBlockStore::kMaxBlocks; ++i) out.push_back(store.allocate(1));
  EXPECT_EQ(std::count(out.begin(), out.end(), nullptr), 0);
  EXPECT_EQ(store.allocate(1), nullptr);
  store.release(out.back());
  EXPECT_NE(store.allocate(1), nullptr);

  for (const std::size_t unit : {std::size_t{0}, kUnit + 1}) {
    LargeBlockStore none(64 * kUnit, unit, 0);
    EXPECT_EQ(none.allocate(1), nullptr) << unit;
    EXPECT_FALSE(none.owns(&unit));
  }
}

// Threads taking and releasing blocks at once never get the same space: each
// finds its own bytes where it wrote them.
TEST(LargeBlockStore, KeepsBlocksApartAcrossThreads) {
  LargeBlockStore store(256 * kUnit, kUnit, 256 * kUnit);
  std::vector<std::thread> threads;
  std::vector<int> faults(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, &faults, t] {
      for (int round = 0; round < 200; ++round) {
        const std::size_t n = (1 + (round + t) % 5) * kUnit;
        auto* p = static_cast<unsigned char*>(store.allocate(n));
        if (p == nullptr) continue;
        std::memset(p, t + 1, n);
        std::this_thread::yield();
        if (!filled_with(p, n, static_cast<unsigned char>(t + 1))) ++faults[t];
        store.release(p);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults, std::vector<int>(4, 0));
  EXPECT_EQ(store.bytes_out(), 0u);
}

// The process's stores: sizes under the least are left to the heap, the
// others come aligned from one store or the other and go back to it, and a
// pointer that is not theirs is not taken.
TEST(StoredBlocks, ServeTheSizesFromTheLeastAndTakeBackOnlyTheirOwn) {
  EXPECT_EQ(allocate_stored_block(stored_block_bytes - 1), nullptr);
  for (const std::size_t n : {stored_block_bytes, std::size_t{4} << 20, std::size_t{9} << 20}) {
    void* p = allocate_stored_block(n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % stored_block_alignment, 0u) << n;
    std::memset(p, 7, n);
    EXPECT_TRUE(release_stored_block(p)) << n;
  }
  std::vector<char> heap(16);
  EXPECT_FALSE(release_stored_block(heap.data()));
  EXPECT_FALSE(release_stored_block(nullptr));
}

// Lasting blocks come from their region only inside a scope on the asking
// thread, aligned as asked; one let go inside a scope with its size is the
// next of its size there, one let go without its size or outside a scope is
// not reused; larger blocks are left to the heap, and a pointer that is not
// one is not taken.
TEST(LastingBlocks, ComeOnlyInsideAScopeAndAreReusedBySize) {
  int elsewhere = 0;
  EXPECT_EQ(allocate_lasting_block(24, 16), nullptr);
  EXPECT_FALSE(release_lasting_block(&elsewhere, sizeof elsewhere, alignof(int)));
  void* left_outside = nullptr;
  {
    const LastingBlocksScope scope;
    void* p = allocate_lasting_block(24, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    std::memset(p, 1, 24);
    EXPECT_TRUE(release_lasting_block(p, 24, 16));
    EXPECT_EQ(allocate_lasting_block(32, 16), p);  // the same size in 16-byte steps
    EXPECT_TRUE(release_lasting_block(p, 32, 16));
    EXPECT_NE(allocate_lasting_block(48, 16), p);  // another size

    void* aligned = allocate_lasting_block(100, 256);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 256, 0u);
    EXPECT_EQ(allocate_lasting_block(4097, 16), nullptr);
    EXPECT_NE(allocate_lasting_block(4096, 16), nullptr);

    void* unsized = allocate_lasting_block(80, 16);
    EXPECT_TRUE(release_lasting_block(unsized, 0, 16));
    EXPECT_NE(allocate_lasting_block(80, 16), unsized);
    {
      const LastingBlocksScope inner;
      EXPECT_NE(allocate_lasting_block(8, 16), nullptr);
    }
    left_outside = allocate_lasting_block(200, 16);
    ASSERT_NE(left_outside, nullptr);
    // Another thread has no scope of its own.
    void* from_other = &elsewhere;
    std::thread([&] { from_other = allocate_lasting_block(24, 16); }).join();
    EXPECT_EQ(from_other, nullptr);
  }
  EXPECT_EQ(allocate_lasting_block(24, 16), nullptr);
  EXPECT_TRUE(release_lasting_block(left_outside, 200, 16));
  const LastingBlocksScope again;
  EXPECT_NE(allocate_lasting_block(200, 16), left_outside);
}

}  // namespace
}  // namespace nv
