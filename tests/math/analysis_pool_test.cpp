#include "math/analysis_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/parallel_jobs.hpp"

namespace nv {
namespace {

using namespace std::chrono_literals;

// Every test starts from no pool at all, whatever ran before in this process.
class AnalysisPoolTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shutdown_analysis_pool(10s)); }
  void TearDown() override { EXPECT_TRUE(shutdown_analysis_pool(10s)); }
};

TEST(AnalysisPoolConfig, ThreadCount) {
  struct Case {
    const char* name;
    std::optional<std::string_view> override_value;
    unsigned hardware;
    std::size_t count;
  };
  const Case cases[] = {
      {"processors", std::nullopt, 8, 8},
      {"one processor", std::nullopt, 1, 1},
      {"system cannot tell", std::nullopt, 0, 1},
      {"override", "3", 8, 3},
      {"zero override ignored", "0", 8, 8},
      {"text override ignored", "many", 4, 4},
      {"negative override ignored", "-2", 4, 4},
      {"padded override ignored", " 3", 4, 4},
      {"override capped", "100000", 4, 65535},
      {"override beyond 64 bits ignored", "99999999999999999999999", 4, 4},
      {"processors capped", std::nullopt, 100000, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analysis_thread_count(c.override_value, c.hardware), c.count);
  }
  EXPECT_EQ(analysis_thread_name(0), "norvane-vantone-analysis-0");
  EXPECT_EQ(analysis_thread_name(12), "norvane-vantone-analysis-12");
}

TEST_F(AnalysisPoolTest, ShutdownWithoutPoolAnswersAtOnce) {
  EXPECT_EQ(analysis_pool_live_threads(), 0u);
  EXPECT_TRUE(shutdown_analysis_pool(0ns));
}

TEST_F(AnalysisPoolTest, ConcurrentFirstRequestsShareOnePool) {
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto ask = [start] {
    start.wait();
    return analysis_thread_pool();
  };
  auto a = std::async(std::launch::async, ask);
  auto b = std::async(std::launch::async, ask);
  go.set_value();
  const auto pa = a.get();
  const auto pb = b.get();
  ASSERT_NE(pa, nullptr);
  EXPECT_EQ(pa, pb);
  EXPECT_EQ(analysis_thread_pool(), pa);
  EXPECT_EQ(analysis_pool_live_threads(), pa->thread_count());
}

TEST_F(AnalysisPoolTest, OverrideOfOneGivesOneNamedThread) {
  ASSERT_EQ(setenv("NORVANE_VANTONE_ANALYSIS_THREADS", "1", 1), 0);
  auto pool = analysis_thread_pool();
  unsetenv("NORVANE_VANTONE_ANALYSIS_THREADS");
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->thread_count(), 1u);
  const auto seen = pool->install([] {
    char os_name[16] = {};
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    return std::pair(current_analysis_thread_index(), std::string(os_name));
  });
  EXPECT_EQ(seen.first, 0u);
  EXPECT_EQ(seen.second, "nv-analysis-0");
  EXPECT_EQ(current_analysis_thread_index(), std::nullopt);
}

// Before the pool is built, the short bursts' limit can be set to the size
// it will have; once it is built, its own size stands.
TEST_F(AnalysisPoolTest, JobThreadLimitFollowsThePoolBeforeAndAfterItIsBuilt) {
  const unsigned kept = job_thread_limit();
  ASSERT_EQ(setenv("NORVANE_VANTONE_ANALYSIS_THREADS", "3", 1), 0);
  set_job_thread_limit(7);
  limit_job_threads_to_analysis();
  EXPECT_EQ(job_thread_limit(), 3u);
  auto pool = analysis_thread_pool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->thread_count(), 3u);
  ASSERT_EQ(setenv("NORVANE_VANTONE_ANALYSIS_THREADS", "5", 1), 0);
  limit_job_threads_to_analysis();
  EXPECT_EQ(job_thread_limit(), 3u);
  unsetenv("NORVANE_VANTONE_ANALYSIS_THREADS");
  pool.reset();
  set_job_thread_limit(kept);
}

