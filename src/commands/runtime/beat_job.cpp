#include "commands/runtime/beat_job.hpp"

#include <exception>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "analysis/tempo/beats.hpp"
#include "platform/thread_name.hpp"

namespace nv {

BeatsAhead::BeatsAhead(std::shared_ptr<const AudioBuffer> audio, const TempoConfig& tempo)
    : audio_(std::move(audio)), tempo_(tempo), thread_([this] {
        set_current_thread_name("norvane-vantone-beats-ahead");
        try {
          mono_ = mix_to_mono(audio_->channels);
          const std::atomic<bool>& stop = stop_;
          prepared_ = prepare_beats(mono_.samples(), audio_->sample_rate, tempo_, [&stop](float) {
            return !stop.load(std::memory_order_relaxed);
          });
        } catch (const std::exception&) {
          // Out of memory: nothing is prepared, and the job works the beats
          // out itself (or answers none).
          prepared_.reset();
        }
      }) {}

std::unique_ptr<BeatsAhead> BeatsAhead::start(std::shared_ptr<const AudioBuffer> audio,
                                              const TempoConfig& tempo) {
  if (!audio) return nullptr;
  try {
    return std::unique_ptr<BeatsAhead>(new BeatsAhead(std::move(audio), tempo));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

BeatsAhead::~BeatsAhead() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

std::optional<std::optional<Beats>> BeatsAhead::take(
    const std::shared_ptr<const AudioBuffer>& audio, const TempoConfig& tempo,
    std::size_t onset_count) {
  if (audio != audio_ || !(tempo == tempo_)) return std::nullopt;
  if (thread_.joinable()) thread_.join();
  // Never told to stop before this point, so it made everything.
  if (!prepared_) return std::nullopt;
  std::optional<Beats> beats = finish_beats(std::move(*prepared_), mono_.samples(),
                                            audio_->sample_rate, onset_count, tempo_);
  prepared_.reset();
  return beats;
}

void background_beat_job(BeatJob job) {
  std::optional<Beats> beats;
  // The job runs on a thread of its own: a failure to allocate there answers
  // no beats instead of ending the process.
  if (job.audio && job.detection) {
    try {
      std::optional<std::optional<Beats>> ahead;
      if (job.ahead)
        ahead = job.ahead->take(job.audio, job.settings.tempo, job.detection->events.size());
      if (ahead) {
        beats = std::move(*ahead);
      } else {
        const MonoSamples mono = mix_to_mono(job.audio->channels);
        beats = detect_source_beats(mono.samples(), job.audio->sample_rate, job.detection->events,
                                    job.settings.tempo);
      }
    } catch (const std::exception&) {
      beats.reset();
    }
  }
  job.ahead.reset();
  job.sender.send(std::move(beats));
  // The sender, the settings copy and the shared audio and detection data
  // are released here, when `job` ends.
}

BeatWorker::~BeatWorker() {
  stop();
}

void BeatWorker::stop() {
  std::deque<BeatJob> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // `dropped` ends here: each sender closes without beats.
}

void BeatWorker::submit(BeatJob job) {
  std::unique_lock lock(mutex_);
  // A stopped worker takes no more jobs: the caller runs its own.
  if (stopping_) {
    lock.unlock();
    background_beat_job(std::move(job));
    return;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      lock.unlock();
      background_beat_job(std::move(job));
      return;
    }
  }
  queue_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
}

void BeatWorker::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool BeatWorker::idle() {
  std::lock_guard lock(mutex_);
  return queue_.empty() && !busy_;
}

void BeatWorker::run() {
  set_current_thread_name("norvane-vantone-import-beats");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    BeatJob job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    background_beat_job(std::move(job));
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

BeatWorker& import_beat_worker() {
  // Made on first use and destroyed (joined) at exit. A job holds its own
  // handle of the analysis pool while it runs, so the pool outlives it.
  static BeatWorker worker;
  return worker;
}

}  // namespace nv
