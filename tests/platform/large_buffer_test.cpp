// Vectors whose storage is asked for as large pages, and the heap's free
// pages given back on a thread of its own, after what the caller names.

#include "platform/large_buffer.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nv {
namespace {

// Below, at and above the size from which the pages are asked for, and over
// a vector that already holds values: the values are the ones asked for,
// every one can be written, and what a vector held stays.
TEST(LargeVector, HoldsItsValuesAtEverySize) {
  const std::size_t at = large_buffer_bytes / sizeof(float);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, at - 1, at, 3 * at + 7}) {
    SCOPED_TRACE(n);
    auto v = large_vector<float>(n, 2.5f);
    ASSERT_EQ(v.size(), n);
    EXPECT_EQ(std::count(v.begin(), v.end(), 2.5f), static_cast<std::ptrdiff_t>(n));
    std::iota(v.begin(), v.end(), 0.0f);
    if (n > 0) EXPECT_EQ(v.back(), static_cast<float>(n - 1));

    std::vector<std::uint32_t> held = {7, 8, 9};
    reserve_large(held, n);
    EXPECT_GE(held.capacity(), n);
    EXPECT_EQ(held, (std::vector<std::uint32_t>{7, 8, 9}));
    held.resize(std::max<std::size_t>(n, 3), 5);
    EXPECT_EQ(held[2], 9u);
  }
  const auto rows = large_vector<std::array<float, 37>>(2 * at / 37 + 1);
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(),
                          [](const auto& r) { return r == std::array<float, 37>{}; }));
}

// The free bytes in blocks of at least a large page, by zone lines as the
// system writes them: only the orders whose blocks are that large count,
// every zone is summed, and text that holds no zone line reads as unknown.
TEST(FreeBytesInBlocks, SumsTheLargeBlocksOfEveryZone) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kLarge = std::size_t{2} << 20;  // order 9
  constexpr std::uint64_t kOrder9 = std::uint64_t{kPage} << 9;
  constexpr std::uint64_t kOrder10 = std::uint64_t{kPage} << 10;
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::uint64_t> free;
  };
  const Case cases[] = {
      {"one zone",
       "Node 0, zone   Normal   3573   6429    333    131     36     11      3     11      1      "
       "2      "
       "5 \n",
       2 * kOrder9 + 5 * kOrder10},
      {"three zones, no newline at the end",
       "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      "
       "1      "
       "3 \n"
       "Node 0, zone    DMA32   1529    458    104     49     35     31     35     27     10      "
       "3     "
       "10 \n"
       "Node 0, zone   Normal   3573   6429    333    131     36     11      3     11      1      "
       "0      0",
       (1 + 3 + 0) * kOrder9 + (3 + 10 + 0) * kOrder10},
      {"no large block free", "Node 0, zone   Normal   9 9 9\n", 0},
      {"a line cut short", "Node 0, zone   Normal\nNode 0, zone DMA32 0 0 0 0 0 0 0 0 0 4",
       4 * kOrder9},
      {"no zone line", "", std::nullopt},
      {"other text", "Node 0\nnot a zone\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::free_bytes_in_blocks(c.text, kPage, kLarge), c.free);
  }
}

// The first step runs on the named thread while the caller goes on (it is
// let go only after the constructor returned), and the release is over once
// `wait` or the destructor returns.
TEST(FreeMemoryRelease, RunsAfterItsFirstStepBesideTheCaller) {
  for (const bool waited : {true, false}) {
    SCOPED_TRACE(waited ? "wait" : "destructor");
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    bool went_on = false;
    bool first_done = false;
    std::string name;
    std::thread::id first_thread;
    {
      FreeMemoryRelease release([&] {
        char text[16] = {};
        pthread_getname_np(pthread_self(), text, sizeof text);
        name = text;
        first_thread = std::this_thread::get_id();
        std::unique_lock lock(m);
        went_on = cv.wait_for(lock, std::chrono::seconds(5), [&] { return go; });
        first_done = true;
      });
      {
        std::lock_guard lock(m);
        go = true;
      }
      cv.notify_all();
      if (waited) {
        release.wait();
        EXPECT_TRUE(first_done);
      }
    }
    EXPECT_TRUE(first_done);
    EXPECT_TRUE(went_on) << "the constructor waited for the first step";
    EXPECT_EQ(name, "nv-heap-trim");
    EXPECT_NE(first_thread, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace nv
