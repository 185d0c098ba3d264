// Vectors whose storage is asked for as large pages, and the heap's free
// pages given back on a thread of its own, after what the caller names.

#include "platform/large_buffer.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/thread_name.hpp"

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

// The resident kilobytes of the process's mappings of files that it never
// writes (its objects' code and read-only data).
long read_only_file_kilobytes() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool counted = false;
  long sum = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      fields >> range >> perms >> offset >> device >> inode >> path;
      counted = perms.size() >= 2 && perms[1] == '-' && !path.empty() && path[0] == '/';
    } else if (counted && line.starts_with("Rss:")) {
      sum += std::stol(line.substr(4));
    }
  }
  return sum;
}

// Pointers to read-only strings: kept in the part of the program that is
// made read-only once relocated, whose pages are the process's own.
const char* const kRelocated[] = {"first", "second", "third"};

// The pages of code and read-only data go (the resident part of those
// mappings shrinks) while the program goes on as before: its code runs, and
// what the loader wrote before making it read-only reads as it did.
TEST(DropCodePages, TheProcessGoesOnWithItsRelocationsKept) {
  const long before = read_only_file_kilobytes();
  drop_code_pages();
  const long after = read_only_file_kilobytes();
  EXPECT_LT(after, before);
  EXPECT_STREQ(kRelocated[0], "first");
  EXPECT_STREQ(kRelocated[2], "third");
  std::vector<int> v(1000);
  std::iota(v.begin(), v.end(), 1);
  EXPECT_EQ(std::accumulate(v.begin(), v.end(), 0), 500500);
  EXPECT_EQ(os_thread_name("norvane-vantone-analysis-3"), "nv-analysis-3");
}

// Of a thread's heap area whose blocks were all let go: how many of their
// pages are still resident once the thread has ended. The thread names
// itself first thing, as the system's threads do.
double resident_share_after_thread_end() {
  constexpr std::size_t kBlocks = 4000;
  constexpr std::size_t kBytes = 200;
  std::uintptr_t lo = 0;
  std::uintptr_t hi = 0;
  std::thread([&] {
    set_current_thread_name("norvane-vantone-heap-test");
    std::vector<void*> blocks(kBlocks);
    for (void*& b : blocks) {
      b = std::malloc(kBytes);
      std::memset(b, 1, kBytes);
    }
    const auto [first, last] = std::minmax_element(blocks.begin(), blocks.end());
    lo = reinterpret_cast<std::uintptr_t>(*first);
    hi = reinterpret_cast<std::uintptr_t>(*last);
    for (void* b : blocks) std::free(b);
  }).join();
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // The upper half: the lowest blocks may share their pages with what the
  // heap keeps (its own records, the thread's cache of small blocks).
  const std::uintptr_t begin = (lo + (hi - lo) / 2) / page * page;
  const std::uintptr_t end = hi / page * page;
  std::vector<unsigned char> in((end - begin) / page);
  if (in.empty() || mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0)
    return -1.0;
  const auto resident = std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; });
  return static_cast<double>(resident) / static_cast<double>(in.size());
}

// Once the program asks for it, a thread that ends gives its heap area's free
// top back: its blocks' pages are no longer resident. Under the prompt
// policy alone they stay (the heap keeps an arena's top under its trim
// threshold of 1 MiB). Each case in a process of its own: the heap's policy
// is the process's.
TEST(HeapTopAtThreadEnd, GoesBackOnceAskedForAndStaysOtherwise) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own heap";
#endif
  EXPECT_EXIT(
      {
        return_freed_memory_promptly();
        return_heap_tops_at_thread_ends();
        const double share = resident_share_after_thread_end();
        std::_Exit(share >= 0.0 && share < 0.1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        return_freed_memory_promptly();
        const double share = resident_share_after_thread_end();
        std::_Exit(share > 0.9 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nv
