#pragma once
// What an FFT plan precomputes for one size; shared, read-only, by every
// copy of the plan.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/fft.hpp"

namespace nv::detail {

struct FftTables {
  std::size_t size = 0;
  std::vector<Complex> twiddles;           // e^(-2 pi i k / N), k < N/2
  std::vector<std::uint32_t> bit_reverse;  // N entries
  std::vector<std::uint32_t> swaps;        // (i, bit_reverse[i]) pairs with i < bit_reverse[i]
  // The twiddles of each butterfly stage, laid out for two-lane complex
  // arithmetic: the stage of half-block h (blocks of 2h) uses w_k =
  // twiddles[k * N / (2h)] for k < h, stored from float offset 2(h - 1) as
  // re = (w_k.re, w_k.re, ...) and im = (-w_k.im, w_k.im, ...). Its inner
  // loop then reads both in order and needs no shuffles of the twiddles.
  std::vector<float> stage_re;  // 2(N - 1) floats
  std::vector<float> stage_im;
  // The same twiddles as (w_k.re, w_k.im) pairs at the same offsets: half the
  // bytes, for the wide kernels, which spread them into the two layouts above
  // in registers (the same values, so the same results).
  std::vector<float> stage_w;

  const float* re(std::size_t half) const { return stage_re.data() + 2 * (half - 1); }
  const float* im(std::size_t half) const { return stage_im.data() + 2 * (half - 1); }
  const float* w(std::size_t half) const { return stage_w.data() + 2 * (half - 1); }
};

// Lets tests run the baseline (SSE2) kernels on a machine that has wider
// ones; both must give bit-identical results. On by default.
void set_fft_wide_vectors(bool enabled);

}  // namespace nv::detail
