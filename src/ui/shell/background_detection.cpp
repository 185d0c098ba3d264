/*
 * Runs each detection on its own thread and brings the result back to the window's thread.
 * Starting a job hands the thread a shared block; the thread fills in progress and output there
 * and raises `ended` last. The poll then joins the thread, applies the output under the project
 * lock and erases the record.
 */
#include "ui/shell/background_detection.hpp"

#include <cmath>
#include <cstdio>

#include "platform/thread_name.hpp"
#include "ui/shell/usage_glue.hpp"

namespace nv::ui {

BackgroundDetection::~BackgroundDetection() {
  // A moved-from record still holds an empty thread and a null `shared`, so `joinable` has to be
  // tested before `shared` is touched.
  if (thread && thread->joinable()) {
    shared->cancel.store(true);
    thread->join();
  }
}

std::optional<DetectionOutput> run_background_detection(const cmd_source::DetectionJob& job,
                                                        DetectionShared& shared) {
  auto out = cmd_source::run_detection_job(job, [&shared](float fraction) {
    shared.progress.store(fraction, std::memory_order_relaxed);
    return !shared.cancel.load(std::memory_order_relaxed);
  });
  // A failed run and a stopped one both become nullopt, so the poll reports neither.
  if (!out || !*out) return std::nullopt;
  return std::move(**out);
}

BackgroundDetection start_background_detection(cmd_source::DetectionJob job, std::string label) {
  BackgroundDetection record;
  record.label = std::move(label);
  record.job = std::move(job);
  record.shared = std::make_shared<DetectionShared>();
  try {
    // The thread owns copies of the job and the shared pointer, because the record itself may move
    // while the thread runs.
    record.thread.emplace([shared = record.shared, job = record.job] {
      set_current_thread_name("norvane-vantone-detect");
      try {
        shared->output = run_background_detection(job, *shared);
      } catch (...) {
        shared->output.reset();  // a failed thread leaves no result and no message
      }
      shared->ended.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    record.thread.reset();  // reported by nothing: the next poll removes the record
  }
  return record;
}

PollOutcome poll_background_detections(std::vector<BackgroundDetection>& jobs,
                                       std::mutex& project_mutex, ProjectState& project) {
  PollOutcome outcome;
  for (auto it = jobs.begin(); it != jobs.end();) {
    BackgroundDetection& job = *it;
    if (job.thread && !job.shared->ended.load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    if (job.thread) job.thread->join();
    // Must come before the erase below, which move-assigns later records over this one; assigning
    // over a joinable thread would terminate the program.
    job.thread.reset();
    // Cancel is read again because it may be set after the output was finished but before this
    // poll; that output is discarded.
    if (job.shared->output && !job.shared->cancel.load()) {
      std::lock_guard lock(project_mutex);
      auto applied =
          cmd_source::apply_detection_with_undo(project, job.job, std::move(*job.shared->output));
      if (!applied) {
        report_command_error("source.import", applied.error());
        outcome.messages.push_back("detection of " + job.label + ": " + to_string(applied.error()));
      } else {
        outcome.applied = true;
        if (applied->warning && !applied->warning->empty())
          outcome.messages.push_back("detection of " + job.label + ": " + *applied->warning);
      }
    }
    it = jobs.erase(it);
  }
  return outcome;
}

std::string detection_progress_label(const BackgroundDetection& job) {
  const float p = job.shared ? job.shared->progress.load(std::memory_order_relaxed) : 0.0f;
  // Rounding means 0.996 already shows as 100% while the thread is still running.
  const long percent = std::lround(100.0 * static_cast<double>(p));
  return "Detecting " + job.label + ": " + std::to_string(percent) + "%";
}

}  // namespace nv::ui
