#pragma once
// Whole-beat ranges that the tempo functions walk beat by beat. The bounds
// come from commands and the tempo pane, so a range is checked before it is
// walked: an infinite bound or more than `tempo_max_whole_beats` beats is
// refused rather than looped over or allocated for.

#include <cmath>
#include <cstdint>
#include <expected>

#include "model/music/tempo_map.hpp"
#include "platform/error.hpp"

namespace nv::detail {

struct WholeBeatRange {
  std::int64_t first = 0;
  std::int64_t count = 0;  // 0 for an empty range
};

// Whole beats from `lo` (already floored) to `hi` (already ceiled), `hi`
// included when `inclusive`. Beats beyond 2^53 are refused too: past it whole
// numbers are no longer distinct doubles.
inline std::expected<WholeBeatRange, Error> whole_beat_range(double lo, double hi, bool inclusive) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    return std::unexpected(make_error("the beat range is not finite"));
  }
  constexpr double limit = 9007199254740992.0;  // 2^53
  if (std::abs(lo) > limit || std::abs(hi) > limit) {
    return std::unexpected(make_error("the beat range lies too far from beat 0"));
  }
  const auto first = static_cast<std::int64_t>(lo);
  const auto last = static_cast<std::int64_t>(hi);
  std::int64_t count = last - first + (inclusive ? 1 : 0);
  if (count < 0) count = 0;
  if (count > tempo_max_whole_beats) {
    return std::unexpected(make_error("the beat range holds more than 1048576 beats"));
  }
  return WholeBeatRange{first, count};
}

}  // namespace nv::detail
