#pragma once
// Four doubles in one vector, and their bit patterns, for the render's own
// vector arithmetic (the sines and cosines, the dB conversions); 1 / n! for
// their series, as the quotient of exact doubles (the factorials the series
// use, up to 17!, are all exact); and the walk that takes their values four
// to a vector.
//
// Thread safety: types and pure functions.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nv::render::vector_lanes {

using Lanes = double __attribute__((vector_size(32)));
using Bits = std::int64_t __attribute__((vector_size(32)));

constexpr double inverse_factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= static_cast<double>(i);
  return 1.0 / f;
}

// Walks the `n` values of `in` four to a vector: `make(x, result)` works
// out a vector's results from its values and `store(i, x, result, lanes)`
// keeps the first `lanes` of them for values i, i + 1, ... (`in` may be
// written there: the values are read before). Eight at a time where there
// are eight, two independent chains of `make` side by side (the same values
// as four at a time); the last four or fewer in one vector whose unused
// lanes hold `fill`. Inlined into its caller with `make` and `store` (give
// them `always_inline` too), so that no vector crosses a call and each
// build of the caller for a wider instruction set takes all of it.
template <class Result, class Make, class Store>
[[gnu::always_inline]] inline void walk_lanes(const double* in, std::size_t n, double fill,
                                              Make&& make, Store&& store) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes x0, x1;
    std::memcpy(&x0, in + i, sizeof x0);
    std::memcpy(&x1, in + i + 4, sizeof x1);
    Result r0, r1;
    make(x0, r0);
    make(x1, r1);
    store(i, x0, r0, std::size_t{4});
    store(i + 4, x1, r1, std::size_t{4});
  }
  for (; i < n; i += 4) {
    const std::size_t lanes = n - i < 4 ? n - i : 4;
    Lanes x = Lanes{} + fill;
    std::memcpy(&x, in + i, lanes * sizeof(double));
    Result r;
    make(x, r);
    store(i, x, r, lanes);
  }
}

}  // namespace nv::render::vector_lanes
