#pragma once
// Short bursts of independent jobs on threads of their own: the threads are
// named, started for the burst and joined before it returns. Bursts started
// inside bursts share one limit: all of them together run at most
// `job_thread_limit() - 1` threads besides their callers.

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace nv {

// Runs job(context, k) for every k below `jobs` on the calling thread and up
// to `most - 1` threads named `thread_name` (never more than the machine's
// cores, nor more than the process-wide limit leaves free), joined before it
// returns. Threads take the next job as they come
// free, so what a job does must not depend on which thread runs it; a job
// must not throw. Threads that cannot be started leave their share to the
// others.
void run_jobs(std::size_t jobs, unsigned most, std::string_view thread_name,
              void (*job)(void* context, std::size_t k), void* context);

// The process-wide limit: bursts running at once start at most `threads - 1`
// threads between them (0 or 1: none, every job on its caller). The machine's
// logical processors until it is set; the analysis pool sets it to its own
// size. Bursts already running keep the threads they have.
void set_job_thread_limit(unsigned threads);
unsigned job_thread_limit();

template <class F>
void run_jobs(std::size_t jobs, unsigned most, std::string_view thread_name, F& job) {
  run_jobs(
      jobs, most, thread_name, [](void* context, std::size_t k) { (*static_cast<F*>(context))(k); },
      const_cast<void*>(static_cast<const void*>(&job)));
}

}  // namespace nv
