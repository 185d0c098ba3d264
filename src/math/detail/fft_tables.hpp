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
  // The twiddles of each butterfly stage laid out contiguously: the stage of
  // half-block h (blocks of 2h) holds twiddles[k * N / (2h)] for k < h at
  // offset h - 1, so its inner loop reads them in order.
  std::vector<Complex> stage_twiddles;  // N - 1 entries

  const Complex* stage(std::size_t half) const { return stage_twiddles.data() + (half - 1); }
};

}  // namespace nv::detail
