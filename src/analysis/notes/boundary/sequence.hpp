#pragma once
// The nine sequence features per analysis frame (envelope change, formant
// movement, level dip, confidence drop, glides, pitch steps, events), the
// 35-value rows of the boundary networks (boundary features 0 to 25, then
// the sequence features) and the `sequence` scorer over `boundary_net`.
//
// Pure functions of their arguments, on the calling thread except the
// boundary rows (see boundary.hpp). Not real-time safe.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "analysis/notes/boundary/boundary_config.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "nn/networks.hpp"

namespace nv {

inline constexpr std::size_t kSequenceFeatureCount = 9;
using SequenceRow = std::array<float, kSequenceFeatureCount>;
// The network row: 26 boundary features then the 9 sequence features.
using BoundaryNetRow = BoundaryRow;
inline constexpr std::size_t kNetBoundaryColumns = 26;

std::vector<SequenceRow> sequence_features(const PitchTrack& track, const SeqFeatureConfig& config);

// The smaller of the two row counts (both the frame count).
std::vector<BoundaryNetRow> boundary_net_rows(const PitchTrack& track,
                                              const BoundaryConfig& settings,
                                              const SeqFeatureConfig& seq);

// boundary_net's probability per frame; n zeros when the network is not in
// this build or its run fails.
std::vector<float> boundary_net_curve(const PitchTrack& track, const BoundaryConfig& settings);

// Element-wise mean of frames [min(from, n), min(to, n)), each read up to
// `length` values; zeros when the range is empty.
std::vector<float> mean_vector_range(const PitchTrack& track, std::size_t frame_count,
                                     std::size_t from, std::size_t to, std::size_t length);

}  // namespace nv
