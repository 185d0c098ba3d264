#pragma once
// Note detections that run on threads of their own after an import, so that
// the window stays responsive: the job record, its thread, the shared
// progress and cancel values, and the per-frame polling that joins finished
// threads and applies their results to the project under its lock, one undo
// step each.
//
// Thread safety: `start_background_detection` and `poll_background_detections`
// run on the window's thread. The detection thread ("norvane-vantone-detect")
// reads only its own job and the shared values; it never takes the project
// lock. Polling joins only threads that have ended, so it never waits for a
// detection; it takes the project lock only to apply a finished result.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/families/source/detection_job.hpp"

namespace nv::ui {

// What the thread and the record share.
struct DetectionShared {
  std::atomic<float> progress{0.0f};  // finished fraction, written by the thread
  std::atomic<bool> cancel{false};    // written by the window's thread
  std::atomic<bool> ended{false};     // set last by the thread (release)
  // Filled by the thread before `ended`: none when cancelled or failed.
  std::optional<DetectionOutput> output;
};

struct BackgroundDetection {
  std::string label;  // the imported file's name; may be empty
  cmd_source::DetectionJob job;
  std::shared_ptr<DetectionShared> shared;
  std::optional<std::thread> thread;  // absent when the thread could not start

  BackgroundDetection() = default;
  BackgroundDetection(BackgroundDetection&&) = default;
  BackgroundDetection& operator=(BackgroundDetection&&) = default;
  ~BackgroundDetection();  // a detection still running is cancelled and joined
};

BackgroundDetection start_background_detection(cmd_source::DetectionJob job, std::string label);

// The detection itself, on any thread: progress stored, stop exactly when
// cancel is set. None when stopped or failed.
std::optional<DetectionOutput> run_background_detection(const cmd_source::DetectionJob& job,
                                                        DetectionShared& shared);

struct PollOutcome {
  bool applied = false;
  std::vector<std::string> messages;  // "detection of <label>: <text>", in job order
};

PollOutcome poll_background_detections(std::vector<BackgroundDetection>& jobs,
                                       std::mutex& project_mutex, ProjectState& project);

class Ui;
// The status line's progress rows, one per job, each with its "Cancel
// Detection" button; asks for a repaint after 100 ms while jobs exist.
void draw_detection_progress(Ui& ui, std::vector<BackgroundDetection>& jobs);

// "Detecting {}: {}%" with the percentage rounded to a whole number.
std::string detection_progress_label(const BackgroundDetection& job);

}  // namespace nv::ui
