#pragma once
// The sweeps of a spectral frame over its samples and bins, and of the flux
// over two frames' log spectra. Each has a plain form and, on processors
// with AVX2, a vector form that gives the same values bit for bit: every
// value is formed by the plain form's operations in its order, lane j of a
// vector taking the plain form's chain j. `vectors` false takes the plain
// form, as on other processors.

#include <cstddef>
#include <span>
#include <vector>

#include "math/fft.hpp"

namespace nv::detail {

// The zero crossings of `raw` (pairs of neighbours of which exactly one is
// >= 0) and raw times `window` into `out` (all three of one length).
std::size_t window_and_crossings(std::span<const float> raw, std::span<const float> window,
                                 std::span<float> out, bool vectors = true);

// For each bin k of `spectrum`: power[k] = re^2 + im^2 in double and
// lifted[k] = 1 + 10 |X_k| in float (all three of one length).
void powers_and_lifted(std::span<const Complex> spectrum, std::span<double> power,
                       std::span<float> lifted, bool vectors = true);

// What the flatness and the high band share are formed from, over bins
// 1 .. power.size() - 1 of p_k = power[k] + 1e-20: the product of the p_k
// as mantissa * 2^exponent, their sum and the sum of those from bin
// `high_from` on. Bin k goes to product, sum and high band sum k % 4 (the
// bins after the last whole four to chain 0), and every eighth step the
// products' binary exponents are taken out.
struct PowerSums {
  double mantissa = 1.0;
  long exponent = 0;
  double sum = 0.0;
  double high = 0.0;
};
PowerSums power_sums(std::span<const double> power, std::size_t high_from, bool vectors = true);

// The positive flux of the log spectrum `current` over `previous` from bin
// 1, over all bins and over bins lo_bin .. end_bin - 1, each added in four
// parts (bin k in part k % 4). `previous` is overwritten with the rises.
struct FluxSums {
  double all = 0.0;
  double band = 0.0;
};
FluxSums flux_sums(std::span<const float> current, std::span<float> previous, std::size_t lo_bin,
                   std::size_t end_bin, bool vectors = true);

// The cosine rows of the cepstrum (row m, band b: cos(pi (m + 1) (b + 1/2) / S)
// as a float) as doubles, in the two orders the sums read them, each row
// padded with zeros to a whole number of vectors of four.
struct CosineTables {
  std::size_t count = 0;         // rows (coefficients)
  std::size_t bands = 0;         // S
  std::size_t count_stride = 0;  // count rounded up to four
  std::size_t bands_stride = 0;  // S rounded up to four
  std::vector<double> by_band;   // band b's values of every row from b * count_stride
  std::vector<double> by_row;    // row m's values from m * bands_stride

  // From `cosines`, `count` rows of `bands` floats.
  static CosineTables from(std::span<const float> cosines, std::size_t count, std::size_t bands);
};

// The cepstral coefficients and the envelope they give back:
// coefficients[m] = (sum over b, in band order, of cos[m][b] level[b]) * scale
// and envelope[b] = sum over m, in coefficient order from 0, of
// coefficients[m] cos[m][b]. The vector form runs coefficients (for the
// first) and bands (for the second) side by side in lanes, each lane's sum
// in the plain form's order: the same bits.
void cepstrum_and_envelope(const CosineTables& cosines, std::span<const double> level, double scale,
                           std::span<double> coefficients, std::span<double> envelope,
                           bool vectors = true);

}  // namespace nv::detail
