#pragma once
// Repair of a source's f0 track before rendering: stretches that jumped by a
// harmonic ratio are folded back, short misfits are replaced from their
// neighbours, short unvoiced dropouts inside a held pitch are bridged and,
// optionally, the track is smoothed. Works note by note and changes nothing
// but the f0 track.
//
// Thread safety: pure functions.

#include <optional>
#include <span>

#include "model/document/detection_data.hpp"
#include "model/music/sample_span.hpp"
#include "render/common/render_config.hpp"

namespace nv::render {

// The repaired copy of `analysis`; absent when the repair is off, the track
// has fewer than 3 frames or nothing changed. `note_spans` and `sibilants`
// are source samples.
std::optional<DetectionData> repair_f0_track(const DetectionData& analysis,
                                             std::span<const SampleSpan> note_spans,
                                             std::span<const SampleSpan> sibilants,
                                             const RepairConfig& config);

// The first of 2, 3, 4, 5, 1/2, 1/3, 1/4, 1/5 that brings f within
// `tolerance_cents` (strictly) of `reference`; none otherwise.
std::optional<float> fold_factor(float f, float reference, float tolerance_cents);

// exp(ln a + t (ln b - ln a)) in 32-bit floats.
float log_interpolate(float a, float b, float t);

}  // namespace nv::render
