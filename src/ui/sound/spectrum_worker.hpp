#pragma once
// The measured spectrum behind the sound bars: the mean harmonic and band
// levels of a source's notes, computed off the window's thread.
//
// Each pane owns one `SpectrumCache`. It keeps the last finished result with
// the source and key it was computed for, and hands new work to the pane's
// one worker thread ("norvane-vantone-spectrum"), started at the first job
// and joined when the cache is destroyed. The newest request wins: a job
// still waiting is replaced by a newer one, and the result of a job that is
// no longer wanted is dropped. A job that is already being measured runs to
// its end (the analysis cannot be interrupted) and its result is discarded.
//
// Thread safety: `request` and every other member are called from the
// window's thread only; the worker touches only the job it was given and the
// cache's mailbox, both under the cache's own mutex. The `wake` callback is
// called from the worker after each job and must be safe from any thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"
#include "render/shaping/sound_analysis.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

using SpectrumResult = std::shared_ptr<const render::shaping::SoundAnalysis>;

// SipHash-1-3 with both keys zero over 64-bit little-endian words.
std::uint64_t siphash13_words(std::span<const std::uint64_t> words);

// The key of a source's spectrum: the hash of every note's span (start, end,
// in list order) and then the number of frames of the source's audio (0 when
// the project holds none). Allocates nothing.
std::uint64_t spectrum_key(const ProjectState& project, std::uint32_t source);

// What one worker job measures: copies and shares taken under the project's
// lock, so the worker never touches the project.
struct SpectrumJob {
  std::uint64_t serial = 0;
  std::uint32_t source = 0;
  std::uint64_t key = 0;
  std::vector<Note> notes;
  render::SoundConfig config;
  std::shared_ptr<const AudioBuffer> audio;
  std::shared_ptr<const DetectionData> detection;
};

// The measurement itself; the default runs `analyze_sound` with no selection.
using SpectrumAnalyzer = std::function<render::shaping::SoundAnalysis(const SpectrumJob&)>;
render::shaping::SoundAnalysis analyze_spectrum_job(const SpectrumJob& job);

class SpectrumCache {
 public:
  explicit SpectrumCache(SpectrumAnalyzer analyze = analyze_spectrum_job,
                         std::function<void()> wake = {});
  ~SpectrumCache();
  SpectrumCache(const SpectrumCache&) = delete;
  SpectrumCache& operator=(const SpectrumCache&) = delete;

  // Never waits. The cached result when it was computed for this source and
  // its current key; otherwise starts (or keeps) one job for them and answers
  // nothing until its result has arrived. A source that is missing, has no
  // audio or no detection data starts nothing and is tried again next call.
  SpectrumResult request(const ProjectState& project, std::uint32_t source);

  // For tests and benchmarks: the worker threads ever started (0 or 1), the
  // jobs handed to the worker, and whether a job is wanted now.
  std::uint64_t threads_started() const { return threads_started_; }
  std::uint64_t jobs_submitted() const { return jobs_submitted_; }
  bool pending() const { return pending_.has_value(); }

 private:
  struct Wanted {
    std::uint32_t source = 0;
    std::uint64_t key = 0;
    std::uint64_t serial = 0;  // 0: nothing could be started (blocked)
  };
  struct Finished {
    std::uint64_t serial = 0;
    SpectrumResult result;  // null: the measurement failed
  };

  void submit(SpectrumJob job);
  void run();

  SpectrumAnalyzer analyze_;
  std::function<void()> wake_;

  // The window's thread only.
  std::optional<Wanted> pending_;
  SpectrumResult cached_;
  std::uint32_t cached_source_ = 0;
  std::uint64_t cached_key_ = 0;
  std::uint64_t next_serial_ = 1;
  std::uint64_t threads_started_ = 0;
  std::uint64_t jobs_submitted_ = 0;

  // Shared with the worker, under `mutex_`.
  std::mutex mutex_;
  std::condition_variable wake_worker_;
  std::optional<SpectrumJob> queued_;
  std::uint64_t wanted_serial_ = 0;
  std::optional<Finished> finished_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace nv::ui
