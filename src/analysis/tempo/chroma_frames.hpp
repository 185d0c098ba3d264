#pragma once
// Chroma frames scaled to unit sum, as the chord recognition from audio
// reads them. Thread safety: a pure function.

#include <array>
#include <vector>

namespace nv {

using ChromaFrame = std::array<double, 12>;

// Each frame divided by the sum of its 12 values (added in pitch-class
// order); a frame whose sum is not above 0 (or not a number) becomes zeros.
std::vector<ChromaFrame> normalize_chroma_frames(const std::vector<ChromaFrame>& frames);

}  // namespace nv
