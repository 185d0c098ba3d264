// The hand-over cell: which versions stay alive around the one reader's
// protected read, what a load returns, and races of the reader against
// publishers and loaders. This binary counts allocations per thread.

#include "engine/hazard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/render_state.hpp"
#include "platform/thread_name.hpp"
#include "support/counting_new.hpp"

namespace nv {
namespace {

struct Version {
  int id = 0;
};
using Cell = HazardCell<Version>;

// Step by step against one cell; `alive` lists every version id not yet freed.
enum class Op { publish, begin_read, end_read, load };
struct Step {
  Op op;
  int id;  // published id, or the id a read or load must see
  std::size_t versions;
  std::vector<int> alive;
};
struct Script {
  std::string name;
  std::vector<Step> steps;
};

void PrintTo(const Script& script, std::ostream* out) {
  *out << script.name;
}

class HazardScript : public ::testing::TestWithParam<Script> {};

TEST_P(HazardScript, KeepsExactlyTheCurrentAndTheProtectedVersion) {
  std::map<int, std::weak_ptr<const Version>> made;
  auto make = [&](int id) {
    auto v = std::make_shared<const Version>(Version{id});
    made[id] = v;
    return v;
  };
  Cell cell(make(0));
  std::optional<HazardRead<Version>> read;
  std::shared_ptr<const Version> loaded;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.op) {
      case Op::publish:
        store_hazard_value(cell, make(step.id));
        break;
      case Op::begin_read:
        read.emplace(cell);
        EXPECT_EQ(read->get()->id, step.id);
        break;
      case Op::end_read:
        EXPECT_EQ(read->get()->id, step.id);  // still readable up to the end
        read.reset();
        break;
      case Op::load:
        loaded = load_hazard_value(cell);
        EXPECT_EQ(loaded->id, step.id);
        loaded.reset();
        break;
    }
    EXPECT_EQ(cell.version_count(), step.versions);
    std::vector<int> alive;
    for (const auto& [id, weak] : made) {
      if (!weak.expired()) alive.push_back(id);
    }
    EXPECT_EQ(alive, step.alive);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HazardScript,
    ::testing::Values(Script{"publish_twice_unread_keeps_one",
                             {{Op::publish, 1, 1, {1}}, {Op::publish, 2, 1, {2}}}},
                      Script{
                          "load_after_publish_sees_it",
                          {{Op::load, 0, 1, {0}}, {Op::publish, 1, 1, {1}}, {Op::load, 1, 1, {1}}}},
                      // The held version outlives two publishes; ending the read frees
                      // nothing by itself, the next publish does.
                      Script{"read_version_lives_until_next_publish_after_end",
                             {{Op::begin_read, 0, 1, {0}},
                              {Op::publish, 1, 2, {0, 1}},
                              {Op::publish, 2, 2, {0, 2}},
                              {Op::end_read, 0, 2, {0, 2}},
                              {Op::publish, 3, 1, {3}}}},
                      // A read that starts after a publish reads the new version, and the
                      // version it held before is freed by the next publish.
                      Script{"new_read_moves_protection_to_current",
                             {{Op::begin_read, 0, 1, {0}},
                              {Op::publish, 1, 2, {0, 1}},
                              {Op::end_read, 0, 2, {0, 1}},
                              {Op::begin_read, 1, 2, {0, 1}},
                              {Op::publish, 2, 2, {1, 2}},
                              {Op::load, 2, 2, {1, 2}},
                              {Op::end_read, 1, 2, {1, 2}},
                              {Op::publish, 3, 1, {3}}}},
                      // Reading the current version protects nothing extra.
                      Script{"reading_current_keeps_one",
                             {{Op::publish, 1, 1, {1}},
                              {Op::begin_read, 1, 1, {1}},
                              {Op::end_read, 1, 1, {1}},
                              {Op::publish, 2, 1, {2}}}}),
    [](const auto& info) { return info.param.name; });

TEST(HazardCell, EndedEarlyReadReleasesProtection) {
  auto first = std::make_shared<const Version>(Version{0});
  std::weak_ptr<const Version> weak = first;
  Cell cell(std::move(first));
  HazardRead<Version> read(cell);
  read.end();
  EXPECT_EQ(read.get(), nullptr);
  store_hazard_value(cell, std::make_shared<const Version>(Version{1}));
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(cell.version_count(), 1u);
}

TEST(RenderCell, StartsEmptyAtRevisionZero) {
  auto cell = make_render_cell();
  HazardRead<RenderState> read(*cell);
  EXPECT_TRUE(read->regions.empty());
  EXPECT_EQ(read->revision, 0u);
  EXPECT_EQ(read->sample_rate, 0u);
}

// The audio thread's read allocates and frees nothing, even when it ends a
// read of a version that a publish has replaced meanwhile: that version is
// freed later, on the publishing thread.
TEST(HazardCell, ReaderNeitherAllocatesNorFrees) {
  auto cell = make_render_cell();
  std::weak_ptr<const RenderState> held = load_hazard_value(*cell);
  std::atomic<int> stage{0};
  std::size_t reader_allocations = 1;
  std::size_t reader_frees = 1;
  std::thread reader([&] {
    set_current_thread_name("norvane-vantone-test-audio");
    const std::size_t allocations = test::thread_allocations();
    const std::size_t frees = test::thread_frees();
    {
      HazardRead<RenderState> read(*cell);
      stage.store(1);
      while (stage.load() != 2) std::this_thread::yield();
      // The publisher replaced this version; it is still here.
      if (read->revision != 0) std::abort();
    }
    for (int i = 0; i < 1000; ++i) {
      HazardRead<RenderState> read(*cell);
      if (read->sample_rate != 48000) std::abort();
    }
    reader_allocations = test::thread_allocations() - allocations;
    reader_frees = test::thread_frees() - frees;
    stage.store(3);
  });
  while (stage.load() != 1) std::this_thread::yield();
  auto next = std::make_shared<RenderState>();
  next->revision = 1;
  next->sample_rate = 48000;
  next->regions.resize(2);
  next->regions[0].channels.assign(2, std::vector<float>(256, 0.5f));
  store_hazard_value(*cell, std::move(next));
  EXPECT_FALSE(held.expired());
  stage.store(2);
  while (stage.load() != 3) std::this_thread::yield();
  reader.join();
  EXPECT_EQ(reader_allocations, 0u);
  EXPECT_EQ(reader_frees, 0u);
  EXPECT_FALSE(held.expired());  // only a writer frees it
  store_hazard_value(*cell, std::make_shared<const RenderState>());
  EXPECT_TRUE(held.expired());
}

// A version whose payload is poisoned when freed: a read of a freed version
// shows as a wrong payload (and as a report under a sanitizer).
struct Payload {
  std::uint64_t seq = 0;
  std::vector<std::uint64_t> words;
  explicit Payload(std::uint64_t n) : seq(n), words(8, n) {}
  ~Payload() {
    seq = ~std::uint64_t{0};
    for (auto& w : words) w = 0;
  }
};

std::uint64_t race_count() {
  if (const char* text = std::getenv("NV_HAZARD_RACES")) return std::strtoull(text, nullptr, 10);
  return 200000;
}

// One reader against two publishers and a loader: every read sees an intact
// version, never an older one than a read before it, and the reader itself
// never allocates or frees.
TEST(HazardCell, ReaderRacesPublishersAndLoader) {
  const std::uint64_t rounds = race_count();
  HazardCell<Payload> cell(std::make_shared<const Payload>(0));
  std::atomic<std::uint64_t> next_seq{1};
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> broken{0};
  std::size_t reader_allocations = 1;
  std::size_t reader_frees = 1;
  std::uint64_t reads = 0;
  std::uint64_t last_seen = 0;

  // Sequence numbers are taken and published under one mutex so that a
  // later publish always carries a larger number.
  std::mutex order;
  auto publisher = [&](const char* name) {
    set_current_thread_name(name);
    while (true) {
      std::lock_guard lock(order);
      const std::uint64_t n = next_seq.load();
      if (n > rounds) break;
      store_hazard_value(cell, std::make_shared<const Payload>(n));
      next_seq.store(n + 1);
    }
  };
  std::thread worker(publisher, "norvane-vantone-test-worker");
  std::thread restorer(publisher, "norvane-vantone-test-state");
  std::thread loader([&] {
    set_current_thread_name("norvane-vantone-test-loader");
    std::uint64_t seen = 0;
    while (!stop.load()) {
      auto v = load_hazard_value(cell);
      if (v->seq < seen || v->seq > rounds) broken.fetch_add(1);
      seen = v->seq;
    }
  });
  std::thread reader([&] {
    set_current_thread_name("norvane-vantone-test-audio");
    const std::size_t allocations = test::thread_allocations();
    const std::size_t frees = test::thread_frees();
    while (!stop.load()) {
      HazardRead<Payload> read(cell);
      const std::uint64_t seq = read->seq;
      for (const std::uint64_t w : read->words) {
        if (w != seq) broken.fetch_add(1);
      }
      if (seq < last_seen || seq > rounds) broken.fetch_add(1);
      last_seen = seq;
      ++reads;
    }
    reader_allocations = test::thread_allocations() - allocations;
    reader_frees = test::thread_frees() - frees;
  });
  worker.join();
  restorer.join();
  stop.store(true);
  loader.join();
  reader.join();

  EXPECT_EQ(broken.load(), 0u);
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(reader_allocations, 0u);
  EXPECT_EQ(reader_frees, 0u);
  EXPECT_EQ(load_hazard_value(cell)->seq, rounds);
  EXPECT_LE(cell.version_count(), 2u);
  store_hazard_value(cell, std::make_shared<const Payload>(rounds + 1));
  EXPECT_EQ(cell.version_count(), 1u);
}

}  // namespace
}  // namespace nv
