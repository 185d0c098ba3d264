#pragma once
// The partials pass: after PSOLA rendered a region, the levels of its
// harmonics are brought back onto the source's, frame by frame. Each frame
// measures the source (at the time-mapped position and the source f0) and
// the rendering (at the shifted f0), derives a target level per output
// harmonic by the `grains` or the `fine_structure` rule, filters the
// rendered frame by the per-harmonic gains (removing partials above the
// source's content), and adds tail partials above that content by additive
// synthesis.
//
// Thread safety: works on its arguments only; several channels may run it at
// once. Buffers are sized once per call; the frame loop allocates only the
// tail frames it hands to the synthesis.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/fft.hpp"
#include "model/document/detection_data.hpp"
#include "render/common/partial_config.hpp"
#include "render/common/render_curves.hpp"
#include "render/common/time_map.hpp"

namespace nv::render {

// Largest measured and tail partial counts the pass follows.
inline constexpr std::uint64_t kMaxPassPartials = 1024;

// Corrects `rendered` (index 0 is output sample `region_start`) in place.
void apply_partials_pass(std::span<float> rendered, std::span<const float> source,
                         std::int64_t region_start, const DetectionData& detection,
                         std::span<const TimeMapPoint> time_map, const RenderCurves& shifts,
                         const PartialConfig& config);

// The analysis frame length of the pass: the smallest power of two at or
// above trunc(window_seconds * rate), held to [4, 2^20].
std::size_t partials_frame_length(double window_seconds, double sample_rate);

// Corrections (dB) that scale the targets to the rendering's total level and
// correct only the shape across harmonics, each within ±max_correction_db;
// none when no total level can be formed.
std::optional<std::vector<float>> partial_corrections_db(
    std::span<const std::optional<float>> targets, std::span<const float> rendered_amps,
    float max_correction_db);

// Amplitudes of the z tail partials above harmonic k (harmonics k + 1 …
// k + z): the step, the plateau up to the formant-scaled content edge, then
// the drop and the slope; `m` is the reference level in dB, `weight` the
// relative weight S.
std::vector<float> partials_tail_amplitudes(float m, std::size_t k, std::size_t z, float a0,
                                            float a1, float weight, const PartialConfig& config);

// 20 log10(max(a, 1e-12)).
std::vector<float> amplitudes_to_db(std::span<const float> amplitudes);

// Amplitude of harmonic k in a Hann-windowed half spectrum of an N-point frame.
float partial_magnitude_at(std::uint64_t k, std::span<const Complex> spectrum, float f0,
                           float bin_width, std::size_t n);

}  // namespace nv::render
