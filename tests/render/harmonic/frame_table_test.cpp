#include "render/harmonic/frame_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
        if (reinterpret_cast<std::uintptr_t>(tables[t].data()) %
                alignof(typename Table::value_type) !=
            0)
          ok = false;
        for (std::size_t i = 0; i < c.size; ++i)
          if (tables[t][i] != value(t, i)) ok = false;
      }
    };
    // Each thread of the case three times: once with each kind of table
    // (floats), and once with doubles beside the floats in the same pages
    // (odd counts of floats leave the next block on a double's alignment
    // all the same).
    std::vector<char> ok(3 * c.threads, 1);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < 3 * c.threads; ++k)
      threads.emplace_back([&, k] {
        bool good = true;
        if (k % 3 == 0)
          run(k + 1, good, static_cast<FrequencyTable::Values*>(nullptr));
        else if (k % 3 == 1)
          run(k + 1, good, static_cast<HarmonicTable*>(nullptr));
        else
          run(k + 1, good,
              static_cast<
                  std::vector<double, FrameTableAllocator<double, detail::TablePages::kept>>*>(
                  nullptr));
        ok[k] = good;
      });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; }));
  }
}

// A table made with the harmonics' mask gives every unmasked harmonic's
// frequency back exactly, across the ends of its mark words, and NaN for the
// masked ones; one of more harmonics than it can mark holds them all.
TEST(FrequencyTable, UnmaskedFrequenciesReadBackWithoutTheMasked) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> masked;
  };
  const Case cases[] = {
      {"none masked", 40, {}},
      {"every one masked", 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"the first and the last", 30, {0, 29}},
      {"around the first word's end", 100, {2, 62, 63, 64, 65, 99}},
      {"the last mark", 128, {5, 127}},
      {"too many to mark", 129, {1, 64, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> mask(c.size, false);
    for (const std::size_t k : c.masked) mask[k] = true;
    std::vector<double> values;
    FrequencyTable whole;
    for (std::size_t k = 0; k < c.size; ++k) {
      values.push_back(100.0 * static_cast<double>(k + 1) + 0.25);
      whole.push_back(values.back());
    }
    FrequencyTable t;
    t.assign_unmasked(values.begin(), c.size, mask);
    ASSERT_EQ(t.size(), c.size);
    const bool marked = c.size <= 128;
    EXPECT_EQ(t.held_count(), marked ? c.size - c.masked.size() : c.size);
    for (std::size_t k = 0; k < c.size; ++k) {
      if (mask[k] && marked)
        EXPECT_TRUE(std::isnan(t[k])) << k;
      else
        EXPECT_EQ(t[k], whole[k]) << k;
    }
    FrequencyTable other;
    other.swap(t);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(other.size(), c.size);
    EXPECT_EQ(other == whole, !marked || c.masked.empty());
  }
}

// A mask reads back every mark it was given as it grows past the marks held
// in place into pages of its own and shrinks again, and copies, moves and
// swaps (in place or paged) keep each mask's marks; it compares as a
// std::vector<bool> of the same marks would.
TEST(HarmonicMask, MarksReadBackAcrossGrowthCopiesAndSwaps) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // resized in turn, new marks set at every third
  };
  const Case cases[] = {
      {"within the marks in place", {40, 128}},
      {"in place, then paged", {100, 129, 300}},
      {"paged, then shrunk into place and grown again", {1000, 60, 200}},
      {"grown one mark at a time", {1, 2, 63, 64, 65, 127, 128, 129}},
      {"emptied and grown", {500, 0, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarmonicMask mask;
    std::vector<bool> expected;
    for (const std::size_t n : c.sizes) {
      const std::size_t before = expected.size();
      mask.resize(n);
      expected.resize(n, false);
      for (std::size_t k = before; k < n; k += 3) {
        mask[k] = true;
        expected[k] = true;
      }
      ASSERT_EQ(mask.size(), expected.size());
      for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(mask[k], expected[k]) << k;
    }
    mask.push_back(true);
    expected.push_back(true);
    const HarmonicMask copy = mask;
    EXPECT_TRUE(copy == mask);
    HarmonicMask other;
    other.resize(3, true);
    mask.swap(other);
    EXPECT_EQ(mask.size(), 3u);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2]);
    EXPECT_TRUE(other == copy);
    HarmonicMask moved = std::move(other);
    EXPECT_TRUE(moved == copy);
    moved[0] = !moved[0];
    EXPECT_FALSE(moved == copy);
    for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(copy[k], expected[k]) << k;
  }
}

}  // namespace
}  // namespace nv::render
