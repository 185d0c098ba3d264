#pragma once
// Conversions and orderings every beat and rhythm routine shares.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace nv {

// The integer part of a non-negative value as a count: 0 for negative or
// not-a-number values, saturating at the largest count.
inline std::uint64_t whole_count(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// Nearest integer, halves away from zero, saturating; not a number gives 0.
inline std::int64_t round_half_away(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A sample position from a time expression: nearest, negative or not a
// number giving 0, too large saturating.
inline std::int64_t sample_position(double x) {
  if (!(x > 0.0)) return 0;
  return round_half_away(x);
}

// Nearest integer, halves to even (the rounding of the rhythm grid).
inline std::int64_t round_half_even(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::nearbyint(x);  // the default rounding mode is to nearest, ties to even
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The total order of IEEE floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline bool total_less(double a, double b) {
  auto key = [](double x) {
    const std::int64_t i = std::bit_cast<std::int64_t>(x);
    return i < 0 ? i ^ std::numeric_limits<std::int64_t>::max() : i;
  };
  return key(a) < key(b);
}
inline bool total_less(float a, float b) {
  auto key = [](float x) {
    const std::int32_t i = std::bit_cast<std::int32_t>(x);
    return i < 0 ? i ^ std::numeric_limits<std::int32_t>::max() : i;
  };
  return key(a) < key(b);
}

}  // namespace nv
