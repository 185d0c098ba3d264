#pragma once
// The multi-frame true envelope: the measured partials of all frames within a
// short span around an anchor are pooled (a slightly varying fundamental puts
// them at many frequencies), fitted to one curve on a uniform frequency grid
// and smoothed by the true-envelope iteration. Each frame then reads its
// envelope from the two nearest anchor curves, interpolated in time.
//
// Thread safety: runs on the calling thread over frames it owns; the curves
// are immutable once built.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "render/common/harmonic_config.hpp"
#include "render/harmonic/harmonic_frame.hpp"

namespace nv::render {

struct LevelPoint {
  double frequency = 0.0;  // Hz
  double level = 0.0;      // dB
  double weight = 0.0;
  std::size_t slot = 0;  // frame within the anchor's pool
};

// Index ranges [first, end) of frames that belong together: a gap of more
// than `max_frame_gap_hops` hops or an f0 step above `multi_frame_break_cents`
// starts a new one.
std::vector<std::pair<std::size_t, std::size_t>> split_frame_runs(
    std::span<const HarmonicFrame> frames, double sample_rate, const HarmonicConfig& config);

// One smoothed curve per anchor of the segment, with the anchor's position.
std::vector<std::pair<std::shared_ptr<const EnvelopeCurve>, double>> build_multiframe_curves(
    std::span<const HarmonicFrame> frames, std::pair<std::size_t, std::size_t> segment,
    double sample_rate, const HarmonicConfig& config);

// The points' weighted levels (less their slot's offset) on B bins, gaps
// filled linearly and held flat beyond the ends; -200 dB without points.
std::vector<double> points_to_grid(std::span<const LevelPoint> points,
                                   std::span<const double> offsets, double spacing,
                                   std::size_t bins);

double curve_pair_db_at(const EnvelopeCurvePair& pair, double frequency);

// The frame's envelope, its masked partials' levels and its curve, from `pair`.
void apply_envelope_curve(HarmonicFrame& frame, const EnvelopeCurvePair& pair);

// The whole procedure over all frames, in place.
void apply_multiframe_envelope(std::span<HarmonicFrame> frames, double sample_rate,
                               const HarmonicConfig& config);

// The curve pair `apply_multiframe_envelope` would apply to each frame (none
// where it applies none), the frames left as they are. It reads only the
// frames' positions, f0, masks, amplitudes and frequencies.
std::vector<std::optional<EnvelopeCurvePair>> multiframe_curve_pairs(
    std::span<const HarmonicFrame> frames, double sample_rate, const HarmonicConfig& config);

}  // namespace nv::render
