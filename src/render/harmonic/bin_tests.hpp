#pragma once
// The frame measurement's per-bin tests, each a quick form of a plain one
// with the same answer: how far a harmonic number lies from the nearest
// whole, whether a bin lies between harmonics, the middle of a few values,
// and whether a harmonic is masked, told by counting magnitudes. Inline:
// they run once per bin or once per harmonic of every frame.
//
// Thread safety: pure functions.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace nv::render {

// |h - round(h)|, the same value without the library call in the usual
// range: for 0 <= h < 2^52 the fraction f = h - trunc(h) is exact, and the
// distance is f up to a half and 1 - f above it (both exact, as the
// difference from the rounded value is).
inline double distance_to_whole(double h) {
  constexpr double kExactBelow = 0x1p52;
  if (h >= 0.0 && h < kExactBelow) {
    const double f = h - static_cast<double>(static_cast<std::int64_t>(h));
    return f <= 0.5 ? f : 1.0 - f;
  }
  return std::abs(h - std::round(h));
}

// Is bin i between harmonics, a quarter or more of a harmonic away from the
// nearest, at bins of `bin` Hz and fundamental f0: distance_to_whole(i *
// bin / f0) > 0.25 without branches in the usual range. There the fraction
// f is exact, and so is 1 - f above a half, so the distance exceeds a
// quarter exactly when f lies strictly between a quarter and three quarters.
inline bool between_harmonics(double i, double bin, double f0) {
  const double h = i * bin / f0;
  constexpr double kExactBelow = 0x1p52;
  if (h >= 0.0 && h < kExactBelow) {
    const double f = h - static_cast<double>(static_cast<std::int64_t>(h));
    return (f > 0.25) & (f < 0.75);
  }
  return distance_to_whole(h) > 0.25;
}

// between_harmonics(i, bin, f0) with the quotient by f0 taken as a product
// by its reciprocal `per_f0` (= 1 / f0), within 4e-16 of it relatively
// (three roundings); below 2^20 that is under 1e-9, so a fraction farther
// than that from a quarter and from three quarters lies on the same side of
// both as the quotient's, and only the others divide. Near a whole number
// both fractions are outside.
inline bool between_harmonics_by_reciprocal(double i, double bin, double f0, double per_f0) {
  const double h = i * bin * per_f0;
  if (h >= 0.0 && h < 0x1p20) {
    const double f = h - static_cast<double>(static_cast<std::int64_t>(h));
    if (std::abs(f - 0.25) > 1e-9 && std::abs(f - 0.75) > 1e-9) return (f > 0.25) & (f < 0.75);
  }
  return between_harmonics(i, bin, f0);
}

// The value that would stand at `mid` (< count) were the `count` values
// at v sorted, none of which is NaN; they may be reordered. A few values
// are counted against each other (without branches) instead of partitioned.
inline double nth_smallest(double* v, std::size_t count, std::size_t mid) {
  constexpr std::size_t kCounted = 24;
  if (count <= kCounted) {
    for (std::size_t i = 0; i < count; ++i) {
      const double x = v[i];
      std::size_t below = 0, up_to = 0;
      for (std::size_t j = 0; j < count; ++j) {
        below += v[j] < x;
        up_to += v[j] <= x;
      }
      if (below <= mid && mid < up_to) return x;
    }
  }
  std::nth_element(v, v + mid, v + count);
  return v[mid];
}

// Does the median of the `count` (> 0) magnitudes at v, none of which is
// NaN, lie above `threshold` (the peak's amplitude over the margin's gain,
// so that the harmonic's noise floor plus the margin lies above its peak)?
// Away from the threshold by far more than the roundings of either side,
// counting the magnitudes on either side of it tells: the median lies above
// a value of which at most count / 2 magnitudes lie at or below, and under
// one of which more than count / 2 lie. Empty when the median lies within
// that guard band, or the threshold is not a normal number: the caller then
// takes the median itself.
inline std::optional<bool> median_above_by_count(const double* v, std::size_t count,
                                                 double threshold) {
  const std::size_t mid = count / 2;
  const double over = threshold * (1.0 + 1e-9), under = threshold * (1.0 - 1e-9);
  if (!std::isnormal(over) || !std::isnormal(under)) return std::nullopt;
  std::size_t up_to_over = 0, below_under = 0;
  for (std::size_t j = 0; j < count; ++j) {
    up_to_over += static_cast<std::size_t>(v[j] <= over);
    below_under += static_cast<std::size_t>(v[j] < under);
  }
  if (up_to_over <= mid) return true;
  if (below_under > mid) return false;
  return std::nullopt;
}

}  // namespace nv::render
