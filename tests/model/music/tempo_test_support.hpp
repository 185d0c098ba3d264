#pragma once
// Small tempo maps shared by the tempo-map and tempo-edit tests.

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "model/music/tempo_map.hpp"

namespace nv::test {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

inline TempoMap map_of(std::vector<TempoPoint> points, double bpm = 120.0,
                       std::uint32_t rate = 48000) {
  TempoMap m;
  m.sample_rate = rate;
  m.points = std::move(points);
  m.bpm = bpm;
  return m;
}

// 120 bpm for beat 0-1, 240 bpm for beat 1-2.
inline TempoMap three_points() {
  return map_of({{0, 0}, {1, 24000}, {2, 36000}});
}

}  // namespace nv::test
