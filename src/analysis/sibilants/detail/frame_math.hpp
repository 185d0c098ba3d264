#pragma once
// Small numeric helpers the sibilant and boundary features share.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace nv::detail {

// x rounded half away from zero as a count: negative and NaN give 0, values
// past the largest count saturate.
inline std::size_t nearest_count(double x) {
  if (!(x > 0.0)) return 0;
  const double r = std::round(x);
  if (r >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(r);
}

inline std::size_t add_sat(std::size_t a, std::size_t b) {
  const std::size_t s = a + b;
  return s < a ? std::numeric_limits<std::size_t>::max() : s;
}
inline std::size_t sub_sat(std::size_t a, std::size_t b) {
  return a > b ? a - b : 0;
}

// The entry at floor(pct * (count - 1) / 100) of the ascending sorted
// values (a negative index counts as 0; NaN sorts last); none when the index
// is past the end, the list empty or the percentile not a number.
inline std::optional<float> percentile_entry(std::span<const float> values, double pct) {
  if (values.empty() || std::isnan(pct)) return std::nullopt;
  double index = std::floor(pct * (static_cast<double>(values.size()) - 1.0) / 100.0);
  if (index < 0.0) index = 0.0;
  if (index >= static_cast<double>(values.size())) return std::nullopt;
  // Only the one entry of the sorted order is needed: a selection finds the
  // same value as a full sort, in linear time.
  std::vector<float> copy(values.begin(), values.end());
  const auto at = copy.begin() + static_cast<std::ptrdiff_t>(index);
  std::nth_element(copy.begin(), at, copy.end(), [](float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  return *at;
}

// max / min that prefer the other operand over a NaN: std::fmax and
// std::fmin, whose library calls cost more than the comparison inside the
// frame loops. Without a NaN they are the processor's max and min; a NaN
// goes to the library. On a tie of +0 and -0 these give the second operand,
// where the library may give either (and compilers swap its operands, which
// they take as interchangeable): the two zeros compare equal in every
// later test, so no result depends on which.
inline float max_nan(float a, float b) {
  if (a == a && b == b) [[likely]]
    return a > b ? a : b;
  return std::fmax(a, b);
}
inline float min_nan(float a, float b) {
  if (a == a && b == b) [[likely]]
    return a < b ? a : b;
  return std::fmin(a, b);
}

// 20 log10(x + 1e-9).
inline float level_db(float rms) {
  return 20.0f * std::log10(rms + 1e-9f);
}

}  // namespace nv::detail
