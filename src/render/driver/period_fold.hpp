#pragma once
// The analysis the harmonic and resampling engines follow: the stored
// detection with its f0 track repaired and folded where the audio correlates
// better at a whole multiple of the detected period. PSOLA, the edge fades
// and the sound pass keep the stored analysis.
//
// Thread safety: pure functions.

#include <optional>
#include <span>

#include "model/document/detection_data.hpp"
#include "model/music/sample_span.hpp"
#include "render/common/render_config.hpp"
#include "render/driver/render_input.hpp"

namespace nv::render {

// The prepared copy of the input's analysis; absent when the stored one is
// used (both steps off, no analysis, or nothing changed).
std::optional<DetectionData> prepare_render_analysis(const RenderInput& input,
                                                     std::span<const SampleSpan> sibilants,
                                                     const RenderConfig& config);

// Divides the f0 by the best-correlating period multiple over runs of at
// least `f0_period_fold_min_run_seconds`; absent when nothing changed or the
// fold is off. `mono` is the source signal at the analysis' sample rate.
std::optional<DetectionData> period_fold(const DetectionData& analysis, std::span<const float> mono,
                                         std::span<const SampleSpan> spans,
                                         const RepairConfig& repair);

// The channel average over the shortest channel's length; empty without channels.
std::vector<float> mono_mix(const AudioBuffer& audio);

}  // namespace nv::render
