// The document's worker thread, its job channel, and the host-thread side of
// the analyses: queueing, reader release and progress reports.

#include "ara/worker.hpp"

#include <algorithm>

#include "ara/analysis.hpp"
#include "ara/factory.hpp"
#include "ara/trace_text.hpp"
#include "platform/thread_name.hpp"

namespace nv::ara {

namespace {

// Takes one job off the count and wakes waiters, which test the count again themselves. The check
// keeps the count from wrapping below zero.
void finish_one(PendingJobs& pending) {
  std::lock_guard lock(pending.mutex);
  if (pending.count > 0) --pending.count;
  pending.finished.notify_all();
}

// The next job, waiting as long as needed; none once the senders are gone
// and the channel is empty.
std::optional<AraJob> receive_job(AraJobChannel& channel) {
  std::unique_lock lock(channel.mutex);
  // Closing doesn't discard queued jobs: with three left when the senders close, all three are
  // still handed out before the empty result ends the loop.
  channel.ready.wait(lock, [&] { return !channel.jobs.empty() || channel.senders_closed; });
  if (channel.jobs.empty()) return std::nullopt;
  AraJob job = std::move(channel.jobs.front());
  channel.jobs.pop_front();
  return job;
}

// The channel, flag and job count are shared, so they stay alive as long as the thread uses them.
// The controller is a plain pointer and must outlive the thread; stop_ara_worker's join is what
// lets its owner ensure that.
void ara_worker_loop(std::shared_ptr<AraJobChannel> channel,
                     std::shared_ptr<std::atomic<bool>> render_requested,
                     std::shared_ptr<PendingJobs> pending, AraDocumentController* controller) {
  set_current_thread_name("norvane-vantone-ara");
  while (auto job = receive_job(*channel)) {
    run_ara_analysis(*controller, std::move(*job), *render_requested);
    // Counted off only after the job has run, so wait_until_idle covers the running job as well as
    // the queued ones.
    finish_one(*pending);
  }
  std::lock_guard lock(channel->mutex);
  // post_ara_job tests this under the same mutex, so a later post is refused instead of queueing a
  // job nobody will take.
  channel->receiver_gone = true;
}

}  // namespace

void spawn_ara_worker(AraWorker& worker, AraDocumentController& controller) {
  auto channel = std::make_shared<AraJobChannel>();
  std::thread thread;
  try {
    thread =
        std::thread(ara_worker_loop, channel, worker.render_requested, worker.pending, &controller);
  } catch (...) {
    // No worker: every post fails from now on and its caller falls back.
    channel->receiver_gone = true;
  }
  {
    std::lock_guard lock(worker.thread_mutex);
    // Assigning to a std::thread that is still joinable ends the process, so an earlier thread is
    // detached first.
    if (worker.thread.joinable()) worker.thread.detach();
    worker.thread = std::move(thread);
  }
  std::lock_guard lock(worker.sender_mutex);
  worker.sender = std::move(channel);
}

bool post_ara_job(AraWorker& worker, AraJob job) {
  // Held through the whole post, so stop_ara_worker can't close and reset the sender halfway.
  std::lock_guard slot(worker.sender_mutex);
  if (!worker.sender) return false;
  {
    std::lock_guard lock(worker.pending->mutex);
    // Counted before the job can be seen. If the worker finished it first, finish_one would leave
    // the count at 0 and this line would then raise it to 1, and wait_until_idle would time out
    // with nothing left to do.
    ++worker.pending->count;
  }
  bool sent = false;
  {
    std::lock_guard lock(worker.sender->mutex);
    if (!worker.sender->receiver_gone) {
      worker.sender->jobs.push_back(std::move(job));
      sent = true;
    }
  }
  if (sent) {
    // Signalled after the channel mutex is released, so the woken worker can lock it straight
    // away.
    worker.sender->ready.notify_one();
    return true;
  }
  // Takes back the count for the refused job and wakes waiters, since this may have been the last
  // one outstanding.
  std::lock_guard lock(worker.pending->mutex);
  if (worker.pending->count > 0) --worker.pending->count;
  worker.pending->finished.notify_all();
  return false;
}

// Waits for the running job and for those still queued, so it can take long. It must not be called
// from the worker thread, which can't join itself.
void stop_ara_worker(AraWorker& worker) {
  {
    std::lock_guard slot(worker.sender_mutex);
    if (worker.sender) {
      {
        std::lock_guard lock(worker.sender->mutex);
        // Set under the channel mutex, so the worker can't miss it between testing its wait
        // condition and going to sleep.
        worker.sender->senders_closed = true;
      }
      worker.sender->ready.notify_all();
      worker.sender.reset();
    }
  }
  // The sender lock is free again before the join, so a post made meanwhile is refused instead of
  // blocking until the worker ends.
  std::lock_guard lock(worker.thread_mutex);
  if (worker.thread.joinable()) worker.thread.join();
}

bool wait_until_idle(PendingJobs& pending, std::chrono::nanoseconds timeout) {
  // The deadline is fixed once, so repeated wake-ups don't lengthen the wait. False means jobs
  // were still outstanding when it passed.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(pending.mutex);
  return pending.finished.wait_until(lock, deadline, [&] { return pending.count == 0; });
}

// --- host-thread side ------------------------------------------------------------------

void release_source_reader(AraDocumentController& controller, AraAnalysisStatus& status) {
  ARAAudioReaderHostRef reader = nullptr;
  {
    std::lock_guard lock(status.reader_mutex);
    // Swapping in null under the lock lets just one caller get a given reader, so it isn't
    // destroyed twice. The host is called after the lock is released.
    std::swap(reader, status.reader);
  }
  if (reader == nullptr) return;
  const auto* table = controller.host.audioAccessControllerInterface;
  if (auto destroy = NV_ARA_HOST_FN(table, ARAAudioAccessControllerInterface, destroyAudioReader))
    destroy(controller.host.audioAccessControllerHostRef, reader);
}

namespace {

struct QueuedAnalysis {
  AnalyseJob job;
  ARAAudioSourceHostRef host_ref = nullptr;
};

// A source not yet in the project is queued when idle or cancelled, but after a failure only if
// re-analysis was asked for, so it isn't retried endlessly. A source already in the project needs
// the mark, and no analysis running.
bool needs_analysis(const AraAudioSource& source) {
  if (!source.samples_access) return false;
  const AraAnalysisState state = source.status->state.load();
  const bool reanalyse = source.status->reanalyse.load();
  if (!source.project_source)
    return state == AraAnalysisState::idle || state == AraAnalysisState::cancelled ||
           (state == AraAnalysisState::failed && reanalyse);
  return reanalyse && !analysis_running(state);
}

}  // namespace

void queue_pending_analyses(AraDocumentController& controller) {
  // Decide and mark under the object-list lock; the host's reader calls and
  // the posts come after it is released.
  std::vector<QueuedAnalysis> queued;
  {
    std::lock_guard lock(controller.objects_mutex);
    for (const auto& source : controller.audio_sources) {
      if (!needs_analysis(*source)) continue;
      AraAnalysisStatus& status = *source->status;
      QueuedAnalysis q;
      // fetch_add returns the old value, so adding 1 gives the job the number now stored: from 4,
      // both the status and the job have 5. A job from an earlier queueing carries a lower number.
      q.job.generation = status.generation.fetch_add(1) + 1;
      status.cancel.store(false);
      status.progress.store(0.0f);
      // Stored after cancel and progress are reset, so a thread that sees the queued state doesn't
      // see the previous run's values with it.
      status.state.store(AraAnalysisState::queued);
      q.host_ref = source->host_ref;
      q.job.name = source->name;
      q.job.persistent_id = source->persistent_id;
      // A new source's re-analysis mark is used up by this queueing; an
      // imported one keeps it until its analysis ends.
      if (source->project_source)
        q.job.project_source = source->project_source;
      else
        status.reanalyse.store(false);
      q.job.status = source->status;
      q.job.sample_count = source->sample_count;
      // A negative count becomes 0 before the cast; -1 would otherwise turn into 4294967295.
      q.job.channel_count = static_cast<std::uint32_t>(std::max(0, source->channel_count));
      q.job.sample_rate = source->sample_rate;
      queued.push_back(std::move(q));
    }
  }
  const auto* table = controller.host.audioAccessControllerInterface;
  auto create =
      NV_ARA_HOST_FN(table, ARAAudioAccessControllerInterface, createAudioReaderForSource);
  for (QueuedAnalysis& q : queued) {
    AraAnalysisStatus& status = *q.job.status;
    // Gives back a reader left from an earlier run before the slot is filled again; overwriting it
    // would lose the only reference to it.
    release_source_reader(controller, status);
    // kARAFalse asks the host for 32-bit float samples, not 64-bit ones. When the host has no such
    // function the reader is null, and the job is posted all the same.
    ARAAudioReaderHostRef reader =
        create ? create(controller.host.audioAccessControllerHostRef, q.host_ref, kARAFalse)
               : nullptr;
    {
      // Stored before the post, so the reader is in place when the worker starts the job.
      std::lock_guard lock(status.reader_mutex);
      status.reader = reader;
    }
    ara_trace(trace_text("queue analysis of ", q.job.name, " samples=", q.job.sample_count));
    if (!post_ara_job(controller.state->worker, std::move(q.job))) {
      ara_trace("no analysis worker");
      fail_analysis_visibly(controller, status);
    }
  }
}

// The failed state is stored last: report_analysis_progress passes on the content change once the
// analysis no longer runs, and by then the mark is set. The host thus hears of an analysis that
// never started.
void fail_analysis_visibly(AraDocumentController& controller, AraAnalysisStatus& status) {
  release_source_reader(controller, status);
  {
    std::lock_guard lock(status.notify_mutex);
    status.content_changed = true;
  }
  status.progress.store(1.0f);
  status.state.store(AraAnalysisState::failed);
}

void release_finished_readers(AraDocumentController& controller) {
  std::vector<std::shared_ptr<AraAnalysisStatus>> finished;
  {
    std::lock_guard lock(controller.objects_mutex);
    for (const auto& source : controller.audio_sources) {
      const AraAnalysisState state = source->status->state.load();
      // Queued and reading analyses still need their reader; later states, including failed and
      // cancelled, don't. The statuses are collected as shared pointers so they stay valid once
      // the lock is gone.
      if (state != AraAnalysisState::idle && state != AraAnalysisState::queued &&
          state != AraAnalysisState::reading)
        finished.push_back(source->status);
    }
  }
  for (const auto& status : finished) release_source_reader(controller, *status);
}

namespace {

struct ProgressNotice {
  ARAAudioSourceHostRef source = nullptr;
  std::optional<std::pair<ARAAnalysisProgressState, float>> progress;
  bool content_changed = false;
};

}  // namespace

// Notices are collected under the locks and sent after their release, so a host that calls back
// into the controller doesn't meet a lock held here.
void report_analysis_progress(AraDocumentController& controller) {
  const auto* table = controller.host.modelUpdateControllerInterface;
  if (table == nullptr) return;
  auto progress_fn =
      NV_ARA_HOST_FN(table, ARAModelUpdateControllerInterface, notifyAudioSourceAnalysisProgress);
  auto changed_fn =
      NV_ARA_HOST_FN(table, ARAModelUpdateControllerInterface, notifyAudioSourceContentChanged);
  std::vector<ProgressNotice> notices;
  {
    std::lock_guard lock(controller.objects_mutex);
    for (const auto& source : controller.audio_sources) {
      AraAnalysisStatus& status = *source->status;
      const AraAnalysisState state = status.state.load();
      const float progress = status.progress.load();
      ProgressNotice notice;
      notice.source = source->host_ref;
      std::lock_guard notify(status.notify_mutex);
      if (progress_fn) {
        // Repeated values are not sent. Progress seen as 0.0, 0.3, 0.3, 0.5 and then ended gives
        // started 0.0, updated 0.3, updated 0.5, completed 1.0.
        if (analysis_running(state)) {
          if (!status.started_reported) {
            notice.progress = {kARAAnalysisProgressStarted, progress};
            status.started_reported = true;
            status.last_reported = progress;
          } else if (progress > status.last_reported) {
            notice.progress = {kARAAnalysisProgressUpdated, progress};
            status.last_reported = progress;
          }
        } else if (status.started_reported) {
          // Also sent after a failure or cancellation, so each started notice gets its end. An
          // analysis that starts and ends between two calls sends no progress.
          notice.progress = {kARAAnalysisProgressCompleted, 1.0f};
          status.started_reported = false;
        }
      }
      // The mark waits until the analysis has ended, and is cleared even when the host offers no
      // function to tell.
      if (!analysis_running(state) && status.content_changed) {
        status.content_changed = false;
        notice.content_changed = changed_fn != nullptr;
      }
      if (notice.progress || notice.content_changed) notices.push_back(notice);
    }
  }
  const auto host_ref = controller.host.modelUpdateControllerHostRef;
  for (const ProgressNotice& n : notices) {
    // A notice holds progress only if progress_fn exists, so no null check is needed. For one
    // source, completion is sent before the content change.
    if (n.progress) progress_fn(host_ref, n.source, n.progress->first, n.progress->second);
    if (n.content_changed)
      changed_fn(host_ref, n.source, nullptr, kARAContentUpdateEverythingChanged);
  }
}

}  // namespace nv::ara
