#pragma once
// Audio-source analysis on the document's worker: the host read loop, the
// detection on a thread of its own ("norvane-vantone-ara-detect") while the
// worker keeps the progress bar moving, and the installation of the result
// in the document's project (with a ticker thread raising the bar meanwhile).
//
// The host learns of an analysis only through the source's status and the
// document's two flags; this code never calls the host's model-update
// interface. The only host call made here is readAudioSamples, with no lock
// of ours held (the read gate marks it instead).

#include <atomic>
#include <optional>
#include <utility>

#include "ara/document_state.hpp"
#include "commands/families/source/detection_job.hpp"

namespace nv::ara {

// Runs one job to its end; the worker's only entry.
void run_ara_analysis(AraDocumentController& controller, AraJob job,
                      std::atomic<bool>& render_requested);

using DetectionDelivery = std::pair<cmd_source::DetectionJob, DetectionOutput>;

// The detection on its own thread; none when it stopped, ended without a
// result, could not start, or was cancelled (the thread is then parked in the
// document's detached list), or was replaced by a later queueing of the
// source (`generation` no longer the status's).
std::optional<DetectionDelivery> run_detection_with_progress(
    AraDocumentController& controller, std::shared_ptr<AraAnalysisStatus> status,
    std::uint64_t generation, cmd_source::DetectionJob job, float base);

enum class ApplyMode { with_undo, refresh, new_source };

// Installs a detection result under the project lock; true when installed or
// nothing needed installing.
bool apply_ara_detection(AraDocumentState& state, const cmd_source::DetectionJob& job,
                         DetectionOutput output, ApplyMode mode);

// The host's f64 rate as the project's u32: clamped to 0..4294967295 and
// truncated; NaN gives 0.
std::uint32_t host_rate_to_u32(double rate);

}  // namespace nv::ara
