#include "math/analysis_pool.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/parallel_jobs.hpp"
#include "platform/thread_name.hpp"

namespace nv {

namespace detail {

struct PoolState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;  // guarded by mutex
  bool stopping = false;                    // guarded by mutex
  std::vector<std::thread> threads;         // touched only by build and ~AnalysisPool
  std::size_t thread_count = 0;

  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(task));
    }
    wake.notify_one();
  }
};

}  // namespace detail

namespace {

constexpr std::size_t kMaxThreads = 65535;

// The process-wide state.
struct Globals {
  std::mutex counter_lock;
  std::condition_variable counter_changed;
  std::size_t live_threads = 0;  // guarded by counter_lock

  std::mutex pool_lock;
  std::shared_ptr<AnalysisPool> slot;  // guarded by pool_lock

  // A pool thread that dropped its pool's last handle cannot join itself;
  // the pool leaves it here and the next shutdown (or the process's exit)
  // joins it once its work has returned.
  std::mutex unjoined_lock;
  std::vector<std::thread> unjoined;  // guarded by unjoined_lock

  // Joins the threads left to join, except the calling one.
  void join_unjoined() {
    std::vector<std::thread> left;
    {
      std::lock_guard lock(unjoined_lock);
      left.swap(unjoined);
    }
    std::vector<std::thread> self;
    for (std::thread& t : left) {
      if (t.get_id() == std::this_thread::get_id()) {
        self.push_back(std::move(t));
      } else {
        t.join();
      }
    }
    if (!self.empty()) {
      std::lock_guard lock(unjoined_lock);
      for (std::thread& t : self) unjoined.push_back(std::move(t));
    }
  }

  // At process exit the pool is released while every member is still alive:
  // its threads count down on the way out.
  ~Globals() {
    std::shared_ptr<AnalysisPool> last;
    {
      std::lock_guard lock(pool_lock);
      last = std::move(slot);
    }
    last.reset();
    join_unjoined();
    // Exit from a pool thread itself: the thread's handle is the only thing
    // left, and the process ends with it.
    for (std::thread& t : unjoined) t.detach();
  }
};

Globals& globals() {
  static Globals g;
  return g;
}

thread_local detail::PoolState* t_pool = nullptr;
thread_local unsigned t_index = 0;

void thread_started() {
  Globals& g = globals();
  std::lock_guard lock(g.counter_lock);
  ++g.live_threads;
}

void thread_ended() {
  Globals& g = globals();
  {
    std::lock_guard lock(g.counter_lock);
    if (g.live_threads > 0) --g.live_threads;
  }
  g.counter_changed.notify_all();
}

void worker_main(std::shared_ptr<detail::PoolState> state, unsigned index,
                 std::shared_ptr<std::latch> started) {
  set_current_thread_name(analysis_thread_name(index));
  t_pool = state.get();
  t_index = index;
  thread_started();
  started->count_down();
  started.reset();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->queue.empty()) break;  // stopping with nothing left to do
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    task();  // tasks catch their own exceptions
  }
  t_pool = nullptr;
  thread_ended();
}

// The chunks of one parallel_for, shared by the caller and its helpers; a
// helper that starts after the last chunk was taken touches only this.
struct Job {
  Job(FunctionRef<void(std::size_t, std::size_t)> b, std::size_t c, std::size_t g, std::size_t n)
      : body(b), count(c), grain(g), chunks(n) {}
  FunctionRef<void(std::size_t, std::size_t)> body;
  std::size_t count;
  std::size_t grain;
  std::size_t chunks;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::mutex error_lock;
  std::exception_ptr error;  // the first one, guarded by error_lock

  void work() {
    for (;;) {
      const std::size_t chunk = next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= chunks) return;
      const std::size_t begin = chunk * grain;
      const std::size_t end = std::min(count, begin + grain);
      try {
        body(begin, end);
      } catch (...) {
        std::lock_guard lock(error_lock);
        if (!error) error = std::current_exception();
      }
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) finished.notify_all();
    }
  }
};

}  // namespace

std::string analysis_thread_name(unsigned index) {
  return "norvane-vantone-analysis-" + std::to_string(index);
}

std::optional<unsigned> current_analysis_thread_index() {
  if (t_pool == nullptr) return std::nullopt;
  return t_index;
}

std::size_t analysis_thread_count(std::optional<std::string_view> override_value,
                                  unsigned hardware_threads) {
  if (override_value) {
    std::uint64_t n = 0;
    const char* first = override_value->data();
    const char* last = first + override_value->size();
    const auto [end, ec] = std::from_chars(first, last, n);
    if (ec == std::errc{} && end == last && n > 0) return std::min<std::uint64_t>(n, kMaxThreads);
  }
  return std::clamp<std::size_t>(hardware_threads, 1, kMaxThreads);
}

std::shared_ptr<AnalysisPool> AnalysisPool::build(std::size_t threads) {
  threads = std::clamp<std::size_t>(threads, 1, kMaxThreads);
  std::shared_ptr<AnalysisPool> pool(new AnalysisPool());
  pool->state_ = std::make_shared<detail::PoolState>();
  pool->state_->thread_count = threads;
  pool->state_->threads.reserve(threads);
  // Waiting for every start hook makes the live count exact once build returns.
  auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads));
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      pool->state_->threads.emplace_back(worker_main, pool->state_, static_cast<unsigned>(i),
                                         started);
    } catch (const std::system_error&) {
      // The destructor stops and joins the threads already running; the
      // latch is shared, so their count-down outlives this frame.
      return nullptr;
    }
  }
  started->wait();
  return pool;
}

