#pragma once
// One note detection of a source in three steps, so that the long middle
// step can run without the project lock:
//   1. build a `DetectionJob` under the lock: a snapshot of everything the
//      detection needs (settings copy, settings hash, the source's shared
//      audio, reference pitch, parameters, algorithm);
//   2. run it anywhere, touching nothing but the job;
//   3. apply its output under the lock again. Applying refuses an output
//      whose source audio was replaced while it ran (the shared buffer is
//      compared by identity), and a failed apply changes nothing.
// The commands run the three steps back to back (`detect_source_now`); the
// editor and the plug-in run step 2 on threads of their own.
//
// Thread safety: build and apply need exclusive access to the ProjectState;
// `run_detection_job` reads only the job and may run on any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "analysis/detect_progress.hpp"
#include "analysis/notes/detect.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "model/document/beats_cell.hpp"

namespace nv::cmd_source {

struct DetectionJob {
  DetectConfig settings;                     // copy; `defer_beats` set by the command path
  std::optional<std::string> settings_hash;  // present from rule set 7 on
  std::shared_ptr<const AudioBuffer> audio;  // the very buffer the project holds
  double reference_hz = 440.0;
  std::optional<AlgorithmParams> params;
  std::uint32_t source = 0;
  std::optional<Algorithm> algorithm;  // none: automatic
};

// `Failed` "source <id> has no audio" when the project holds no audio for it.
// Parameters: the explicit ones; else those stored with the source's
// detection when the algorithm is automatic or the stored one; else none.
std::expected<DetectionJob, CommandError> build_detection_job(
    const ProjectState& state, std::uint32_t source_id, std::optional<Algorithm> algorithm,
    std::optional<AlgorithmParams> params = std::nullopt);
// Automatic here means the source's own stored algorithm.
std::expected<DetectionJob, CommandError> detection_job_for_source(
    const ProjectState& state, std::uint32_t source_id, std::optional<Algorithm> algorithm);
// The algorithm passed on unchanged.
std::expected<DetectionJob, CommandError> detection_job_with_algorithm(
    const ProjectState& state, std::uint32_t source_id, std::optional<Algorithm> algorithm);

// The detection itself; none when `progress` stopped it. Note ids are
// provisional (from 0): applying gives the notes their ids.
std::expected<std::optional<DetectionOutput>, CommandError> run_detection_job(
    const DetectionJob& job, DetectProgress progress);

// Puts the output into the source: fresh note ids, the settings stamp, the
// algorithm used, notes and detection data replaced, the selection cleared
// of ids that are gone. Checks come first, so a failure changes nothing.
std::expected<DetectionResult, CommandError> apply_detection_result(ProjectState& state,
                                                                    const DetectionJob& job,
                                                                    DetectionOutput output);
// The same with an undo step labelled "source.detect" first (the step is
// taken back when the apply fails).
std::expected<DetectionResult, CommandError> apply_detection_with_undo(ProjectState& state,
                                                                       const DetectionJob& job,
                                                                       DetectionOutput output);

struct ImmediateDetection {
  DetectionResult result;            // with "seconds"
  std::optional<BeatsSender> beats;  // when beat tracking was deferred
};

// Build, run (never stopped) and apply on the calling thread. With
// `defer_beats` the detection leaves beat tracking out and the source's beats
// cell waits for the returned sender.
std::expected<ImmediateDetection, CommandError> detect_source_now(
    ProjectState& state, std::uint32_t source_id, std::optional<Algorithm> algorithm,
    std::optional<AlgorithmParams> params, bool defer_beats);

// The settings hash of the detection settings in force, or none below rule set 7.
std::optional<std::string> detect_settings_hash(const ProjectState& state);

}  // namespace nv::cmd_source
