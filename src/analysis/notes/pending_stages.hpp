#pragma once
// Calls from the note detection into stages that other parts of the analysis
// build: the boundary networks, the sibilant
// classifier and edge refinement, onset and beat detection, and the chroma analysis. Each call
// that reaches a stage not built yet says so: it returns its "nothing found"
// value and adds a notice naming the stage, so a detection made without it
// is never mistaken for a complete one. As each stage lands its call here is
// replaced by the real one.
//
// Runs on the calling thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/notes/note_settings.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "model/document/detection_records.hpp"
#include "model/document/note.hpp"
#include "model/music/sample_span.hpp"

namespace nv {

// The notices of stages that were needed but are not built yet, each once.
class PendingStages {
 public:
  void note(std::string_view stage);
  const std::vector<std::string>& notices() const { return notices_; }

 private:
  std::vector<std::string> notices_;
};

// "<stage> is not built yet; this detection went on without it."
std::string pending_stage_notice(std::string_view stage);

// Posteriors of the v3/v4 boundary networks; none when they cannot be made,
// so the boundary curve falls back to its trees.
std::optional<std::vector<float>> boundary_network_posteriors(std::span<const float> samples,
                                                              std::uint32_t sample_rate,
                                                              const PitchTrack& track,
                                                              const BoundaryConfig& boundary,
                                                              PendingStages& pending);

// The rule road's sibilant refinement (the classifier first when asked):
// replaces `ranges` and each note's share of them. Leaves both as
// segmentation made them when the detectors are not built.
void refine_sibilants_stage(std::span<Note> notes, std::vector<SampleSpan>& ranges,
                            const PitchTrack& track, std::span<const float> samples,
                            const SegmentConfig& config, PendingStages& pending);

// Onset events from the track's flux; empty when onset detection is not built.
std::vector<Event> onsets_stage(const PitchTrack& track, float sensitivity_pct,
                                PendingStages& pending);

// The beats of the source; none when beat detection is not built. `progress`
// answers are recorded by the caller.
std::optional<Beats> beats_stage(std::span<const float> samples, std::uint32_t sample_rate,
                                 std::size_t onset_count, const DetectConfig& settings,
                                 DetectProgress& progress, PendingStages& pending);

// Share of polyphonic chroma frames; none when the chroma analysis is not built.
std::optional<double> chroma_polyphonic_share(std::span<const float> samples,
                                              std::uint32_t sample_rate, const AutoConfig& config);

}  // namespace nv
