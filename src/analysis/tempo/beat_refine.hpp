#pragma once
// Beat refinement and the grid measures built from it: accepted network
// beats that are close to a constant tempo are replaced by the exact
// constant grid and can then be moved onto nearby envelope peaks; the same
// two steps measure how tightly the onset tracker's beats sit on a grid.
// The envelope is the RMS-normalised onset envelope of the onset tracker.
//
// Thread safety: pure functions. Not real-time safe.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/tempo/tempo_config.hpp"
#include "model/document/detection_records.hpp"

namespace nv {

// The least-squares line of time over beat index, evaluated at every index;
// none below `min_beats` times, for a slope that is not positive, or when a
// beat lies farther than `constant_residual_seconds` from its line.
std::optional<std::vector<double>> fit_constant_grid(std::span<const double> times,
                                                     const RefineConfig& config);

// The time of the strongest envelope peak within `snap_window_seconds` of t
// (parabolic refinement), or t itself.
double refine_beat_offset(double time, std::span<const double> envelope, double frame_rate,
                          double offset_seconds, const RefineConfig& config);

Beats refine_neural_beats(const Beats& beats, std::uint32_t sample_rate,
                          std::span<const double> envelope, double frame_rate,
                          double offset_seconds, const RefineConfig& config);

// The RMS distance of the envelope peaks within `spread_window_seconds` of a
// constant grid fitted to the beat times (peaks weaker than
// `snap_min_strength` count as 0); none when no grid fits or fewer than
// `min_peak_share` of the grid times count.
std::optional<double> beat_grid_residual(std::span<const double> times,
                                         std::span<const double> envelope, double frame_rate,
                                         double first_frame_seconds, const RefineConfig& config);

// (fits, spread): beat_grid_residual as a pair; (false, 0) without a grid.
std::pair<bool, double> refine_beat_grid(std::span<const double> times,
                                         std::span<const double> envelope, double frame_rate,
                                         double offset_seconds, const RefineConfig& config);

}  // namespace nv
