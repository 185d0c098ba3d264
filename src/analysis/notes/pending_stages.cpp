#include "analysis/notes/pending_stages.hpp"

#include <algorithm>

namespace nv {

void PendingStages::note(std::string_view stage) {
  std::string text = pending_stage_notice(stage);
  if (std::find(notices_.begin(), notices_.end(), text) == notices_.end())
    notices_.push_back(std::move(text));
}

std::string pending_stage_notice(std::string_view stage) {
  std::string text(stage);
  text += " is not built yet; this detection went on without it.";
  return text;
}

std::optional<std::vector<float>> boundary_network_posteriors(std::span<const float>, std::uint32_t,
                                                              const PitchTrack&,
                                                              const BoundaryConfig&,
                                                              PendingStages& pending) {
  // PENDING: mel front end inputs and the v3/v4 boundary networks. Absent
  // posteriors make the boundary curve use its trees.
  pending.note("Boundary network scoring");
  return std::nullopt;
}

void refine_sibilants_stage(std::span<Note>, std::vector<SampleSpan>&, const PitchTrack&,
                            std::span<const float>, const SegmentConfig& config,
                            PendingStages& pending) {
  // PENDING: the sibilant classifier and the edge refinement; the ranges
  // found while segmenting stand.
  if (config.sibilant.classifier) pending.note("Sibilant classification");
  pending.note("Sibilant edge refinement");
}

std::vector<Event> onsets_stage(const PitchTrack&, float, PendingStages& pending) {
  // PENDING: onset picking on the flux curve.
  pending.note("Onset detection");
  return {};
}

std::optional<Beats> beats_stage(std::span<const float>, std::uint32_t, std::size_t,
                                 const DetectConfig&, DetectProgress&, PendingStages& pending) {
  // PENDING: beat features, tempo and beat tracking.
  pending.note("Beat detection");
  return std::nullopt;
}

std::optional<double> chroma_polyphonic_share(std::span<const float>, std::uint32_t,
                                              const AutoConfig&) {
  // PENDING: the chroma analysis; the caller notes it.
  return std::nullopt;
}

}  // namespace nv