AnalysisPool::~AnalysisPool() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (std::thread& t : state_->threads) {
    // The last handle can be dropped by work running on a pool thread; that
    // thread cannot join itself: it ends once the work returns and is joined
    // by the next shutdown.
    if (t.get_id() == std::this_thread::get_id()) {
      Globals& g = globals();
      std::lock_guard lock(g.unjoined_lock);
      g.unjoined.push_back(std::move(t));
    } else if (t.joinable()) {
      t.join();
    }
  }
}

std::size_t AnalysisPool::thread_count() const {
  return state_->thread_count;
}

void AnalysisPool::run_inside(FunctionRef<void()> work) {
  if (t_pool == state_.get()) {
    work();
    return;
  }
  // The task owns the promise, so setting it never touches this frame.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  // The work may drop the pool's last handle while the push is still waking
  // a thread; the state stays alive here until the push has returned.
  const std::shared_ptr<detail::PoolState> state = state_;
  state->push([&work, done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  result.get();
}

namespace {

// The size of the process-wide pool: the override's, or the machine's.
std::size_t process_pool_size() {
  const char* value = std::getenv("NORVANE_VANTONE_ANALYSIS_THREADS");
  const std::optional<std::string_view> override_value =
      value ? std::optional<std::string_view>(value) : std::nullopt;
  return analysis_thread_count(override_value, std::thread::hardware_concurrency());
}

}  // namespace

void limit_job_threads_to_analysis() {
  Globals& g = globals();
  std::lock_guard lock(g.pool_lock);
  // A pool already built has set the limit to its own size.
  if (!g.slot) set_job_thread_limit(static_cast<unsigned>(process_pool_size()));
}

std::shared_ptr<AnalysisPool> analysis_thread_pool() {
  Globals& g = globals();
  std::lock_guard lock(g.pool_lock);
  if (!g.slot) {
    const std::size_t count = process_pool_size();
    g.slot = AnalysisPool::build(count);
    // The short bursts of threads (file reading and writing) keep to the
    // same number of threads as the analysis.
    set_job_thread_limit(static_cast<unsigned>(count));
  }
  return g.slot;
}

bool spare_pool_threads() {
  const auto pool = analysis_thread_pool();
  return pool && pool->thread_count() > 1;
}

bool shutdown_analysis_pool(std::chrono::nanoseconds timeout) {
  Globals& g = globals();
  std::shared_ptr<AnalysisPool> released;
  {
    std::lock_guard lock(g.pool_lock);
    released = std::move(g.slot);
  }
  // Dropped outside the pool lock: when this was the last handle, the pool's
  // destructor joins its (idle) threads here.
  released.reset();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::unique_lock lock(g.counter_lock);
    if (!g.counter_changed.wait_until(lock, deadline, [&] { return g.live_threads == 0; })) {
      return false;
    }
  }
  // Every pool thread has counted itself out, so the threads a pool left to
  // join are past their work and join at once.
  g.join_unjoined();
  return true;
}

std::size_t analysis_pool_live_threads() {
  Globals& g = globals();
  std::lock_guard lock(g.counter_lock);
  return g.live_threads;
}

void parallel_for(std::size_t count, std::size_t grain,
                  FunctionRef<void(std::size_t begin, std::size_t end)> body) {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t chunks = (count - 1) / grain + 1;
  detail::PoolState* pool = t_pool;
  if (pool == nullptr || chunks == 1 || pool->thread_count == 1) {
    for (std::size_t begin = 0; begin < count; begin += std::min(grain, count - begin)) {
      body(begin, std::min(count, begin + grain));
    }
    return;
  }
  auto job = std::make_shared<Job>(body, count, grain, chunks);
  const std::size_t helpers = std::min(pool->thread_count - 1, chunks - 1);
  for (std::size_t i = 0; i < helpers; ++i) pool->push([job] { job->work(); });
  job->work();
  // Chunks still running elsewhere: each of them finishes without help,
  // since a nested loop is always completed by the thread that started it.
  for (std::size_t seen = job->finished.load(std::memory_order_acquire); seen < chunks;
       seen = job->finished.load(std::memory_order_acquire)) {
    job->finished.wait(seen, std::memory_order_acquire);
  }
  if (job->error) std::rethrow_exception(job->error);
}

void help_pool_until(FunctionRef<bool()> done) {
  using namespace std::chrono_literals;
  detail::PoolState* pool = t_pool;
  while (!done()) {
    if (pool == nullptr) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    std::function<void()> task;
    {
      std::unique_lock lock(pool->mutex);
      if (pool->queue.empty()) pool->wake.wait_for(lock, 1ms);
      if (pool->queue.empty()) continue;
      task = std::move(pool->queue.front());
      pool->queue.pop_front();
    }
    task();  // tasks catch their own exceptions
  }
}

void parallel_rows(std::size_t count, std::size_t grain, bool allow_parallel,
                   FunctionRef<void(std::size_t begin, std::size_t end)> body) {
  if (allow_parallel) {
    if (current_analysis_thread_index()) {
      parallel_for(count, grain, body);
      return;
    }
    if (auto pool = analysis_thread_pool()) {
      pool->install([&] { parallel_for(count, grain, body); });
      return;
    }
  }
  body(0, count);
}

}  // namespace nv
