#include "platform/parallel_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_name.hpp"

namespace nv {

namespace {

unsigned machine_threads() {
  return std::max(1u, std::thread::hardware_concurrency());
}

// The threads every running burst has started, and the most there may be
// (0 until set: the machine's).
std::atomic<unsigned> g_started{0};
std::atomic<unsigned> g_limit{0};

// Up to `want` of the threads the limit leaves free, taken at once.
unsigned claim_threads(unsigned want) {
  const unsigned most = job_thread_limit() - 1;
  unsigned started = g_started.load(std::memory_order_relaxed);
  for (;;) {
    const unsigned take = started >= most ? 0 : std::min(want, most - started);
    if (take == 0) return 0;
    if (g_started.compare_exchange_weak(started, started + take, std::memory_order_relaxed))
      return take;
  }
}

}  // namespace

void set_job_thread_limit(unsigned threads) {
  g_limit.store(std::max(1u, threads), std::memory_order_relaxed);
}

unsigned job_thread_limit() {
  const unsigned set = g_limit.load(std::memory_order_relaxed);
  return set ? set : machine_threads();
}

void run_jobs(std::size_t jobs, unsigned most, std::string_view thread_name,
              void (*job)(void* context, std::size_t k), void* context) {
  if (jobs == 0) return;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < jobs;) job(context, k);
  };
  const unsigned helpers = claim_threads(
      static_cast<unsigned>(std::min<std::size_t>({jobs, std::max(1u, most), machine_threads()})) -
      1);
  std::vector<std::thread> threads;
  try {
    const std::string name(thread_name);
    threads.reserve(helpers);
    for (unsigned t = 0; t < helpers; ++t) {
      threads.emplace_back([&work, name] {
        set_current_thread_name(name);
        work();
      });
    }
  } catch (const std::exception&) {
    // Fewer threads: the others, the calling one among them, do their share.
  }
  // Threads that could not be started are free for other bursts at once.
  g_started.fetch_sub(helpers - static_cast<unsigned>(threads.size()), std::memory_order_relaxed);
  work();
  for (std::thread& t : threads) t.join();
  g_started.fetch_sub(static_cast<unsigned>(threads.size()), std::memory_order_relaxed);
}

}  // namespace nv
