#pragma once
// The assignment overlay: where each note starts (its onset, its starting
// point, the candidate starting points of the detection) and, for the
// activation tool, the pitches at fixed ratios from one note with the
// potential notes found there.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ui/canvas/canvas_state.hpp"
#include "ui/toolkit/painter.hpp"

namespace nv {
struct ProjectState;
struct DetectionData;
}  // namespace nv

namespace nv::ui {

void collect_start_markers(const ProjectState& project, const CanvasMapping& m,
                           std::vector<StartMarker>& out);
void draw_start_markers(const Painter& p, const CanvasMapping& m,
                        std::span<const StartMarker> markers, const AssignmentOverlaySettings& s,
                        const CanvasPalette& pal, std::span<const BlobHit> hits);
// Local peaks of the candidate strength (normalised to the largest value)
// inside [s0, s1), as (source sample, strength).
std::vector<std::pair<std::int64_t, float>> onset_candidates(const DetectionData& det,
                                                             std::int64_t s0, std::int64_t s1);
std::vector<ActivationCandidate> activation_candidates(const ProjectState& project,
                                                       std::uint64_t note,
                                                       const AssignmentOverlaySettings& s);
std::vector<ActivationLabel> draw_activation_overlay(const Painter& p, const CanvasMapping& m,
                                                     const ProjectState& project,
                                                     std::uint64_t note,
                                                     const AssignmentOverlaySettings& s,
                                                     const CanvasPalette& pal);

}  // namespace nv::ui
