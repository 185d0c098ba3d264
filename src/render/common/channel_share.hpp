#pragma once
// What the channels of one region share while they render side by side:
// one channel (the loudest, which decides) offers a value once that the
// others wait for (`OfferedOnce`: phase offsets, a run choice), or appends
// what it decides to a log as it goes while the others read behind it
// (`SharedLog`: the grain walk's grains, the hold's frames).
//
// Thread safety: every member may be called from any thread. A wait on a
// thread of the analysis pool works for the pool meanwhile: the deciding
// channel's loops may need the very thread the waiting one holds (with a
// pool of one thread they would otherwise never run).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "math/analysis_pool.hpp"

namespace nv::render {

// A value offered once; later offers are ignored.
template <class T>
class OfferedOnce {
 public:
  void offer(T value) {
    {
      const std::lock_guard lock(mutex_);
      if (offered_) return;
      value_ = std::move(value);
      offered_ = true;
    }
    offered_cv_.notify_all();
  }

  // Blocks until the offer (working for the analysis pool meanwhile on a
  // pool thread).
  const T& wait() const {
    if (current_analysis_thread_index()) {
      help_pool_until([this] {
        const std::lock_guard lock(mutex_);
        return offered_;
      });
      const std::lock_guard lock(mutex_);
      return value_;
    }
    std::unique_lock lock(mutex_);
    offered_cv_.wait(lock, [this] { return offered_; });
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable offered_cv_;
  bool offered_ = false;
  T value_{};
};

// Records appended in order by the deciding channel until it finishes the
// log (once its walk ends, or on any way out of its render); the others take
// them from where they got to.
template <class Record>
class SharedLog {
 public:
  // Moves the records in (leaving `records` empty, its room kept); ignored
  // once finished.
  void append(std::vector<Record>& records) {
    if (records.empty()) return;
    {
      const std::lock_guard lock(mutex_);
      if (!finished_.load(std::memory_order_relaxed)) {
        records_.insert(records_.end(), std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
        published_.store(records_.size(), std::memory_order_release);
      }
    }
    records.clear();
  }

  void finish() {
    const std::lock_guard lock(mutex_);
    finished_.store(true, std::memory_order_release);
  }

  // The records from `from` on into `out` (replacing what it held): waits
  // until there is one or the log is finished, working for the analysis
  // pool meanwhile on a pool thread. Empty: the log ended before `from`.
  void take(std::size_t from, std::vector<Record>& out) const {
    out.clear();
    help_pool_until([&] {
      return published_.load(std::memory_order_acquire) > from ||
             finished_.load(std::memory_order_acquire);
    });
    const std::lock_guard lock(mutex_);
    if (from < records_.size())
      out.assign(records_.begin() + static_cast<std::ptrdiff_t>(from), records_.end());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::atomic<std::size_t> published_{0};
  std::atomic<bool> finished_{false};
};

}  // namespace nv::render
