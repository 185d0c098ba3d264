#pragma once
// The beat-level step, the last step of beat tracking: when switched on it
// brings the beat rate into a tempo window, thinning beats that are too fast
// to every second, third or fourth one and adding midpoints to beats that
// are too slow, and says so in `tracker_note`. Off by default.
//
// Thread safety: pure functions. Not real-time safe.

#include <cstdint>
#include <optional>
#include <span>

#include "analysis/tempo/tempo_config.hpp"
#include "model/document/detection_records.hpp"

namespace nv {

// The upper middle of the sorted intervals between beats, in seconds; none
// with fewer than two beats.
std::optional<double> median_beat_interval(std::span<const std::int64_t> beats,
                                           std::uint32_t sample_rate);

// `confidence` and `tracker` are never changed.
Beats apply_beat_level(const Beats& beats, std::uint32_t sample_rate,
                       const BeatLevelConfig& config);

}  // namespace nv
