#include "analysis/sibilants/detail/window_extremes.hpp"

#include <cstddef>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/sibilants/detail/frame_math.hpp"
#include "platform/cpu_features.hpp"

namespace nv::detail {

namespace {

// The plain folds.
float fold_max(std::span<const float> v) {
  float m = v[0];
  for (std::size_t k = 1; k < v.size(); ++k) m = max_nan(m, v[k]);
  return m;
}
float fold_min(std::span<const float> v) {
  float m = v[0];
  for (std::size_t k = 1; k < v.size(); ++k) m = min_nan(m, v[k]);
  return m;
}

#if defined(__GNUC__) && defined(__x86_64__)

// The largest (smallest) of the values of v[0, n) that are numbers, eight
// lanes at a time with NaNs put aside, into `out`; false when every value
// is NaN.
template <bool Smallest>
__attribute__((target("avx2"))) bool extreme_avx2(const float* v, std::size_t n, float& out) {
  constexpr float kStart =
      Smallest ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  const __m256 start = _mm256_set1_ps(kStart);
  __m256 best = start;
  __m256 numbers = _mm256_setzero_ps();
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 x = _mm256_loadu_ps(v + k);
    const __m256 ordered = _mm256_cmp_ps(x, x, _CMP_ORD_Q);
    numbers = _mm256_or_ps(numbers, ordered);
    const __m256 y = _mm256_blendv_ps(start, x, ordered);
    best = Smallest ? _mm256_min_ps(best, y) : _mm256_max_ps(best, y);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, best);
  bool any = _mm256_movemask_ps(numbers) != 0;
  float m = kStart;
  for (const float x : lanes) m = Smallest ? (x < m ? x : m) : (x > m ? x : m);
  for (; k < n; ++k) {
    if (v[k] != v[k]) continue;
    any = true;
    m = Smallest ? (v[k] < m ? v[k] : m) : (v[k] > m ? v[k] : m);
  }
  out = m;
  return any;
}

#endif

// The fold's value: the extreme of the numbers, and of the values equal to
// it the last one, which differs from the others only where they are zeros
// of both signs.
template <bool Smallest>
float window_extreme(std::span<const float> v, bool vectors) {
#if defined(__GNUC__) && defined(__x86_64__)
  float m = 0.0f;
  if (vectors && v.size() >= 8 && cpu_has_avx2() && extreme_avx2<Smallest>(v.data(), v.size(), m)) {
    if (m != 0.0f) return m;
    for (std::size_t k = v.size(); k-- > 0;)
      if (v[k] == 0.0f) return v[k];
  }
#else
  (void)vectors;
#endif
  return Smallest ? fold_min(v) : fold_max(v);
}

}  // namespace

float window_max(std::span<const float> v, bool vectors) {
  return window_extreme<false>(v, vectors);
}
float window_min(std::span<const float> v, bool vectors) {
  return window_extreme<true>(v, vectors);
}

}  // namespace nv::detail
