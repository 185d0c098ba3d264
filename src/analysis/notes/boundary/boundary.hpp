#pragma once
// Boundary detection: one probability per analysis frame that a new note
// starts there, from one of four scorers (`BoundaryConfig::scorer`):
// - `trees`: the built-in 120-tree ensemble over 29 features per frame
//   (all zeros when the build holds no trained boundary trees);
// - `sequence`: `boundary_net` over 35 features per frame (sequence.hpp;
//   all zeros without the network);
// - `sequence_v3` / `sequence_v4`: the posteriors the detection pipeline
//   placed in `posteriors` (boundary_v3.hpp); when they are absent or not
//   one per frame, the tree ensemble is used instead.
// Plus the peak picker that segmentation and the v3/v4 decoding share, and
// the small numeric helpers of the boundary code.
//
// Pure functions of their arguments. Rows of long tracks are computed on
// the analysis pool when `parallel_frames` is set; the result equals the
// sequential one. Not real-time safe.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/notes/boundary/boundary_config.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "analysis/sibilants/trained_tables.hpp"

namespace nv {

using BoundaryFeatureRow = std::array<float, kBoundaryFeatureCount>;

// The derived per-frame curves the rows read, one entry per frame.
struct BoundaryCurves {
  std::vector<float> level;  // dB below the loudest frame
  std::vector<float> confidence;
  std::vector<float> voiced;
  std::vector<float> cents_short;
  std::vector<float> cents_long;
  std::vector<float> slope;  // semitones per second
  std::vector<float> flux_norm;
  std::vector<float> mfcc_change;
  std::vector<float> band_flux_norm;
};

// The curves of a track (one call of `boundary_features` builds them once).
BoundaryCurves boundary_curves(const PitchTrack& track, const BoundaryConfig& settings);
// The same, reading `poll` once the curves are made; absent when told to
// stop.
std::optional<BoundaryCurves> boundary_curves(const PitchTrack& track,
                                              const BoundaryConfig& settings, StopPoll& poll);

// True when `rms`, `confidence`, `flux`, `flatness` and `high_ratio` hold
// at least one entry per frame (a detected track always does). A track
// that does not gives no rows and an all-zero curve.
bool boundary_inputs_complete(const PitchTrack& track);

// One row per frame; empty for an empty track.
std::vector<BoundaryFeatureRow> boundary_features(const PitchTrack& track,
                                                  const BoundaryConfig& settings);

BoundaryFeatureRow boundary_feature_row(const BoundaryCurves& curves, const PitchTrack& track,
                                        double frame_rate, const BoundaryConfig& settings,
                                        std::size_t frame);

// The `trees` scorer: logistic(score) per row; all zeros when the settings
// carry no trees.
std::vector<float> boundary_tree_curve(std::span<const BoundaryFeatureRow> rows,
                                       const BoundaryConfig& settings);

// One boundary probability per frame; empty for an empty track.
std::vector<float> boundary_curve(const PitchTrack& track, const BoundaryConfig& settings);
// The same curve, reading the stop answer every kStopCheckFrames frames of
// the trees' rows (on the calling thread); absent when told to stop.
std::optional<std::vector<float>> boundary_curve(const PitchTrack& track,
                                                 const BoundaryConfig& settings,
                                                 DetectProgress& progress);

// Frames k in [from, min(to, len)) with values[k] >= threshold, taken
// highest first (ties in frame order) while at least `min_distance` from
// every frame kept; returned ascending.
std::vector<std::size_t> pick_peaks(std::span<const float> values, std::size_t from, std::size_t to,
                                    float threshold, std::size_t min_distance);

// Centred mean over i - half ..= i + half (half = window / 2, at least 1).
std::vector<float> moving_average(std::span<const float> values, std::size_t window);

// Cents relative to 440 Hz, unvoiced frames filled from their voiced
// neighbours (held at the ends, linear between); all zeros without voice.
std::vector<float> pitch_cents_filled(std::span<const float> pitch_hz);

// Element-wise mean of the `mfcc` vectors of frames [from, to) (both clamped
// to frame_count); zeros when the range is empty. The `mfcc` list must not
// be empty.
std::vector<float> mean_vector_over(const PitchTrack& track, std::size_t frame_count,
                                    std::size_t from, std::size_t to);

// A duration in milliseconds as frames: rounded half away from zero,
// saturating, negative or NaN as 0.
std::size_t ms_to_frames(double ms, double frame_rate);

// The cepstral vector of one frame (`mfcc_count` values).
inline std::span<const float> mfcc_of(const PitchTrack& track, std::size_t frame) {
  return std::span<const float>(track.mfcc).subspan(frame * track.mfcc_count, track.mfcc_count);
}

// The rows as one contiguous list of floats (row after row).
inline std::span<const float> flat_rows(std::span<const BoundaryFeatureRow> rows) {
  return {rows.empty() ? nullptr : rows.data()->data(), rows.size() * kBoundaryFeatureCount};
}

}  // namespace nv
