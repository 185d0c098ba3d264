#pragma once
// The note detection: one call turns a mono signal into notes with their
// pitch curve, centre, drift, anatomy, onsets and sibilants, the potential
// notes (octave alternatives) and the detection data a source stores.
//
// Stage order (fixed), on the caller's thread: frame analysis, pitch
// tracking, choice of the algorithm, onsets, boundary networks,
// segmentation, note-end trimming, sibilants, onset placement, tails,
// potential notes, beats. Heavy stages spread their loops over the analysis
// pool and wait for it, so results never depend on the pool's thread count.
// Where the pool has threads to spare, two stage parts that read no earlier
// result they would wait for run on threads of their own: the shared front
// end beside the frame analysis, and the sibilant classifier's rows beside the
// boundary curve and the segmentation; each is waited for where its stage
// needs it.
//
// Progress: the caller's `DetectProgress` sees the cumulative points of
// `settings.progress` as each stage group ends, and values between them
// while a long stage runs. A false answer anywhere it is read makes the
// detection return an empty optional; the id counter keeps the ids the
// stopped detection took, and nothing else of the caller's changes.
//
// Failures are values: a settings value that would reach a size or loop out
// of range is refused with an `Error`; a missing or failing network never
// fails a detection (its fallback runs, and says so only in the provenance
// of what it made).
//
// When `beats_beside_notes`, `tempo.neural.enabled` are set and
// `defer_beats` is not, the neural beat tracker runs on one scoped thread
// beside the note stages; it is joined before the call returns.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/notes/note_settings.hpp"
#include "analysis/pitch/frames.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/music/algorithm.hpp"
#include "platform/error.hpp"

namespace nv {

struct DetectionOutput {
  DetectionData detection;
  std::vector<Note> notes;            // in time order
  std::vector<Note> potential_notes;  // octave alternatives (melodic and polyphonic only)
  std::vector<std::string> notices;   // for the user, in the order they arose
};

// The inputs of one detection. `samples` and `settings` must stay alive and
// unchanged for the whole call.
struct DetectRequest {
  std::span<const float> samples;
  std::uint32_t sample_rate = 0;
  std::optional<Algorithm> algorithm;     // absent: chosen automatically
  std::optional<AlgorithmParams> params;  // absent: the chosen algorithm's defaults
  double reference_hz = 440.0;            // A4
};

// Handle of a running neural beat task (owned by `detect_notes`).
class BeatTaskHandle;

// The entry. Empty optional: stopped through `progress`. `next_id` gives
// every note its id.
std::expected<std::optional<DetectionOutput>, Error> detect_notes(const DetectRequest& request,
                                                                  std::uint64_t& next_id,
                                                                  const DetectConfig& settings,
                                                                  DetectProgress progress);

// The stage sequence; `beat_task` is the running neural beat task or null.
std::expected<std::optional<DetectionOutput>, Error> run_detection_stages(
    const DetectRequest& request, std::uint64_t& next_id, const DetectConfig& settings,
    DetectProgress& progress, BeatTaskHandle* beat_task);

// Body of the neural beat thread: the neural beat tracker on the samples,
// stopping once `stop` is set. Where the beat features read the network's
// input too, it is made here and left in `network_input` for them.
std::expected<Beats, std::string> run_neural_beats_task(std::span<const float> samples,
                                                        std::uint32_t sample_rate,
                                                        const DetectConfig& settings,
                                                        const std::atomic<bool>& stop,
                                                        std::vector<float>& network_input);

// Frame analysis that cannot be stopped (for the assignment commands).
std::expected<FrameAnalysis, Error> analyze_frames_uncancelled(std::span<const float> samples,
                                                               std::uint32_t sample_rate,
                                                               const FrameConfig& config);

// Progress adapters: each wraps the caller's `p` for one stage (x is the
// stage's own fraction).
DetectProgress scaled_progress(DetectProgress& p, float share);           // p(x share)
DetectProgress ranged_progress(DetectProgress& p, float from, float to);  // p(from + x (to - from))
DetectProgress offset_progress(DetectProgress& p, float base, float span);  // p(base + x span)
// p(base + x span), the last answer kept in `answer`.
DetectProgress recorded_progress(DetectProgress& p, float base, float span, bool& answer);
// Ignores x: true while `stop` is clear.
DetectProgress stop_flag_progress(const std::atomic<bool>& stop);

// Tails: where each note's level falls below its energy by `tail_hold_db`
// for at least `min_tail_seconds` up to its end.
void set_note_tails(std::span<Note> notes, std::span<const float> rms, std::uint32_t hop,
                    std::uint32_t sample_rate, const AssignConfig& assign);

// Sibilant attachment of the rule road: a note starts at the end of a
// sibilant range that ends at most `start_at_end_s` before it.
void attach_sibilant_starts(std::span<Note> notes, std::span<const SampleSpan> ranges,
                            std::uint32_t sample_rate, double start_at_end_s);

}  // namespace nv
