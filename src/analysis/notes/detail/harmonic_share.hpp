#pragma once
// The harmonic share of one frame's spectrum, which the automatic choice
// reads at its examined frames. It has a plain form and, on processors with
// AVX2, a vector form that gives the same value bit for bit: the tests and
// quotients of four bins side by side, their powers added to the two sums
// one bin at a time in bin order, as the plain form adds them. `vectors`
// false takes the plain form, as on other processors.

#include <cstddef>
#include <span>

#include "analysis/notes/note_settings.hpp"
#include "math/fft.hpp"

namespace nv::detail {

// Of the power (re^2 + im^2) of the bins k in [first, end) whose frequency
// k * bin_hz lies within the harmonic band, the share at bins within the
// harmonic tolerance of a whole multiple of f0 (at least the first); NaN
// when those bins hold no power. f0 is above 0.
double harmonic_share(std::span<const Complex> spectrum, double bin_hz, double f0,
                      const AutoConfig& config, std::size_t first, std::size_t end,
                      bool vectors = true);

}  // namespace nv::detail
