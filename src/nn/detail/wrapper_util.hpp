#pragma once
// Helpers the network wrappers share.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "nn/net_model.hpp"
#include "platform/error.hpp"

namespace nv::detail {

// Frame rows [T][C] to a channel-major [1, C, T] buffer.
template <std::size_t C>
std::vector<float> channel_major(std::span<const std::array<float, C>> rows) {
  const std::size_t t_count = rows.size();
  std::vector<float> out(C * t_count);
  // In blocks of frames, so the strided writes stay within a few cache lines
  // per channel.
  constexpr std::size_t kBlock = 64;
  for (std::size_t t0 = 0; t0 < t_count; t0 += kBlock) {
    const std::size_t t1 = std::min(t_count, t0 + kBlock);
    for (std::size_t c = 0; c < C; ++c) {
      float* dst = out.data() + c * t_count;
      for (std::size_t t = t0; t < t1; ++t) dst[t] = rows[t][c];
    }
  }
  return out;
}

inline void sigmoid_values(std::vector<float>& values) {
  for (float& v : values) v = 1.0f / (1.0f + std::exp(-v));
}

// The output's first `frames` values; an error when it holds fewer.
inline std::expected<std::vector<float>, Error> first_values(TensorOutput output,
                                                             std::string_view name,
                                                             std::size_t frames) {
  if (output.values.size() < frames)
    return std::unexpected(make_error(std::string(name) + " output has " +
                                      std::to_string(output.values.size()) + " values for " +
                                      std::to_string(frames) + " frames"));
  output.values.resize(frames);
  return std::move(output.values);
}

}  // namespace nv::detail
