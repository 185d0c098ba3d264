#pragma once
// Conversions of real numbers to counts: they saturate, so a negative or NaN
// value gives 0 and a value past the type's range gives its largest value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace nv::detail {

// Truncates toward zero, then saturates.
inline std::size_t saturating_count(double x) {
  if (!(x > 0.0)) return 0;                          // negative, zero and NaN
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (x >= kLimit) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

// Nearest integer with halves away from zero, then saturated.
inline std::size_t rounded_count(double x) {
  return saturating_count(std::round(x));
}

inline std::size_t floor_count(double x) {
  return saturating_count(std::floor(x));
}
inline std::size_t ceil_count(double x) {
  return saturating_count(std::ceil(x));
}

// Smallest power of two at or above n (1 for n below 2); 0 when it does not fit.
inline std::size_t next_power_of_two(std::size_t n) {
  std::size_t p = 1;
  while (p < n) {
    if (p > std::numeric_limits<std::size_t>::max() / 2) return 0;
    p *= 2;
  }
  return p;
}

}  // namespace nv::detail
