#pragma once
// Region render by resampling: one region of one channel rendered by the
// grain walk and a final variable-ratio windowed-sinc resampling, with the
// plain and quiet bypasses, the mirrored extension of the source's end, the
// extension of voiced runs at their edges, and the unshifted copies of the
// unvoiced lead and the sibilant ranges.
//
// "Never fails": whatever the settings and the input, the result holds
// exactly `length` finite samples and the render ends in bounded time. The
// settings are bounded once at entry (`sanitize_resample_config`).
//
// Thread safety: called from the render driver's per-channel threads and
// from the harmonic engine; the parallel parts run on the analysis pool (the
// calling thread joins in, a call from a pool thread runs inline), and the
// samples do not depend on the pool's thread count.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/common/pitch_marks.hpp"
#include "render/common/render_config.hpp"
#include "render/common/render_curves.hpp"
#include "render/common/resample_config.hpp"
#include "render/common/resample_signal.hpp"
#include "render/common/time_map.hpp"
#include "render/resample/grain_walk.hpp"

namespace nv::render {

// Bounds beyond which the engine does not follow its settings; inside them
// every setting is used as given.
inline constexpr std::uint64_t kMaxEngineHalfWidth = 256;
inline constexpr std::uint64_t kMaxEngineTableSize = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kMaxRunEdgeExtensions = 64;
inline constexpr std::uint64_t kMaxJumpMultiple = 16;
inline constexpr double kMaxShiftCents = 4800.0;  // four octaves either way

// The settings the engine works with: counts capped, lengths in seconds
// held to what `span_samples` (the region and its margins) can use at
// `rate`, non-finite numbers replaced by their defaults.
ResampleConfig sanitize_resample_config(const ResampleConfig& config, double rate,
                                        double span_samples);

// The margin around a region: two periods of the lowest pitch,
// ceil(2 * rate / min_f0) samples (min_f0 below 1 Hz counts as 1 Hz).
std::int64_t resample_region_margin(double rate, float min_f0);

// The region [start, start + length) of the output. `samples` is where the
// marks, their periodicity and the run-edge extensions are measured (and
// with them the quiet bypass decided), `view` the samples read for the
// output. The driver passes a region's placing channel as every channel's
// `samples` and each channel as its own view from index 0, and one grain
// log (`grains`), which the placing channel's walk writes and the others
// follow: the channels' grains sit at the same places and an edit moves
// them alike.
std::vector<float> render_region_resample(
    std::span<const float> samples, const SourceView& view, const VoicingProbe& probe,
    std::span<const TimeMapPoint> time_map, const ShiftCurve& shift,
    std::span<const SampleSpan> protected_spans, std::int64_t start, std::uint64_t length,
    const PsolaConfig& psola, const ResampleConfig& config, ChannelGrains grains = {});

// The same with the pitch curve of the region's render curves.
std::vector<float> render_region_resample(
    std::span<const float> samples, const SourceView& view, const VoicingProbe& probe,
    std::span<const TimeMapPoint> time_map, const RenderCurves& curves,
    std::span<const SampleSpan> protected_spans, std::int64_t start, std::uint64_t length,
    const PsolaConfig& psola, const ResampleConfig& config, ChannelGrains grains = {});

// True when the quiet bypass would pass the region through unshifted.
bool resample_quiet_bypass_applies(std::span<const float> samples, const VoicingProbe& probe,
                                   std::span<const TimeMapPoint> time_map, const ShiftCurve& shift,
                                   std::int64_t start, std::uint64_t length,
                                   const PsolaConfig& psola, const ResampleConfig& config);

// The measurement render's question on the first channel, with matched
// marks; an absent length measures nothing (false).
bool resample_measure_region(std::span<const float> samples, const VoicingProbe& probe,
                             std::span<const TimeMapPoint> time_map, const RenderCurves& curves,
                             std::int64_t start, std::optional<std::uint64_t> length,
                             const PsolaConfig& psola, const ResampleConfig& config);

bool region_passes_quietly(std::span<const double> source_positions, std::span<const double> ratios,
                           std::int64_t span_start, std::span<const PitchMark> marks,
                           std::span<const double> periodicity, const ResampleConfig& config,
                           double rate);

// New voiced marks beyond an edge mark of a voiced run, in walking order
// (direction -1 backwards, +1 forwards), never reaching `limit`.
std::vector<PitchMark> extend_run_edge(std::span<const float> samples, const PitchMark& edge,
                                       int direction, double limit, const ResampleConfig& config);

}  // namespace nv::render