TEST_F(AnalysisPoolTest, ShutdownTimesOutWhileWorkHoldsThePool) {
  auto pool = AnalysisPool::build(2);  // the process-wide slot keeps no reference to it
  ASSERT_NE(pool, nullptr);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> running;
  auto worker = std::async(std::launch::async, [&pool, released, &running] {
    pool->install([&] {
      running.set_value();
      released.wait();
    });
  });
  running.get_future().wait();
  EXPECT_FALSE(shutdown_analysis_pool(50ms));
  EXPECT_EQ(analysis_pool_live_threads(), 2u);
  release.set_value();
  worker.get();
  pool.reset();  // the last handle: the pool joins its threads
  EXPECT_EQ(analysis_pool_live_threads(), 0u);
  EXPECT_TRUE(shutdown_analysis_pool(0ns));
}

TEST_F(AnalysisPoolTest, ShutdownWhileAHandleIsHeldThenReleased) {
  auto held = analysis_thread_pool();
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(shutdown_analysis_pool(20ms));  // the holder keeps the threads alive
  EXPECT_GT(analysis_pool_live_threads(), 0u);
  held.reset();
  EXPECT_EQ(analysis_pool_live_threads(), 0u);
}

// Set by an object that the work leaves on its pool thread; it ends with the
// thread, after the thread has counted itself out of its pool, so only a
// join waits for it.
std::atomic<bool> left_object_ended{false};

struct EndsWithTheThread {
  ~EndsWithTheThread() {
    std::this_thread::sleep_for(50ms);
    left_object_ended = true;
  }
};

// Work on a pool thread can drop the pool's last handle; the pool must not
// try to join the thread it is running on, and the shutdown joins it.
TEST_F(AnalysisPoolTest, LastHandleDroppedOnAPoolThread) {
  left_object_ended = false;
  std::shared_ptr<AnalysisPool> holder = AnalysisPool::build(2);
  ASSERT_NE(holder, nullptr);
  AnalysisPool* pool = holder.get();
  pool->install([&] {
    thread_local std::optional<EndsWithTheThread> left;
    left.emplace();
    holder.reset();
  });
  EXPECT_EQ(holder, nullptr);
  EXPECT_TRUE(shutdown_analysis_pool(10s));  // both threads end
  EXPECT_TRUE(left_object_ended);            // and the one that dropped the pool was joined
}

TEST_F(AnalysisPoolTest, FreshPoolAfterShutdownNumbersFromZero) {
  auto first = analysis_thread_pool();
  ASSERT_NE(first, nullptr);
  const std::size_t threads = first->thread_count();
  first.reset();
  ASSERT_TRUE(shutdown_analysis_pool(10s));
  auto second = analysis_thread_pool();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->thread_count(), threads);
  // Each thread reports its index while blocked until all have reported,
  // so every thread takes part.
  std::mutex lock;
  std::set<unsigned> indices;
  std::atomic<std::size_t> arrived{0};
  second->install([&] {
    parallel_for(threads, 1, [&](std::size_t, std::size_t) {
      {
        std::lock_guard guard(lock);
        indices.insert(current_analysis_thread_index().value());
      }
      ++arrived;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (arrived < threads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    });
  });
  std::set<unsigned> want;
  for (unsigned i = 0; i < threads; ++i) want.insert(i);
  EXPECT_EQ(indices, want);
}

