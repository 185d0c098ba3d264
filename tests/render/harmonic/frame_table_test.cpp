#include "render/harmonic/frame_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace nv::render {
namespace {

// Every table keeps its own values while others are made and let go of
// around it, whatever the order, in chunks of many blocks or blocks larger
// than a chunk, from several threads at once, tables of both kinds (each
// with pages of its own) side by side.
struct TableCase {
  const char* name;
  std::size_t size;     // values per table
  std::size_t count;    // tables per thread
  std::size_t release;  // every release-th table let go of before the others
  std::size_t threads;
};

TEST(FrameTable, TablesKeepTheirValues) {
  const TableCase cases[] = {
      {"one value each", 1, 5000, 3, 1},
      {"frame-sized tables", 60, 20000, 2, 1},
      {"tables across chunk ends", 1000, 3000, 5, 1},
      {"a table larger than a chunk", 300000, 4, 2, 1},
      {"from four threads", 45, 20000, 3, 4},
      {"empty tables", 0, 100, 2, 1},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&c]<class Table>(std::size_t seed, bool& ok, Table*) {
      std::vector<Table> tables(c.count);
      auto value = [seed](std::size_t t, std::size_t i) {
        return static_cast<double>(seed * 1000003 + t * 131 + i);
      };
      for (std::size_t t = 0; t < c.count; ++t) {
        tables[t].resize(c.size);
        for (std::size_t i = 0; i < c.size; ++i) tables[t][i] = value(t, i);
        if (t % c.release == 0 && t > 0) Table().swap(tables[t - 1]);
      }
      // Let go of every other one, then make new ones in their place.
      for (std::size_t t = 0; t < c.count; t += 2) {
        Table().swap(tables[t]);
        tables[t].assign(c.size, 0.0);
        for (std::size_t i = 0; i < c.size; ++i) tables[t][i] = value(t, i);
      }
      for (std::size_t t = 0; t < c.count; ++t) {
        if (tables[t].empty()) continue;
        if (reinterpret_cast<std::uintptr_t>(tables[t].data()) % alignof(std::max_align_t) != 0)
          ok = false;
        for (std::size_t i = 0; i < c.size; ++i)
          if (tables[t][i] != value(t, i)) ok = false;
      }
    };
    // Each thread of the case twice: once with each kind of table.
    std::vector<char> ok(2 * c.threads, 1);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < 2 * c.threads; ++k)
      threads.emplace_back([&, k] {
        bool good = true;
        if (k % 2 == 0)
          run(k + 1, good, static_cast<FrequencyTable*>(nullptr));
        else
          run(k + 1, good, static_cast<HarmonicTable*>(nullptr));
        ok[k] = good;
      });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; }));
  }
}

}  // namespace
}  // namespace nv::render
