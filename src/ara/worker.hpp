#pragma once
// The document's background thread "norvane-vantone-ara" and its jobs:
// reading and analysing a host audio source, detecting an imported source
// again, rendering. One job at a time, in posting order; a pending count with
// a condition variable lets callers wait until the worker is idle.
//
// Also the small operations the host's document thread drives analyses with:
// queueing the sources that need analysis, releasing host audio readers, and
// reporting progress and content changes to the host. None of them calls the
// host while a lock of ours is held: decisions are taken under the locks,
// host calls are made after they are released.
//
// Locks: sender slot, then the pending count (post); the worker and
// wait_until_idle take the pending count alone.

#include <chrono>

#include "ara/document_state.hpp"

namespace nv::ara {

// Starts the worker thread; called once, at controller creation.
void spawn_ara_worker(AraWorker& worker, AraDocumentController& controller);
// True when the job was queued; false (job dropped) when no worker takes jobs.
bool post_ara_job(AraWorker& worker, AraJob job);
// Closes the channel (queued jobs still run) and joins the thread.
void stop_ara_worker(AraWorker& worker);
// True when the pending count reached 0 before the time-out.
bool wait_until_idle(PendingJobs& pending, std::chrono::nanoseconds timeout);

// Posts an Analyse job for every source that needs one (samples access on,
// and new and never analysed, cancelled, or marked for re-analysis).
void queue_pending_analyses(AraDocumentController& controller);
// Destroys the source's host reader, if any (the host call without our locks).
void release_source_reader(AraDocumentController& controller, AraAnalysisStatus& status);
// Readers of sources that no longer read (Detecting or later).
void release_finished_readers(AraDocumentController& controller);
// Progress and content-changed notices to the host's model-update interface.
void report_analysis_progress(AraDocumentController& controller);

// A failure that leaves the source visibly failed and analysable again:
// reader released, progress 1, content changed, state Failed, re-analysis
// flag set (so the next content update, access change or end of editing
// queues it again).
void fail_analysis_visibly(AraDocumentController& controller, AraAnalysisStatus& status);

}  // namespace nv::ara