TEST_F(AnalysisPoolTest, ParallelForRunsEveryChunkOnce) {
  auto pool = analysis_thread_pool();
  ASSERT_NE(pool, nullptr);
  struct Case {
    std::size_t count, grain;
  };
  const Case cases[] = {{0, 4}, {1, 0}, {10, 0}, {1000, 7}, {1000, 1000}, {1000, 5000}, {4097, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " by " << c.grain);
    std::vector<std::atomic<int>> hits(c.count);
    std::atomic<std::size_t> calls{0};
    const std::size_t grain = std::max<std::size_t>(c.grain, 1);
    pool->install([&] {
      parallel_for(c.count, c.grain, [&](std::size_t begin, std::size_t end) {
        ++calls;
        EXPECT_EQ(begin % grain, 0u);
        EXPECT_EQ(end, std::min(c.count, begin + grain));
        for (std::size_t i = begin; i < end; ++i) ++hits[i];
      });
    });
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i], 1) << i;
    EXPECT_EQ(calls, c.count == 0 ? 0 : (c.count - 1) / grain + 1);
  }
}

TEST_F(AnalysisPoolTest, NestedLoopsAndInstallsComplete) {
  auto pool = analysis_thread_pool();
  ASSERT_NE(pool, nullptr);
  std::atomic<long> sum{0};
  pool->install([&] {
    parallel_for(16, 1, [&](std::size_t outer, std::size_t) {
      // A nested install on a pool thread runs directly.
      pool->install([&] {
        parallel_for(100, 3, [&](std::size_t b, std::size_t e) {
          for (std::size_t i = b; i < e; ++i) sum += long(outer * 100 + i);
        });
      });
    });
  });
  EXPECT_EQ(sum, 1599L * 1600 / 2);
}

TEST_F(AnalysisPoolTest, ExceptionsReachTheCaller) {
  auto pool = analysis_thread_pool();
  ASSERT_NE(pool, nullptr);
  EXPECT_THROW(pool->install([]() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool->install([&] {
    parallel_for(64, 1, [&](std::size_t b, std::size_t) {
      ++ran;
      if (b == 10) throw std::runtime_error("chunk");
    });
  }),
               std::runtime_error);
  EXPECT_EQ(ran, 64);
  EXPECT_EQ(pool->install([] { return 42; }), 42);  // the pool still works
}

// Not allowed to spread, a loop is one call on the calling thread, even on a
// pool thread (a caller that turned parallel work off keeps it off); allowed,
// its chunks run on the pool, every row once.
TEST_F(AnalysisPoolTest, ParallelRowsSplitsOnlyWhenAllowed) {
  auto pool = analysis_thread_pool();
  ASSERT_NE(pool, nullptr);
  constexpr std::size_t kCount = 1000, kGrain = 7;
  struct Case {
    bool allow, from_pool;
  };
  for (const Case c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "allow " << c.allow << ", from the pool " << c.from_pool);
    std::vector<std::atomic<int>> hits(kCount);
    std::atomic<std::size_t> calls{0};
    std::atomic<std::size_t> off_pool{0};
    std::thread::id caller;
    auto run = [&] {
      caller = std::this_thread::get_id();
      parallel_rows(kCount, kGrain, c.allow, [&](std::size_t begin, std::size_t end) {
        ++calls;
        if (!current_analysis_thread_index()) ++off_pool;
        if (!c.allow) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
        } else {
          EXPECT_EQ(begin % kGrain, 0u);
          EXPECT_EQ(end, std::min(kCount, begin + kGrain));
        }
        for (std::size_t i = begin; i < end; ++i) ++hits[i];
      });
    };
    if (c.from_pool)
      pool->install(run);
    else
      run();
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(hits[i], 1) << i;
    EXPECT_EQ(calls, c.allow ? (kCount - 1) / kGrain + 1 : 1u);
    EXPECT_EQ(off_pool, c.allow || c.from_pool ? 0u : 1u);
  }
}

TEST(AnalysisPoolSerial, ParallelForOffThePoolRunsInOrderOnTheCaller) {
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  const auto caller = std::this_thread::get_id();
  parallel_for(10, 4, [&](std::size_t b, std::size_t e) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    chunks.emplace_back(b, e);
  });
  EXPECT_EQ(chunks, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}, {4, 8}, {8, 10}}));
}

}  // namespace
}  // namespace nv
