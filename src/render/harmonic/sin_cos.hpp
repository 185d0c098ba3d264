#pragma once
// Cosines and sines of many angles at once, for the block synthesis' start
// rotations: four angles side by side through one reduction and two
// polynomials, within a few units in the last place of the exact values
// (the C library's own calls give the exactly rounded values; the two
// differ by at most about 2e-16 for angles in the reduced range).
//
// The reduction takes the nearest multiple q of a quarter turn, and the
// rest r = x - q pi/2 with pi/2 in three pieces (27, 27 and 53 bits of pi's
// expansion), so that q times each of the first two is exact for
// |x| <= kSinCosReducedUpTo. On |r| <= pi/4 the sine and cosine are their
// Taylor series up to r^15 and r^16, whose next terms lie under 5e-17 there.
// Larger or non-finite angles take the library's calls.
//
// Thread safety: pure functions; real-time safe.

#include <cstddef>

namespace nv::render {

// The largest angle (in magnitude) the reduction takes itself: q fits in
// 26 bits.
inline constexpr double kSinCosReducedUpTo = 0x1p26;

// c[i] := cos(c[i]) and s[i] := sin(c[i]) for i < n.
void cos_sin_in_place(double* c, double* s, std::size_t n);

}  // namespace nv::render
