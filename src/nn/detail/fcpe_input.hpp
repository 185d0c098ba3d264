#pragma once
// The FCPE graph's input for one piece of samples: 432 samples of padding on
// each side, mirrored about the first and last sample without repeating
// them (period 2L - 2 where the padding is longer than the piece), zeros for
// a piece of fewer than 2 samples.

#include <cstddef>
#include <span>
#include <vector>

namespace nv::detail {

inline constexpr std::size_t kFcpePad = 432;

std::vector<float> fcpe_padded_input(std::span<const float> piece);

}  // namespace nv::detail
