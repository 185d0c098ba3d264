/*
 * Scales each chroma frame to unit sum in a new vector, index for index.
 */
#include "analysis/tempo/chroma_frames.hpp"

#include <cmath>

namespace nv {

std::vector<ChromaFrame> normalize_chroma_frames(const std::vector<ChromaFrame>& frames) {
  std::vector<ChromaFrame> out(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    double sum = 0.0;
    for (double v : frames[i]) sum += v;
    // The negated test also catches NaN, which fails every comparison.
    if (!(sum > 0.0) || !std::isfinite(sum)) continue;  // stays all zeros
    for (int c = 0; c < 12; ++c) out[i][c] = frames[i][c] / sum;
  }
  return out;
}

}  // namespace nv
