#pragma once
// The body of the background beat detection of one source: the source
// commands start it on a thread of their own and keep the receiving end of
// its channel (a pending beats cell), so that a command can answer at once
// and the beats arrive later.
//
// Everything the job reads is its own: a copy of the effective detection
// settings taken when the job was made, the source's decoded audio and its
// detection data, both shared read-only. The project may change, or close,
// while it runs; the result reaches the owner only through the channel.
//
// Thread safety: runs unlocked on the job's thread. Not real-time safe.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/notes/note_settings.hpp"
#include "analysis/tempo/beats.hpp"
#include "model/document/beats_cell.hpp"
#include "model/document/detection_data.hpp"
#include "model/storage/audio_buffer.hpp"

namespace nv {

// The part of a source's beat detection that does not wait for its onsets,
// started on a thread of its own ("norvane-vantone-beats-ahead") as soon as
// the audio is known, so that it runs beside the note detection. The thread
// is joined by `take` or, told to stop first, by the destructor.
//
// Thread safety: one owner at a time; the thread reads only what it holds.
class BeatsAhead {
 public:
  // None when the thread cannot start.
  static std::unique_ptr<BeatsAhead> start(std::shared_ptr<const AudioBuffer> audio,
                                           const TempoConfig& tempo);
  BeatsAhead(const BeatsAhead&) = delete;
  BeatsAhead& operator=(const BeatsAhead&) = delete;
  ~BeatsAhead();

  // The source beat detection of these onsets, when this was made from the
  // same audio and tempo settings (which it then waits for); else none, and
  // the caller detects the beats itself.
  std::optional<std::optional<Beats>> take(const std::shared_ptr<const AudioBuffer>& audio,
                                           const TempoConfig& tempo, std::size_t onset_count);

 private:
  BeatsAhead(std::shared_ptr<const AudioBuffer> audio, const TempoConfig& tempo);
  std::shared_ptr<const AudioBuffer> audio_;
  TempoConfig tempo_;
  MonoSamples mono_;
  std::optional<PreparedBeats> prepared_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: started once the members it uses exist
};

struct BeatJob {
  BeatsSender sender;  // the sending end; exactly one message goes out
  DetectConfig settings;
  std::shared_ptr<const AudioBuffer> audio;
  std::shared_ptr<const DetectionData> detection;  // its onset events gate beat tracking
  std::unique_ptr<BeatsAhead> ahead;               // what was started early, or none
};

// Mixes the audio to mono, runs the source beat detection with the
// detection data's onset count and the settings copy (finishing what was
// started early, when it fits), and sends the answer
// (the beats, or none) over the channel; an answer nobody waits for any
// more is dropped. Releases everything it was given. Never fails.
void background_beat_job(BeatJob job);

// The one worker that finishes imports' beat tracking after the import has
// answered: a named thread ("norvane-vantone-import-beats") taking jobs in
// the order given. Its owner joins it: on destruction the job that runs is
// finished and the jobs still waiting are dropped, so their cells resolve
// to no beats instead of waiting forever.
//
// Thread safety: `submit` may be called from any thread.
class BeatWorker {
 public:
  BeatWorker() = default;
  BeatWorker(const BeatWorker&) = delete;
  BeatWorker& operator=(const BeatWorker&) = delete;
  ~BeatWorker();

  // Queues the job; the thread starts with the first one. When the thread
  // cannot start, the job runs on the caller's thread instead.
  void submit(BeatJob job);
  // Blocks until every job handed in so far has ended.
  void wait_idle();
  // Whether no job runs or waits (a job submitted now starts at once).
  bool idle();
  // What the destructor does, ahead of it: finishes the job that runs, drops
  // those waiting and joins the thread. Jobs submitted afterwards run on
  // their caller's thread.
  void stop();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<BeatJob> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The process's worker for imports' beats (made on first use, joined when
// the process ends).
BeatWorker& import_beat_worker();

}  // namespace nv
