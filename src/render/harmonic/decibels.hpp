#pragma once
// Levels in dB to gains and back for many values at once, for the frame
// measurement's peaks and the synthesis' partial levels: four values side
// by side through one reduction and one series, within a few units in the
// last place of the C library's `20 log10(x)` and `10^(y / 20)` (the gain
// within 3e-17 |y| + 4e-16 relatively: the product of y and log2(10) / 20
// keeps its rounding, which grows with the power of two; 2e-15 at -60 dB).
//
// The gain 10^(y/20) is 2^t with t = y log2(10) / 20, split into the
// nearest whole n and the rest f (|f| <= 1/2, exact): 2^n is put into the
// exponent and 2^f = e^(f ln 2) is its Taylor series up to the 13th power
// (the next term under 5e-18). The level 20 log10(x) takes x = 2^e m with
// m in [sqrt(1/2), sqrt(2)), and ln m = 2 atanh(u) with u = (m - 1) /
// (m + 1), |u| <= 0.172, whose odd series up to u^21 leaves under 3e-17
// relatively. Values outside the ranges the reductions take (not finite,
// not normal, gains past 2^+-1000) take the library's calls.
//
// Thread safety: pure functions; real-time safe.

#include <cstddef>

namespace nv::render {

// v[i] := 10^(v[i] / 20) for i < n.
void gains_from_db_in_place(double* v, std::size_t n);

// v[i] := 20 log10(v[i]) for i < n.
void db_from_gains_in_place(double* v, std::size_t n);

}  // namespace nv::render
