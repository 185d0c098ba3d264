#include "platform/parallel_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_name.hpp"

namespace nv {

void run_jobs(std::size_t jobs, unsigned most, std::string_view thread_name,
              void (*job)(void* context, std::size_t k), void* context) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < jobs;) job(context, k);
  };
  const unsigned helpers =
      static_cast<unsigned>(std::min<std::size_t>(
          {jobs, std::max(1u, most), std::max(1u, std::thread::hardware_concurrency())})) -
      1;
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
  work();
  for (std::thread& t : threads) t.join();
}

}  // namespace nv
