#pragma once

// Where a tracked pitch sits at a subharmonic of another: the rules at leaps
// and stubs read a track that holds the fundamental an octave, a twelfth or
// more below the note it follows.

#include <cmath>

namespace nv::notes_detail {

// 1200 log2 k for the subharmonics 1/2 to 1/6: an octave, a twelfth, two
// octaves and the common fundamentals of thirds below a pitch.
inline constexpr double kSubharmonicCents[] = {1200.0, 1901.955, 2400.0, 2786.314, 3101.955};

// Whether `cents` lies within `tolerance` of a subharmonic of `pitch`.
inline bool at_subharmonic(double cents, double pitch, double tolerance) {
  for (double h : kSubharmonicCents)
    if (std::fabs(pitch - h - cents) < tolerance) return true;
  return false;
}

}  // namespace nv::notes_detail
