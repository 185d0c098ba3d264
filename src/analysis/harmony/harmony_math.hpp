#pragma once
// Small conversions the harmony analysis shares: saturating float-to-count
// conversion, pitch classes and the 100-cent circle. (Rounding with halves
// away from zero is std::round; tempo_math.hpp's nv::round_half_away returns
// an integer, and one name with two meanings would break the program.)

#include <cmath>
#include <cstdint>
#include <limits>

namespace nv {

// The integer part of x as an unsigned count: 0 for negative or NaN values,
// the largest count for values past it.
inline std::uint64_t saturating_count(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// x rounded (halves away from zero) to a 32-bit semitone number, saturated; NaN gives 0.
inline std::int32_t saturating_round_i32(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// A semitone number modulo 12, made non-negative.
inline int pitch_class_of_semitone(std::int64_t semitone) {
  const std::int64_t r = semitone % 12;
  return static_cast<int>(r < 0 ? r + 12 : r);
}

// The MIDI number rounded (halves away from zero), modulo 12.
inline int pitch_class_of(double midi) {
  return pitch_class_of_semitone(saturating_round_i32(midi));
}

// x mapped into (-50, 50] on the 100-cent circle.
inline double wrap_cents(double x) {
  double r = std::fmod(x + 50.0, 100.0);
  if (r < 0.0) r += 100.0;
  r -= 50.0;
  return r == -50.0 ? 50.0 : r;
}

}  // namespace nv
