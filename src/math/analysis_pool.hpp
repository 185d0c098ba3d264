#pragma once
// The process-wide analysis pool: worker threads, separate from any other
// pool and from a host's threads, over which analysis and rendering spread
// their heavy loops.
//
// Use:
//   if (auto pool = nv::analysis_thread_pool()) {
//     result = pool->install([&] { return analyse(...); });  // loops inside use the pool
//   } else {
//     result = analyse(...);                                 // same work, own thread
//   }
// Inside `install`, `nv::parallel_for` splits its range over the pool's
// threads, the calling thread included; called anywhere else it runs the
// range on the calling thread. Hold a handle only while its work runs.
//
// Threads are named "norvane-vantone-analysis-<index>" (the OS sees the short
// form "nv-analysis-<index>"), numbered from 0 in each pool. The pool's
// thread count is NORVANE_VANTONE_ANALYSIS_THREADS when that holds a positive
// number, else the number of logical processors (1 when unknown), at most
// 65535.
//
// Thread safety: every function here may be called from any thread. None is
// real-time safe: never call them from the audio thread.

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nv {

namespace detail {
struct PoolState;
}

// A borrowed callable, valid for the duration of the call it is passed to.
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, Args...>)
      FunctionRef(F&& f)  // NOLINT: implicit by design, like a function pointer
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

class AnalysisPool {
 public:
  ~AnalysisPool();
  AnalysisPool(const AnalysisPool&) = delete;
  AnalysisPool& operator=(const AnalysisPool&) = delete;

  std::size_t thread_count() const;

  // Runs `work` on one of the pool's threads and waits for its result; on a
  // pool thread it runs directly. An exception `work` throws reaches the
  // caller.
  template <typename F>
  std::invoke_result_t<F&> install(F&& work) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      run_inside([&] { work(); });
    } else {
      std::optional<R> result;
      run_inside([&] { result.emplace(work()); });
      return std::move(*result);
    }
  }

  // Builds a pool of `threads` threads (at least 1); nullptr when the OS
  // refuses a thread. Only analysis_thread_pool() and tests make pools.
  static std::shared_ptr<AnalysisPool> build(std::size_t threads);

 private:
  AnalysisPool() = default;
  void run_inside(FunctionRef<void()> work);
  std::shared_ptr<detail::PoolState> state_;
};

// The process-wide pool, built on first use; nullptr when building failed
// (the next call tries again). Concurrent first calls get the same pool.
std::shared_ptr<AnalysisPool> analysis_thread_pool();

// Sets the short bursts' thread limit (parallel_jobs.hpp) to the size the
// process-wide pool has or will have, without building it: for work before
// the analysis, such as the file's reading, that is to keep to the
// analysis' number of threads. The pool sets the same limit when it is
// built.
void limit_job_threads_to_analysis();

// Whether the process-wide pool (built here when it is not yet) has more than
// one thread: work that reads nothing the pool's loops make can then go on a
// thread of its own beside them.
bool spare_pool_threads();

// "norvane-vantone-analysis-" followed by the index in decimal.
std::string analysis_thread_name(unsigned index);

// Index of the calling thread in its analysis pool, none off the pool.
std::optional<unsigned> current_analysis_thread_index();

// Releases the process-wide pool and waits up to `timeout` for every pool
// thread to end. True when none is left; false when the time ran out (a
// caller still holding a handle keeps its pool running until it lets go).
// A later analysis_thread_pool() builds a fresh pool.
bool shutdown_analysis_pool(std::chrono::nanoseconds timeout);

// Pool threads that have started and not yet ended, over all pools.
std::size_t analysis_pool_live_threads();

// Thread count from the override text (none when unset) and the number of
// logical processors the system reports (0 when it cannot tell).
std::size_t analysis_thread_count(std::optional<std::string_view> override_value,
                                  unsigned hardware_threads);

// Calls body(begin, end) over consecutive chunks of [0, count), `grain`
// indices each (0 counts as 1; the last chunk may be shorter). Every chunk is
// run exactly once. Inside a pool the chunks run in parallel on its threads,
// the caller's included; elsewhere they run in order on the calling thread.
// The first exception a chunk throws reaches the caller once all chunks that
// started have ended.
void parallel_for(std::size_t count, std::size_t grain,
                  FunctionRef<void(std::size_t begin, std::size_t end)> body);

// Until `done` answers true: on a pool thread, runs the tasks queued on its
// pool (a pool thread that waits for threads of its own that use the pool
// would otherwise hold a pool thread they may be waiting for); elsewhere
// only waits. `done` is asked again after every task and at least every
// millisecond.
void help_pool_until(FunctionRef<bool()> done);

// Calls body(begin, end) over [0, count) for a loop whose rows do not depend
// on each other. With `allow_parallel`, as parallel_for on the pool the
// calling thread works for, else on the process-wide pool; without it, or
// when there is no pool, once as body(0, count) on the calling thread.
void parallel_rows(std::size_t count, std::size_t grain, bool allow_parallel,
                   FunctionRef<void(std::size_t begin, std::size_t end)> body);

}  // namespace nv
