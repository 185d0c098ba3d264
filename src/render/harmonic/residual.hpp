#pragma once
// The residual of a harmonic region (what the harmonic model does not
// reproduce: breath, noise): an optional notch at the harmonics that grows
// with the pitch shift, and its placement on the output time line in
// raised-cosine grains along the time map (optionally with its envelope
// warped by the formant shift), without changing its pitch.
//
// Thread safety: pure functions; each call owns its window, transform and
// buffers.

#include <cstdint>
#include <span>
#include <vector>

#include "model/document/detection_data.hpp"
#include "render/driver/render_config.hpp"
#include "render/driver/render_curves.hpp"
#include "render/driver/time_map.hpp"
#include "render/harmonic/harmonic_config.hpp"
#include "render/psola/pitch_marks.hpp"

namespace nv::render {

// The STFT frame of the warp and the notch: `residual_warp_frame` rounded
// up to a power of two, held to 4 .. 65536 so the walk always advances.
std::size_t residual_frame_size(std::uint64_t frame);

// The residual (index 0 at source sample `source_start`) with its bins near
// the harmonics attenuated by up to `residual_notch_db`, as far as the pitch
// shift at each frame reaches `residual_notch_full_cents`.
std::vector<float> notch_residual_harmonics(std::span<const float> residual,
                                            std::int64_t source_start, const VoicingProbe& voicing,
                                            const PsolaConfig& psola, const RenderCurves& shifts,
                                            const HarmonicConfig& config);

// `output_length` samples from output sample `output_start`. A grain length
// of zero, negative or not a number places no grain (silence).
std::vector<float> render_residual(std::span<const float> residual, std::int64_t source_start,
                                   const TimeMap& time_map, const RenderCurves& shifts,
                                   const DetectionData& detection, std::int64_t output_start,
                                   std::size_t output_length, const HarmonicConfig& config);

}  // namespace nv::render
