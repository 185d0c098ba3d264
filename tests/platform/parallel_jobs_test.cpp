/*
 * Runs bursts of jobs that start bursts of their own, and measures from within the inner jobs how
 * many are at work at once and how often each has run. The thread limit is process-wide, so it is
 * saved first and put back after the last case.
 */
#include "platform/parallel_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Bursts inside bursts: every job runs once, and the threads at work at
// any one moment stay within the process-wide limit, however many each
// burst asks for.
struct NestedCase {
  unsigned limit;
  unsigned outer_most;
  unsigned inner_most;
};

TEST(ParallelJobs, NestedBurstsKeepToTheLimitAndRunEveryJobOnce) {
  // With 8 outer and 16 inner threads granted as asked, up to 128 inner jobs could overlap, far
  // beyond any limit here.
  const NestedCase cases[] = {
      {1, 8, 16},
      {2, 8, 16},
      {4, 8, 16},
      {4, 2, 16},
  };
  const unsigned before = nv::job_thread_limit();
  for (const NestedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", outer " << c.outer_most);
    nv::set_job_thread_limit(c.limit);
    constexpr std::size_t kOuter = 8, kInner = 16;
    std::vector<std::atomic<int>> ran(kOuter * kInner);
    std::atomic<unsigned> busy{0}, most_busy{0};
    auto outer = [&](std::size_t i) {
      auto inner = [&](std::size_t j) {
        const unsigned now = busy.fetch_add(1) + 1;
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // this thread's count is stored or another has stored one at least as high.
        for (unsigned seen = most_busy.load(); seen < now;)
          if (most_busy.compare_exchange_weak(seen, now)) break;
        // Holding each job open for a moment makes jobs overlap, so threads beyond the limit would
        // show in the count.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Each pair has its own slot: i = 2 and j = 3 give 2 * 16 + 3 = 35.
        ran[i * kInner + j].fetch_add(1);
        busy.fetch_sub(1);
      };
      nv::run_jobs(kInner, c.inner_most, "test-inner", inner);
    };
    nv::run_jobs(kOuter, c.outer_most, "test-outer", outer);
    EXPECT_TRUE(std::all_of(ran.begin(), ran.end(), [](const auto& n) { return n.load() == 1; }));
    EXPECT_LE(most_busy.load(), c.limit);
  }
  nv::set_job_thread_limit(before);
}

}  // namespace
