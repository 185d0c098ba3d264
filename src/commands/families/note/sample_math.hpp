#pragma once
// Sample positions and deltas as commands combine them. Callers hand in any
// 64-bit value (a delta of 9.2e18 samples is a valid argument), so sums and
// differences saturate at the ends of the range instead of overflowing.

#include <cstdint>
#include <limits>

namespace nv {

inline std::int64_t add_samples(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t sub_samples(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

}  // namespace nv
