#pragma once
// The tempo of a source file itself, independent of the project tempo. Its
// map's sample positions are samples of the source.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/music/tempo_map.hpp"

namespace nv {

// One region of a file tempo, from its start to the start of the next region.
struct TempoRegion {
  double start = 0.0;             // source sample position
  std::uint32_t subdivision = 1;  // sub-beats that make a quarter note
  friend bool operator==(const TempoRegion&, const TempoRegion&) = default;
};

// A range of beats of the map assigned freely and not finalised yet; an
// absent end is open.
using FreeBeatRange = std::pair<std::optional<double>, std::optional<double>>;

struct FileTempo {
  TempoMap map;
  std::vector<TempoRegion> regions;  // increasing start order
  std::vector<FreeBeatRange> free;
  bool confirmed = false;
};

}  // namespace nv
