#pragma once
// The fifteen per-frame sibilant features of a pitch track (noisiness,
// loudness context, voicing) and the frame model's per-frame sibilant
// probability that segmentation thresholds.
//
// Pure functions of their arguments; long tracks are computed in parallel on
// the analysis pool when the settings ask for it, with the same result as in
// order. Not real-time safe.

#include <array>
#include <span>
#include <vector>

#include "analysis/pitch/pitch_detector.hpp"
#include "analysis/sibilants/sibilant_config.hpp"
#include "analysis/sibilants/trained_tables.hpp"

namespace nv {

using SibilantFrameRow = std::array<float, kSibilantFrameFeatureCount>;

// One row per entry of `pitch_hz`, in frame order. `rms`, `flatness`,
// `high_ratio`, `flux` and `confidence` must hold at least as many entries
// (a detected pitch track always does); a shorter `zcr` gives feature 7 = 0.
std::vector<SibilantFrameRow> sibilant_frame_features(const PitchTrack& data,
                                                      const SibilantConfig& config);

// How many rows sibilant_frame_features gives for `data`.
std::size_t sibilant_frame_count(const PitchTrack& data);

// sibilant_frame_features' rows written over the first
// kSibilantFrameFeatureCount floats of each of sibilant_frame_count(data)
// rows of `stride` floats from `out` on; the other floats are left as they
// are.
void write_sibilant_frame_features(const PitchTrack& data, const SibilantConfig& config, float* out,
                                   std::size_t stride);

// logistic(frame model score) per frame; empty when the settings carry no
// frame model (this build holds no trained one): segmentation then uses its
// rule mask.
std::vector<float> sibilant_frame_probabilities(const PitchTrack& data,
                                                const SibilantConfig& config);

// The rows as one contiguous list of floats (row after row).
inline std::span<const float> flat_rows(std::span<const SibilantFrameRow> rows) {
  return {rows.empty() ? nullptr : rows.data()->data(), rows.size() * kSibilantFrameFeatureCount};
}

}  // namespace nv
