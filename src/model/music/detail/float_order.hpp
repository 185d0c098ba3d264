#pragma once
// Numeric helpers of the music types: an ordering of doubles that stays a
// strict weak order when NaN is present (std::sort with `<` has undefined
// behaviour on NaN), and saturating float-to-integer conversions (a plain cast
// of an out-of-range double is undefined behaviour).

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace nv::detail {

// IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  // Negative values sort backwards by their bits: flip everything but the sign.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

inline bool total_order_less(double a, double b) {
  return total_order_key(a) < total_order_key(b);
}

// NaN gives 0, values beyond the range give the nearest limit.
inline std::int64_t saturate_to_i64(double x) {
  if (std::isnan(x)) return 0;
  constexpr double two_63 = 9223372036854775808.0;
  if (x >= two_63) return std::numeric_limits<std::int64_t>::max();
  if (x < -two_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

inline std::int32_t saturate_to_i32(std::int64_t x) {
  if (x > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (x < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

inline std::int32_t saturate_to_i32(double x) {
  return saturate_to_i32(saturate_to_i64(x));
}

}  // namespace nv::detail
