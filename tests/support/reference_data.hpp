#pragma once
// Comparing our output with a reference an outside tool wrote as raw
// little-endian 32-bit floats.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace nv::test {

inline std::vector<float> read_f32_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// The largest absolute difference of two equally long lists and where it is.
struct WorstDifference {
  float value = 0.0f;
  std::size_t at = 0;
};

inline WorstDifference worst_difference(std::span<const float> ours,
                                        std::span<const float> expected) {
  WorstDifference w;
  for (std::size_t i = 0; i < ours.size() && i < expected.size(); ++i) {
    const float d = std::fabs(ours[i] - expected[i]);
    if (d > w.value) w = {d, i};
  }
  return w;
}

}  // namespace nv::test
