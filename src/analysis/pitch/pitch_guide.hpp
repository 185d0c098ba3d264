#pragma once
// The SwiftF0 guide handed to the classic tracker: one pitch and one
// confidence per analysis frame.

#include <vector>

namespace nv {

struct PitchGuide {
  std::vector<float> pitch_hz;    // Hz; NaN where nothing is known
  std::vector<float> confidence;  // 0..1; 0 where nothing is known
};

}  // namespace nv
