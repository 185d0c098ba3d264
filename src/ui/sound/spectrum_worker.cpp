/*
 * Measures a source's spectrum on a worker thread and serves the window's thread from a cache.
 * `request` hashes the source's note spans and audio length into a key, answers a cached match,
 * and otherwise passes a job through `submit` to `run`. The two threads meet in `queued_`,
 * `finished_`, `wanted_serial_` and `stop_`, which are used under `mutex_`. Each job has its own
 * serial, so a result is taken over only if it belongs to the job wanted now.
 */
#include "ui/sound/spectrum_worker.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

#include "commands/runtime/project_state.hpp"
#include "model/document/document.hpp"
#include "platform/thread_name.hpp"

namespace nv::ui {

namespace {

// SipHash-1-3 fed one 64-bit word at a time, keys zero.
class SipHash13 {
 public:
  void word(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
    bytes_ += 8;
  }
  std::uint64_t finish() {
    // The closing word carries the byte count modulo 256 in its top byte; whole words leave no
    // other bytes to add. Three words make 24 bytes, so it is 24 << 56.
    const std::uint64_t b = (bytes_ & 0xff) << 56;
    v3_ ^= b;
    round();
    v0_ ^= b;
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }
  std::uint64_t v0_ = 0x736f6d6570736575ull;
  std::uint64_t v1_ = 0x646f72616e646f6dull;
  std::uint64_t v2_ = 0x6c7967656e657261ull;
  std::uint64_t v3_ = 0x7465646279746573ull;
  std::uint64_t bytes_ = 0;
};

std::shared_ptr<const AudioBuffer> audio_of(const ProjectState& project, std::uint32_t source) {
  auto it = project.source_audio.find(source);
  return it == project.source_audio.end() ? nullptr : it->second;
}

}  // namespace

std::uint64_t siphash13_words(std::span<const std::uint64_t> words) {
  SipHash13 h;
  for (std::uint64_t w : words) h.word(w);
  return h.finish();
}

std::uint64_t spectrum_key(const ProjectState& project, std::uint32_t source) {
  SipHash13 h;
  if (const Source* s = find_source(project.document, source)) {
    // Each span lies in a note record of its own, hundreds of bytes apart:
    // the loads, not the hashing, set the pace, so they are asked for well
    // ahead of their turn.
    constexpr std::ptrdiff_t kAhead = 48;
    const NoteList& notes = s->notes;
    // The first 48 notes are not prefetched, and `ahead` stops at the end: for a list of 30 notes
    // it starts there and nothing is prefetched.
    auto ahead = notes.begin() + std::min<std::ptrdiff_t>(kAhead, std::ssize(notes));
    for (const Note& n : notes) {
      if (ahead != notes.end()) {
        __builtin_prefetch(&ahead->span);
        ++ahead;
      }
      h.word(static_cast<std::uint64_t>(n.span.start));
      h.word(static_cast<std::uint64_t>(n.span.end));
    }
  }
  const auto audio = project.source_audio.find(source);
  h.word(audio == project.source_audio.end() || !audio->second ? 0 : audio_frames(*audio->second));
  return h.finish();
}

render::shaping::SoundAnalysis analyze_spectrum_job(const SpectrumJob& job) {
  return render::shaping::analyze_sound(*job.audio, *job.detection, job.notes, {}, job.config);
}

SpectrumCache::SpectrumCache(SpectrumAnalyzer analyze, std::function<void()> wake)
    : analyze_(std::move(analyze)), wake_(std::move(wake)) {}

SpectrumCache::~SpectrumCache() {
  {
    // Set under the lock, so the worker cannot test for work, miss the flag and then sleep. The
    // join waits for a job being measured, and that job still calls `wake_` once, so what the
    // callback uses must live until the join is done.
    std::lock_guard lock(mutex_);
    stop_ = true;
    queued_.reset();
    wanted_serial_ = 0;
  }
  wake_worker_.notify_all();
  if (thread_.joinable()) thread_.join();
}

SpectrumResult SpectrumCache::request(const ProjectState& project, std::uint32_t source) {
  const std::uint64_t key = spectrum_key(project, source);
  if (cached_ && cached_source_ == source && cached_key_ == key) return cached_;

  // A new job is needed for another source or key, and after a blocked try (serial 0), which is
  // repeated on each call.
  if (!pending_ || pending_->source != source || pending_->key != key || pending_->serial == 0) {
    const Source* s = find_source(project.document, source);
    std::shared_ptr<const AudioBuffer> audio = audio_of(project, source);
    if (s == nullptr || !audio || !s->detection) {
      pending_ = Wanted{source, key, 0};
      // Clearing the mailbox and the wanted serial keeps an older job's result from being stored
      // later; serials start at 1, so 0 matches none.
      std::lock_guard lock(mutex_);
      queued_.reset();
      wanted_serial_ = 0;
      finished_.reset();
      return nullptr;
    }
    SpectrumJob job;
    job.serial = next_serial_++;
    job.source = source;
    job.key = key;
    job.notes = s->notes.to_vector();
    job.config = project.render.sound;
    job.audio = std::move(audio);
    job.detection = s->detection;
    pending_ = Wanted{source, key, job.serial};
    submit(std::move(job));
    return nullptr;
  }

  std::optional<Finished> done;
  {
    std::lock_guard lock(mutex_);
    if (finished_ && finished_->serial == pending_->serial) done = std::exchange(finished_, {});
  }
  // A failed job leaves `pending_` with its serial, so the same measurement is not started again
  // while the source and key stay the same.
  if (!done || !done->result) return nullptr;  // still measuring, or the measurement failed
  cached_ = std::move(done->result);
  cached_source_ = source;
  cached_key_ = key;
  pending_.reset();
  return cached_;
}

void SpectrumCache::submit(SpectrumJob job) {
  ++jobs_submitted_;
  {
    std::lock_guard lock(mutex_);
    wanted_serial_ = job.serial;
    queued_ = std::move(job);  // a job still waiting is dropped: the newest wins
    finished_.reset();
  }
  // The job is in the mailbox before the thread starts, so a new worker finds it without a
  // notification.
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
      ++threads_started_;
    } catch (const std::system_error&) {
      // No thread to be had: try again with the next request.
      std::lock_guard lock(mutex_);
      queued_.reset();
      wanted_serial_ = 0;
      pending_.reset();
      return;
    }
  }
  wake_worker_.notify_one();
}

void SpectrumCache::run() {
  set_current_thread_name("norvane-vantone-spectrum");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_worker_.wait(lock, [&] { return stop_ || queued_.has_value(); });
    if (stop_) return;
    SpectrumJob job = std::move(*queued_);
    queued_.reset();
    lock.unlock();
    SpectrumResult result;
    try {
      result = std::make_shared<const render::shaping::SoundAnalysis>(analyze_(job));
    } catch (...) {
      result = nullptr;  // stays pending without a result
    }
    const std::uint64_t serial = job.serial;
    job = SpectrumJob{};  // drop the copies and shares before the next wait
    lock.lock();
    // A newer request may have changed the wanted serial while the lock was free.
    if (serial == wanted_serial_) finished_ = Finished{serial, std::move(result)};
    // The callback runs without the lock, so the window's thread can call `request` meanwhile. A
    // job queued during this time is seen by the wait's test, though its notification found no
    // waiter.
    if (wake_) {
      lock.unlock();
      wake_();
      lock.lock();
    }
  }
}

}  // namespace nv::ui
