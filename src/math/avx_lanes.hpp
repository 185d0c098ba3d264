#pragma once
// Eight vectors' lanes turned and added in lane order: the one sweep behind
// sums that run as the lanes of eight vectors side by side and must come out
// as each lane's own sum, added one by one in order.

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

namespace nv {

// `acc` plus the eight vectors of `r` turned (8 x 8): vector k of the turned
// block holds lane k of every r[q], in lane q. They are added to `acc` in
// order k = 0 .. 7, so lane q of the result is acc's lane q plus r[q]'s lanes
// in their order.
__attribute__((target("avx"))) inline __m256 add_turned_lanes(__m256 acc, const __m256* r) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
  acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u0, u4, 0x20));
  acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u1, u5, 0x20));
  acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u2, u6, 0x20));
  acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u3, u7, 0x20));
  acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u0, u4, 0x31));
  acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u1, u5, 0x31));
  acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u2, u6, 0x31));
  acc = _mm256_add_ps(acc, _mm256_permute2f128_ps(u3, u7, 0x31));
  return acc;
}

}  // namespace nv
#endif
