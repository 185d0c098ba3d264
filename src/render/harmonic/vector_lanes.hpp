#pragma once
// Four doubles in one vector, and their bit patterns, for the render's own
// vector arithmetic (the sines and cosines, the dB conversions); and 1 / n!
// for their series, as the quotient of exact doubles (the factorials the
// series use, up to 17!, are all exact).
//
// Thread safety: types and a pure function.

#include <cstdint>

namespace nv::render::vector_lanes {

using Lanes = double __attribute__((vector_size(32)));
using Bits = std::int64_t __attribute__((vector_size(32)));

constexpr double inverse_factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= static_cast<double>(i);
  return 1.0 / f;
}

}  // namespace nv::render::vector_lanes
