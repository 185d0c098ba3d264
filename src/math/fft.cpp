#include "math/fft.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <source_location>
#include <utility>

#include "math/detail/fft_tables.hpp"
#include "platform/failure_hook.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NV_FFT_SSE2 1
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// AVX kernels are compiled beside the SSE2 baseline and picked at run time.
// They do the same multiplications and additions in the same order (no
// fused multiply-add), so both give bit-identical results.
#define NV_FFT_AVX 1
#define NV_TARGET_AVX __attribute__((target("avx")))
#endif
#endif

namespace nv {

namespace {

[[noreturn]] void contract_violation(const char* what,
                                     std::source_location where = std::source_location::current()) {
  fail_internal(what, where);
}

bool is_power_of_two(std::size_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

unsigned log2_of(std::size_t n) {
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  return bits;
}

constexpr double kTwoPi = 2.0 * std::numbers::pi;

Complex unit_root(std::size_t k, std::size_t n) {
  const double angle = -kTwoPi * static_cast<double>(k) / static_cast<double>(n);
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

// ---- butterflies ---------------------------------------------------------
// Every stage computes the radix-2 butterfly (u + v w, u - v w) of a
// decimation-in-time transform with the complex product
//   forward  (v.re w.re - v.im w.im, v.re w.im + v.im w.re)
//   inverse  (v.re w.re + v.im w.im, v.im w.re - v.re w.im)  (v times conj w).
// The vector forms do two (SSE2) or four (AVX) neighbouring butterflies at
// once, and two or three consecutive stages are done in one sweep over
// memory, the first sweep also doing the bit-reversal permutation. The only
// departure from the plain table-driven form is in the first two stages,
// whose twiddles 1 and -i are applied exactly rather than through their
// rounded table values (cos(-pi/2) is 6e-17, not 0): a difference of
// rounding only.

// One stage, plain arithmetic: sizes 2 and builds without SSE2.
template <bool Inverse>
void radix2_stage_scalar(float* x, std::size_t n, std::size_t half, const float* re,
                         const float* im) {
  for (std::size_t start = 0; start < n; start += 2 * half) {
    for (std::size_t k = 0; k < half; ++k) {
      float* a = x + 2 * (start + k);
      float* b = x + 2 * (start + k + half);
      const float wr = re[2 * k];
      const float wi = im[2 * k + 1];
      float tr, ti;
      if constexpr (Inverse) {
        tr = b[0] * wr + b[1] * wi;
        ti = b[1] * wr - b[0] * wi;
      } else {
        tr = b[0] * wr - b[1] * wi;
        ti = b[0] * wi + b[1] * wr;
      }
      const float ur = a[0];
      const float ui = a[1];
      a[0] = ur + tr;
      a[1] = ui + ti;
      b[0] = ur - tr;
      b[1] = ui - ti;
    }
  }
}

#ifdef NV_FFT_SSE2

// (v.re, v.im) lanes times the expanded twiddle lanes (see FftTables).
template <bool Inverse>
inline __m128 cmul2(__m128 v, __m128 wr, __m128 wi) {
  const __m128 swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128 direct = _mm_mul_ps(v, wr);
  const __m128 cross = _mm_mul_ps(swapped, wi);
  return Inverse ? _mm_sub_ps(direct, cross) : _mm_add_ps(direct, cross);
}

// Stages of half-block 1, 2 and 4 on eight values held in four registers
// (two values each). The twiddles of the first two are 1 and -i (+i for the
// inverse), so those need no multiplication; the third takes its twiddles
// from the table.
template <bool Inverse>
struct Radix8 {
  explicit Radix8(const detail::FftTables& t)
      : wr0(_mm_loadu_ps(t.re(4))),
        wi0(_mm_loadu_ps(t.im(4))),
        wr1(_mm_loadu_ps(t.re(4) + 4)),
        wi1(_mm_loadu_ps(t.im(4) + 4)) {}

  void radix4(__m128 lo, __m128 hi, __m128& out_lo, __m128& out_hi) const {
    const __m128 p = _mm_add_ps(_mm_movelh_ps(lo, lo), _mm_xor_ps(_mm_movehl_ps(lo, lo), upper));
    const __m128 q = _mm_add_ps(_mm_movelh_ps(hi, hi), _mm_xor_ps(_mm_movehl_ps(hi, hi), upper));
    const __m128 r = _mm_xor_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 3, 1, 0)), rotate);
    out_lo = _mm_add_ps(p, r);
    out_hi = _mm_sub_ps(p, r);
  }

  void apply(__m128& v0, __m128& v1, __m128& v2, __m128& v3) const {
    __m128 a0, a1, b0, b1;
    radix4(v0, v1, a0, a1);
    radix4(v2, v3, b0, b1);
    const __m128 t0 = cmul2<Inverse>(b0, wr0, wi0);
    const __m128 t1 = cmul2<Inverse>(b1, wr1, wi1);
    v0 = _mm_add_ps(a0, t0);
    v1 = _mm_add_ps(a1, t1);
    v2 = _mm_sub_ps(a0, t0);
    v3 = _mm_sub_ps(a1, t1);
  }

  const __m128 upper = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, INT32_MIN, 0, 0));
  const __m128 rotate = Inverse ? _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, 0))
                                : _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, 0, 0));
  const __m128 wr0, wi0, wr1, wi1;
};

// Two complex values from anywhere into one register.
inline __m128 load_pair(const float* first, const float* second) {
  const __m128 lo = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(first)));
  return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(second));
}

// First three stages on data already in bit-reversed order (n >= 8).
template <bool Inverse>
void first_radix8_pass(const detail::FftTables& t, float* x) {
  const Radix8<Inverse> r8(t);
  for (std::size_t g = 0; g < 2 * t.size; g += 16) {
    __m128 v0 = _mm_loadu_ps(x + g), v1 = _mm_loadu_ps(x + g + 4);
    __m128 v2 = _mm_loadu_ps(x + g + 8), v3 = _mm_loadu_ps(x + g + 12);
    r8.apply(v0, v1, v2, v3);
    _mm_storeu_ps(x + g, v0);
    _mm_storeu_ps(x + g + 4, v1);
    _mm_storeu_ps(x + g + 8, v2);
    _mm_storeu_ps(x + g + 12, v3);
  }
}

// First three stages reading src in bit-reversed order, writing dst (n >= 8).
template <bool Inverse>
void first_radix8_gather(const detail::FftTables& t, const float* src, float* dst) {
  const Radix8<Inverse> r8(t);
  const std::uint32_t* rev = t.bit_reverse.data();
  for (std::size_t g = 0; g < t.size; g += 8) {
    const std::uint32_t* r = rev + g;
    __m128 v0 = load_pair(src + 2 * r[0], src + 2 * r[1]);
    __m128 v1 = load_pair(src + 2 * r[2], src + 2 * r[3]);
    __m128 v2 = load_pair(src + 2 * r[4], src + 2 * r[5]);
    __m128 v3 = load_pair(src + 2 * r[6], src + 2 * r[7]);
    r8.apply(v0, v1, v2, v3);
    float* d = dst + 2 * g;
    _mm_storeu_ps(d, v0);
    _mm_storeu_ps(d + 4, v1);
    _mm_storeu_ps(d + 8, v2);
    _mm_storeu_ps(d + 12, v3);
  }
}

// The bit-reversal permutation and the first three stages in one sweep, in
// place (n >= 64). An index splits into (a, b, c): its top three bits, the
// middle ones and its low three bits; reversing it gives (rev c, rev b,
// rev a). So the 64 values with middle part b (eight runs of eight) trade
// places with those of rev b alone: both blocks are copied out, and each run
// of eight of the result, gathered from the copy, goes through the first
// three stages on its way back.
template <bool Inverse>
void permute_radix8_blocked(const detail::FftTables& t, float* x) {
  static constexpr unsigned kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const Radix8<Inverse> r8(t);
  const std::size_t row = 2 * (t.size / 8);  // floats from one value of a to the next
  const std::size_t blocks = t.size / 64;
  const std::uint32_t* rev = t.bit_reverse.data();
  alignas(16) float copy_b[8][16];
  alignas(16) float copy_rb[8][16];
  auto load = [&](float(&copy)[8][16], std::size_t b) {
    for (std::size_t a = 0; a < 8; ++a) std::memcpy(copy[a], x + a * row + 16 * b, sizeof copy[a]);
  };
  // Run (a, b, 0..7) of the result is copy[rev c][rev a] for c = 0 .. 7.
  auto store = [&](const float(&copy)[8][16], std::size_t b) {
    for (std::size_t a = 0; a < 8; ++a) {
      const std::size_t col = 2 * kRev3[a];
      __m128 v0 = load_pair(&copy[0][col], &copy[4][col]);
      __m128 v1 = load_pair(&copy[2][col], &copy[6][col]);
      __m128 v2 = load_pair(&copy[1][col], &copy[5][col]);
      __m128 v3 = load_pair(&copy[3][col], &copy[7][col]);
      r8.apply(v0, v1, v2, v3);
      float* d = x + a * row + 16 * b;
      _mm_storeu_ps(d, v0);
      _mm_storeu_ps(d + 4, v1);
      _mm_storeu_ps(d + 8, v2);
      _mm_storeu_ps(d + 12, v3);
    }
  };
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t rb = rev[8 * b] / 8;
    if (rb < b) continue;  // done with its partner
    load(copy_b, b);
    if (rb == b) {
      store(copy_b, b);
    } else {
      load(copy_rb, rb);
      store(copy_rb, b);
      store(copy_b, rb);
    }
  }
}

template <bool Inverse>
void radix2_stage(const detail::FftTables& t, float* x, std::size_t half) {
  const std::size_t n = t.size;
  const float* re = t.re(half);
  const float* im = t.im(half);
  for (std::size_t start = 0; start < n; start += 2 * half) {
    float* a = x + 2 * start;
    float* b = a + 2 * half;
    for (std::size_t o = 0; o < 2 * half; o += 4) {
      const __m128 u = _mm_loadu_ps(a + o);
      const __m128 v =
          cmul2<Inverse>(_mm_loadu_ps(b + o), _mm_loadu_ps(re + o), _mm_loadu_ps(im + o));
      _mm_storeu_ps(a + o, _mm_add_ps(u, v));
      _mm_storeu_ps(b + o, _mm_sub_ps(u, v));
    }
  }
}

// The stages of half-block h and 2h in one sweep (h >= 2): per k the four
// values k, k + h, k + 2h, k + 3h of a 4h block.
template <bool Inverse>
void radix2x2_stage(const detail::FftTables& t, float* x, std::size_t half) {
  const std::size_t n = t.size;
  const float* re1 = t.re(half);
  const float* im1 = t.im(half);
  const float* re2 = t.re(2 * half);
  const float* im2 = t.im(2 * half);
  const float* re3 = re2 + 2 * half;
  const float* im3 = im2 + 2 * half;
  for (std::size_t start = 0; start < n; start += 4 * half) {
    float* pa = x + 2 * start;
    float* pb = pa + 2 * half;
    float* pc = pb + 2 * half;
    float* pd = pc + 2 * half;
    for (std::size_t o = 0; o < 2 * half; o += 4) {
      const __m128 wr = _mm_loadu_ps(re1 + o);
      const __m128 wi = _mm_loadu_ps(im1 + o);
      const __m128 a = _mm_loadu_ps(pa + o);
      const __m128 c = _mm_loadu_ps(pc + o);
      const __m128 tb = cmul2<Inverse>(_mm_loadu_ps(pb + o), wr, wi);
      const __m128 td = cmul2<Inverse>(_mm_loadu_ps(pd + o), wr, wi);
      const __m128 a1 = _mm_add_ps(a, tb);
      const __m128 b1 = _mm_sub_ps(a, tb);
      const __m128 c1 = _mm_add_ps(c, td);
      const __m128 d1 = _mm_sub_ps(c, td);
      const __m128 tc = cmul2<Inverse>(c1, _mm_loadu_ps(re2 + o), _mm_loadu_ps(im2 + o));
      const __m128 tdd = cmul2<Inverse>(d1, _mm_loadu_ps(re3 + o), _mm_loadu_ps(im3 + o));
      _mm_storeu_ps(pa + o, _mm_add_ps(a1, tc));
      _mm_storeu_ps(pc + o, _mm_sub_ps(a1, tc));
      _mm_storeu_ps(pb + o, _mm_add_ps(b1, tdd));
      _mm_storeu_ps(pd + o, _mm_sub_ps(b1, tdd));
    }
  }
}

// Every stage after the first three (n >= 16).
template <bool Inverse>
void later_stages_sse2(const detail::FftTables& t, float* x) {
  const std::size_t n = t.size;
  std::size_t half = 8;
  if ((log2_of(n) - 3) % 2 == 1) {
    radix2_stage<Inverse>(t, x, half);
    half *= 2;
  }
  for (; half < n; half *= 4) radix2x2_stage<Inverse>(t, x, half);
}

#endif  // NV_FFT_SSE2

#ifdef NV_FFT_AVX

template <bool Inverse>
NV_TARGET_AVX inline __m256 cmul4(__m256 v, __m256 wr, __m256 wi) {
  const __m256 swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
  const __m256 direct = _mm256_mul_ps(v, wr);
  const __m256 cross = _mm256_mul_ps(swapped, wi);
  return Inverse ? _mm256_sub_ps(direct, cross) : _mm256_add_ps(direct, cross);
}

// Four twiddles of a compact stage table (FftTables::stage_w) spread into
// the lanes cmul4 takes: (re, re) and (-im, im), the values of stage_re and
// stage_im, read from half the bytes.
struct Twiddles4 {
  __m256 re, im;
};
NV_TARGET_AVX inline Twiddles4 twiddles4(const float* w) {
  const __m256 v = _mm256_loadu_ps(w);
  const __m256 even_sign =
      _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
  return {_mm256_moveldup_ps(v), _mm256_xor_ps(_mm256_movehdup_ps(v), even_sign)};
}

// Largest complex size whose sweeps read the laid-out tables: up to it
// both layouts fit the first level cache beside the data, and the loads
// save the shuffles; past it the compact pairs' fewer bytes win.
constexpr std::size_t kLaidTwiddlesUpTo = 1024;

// Four twiddles from float `offset` of the stage tables: spread from the
// compact pairs (Laid false) or read as laid out in stage_re and stage_im
// (Laid true: no shuffles, twice the bytes). Both give the same values.
template <bool Laid>
NV_TARGET_AVX inline Twiddles4 twiddles4_at(const detail::FftTables& t, std::size_t offset) {
  if constexpr (Laid) {
    return {_mm256_loadu_ps(t.stage_re.data() + offset),
            _mm256_loadu_ps(t.stage_im.data() + offset)};
  } else {
    return twiddles4(t.stage_w.data() + offset);
  }
}

// Offset of stage `half`'s first twiddle in the stage tables.
inline std::size_t stage_offset(std::size_t half) {
  return 2 * (half - 1);
}

// Radix8's stages on two groups of eight values at once: each 128-bit lane
// of a register holds what one SSE register holds there, and every
// operation is the SSE one within each lane, so the values are the same.
template <bool Inverse>
struct Radix8x2 {
  NV_TARGET_AVX explicit Radix8x2(const detail::FftTables& t)
      : wr0(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(t.re(4)))),
        wi0(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(t.im(4)))),
        wr1(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(t.re(4) + 4))),
        wi1(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(t.im(4) + 4))),
        upper(_mm256_castsi256_ps(
            _mm256_set_epi32(INT32_MIN, INT32_MIN, 0, 0, INT32_MIN, INT32_MIN, 0, 0))),
        rotate(
            Inverse
                ? _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, 0, 0, INT32_MIN, 0, 0))
                : _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, 0, 0, INT32_MIN, 0, 0, 0))) {}

  NV_TARGET_AVX void radix4(__m256 lo, __m256 hi, __m256& out_lo, __m256& out_hi) const {
    // movelh(v, v) and movehl(v, v) within each lane.
    const __m256 p =
        _mm256_add_ps(_mm256_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 1, 0)),
                      _mm256_xor_ps(_mm256_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 2, 3, 2)), upper));
    const __m256 q =
        _mm256_add_ps(_mm256_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 1, 0)),
                      _mm256_xor_ps(_mm256_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 2, 3, 2)), upper));
    const __m256 r = _mm256_xor_ps(_mm256_shuffle_ps(q, q, _MM_SHUFFLE(2, 3, 1, 0)), rotate);
    out_lo = _mm256_add_ps(p, r);
    out_hi = _mm256_sub_ps(p, r);
  }

  NV_TARGET_AVX void apply(__m256& v0, __m256& v1, __m256& v2, __m256& v3) const {
    __m256 a0, a1, b0, b1;
    radix4(v0, v1, a0, a1);
    radix4(v2, v3, b0, b1);
    const __m256 t0 = cmul4<Inverse>(b0, wr0, wi0);
    const __m256 t1 = cmul4<Inverse>(b1, wr1, wi1);
    v0 = _mm256_add_ps(a0, t0);
    v1 = _mm256_add_ps(a1, t1);
    v2 = _mm256_sub_ps(a0, t0);
    v3 = _mm256_sub_ps(a1, t1);
  }

  const __m256 wr0, wi0, wr1, wi1, upper, rotate;
};

// Values r[0], r[1] of src in the low lane, r[8], r[9] in the high one.
NV_TARGET_AVX inline __m256 load_pairs(const float* src, const std::uint32_t* r) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(load_pair(src + 2 * r[0], src + 2 * r[1])),
                              load_pair(src + 2 * r[8], src + 2 * r[9]), 1);
}

// first_radix8_gather, two groups of eight at a time (n >= 16).
template <bool Inverse>
NV_TARGET_AVX void first_radix8_gather_avx(const detail::FftTables& t, const float* src,
                                           float* dst) {
  const Radix8x2<Inverse> r8(t);
  const std::uint32_t* rev = t.bit_reverse.data();
  for (std::size_t g = 0; g < t.size; g += 16) {
    const std::uint32_t* r = rev + g;
    __m256 v0 = load_pairs(src, r);
    __m256 v1 = load_pairs(src, r + 2);
    __m256 v2 = load_pairs(src, r + 4);
    __m256 v3 = load_pairs(src, r + 6);
    r8.apply(v0, v1, v2, v3);
    float* d = dst + 2 * g;
    _mm256_storeu_ps(d, _mm256_permute2f128_ps(v0, v1, 0x20));
    _mm256_storeu_ps(d + 8, _mm256_permute2f128_ps(v2, v3, 0x20));
    _mm256_storeu_ps(d + 16, _mm256_permute2f128_ps(v0, v1, 0x31));
    _mm256_storeu_ps(d + 24, _mm256_permute2f128_ps(v2, v3, 0x31));
  }
}

// first_radix8_gather_avx without a gather (n >= 64). An index splits into
// (a, b, c) as in permute_radix8_blocked, and the run (a, b, 0 .. 7) of the
// permuted order reads value (rev c, rev b, rev a) for c = 0 .. 7: for one b
// the eight runs take their values from the same eight rows of eight
// (rev c, rev b, 0 .. 7), column rev a. Those 64 values are loaded whole;
// half a row holds one value of each of four runs, so the eight registers
// of rows rev c, c = 0 .. 7, hold the eight values of four runs in run
// order, and the butterflies run across them, four runs side by side, with
// the operations Radix8 does on each value. The results are turned into
// runs (a 4 x 4 transpose of complex values) on their way to `dst`.
template <bool Inverse>
NV_TARGET_AVX void first_radix8_blocked_avx(const detail::FftTables& t, const float* src,
                                            float* dst) {
  static constexpr std::size_t kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const std::size_t row = 2 * (t.size / 8);  // floats from one value of a (or rev c) to the next
  const std::uint32_t* rev = t.bit_reverse.data();
  // Times -i (forward) or +i (inverse): (im, -re) or (-im, re).
  const __m256 rotate_sign = Inverse ? _mm256_castsi256_ps(_mm256_set_epi32(
                                           0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN))
                                     : _mm256_castsi256_ps(_mm256_set_epi32(
                                           INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
  const __m256 negate = _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN));
  // The third stage's twiddles w_k, k = 0 .. 3, in every lane, laid out as
  // cmul4 takes them.
  __m256 wr[4], wi[4];
  for (std::size_t k = 0; k < 4; ++k) {
    wr[k] = _mm256_broadcast_ss(t.re(4) + 2 * k);
    wi[k] = _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(t.im(4) + 2 * k)));
  }
  for (std::size_t b = 0; 64 * b < t.size; ++b) {
    const float* block = src + 2 * rev[8 * b];
    for (std::size_t h = 0; h < 2; ++h) {
      // y[c]: value c of the runs of columns 4h .. 4h + 3.
      __m256 y[8];
      for (std::size_t c = 0; c < 8; ++c) y[c] = _mm256_loadu_ps(block + kRev3[c] * row + 8 * h);
      // Half-block 1: twiddle 1; the difference as the sum with the value
      // negated, as Radix8 forms it (a NaN keeps the same sign).
      for (std::size_t c = 0; c < 8; c += 2) {
        const __m256 u = y[c];
        y[c] = _mm256_add_ps(u, y[c + 1]);
        y[c + 1] = _mm256_add_ps(u, _mm256_xor_ps(y[c + 1], negate));
      }
      // Half-block 2: twiddles 1 and -i (+i).
      for (std::size_t c = 0; c < 8; c += 4) {
        const __m256 r =
            _mm256_xor_ps(_mm256_permute_ps(y[c + 3], _MM_SHUFFLE(2, 3, 0, 1)), rotate_sign);
        const __m256 u0 = y[c];
        const __m256 u1 = y[c + 1];
        y[c] = _mm256_add_ps(u0, y[c + 2]);
        y[c + 2] = _mm256_sub_ps(u0, y[c + 2]);
        y[c + 1] = _mm256_add_ps(u1, r);
        y[c + 3] = _mm256_sub_ps(u1, r);
      }
      // Half-block 4: the table's twiddles.
      for (std::size_t k = 0; k < 4; ++k) {
        const __m256 tv = cmul4<Inverse>(y[k + 4], wr[k], wi[k]);
        y[k + 4] = _mm256_sub_ps(y[k], tv);
        y[k] = _mm256_add_ps(y[k], tv);
      }
      // Lane l of y[c] is value c of the run of column 4h + l, which is run
      // rev(4h + l).
      for (std::size_t q = 0; q < 8; q += 4) {
        const __m256d c0 = _mm256_castps_pd(y[q]), c1 = _mm256_castps_pd(y[q + 1]);
        const __m256d c2 = _mm256_castps_pd(y[q + 2]), c3 = _mm256_castps_pd(y[q + 3]);
        const __m256d t0 = _mm256_unpacklo_pd(c0, c1), t1 = _mm256_unpackhi_pd(c0, c1);
        const __m256d t2 = _mm256_unpacklo_pd(c2, c3), t3 = _mm256_unpackhi_pd(c2, c3);
        const __m256d lanes[4] = {
            _mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
            _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
        for (std::size_t l = 0; l < 4; ++l) {
          float* d = dst + kRev3[4 * h + l] * row + 16 * b + 2 * q;
          _mm256_storeu_ps(d, _mm256_castpd_ps(lanes[l]));
        }
      }
    }
  }
}

// Values 0 .. 1 from `lo` in the low lane, 8 .. 9 (16 floats on) in the high one.
NV_TARGET_AVX inline __m256 load_two_groups(const float* lo) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(lo + 16), 1);
}

// first_radix8_pass, two groups of eight at a time (n >= 16).
template <bool Inverse>
NV_TARGET_AVX void first_radix8_pass_avx(const detail::FftTables& t, float* x) {
  const Radix8x2<Inverse> r8(t);
  for (std::size_t g = 0; g < 2 * t.size; g += 32) {
    float* d = x + g;
    __m256 v0 = load_two_groups(d), v1 = load_two_groups(d + 4);
    __m256 v2 = load_two_groups(d + 8), v3 = load_two_groups(d + 12);
    r8.apply(v0, v1, v2, v3);
    _mm256_storeu_ps(d, _mm256_permute2f128_ps(v0, v1, 0x20));
    _mm256_storeu_ps(d + 8, _mm256_permute2f128_ps(v2, v3, 0x20));
    _mm256_storeu_ps(d + 16, _mm256_permute2f128_ps(v0, v1, 0x31));
    _mm256_storeu_ps(d + 24, _mm256_permute2f128_ps(v2, v3, 0x31));
  }
}

// As radix2_stage, four butterflies at a time (h >= 4).
template <bool Inverse, bool Laid>
NV_TARGET_AVX void radix2_stage_avx(const detail::FftTables& t, float* x, std::size_t half) {
  const std::size_t n = t.size;
  const std::size_t tw = stage_offset(half);
  for (std::size_t start = 0; start < n; start += 2 * half) {
    float* a = x + 2 * start;
    float* b = a + 2 * half;
    for (std::size_t o = 0; o < 2 * half; o += 8) {
      const Twiddles4 w = twiddles4_at<Laid>(t, tw + o);
      const __m256 u = _mm256_loadu_ps(a + o);
      const __m256 v = cmul4<Inverse>(_mm256_loadu_ps(b + o), w.re, w.im);
      _mm256_storeu_ps(a + o, _mm256_add_ps(u, v));
      _mm256_storeu_ps(b + o, _mm256_sub_ps(u, v));
    }
  }
}

// The result of a sweep: in place, or (the last sweep of a scaled inverse)
// each value times `scale` into another buffer, which saves a pass over
// memory; a value rounded once and then scaled is the same either way.
struct StageOut {
  float* dst = nullptr;  // null: in place
  float scale = 1.0f;
};

template <bool Scaled>
NV_TARGET_AVX inline void store_result(float* at, __m256 v, __m256 scale) {
  _mm256_storeu_ps(at, Scaled ? _mm256_mul_ps(v, scale) : v);
}

// As radix2x2_stage, four k at a time (h >= 4).
template <bool Inverse, bool Laid, bool Scaled = false>
NV_TARGET_AVX void radix2x2_stage_avx(const detail::FftTables& t, float* x, std::size_t half,
                                      StageOut out = {}) {
  const std::size_t n = t.size;
  const std::size_t w1 = stage_offset(half);
  const std::size_t w2 = stage_offset(2 * half);
  const std::size_t w3 = w2 + 2 * half;
  const __m256 scale = _mm256_set1_ps(out.scale);
  float* const dst = Scaled ? out.dst : x;
  for (std::size_t start = 0; start < n; start += 4 * half) {
    float* pa = x + 2 * start;
    float* pb = pa + 2 * half;
    float* pc = pb + 2 * half;
    float* pd = pc + 2 * half;
    float* qa = dst + 2 * start;
    float* qb = qa + 2 * half;
    float* qc = qb + 2 * half;
    float* qd = qc + 2 * half;
    for (std::size_t o = 0; o < 2 * half; o += 8) {
      const Twiddles4 t1 = twiddles4_at<Laid>(t, w1 + o);
      const __m256 a = _mm256_loadu_ps(pa + o);
      const __m256 c = _mm256_loadu_ps(pc + o);
      const __m256 tb = cmul4<Inverse>(_mm256_loadu_ps(pb + o), t1.re, t1.im);
      const __m256 td = cmul4<Inverse>(_mm256_loadu_ps(pd + o), t1.re, t1.im);
      const __m256 a1 = _mm256_add_ps(a, tb);
      const __m256 b1 = _mm256_sub_ps(a, tb);
      const __m256 c1 = _mm256_add_ps(c, td);
      const __m256 d1 = _mm256_sub_ps(c, td);
      const Twiddles4 t2 = twiddles4_at<Laid>(t, w2 + o);
      const Twiddles4 t3 = twiddles4_at<Laid>(t, w3 + o);
      const __m256 tc = cmul4<Inverse>(c1, t2.re, t2.im);
      const __m256 tdd = cmul4<Inverse>(d1, t3.re, t3.im);
      store_result<Scaled>(qa + o, _mm256_add_ps(a1, tc), scale);
      store_result<Scaled>(qc + o, _mm256_sub_ps(a1, tc), scale);
      store_result<Scaled>(qb + o, _mm256_add_ps(b1, tdd), scale);
      store_result<Scaled>(qd + o, _mm256_sub_ps(b1, tdd), scale);
    }
  }
}

// The stages of half-block h, 2h and 4h in one sweep (h >= 4): per k the
// eight values k + j h, j = 0 .. 7, of an 8h block.
template <bool Inverse, bool Laid, bool Scaled = false>
NV_TARGET_AVX void radix2x3_stage_avx(const detail::FftTables& t, float* x, std::size_t half,
                                      StageOut out = {}) {
  const std::size_t n = t.size;
  const std::size_t step = 2 * half;  // floats between the eight values
  const std::size_t w1 = stage_offset(half);
  const std::size_t w2 = stage_offset(2 * half);
  const std::size_t w4 = stage_offset(4 * half);
  const __m256 scale = _mm256_set1_ps(out.scale);
  float* const dst = Scaled ? out.dst : x;
  for (std::size_t start = 0; start < n; start += 8 * half) {
    float* p = x + 2 * start;
    float* q = dst + 2 * start;
    for (std::size_t o = 0; o < step; o += 8) {
      __m256 v[8];
      for (int j = 0; j < 8; ++j) v[j] = _mm256_loadu_ps(p + j * step + o);
      {
        const Twiddles4 w = twiddles4_at<Laid>(t, w1 + o);
        for (int j = 0; j < 8; j += 2) {
          const __m256 tv = cmul4<Inverse>(v[j + 1], w.re, w.im);
          v[j + 1] = _mm256_sub_ps(v[j], tv);
          v[j] = _mm256_add_ps(v[j], tv);
        }
      }
      for (int j : {0, 1, 4, 5}) {
        const Twiddles4 w = twiddles4_at<Laid>(t, w2 + o + static_cast<std::size_t>(j & 1) * step);
        const __m256 tv = cmul4<Inverse>(v[j + 2], w.re, w.im);
        v[j + 2] = _mm256_sub_ps(v[j], tv);
        v[j] = _mm256_add_ps(v[j], tv);
      }
      for (int j = 0; j < 4; ++j) {
        const Twiddles4 w = twiddles4_at<Laid>(t, w4 + o + static_cast<std::size_t>(j) * step);
        const __m256 tv = cmul4<Inverse>(v[j + 4], w.re, w.im);
        v[j + 4] = _mm256_sub_ps(v[j], tv);
        v[j] = _mm256_add_ps(v[j], tv);
      }
      for (int j = 0; j < 8; ++j) store_result<Scaled>(q + j * step + o, v[j], scale);
    }
  }
}

// Every stage after the first three (n >= 16), in as few sweeps as
// possible: threes, then twos. With `out.dst` set (n >= 64) the last sweep
// writes its values times out.scale there instead of in place.
template <bool Inverse, bool Laid>
NV_TARGET_AVX void later_stages_avx_with(const detail::FftTables& t, float* x, StageOut out) {
  unsigned remaining = log2_of(t.size) - 3;
  std::size_t half = 8;
  if (remaining == 1) {
    radix2_stage_avx<Inverse, Laid>(t, x, half);
    return;
  }
  unsigned pairs = 0;
  while ((remaining - 2 * pairs) % 3 != 0) ++pairs;
  const unsigned threes = (remaining - 2 * pairs) / 3;
  const bool scaled = out.dst != nullptr;
  for (unsigned i = 0; i < threes; ++i, half *= 8) {
    if (scaled && pairs == 0 && i + 1 == threes) {
      radix2x3_stage_avx<Inverse, Laid, true>(t, x, half, out);
    } else {
      radix2x3_stage_avx<Inverse, Laid>(t, x, half);
    }
  }
  for (unsigned i = 0; i < pairs; ++i, half *= 4) {
    if (scaled && i + 1 == pairs) {
      radix2x2_stage_avx<Inverse, Laid, true>(t, x, half, out);
    } else {
      radix2x2_stage_avx<Inverse, Laid>(t, x, half);
    }
  }
}

template <bool Inverse>
NV_TARGET_AVX void later_stages_avx(const detail::FftTables& t, float* x, StageOut out = {}) {
  if (t.size <= kLaidTwiddlesUpTo) {
    later_stages_avx_with<Inverse, true>(t, x, out);
  } else {
    later_stages_avx_with<Inverse, false>(t, x, out);
  }
}

// Four complex values of an AVX register in reverse order. A named function
// rather than a lambda so that the AVX target covers it (a lambda's vector
// argument would be passed under the default ABI).
NV_TARGET_AVX inline __m256 reverse_complex4(__m256 v) {
  const __m256 swapped = _mm256_permute2f128_ps(v, v, 0x01);
  return _mm256_permute_ps(swapped, _MM_SHUFFLE(1, 0, 3, 2));
}

// The real forward post-pass of real_fft_forward, four k at a time while
// the groups (k .. k+3) and (M-k-3 .. M-k) do not meet: the same operations
// as its two-lane form, on reversed groups of four. Returns the next k.
NV_TARGET_AVX std::size_t real_forward_post_avx(const float* z, const float* wre, const float* wim,
                                                float* out, std::size_t m, std::size_t k) {
  const __m256 conj =
      _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
  const __m256 neg_re =
      _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
  const __m256 half = _mm256_set1_ps(0.5f);
  for (; 2 * k + 6 < m; k += 4) {
    const __m256 a = _mm256_loadu_ps(z + 2 * k);
    const __m256 cb = _mm256_xor_ps(reverse_complex4(_mm256_loadu_ps(z + 2 * (m - k - 3))), conj);
    const __m256 e = _mm256_add_ps(a, cb);
    const __m256 d = _mm256_sub_ps(a, cb);
    const __m256 wr = _mm256_loadu_ps(wre + 2 * k);
    const __m256 wi = _mm256_loadu_ps(wim + 2 * k);
    const __m256 p = _mm256_mul_ps(wr, _mm256_permute_ps(d, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256 q = _mm256_mul_ps(wi, d);
    const __m256 t = _mm256_xor_ps(_mm256_add_ps(p, _mm256_xor_ps(q, conj)), neg_re);
    _mm256_storeu_ps(out + 2 * k, _mm256_mul_ps(half, _mm256_sub_ps(e, t)));
    const __m256 f = _mm256_xor_ps(_mm256_mul_ps(half, _mm256_add_ps(e, t)), conj);
    _mm256_storeu_ps(out + 2 * (m - k - 3), reverse_complex4(f));
  }
  return k;
}

// The real inverse pre-pass of real_fft_inverse, four k at a time while the
// groups (k .. k+3) and (M-k-3 .. M-k) do not meet: the same operations as
// its two-lane form, each value stored to its bit-reversed place. Returns
// the next k.
NV_TARGET_AVX std::size_t real_inverse_pre_avx(const float* sf, const float* wre, const float* wim,
                                               float* zout, const std::uint32_t* rev, std::size_t m,
                                               std::size_t k) {
  const __m256 conj =
      _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
  const __m256 neg_re =
      _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
  // Lane j of v to value index[j] of zout.
  auto scatter = [zout](__m256 v, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2,
                        std::uint32_t i3) NV_TARGET_AVX {
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    _mm_storel_pi(reinterpret_cast<__m64*>(zout + 2 * i0), lo);
    _mm_storeh_pi(reinterpret_cast<__m64*>(zout + 2 * i1), lo);
    _mm_storel_pi(reinterpret_cast<__m64*>(zout + 2 * i2), hi);
    _mm_storeh_pi(reinterpret_cast<__m64*>(zout + 2 * i3), hi);
  };
  for (; 2 * k + 6 < m; k += 4) {
    const __m256 a = _mm256_loadu_ps(sf + 2 * k);
    const __m256 cb = _mm256_xor_ps(reverse_complex4(_mm256_loadu_ps(sf + 2 * (m - k - 3))), conj);
    const __m256 e = _mm256_add_ps(a, cb);
    const __m256 d = _mm256_sub_ps(a, cb);
    const __m256 wr = _mm256_loadu_ps(wre + 2 * k);
    const __m256 wi = _mm256_loadu_ps(wim + 2 * k);
    const __m256 p = _mm256_mul_ps(wr, _mm256_permute_ps(d, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256 q = _mm256_mul_ps(wi, d);
    const __m256 t = _mm256_add_ps(q, _mm256_xor_ps(p, neg_re));
    scatter(_mm256_add_ps(e, t), rev[k], rev[k + 1], rev[k + 2], rev[k + 3]);
    scatter(_mm256_xor_ps(_mm256_sub_ps(e, t), conj), rev[m - k], rev[m - k - 1], rev[m - k - 2],
            rev[m - k - 3]);
  }
  return k;
}

// real_inverse_pre_avx with each value stored in its natural place (k and
// M - k), four at a time, for a transform that then reads them in rows.
// Returns the next k.
NV_TARGET_AVX std::size_t real_inverse_pre_natural_avx(const float* sf, const float* wre,
                                                       const float* wim, float* zout, std::size_t m,
                                                       std::size_t k) {
  const __m256 conj =
      _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
  const __m256 neg_re =
      _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
  for (; 2 * k + 6 < m; k += 4) {
    const __m256 a = _mm256_loadu_ps(sf + 2 * k);
    const __m256 cb = _mm256_xor_ps(reverse_complex4(_mm256_loadu_ps(sf + 2 * (m - k - 3))), conj);
    const __m256 e = _mm256_add_ps(a, cb);
    const __m256 d = _mm256_sub_ps(a, cb);
    const __m256 wr = _mm256_loadu_ps(wre + 2 * k);
    const __m256 wi = _mm256_loadu_ps(wim + 2 * k);
    const __m256 p = _mm256_mul_ps(wr, _mm256_permute_ps(d, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256 q = _mm256_mul_ps(wi, d);
    const __m256 t = _mm256_add_ps(q, _mm256_xor_ps(p, neg_re));
    _mm256_storeu_ps(zout + 2 * k, _mm256_add_ps(e, t));
    _mm256_storeu_ps(zout + 2 * (m - k - 3),
                     reverse_complex4(_mm256_xor_ps(_mm256_sub_ps(e, t), conj)));
  }
  return k;
}

std::atomic<bool> g_wide_vectors{true};

bool use_avx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has && g_wide_vectors.load(std::memory_order_relaxed);
}

#endif  // NV_FFT_AVX

// One complex value moved as 8 bytes.
inline void copy_value(float* dst, const float* src) {
  std::memcpy(dst, src, 2 * sizeof(float));
}

void permute_in_place(const detail::FftTables& t, float* x) {
  const std::uint32_t* swaps = t.swaps.data();
  for (std::size_t s = 0; s < t.swaps.size(); s += 2) {
    float tmp[2];
    copy_value(tmp, x + 2 * swaps[s]);
    copy_value(x + 2 * swaps[s], x + 2 * swaps[s + 1]);
    copy_value(x + 2 * swaps[s + 1], tmp);
  }
}

// dst[i] = src[bit_reverse[i]].
void permute_copy(const detail::FftTables& t, const float* src, float* dst) {
  const std::uint32_t* rev = t.bit_reverse.data();
  for (std::size_t i = 0; i < t.size; ++i) copy_value(dst + 2 * i, src + 2 * rev[i]);
}

template <bool Inverse>
void later_stages(const detail::FftTables& t, float* x) {
#if defined(NV_FFT_AVX)
  if (use_avx()) {
    later_stages_avx<Inverse>(t, x);
    return;
  }
#endif
#if defined(NV_FFT_SSE2)
  later_stages_sse2<Inverse>(t, x);
#else
  for (std::size_t half = 8; half < t.size; half *= 2) {
    radix2_stage_scalar<Inverse>(x, t.size, half, t.re(half), t.im(half));
  }
#endif
}

// The three ways data reaches the butterflies: in natural order in place
// (the complex transforms), already in bit-reversed order (the real inverse
// puts it there), or read from another buffer (the real forward).
enum class Order { natural, permuted, gathered };

// `src` is read only for Order::gathered; the result is always in x.
template <bool Inverse, Order order>
void transform(const detail::FftTables& t, const float* src, float* x) {
  const std::size_t n = t.size;
  if (n == 1) {
    if constexpr (order == Order::gathered) copy_value(x, src);
    return;
  }
#if defined(NV_FFT_SSE2)
  if (n >= 8) {
    if constexpr (order == Order::gathered) {
#if defined(NV_FFT_AVX)
      if (n >= 64 && use_avx()) {
        first_radix8_blocked_avx<Inverse>(t, src, x);
      } else if (n >= 16 && use_avx()) {
        first_radix8_gather_avx<Inverse>(t, src, x);
      } else {
        first_radix8_gather<Inverse>(t, src, x);
      }
#else
      first_radix8_gather<Inverse>(t, src, x);
#endif
    } else if constexpr (order == Order::natural) {
      if (n >= 64) {
        permute_radix8_blocked<Inverse>(t, x);
      } else {
        permute_in_place(t, x);
        first_radix8_pass<Inverse>(t, x);
      }
    } else {
#if defined(NV_FFT_AVX)
      if (n >= 16 && use_avx()) {
        first_radix8_pass_avx<Inverse>(t, x);
      } else {
        first_radix8_pass<Inverse>(t, x);
      }
#else
      first_radix8_pass<Inverse>(t, x);
#endif
    }
    if (n >= 16) later_stages<Inverse>(t, x);
    return;
  }
#endif
  if constexpr (order == Order::gathered) {
    permute_copy(t, src, x);
  } else if constexpr (order == Order::natural) {
    permute_in_place(t, x);
  }
  const std::size_t scalar_end = n >= 8 ? 8 : n;  // later stages are vector code
  for (std::size_t half = 1; half < scalar_end; half *= 2) {
    radix2_stage_scalar<Inverse>(x, n, half, t.re(half), t.im(half));
  }
  if (n >= 16) later_stages<Inverse>(t, x);
}

std::expected<std::shared_ptr<const detail::FftTables>, Error> make_tables(std::size_t n) {
  if (!is_power_of_two(n)) return std::unexpected(make_error("fft size must be a power of two"));
  if (n > kMaxFftSize) return std::unexpected(make_error("fft size too large"));
  auto t = std::make_shared<detail::FftTables>();
  t->size = n;
  const unsigned bits = log2_of(n);
  t->twiddles.resize(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) t->twiddles[k] = unit_root(k, n);
  t->bit_reverse.resize(n);
  // The reversal of i is that of i / 2 moved down a bit, with i's lowest bit
  // on top.
  t->swaps.reserve(n > 1 ? n - (std::size_t{1} << ((bits + 1) / 2)) : 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t r =
        i == 0 ? 0
               : (t->bit_reverse[i >> 1] >> 1) | (static_cast<std::uint32_t>(i & 1u) << (bits - 1));
    t->bit_reverse[i] = r;
    if (i < r) {
      t->swaps.push_back(static_cast<std::uint32_t>(i));
      t->swaps.push_back(r);
    }
  }
  const std::size_t floats = n > 1 ? 2 * (n - 1) : 0;
  t->stage_re.resize(floats);
  t->stage_im.resize(floats);
  t->stage_w.resize(floats);
  for (std::size_t half = 1; half < n; half *= 2) {
    const std::size_t stride = n / (2 * half);
    for (std::size_t k = 0; k < half; ++k) {
      const Complex w = t->twiddles[k * stride];
      const std::size_t o = 2 * (half - 1 + k);
      t->stage_re[o] = w.real();
      t->stage_re[o + 1] = w.real();
      t->stage_im[o] = -w.imag();
      t->stage_im[o + 1] = w.imag();
      t->stage_w[o] = w.real();
      t->stage_w[o + 1] = w.imag();
    }
  }
  return t;
}

}  // namespace

void detail::set_fft_wide_vectors(bool enabled) {
#ifdef NV_FFT_AVX
  g_wide_vectors.store(enabled, std::memory_order_relaxed);
#else
  (void)enabled;
#endif
}

std::expected<Fft, Error> Fft::create(std::size_t n) {
  auto tables = make_tables(n);
  if (!tables) return std::unexpected(tables.error());
  return Fft(n, std::move(*tables));
}

std::span<const Complex> Fft::twiddles() const {
  return tables_->twiddles;
}
std::span<const std::uint32_t> Fft::bit_reverse() const {
  return tables_->bit_reverse;
}

void fft_process(const Fft& plan, std::span<Complex> buffer, bool inverse) {
  if (buffer.size() != plan.size()) contract_violation("fft buffer length does not match the plan");
  float* x = reinterpret_cast<float*>(buffer.data());
  if (inverse) {
    transform<true, Order::natural>(plan.tables(), nullptr, x);
  } else {
    transform<false, Order::natural>(plan.tables(), nullptr, x);
  }
}

void fft_forward(const Fft& plan, std::span<Complex> buffer) {
  fft_process(plan, buffer, false);
}

void fft_inverse(const Fft& plan, std::span<Complex> buffer) {
  fft_process(plan, buffer, true);
  const float scale = 1.0f / static_cast<float>(plan.size());
  float* x = reinterpret_cast<float*>(buffer.data());
  for (std::size_t i = 0; i < 2 * buffer.size(); ++i) x[i] *= scale;
}

std::expected<RealFft, Error> RealFft::create(std::size_t n) {
  if (!is_power_of_two(n)) return std::unexpected(make_error("fft size must be a power of two"));
  if (n > kMaxFftSize) return std::unexpected(make_error("fft size too large"));
  const std::size_t half = n >= 2 ? n / 2 : 1;
  auto plan = Fft::create(half);
  if (!plan) return std::unexpected(plan.error());
  std::vector<Complex> post(n / 4 + 1);
  for (std::size_t k = 0; k < post.size(); ++k) post[k] = unit_root(k, n);
  return RealFft(n, std::move(*plan), std::move(post));
}

RealFft::RealFft(std::size_t size, Fft half, std::vector<Complex> post_twiddles)
    : size_(size),
      half_(std::move(half)),
      post_twiddles_(std::move(post_twiddles)),
      post_re_(2 * post_twiddles_.size()),
      post_im_(2 * post_twiddles_.size()),
      scratch_(half_.size()) {
  for (std::size_t k = 0; k < post_twiddles_.size(); ++k) {
    post_re_[2 * k] = post_re_[2 * k + 1] = post_twiddles_[k].real();
    post_im_[2 * k] = post_im_[2 * k + 1] = post_twiddles_[k].imag();
  }
}

// The N real samples are read as N/2 complex values z[m] = x[2m] + i x[2m+1];
// their half-size transform Z gives the spectra of the even and the odd
// samples, E[k] = (Z[k] + conj Z[M-k]) / 2 and O[k] = (Z[k] - conj Z[M-k]) / 2i,
// and X[k] = E[k] + w^k O[k] with w = e^(-2 pi i / N).
void real_fft_forward(RealFft& plan, std::span<const float> input, std::span<Complex> output) {
  const std::size_t n = plan.size();
  if (input.size() != n || output.size() != plan.spectrum_size()) {
    contract_violation("real fft buffer lengths do not match the plan");
  }
  if (n == 1) {
    output[0] = {input[0], 0.0f};
    return;
  }
  const std::size_t m = n / 2;
  float* zf = reinterpret_cast<float*>(plan.scratch_.data());
  transform<false, Order::gathered>(plan.half_.tables(), input.data(), zf);

  const Complex* z = plan.scratch_.data();
  const float z0r = z[0].real();
  const float z0i = z[0].imag();
  output[0] = {z0r + z0i, 0.0f};
  output[m] = {z0r - z0i, 0.0f};
  const Complex* w = plan.post_twiddles_.data();
  std::size_t k = 1;
#ifdef NV_FFT_AVX
  if (use_avx()) {
    k = real_forward_post_avx(reinterpret_cast<const float*>(z), plan.post_re_.data(),
                              plan.post_im_.data(), reinterpret_cast<float*>(output.data()), m, k);
  }
#endif
#ifdef NV_FFT_SSE2
  // Two k at a time while the pairs (k, k+1) and (M-k-1, M-k) do not meet.
  {
    const float* zf_in = reinterpret_cast<const float*>(z);
    const float* wf = reinterpret_cast<const float*>(w);
    float* out = reinterpret_cast<float*>(output.data());
    const __m128 conj = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
    const __m128 neg_re = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
    const __m128 half = _mm_set1_ps(0.5f);
    for (; 2 * k + 2 < m; k += 2) {
      const __m128 a = _mm_loadu_ps(zf_in + 2 * k);
      const __m128 b_rev = _mm_loadu_ps(zf_in + 2 * (m - k - 1));
      const __m128 cb = _mm_xor_ps(_mm_shuffle_ps(b_rev, b_rev, _MM_SHUFFLE(1, 0, 3, 2)), conj);
      const __m128 e = _mm_add_ps(a, cb);
      const __m128 d = _mm_sub_ps(a, cb);
      const __m128 wv = _mm_loadu_ps(wf + 2 * k);
      const __m128 wr = _mm_shuffle_ps(wv, wv, _MM_SHUFFLE(2, 2, 0, 0));
      const __m128 wi = _mm_shuffle_ps(wv, wv, _MM_SHUFFLE(3, 3, 1, 1));
      const __m128 p = _mm_mul_ps(wr, _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1)));
      const __m128 q = _mm_mul_ps(wi, d);
      // (-(wr di + wi dr), wr dr - wi di)
      const __m128 t = _mm_xor_ps(_mm_add_ps(p, _mm_xor_ps(q, conj)), neg_re);
      _mm_storeu_ps(out + 2 * k, _mm_mul_ps(half, _mm_sub_ps(e, t)));
      const __m128 f = _mm_xor_ps(_mm_mul_ps(half, _mm_add_ps(e, t)), conj);
      _mm_storeu_ps(out + 2 * (m - k - 1), _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 0, 3, 2)));
    }
  }
#endif
  for (; k <= m / 2; ++k) {
    const float ar = z[k].real(), ai = z[k].imag();
    const float br = z[m - k].real(), bi = z[m - k].imag();
    // E = A + conj B, D = A - conj B, T = i w D; X[k] = (E - T) / 2, X[M-k] = conj(E + T) / 2
    const float er = ar + br, ei = ai - bi;
    const float dr = ar - br, di = ai + bi;
    const float wr = w[k].real(), wi = w[k].imag();
    const float tr = -(wr * di + wi * dr);
    const float ti = wr * dr - wi * di;
    output[k] = {0.5f * (er - tr), 0.5f * (ei - ti)};
    if (k != m - k) output[m - k] = {0.5f * (er + tr), -0.5f * (ei + ti)};
  }
}

void real_fft_inverse(RealFft& plan, std::span<const Complex> spectrum, std::span<float> output) {
  const std::size_t n = plan.size();
  if (spectrum.size() != plan.spectrum_size() || output.size() != n) {
    contract_violation("real fft buffer lengths do not match the plan");
  }
  if (n == 1) {
    output[0] = spectrum[0].real();
    return;
  }
  const std::size_t m = n / 2;
#ifdef NV_FFT_AVX
  if (m >= 64 && use_avx()) {
    // The half-size values in natural order in `output` (N floats, M
    // values), which the transform's first three stages then read in rows:
    // the same values as the permuting form below, with wide stores.
    float* natural = output.data();
    const float x0 = spectrum[0].real();
    const float xm = spectrum[m].real();
    natural[0] = x0 + xm;
    natural[1] = x0 - xm;
    const float* sf = reinterpret_cast<const float*>(spectrum.data());
    const float* wf = reinterpret_cast<const float*>(plan.post_twiddles_.data());
    std::size_t k =
        real_inverse_pre_natural_avx(sf, plan.post_re_.data(), plan.post_im_.data(), natural, m, 1);
    for (; k <= m / 2; ++k) {
      const float ar = sf[2 * k], ai = sf[2 * k + 1];
      const float br = sf[2 * (m - k)], bi = sf[2 * (m - k) + 1];
      const float er = ar + br, ei = ai - bi;
      const float dr = ar - br, di = ai + bi;
      const float wr = wf[2 * k], wi = wf[2 * k + 1];
      const float tr = wi * dr - wr * di;
      const float ti = wr * dr + wi * di;
      natural[2 * k] = er + tr;
      natural[2 * k + 1] = ei + ti;
      if (k != m - k) {
        natural[2 * (m - k)] = er - tr;
        natural[2 * (m - k) + 1] = -(ei - ti);
      }
    }
    float* zf = reinterpret_cast<float*>(plan.scratch_.data());
    const float scale = 1.0f / static_cast<float>(n);
    if (m <= 1024) {
      // The transform's steps for a gathered inverse of M >= 64 points, its
      // last sweep writing the scaled values to `output`. Larger sizes keep
      // the pass of their own: their data and output together no longer fit
      // the first level cache, and the sweep's four streams then cost more.
      first_radix8_blocked_avx<true>(plan.half_.tables(), natural, zf);
      later_stages_avx<true>(plan.half_.tables(), zf, {.dst = output.data(), .scale = scale});
      return;
    }
    transform<true, Order::gathered>(plan.half_.tables(), natural, zf);
    for (std::size_t i = 0; i < n; ++i) output[i] = zf[i] * scale;
    return;
  }
#endif
  const std::uint32_t* rev = plan.half_.tables().bit_reverse.data();
  // Each value goes straight to its bit-reversed place for the half-size
  // inverse, which then needs no permutation of its own.
  Complex* z = plan.scratch_.data();
  // The imaginary parts of bins 0 and N/2 only ever reach the imaginary part
  // of the full inverse, which a real output drops; they are left out.
  const float x0 = spectrum[0].real();
  const float xm = spectrum[m].real();
  z[0] = {x0 + xm, x0 - xm};  // bit_reverse[0] is 0
  const Complex* w = plan.post_twiddles_.data();
  std::size_t k = 1;
#ifdef NV_FFT_AVX
  if (use_avx()) {
    k = real_inverse_pre_avx(reinterpret_cast<const float*>(spectrum.data()), plan.post_re_.data(),
                             plan.post_im_.data(), reinterpret_cast<float*>(z), rev, m, k);
  }
#endif
#ifdef NV_FFT_SSE2
  {
    const float* sf = reinterpret_cast<const float*>(spectrum.data());
    const float* wf = reinterpret_cast<const float*>(w);
    float* zout = reinterpret_cast<float*>(z);
    const __m128 conj = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
    const __m128 neg_re = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
    for (; 2 * k + 2 < m; k += 2) {
      const __m128 a = _mm_loadu_ps(sf + 2 * k);
      const __m128 b_rev = _mm_loadu_ps(sf + 2 * (m - k - 1));
      const __m128 cb = _mm_xor_ps(_mm_shuffle_ps(b_rev, b_rev, _MM_SHUFFLE(1, 0, 3, 2)), conj);
      const __m128 e = _mm_add_ps(a, cb);
      const __m128 d = _mm_sub_ps(a, cb);
      const __m128 wv = _mm_loadu_ps(wf + 2 * k);
      const __m128 wr = _mm_shuffle_ps(wv, wv, _MM_SHUFFLE(2, 2, 0, 0));
      const __m128 wi = _mm_shuffle_ps(wv, wv, _MM_SHUFFLE(3, 3, 1, 1));
      const __m128 p = _mm_mul_ps(wr, _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1)));
      const __m128 q = _mm_mul_ps(wi, d);
      // (wi dr - wr di, wr dr + wi di)
      const __m128 t = _mm_add_ps(q, _mm_xor_ps(p, neg_re));
      const __m128 zk = _mm_add_ps(e, t);
      const __m128 zmk = _mm_xor_ps(_mm_sub_ps(e, t), conj);  // Z[M-k], Z[M-k-1]
      _mm_storel_pi(reinterpret_cast<__m64*>(zout + 2 * rev[k]), zk);
      _mm_storeh_pi(reinterpret_cast<__m64*>(zout + 2 * rev[k + 1]), zk);
      _mm_storel_pi(reinterpret_cast<__m64*>(zout + 2 * rev[m - k]), zmk);
      _mm_storeh_pi(reinterpret_cast<__m64*>(zout + 2 * rev[m - k - 1]), zmk);
    }
  }
#endif
  for (; k <= m / 2; ++k) {
    const float ar = spectrum[k].real(), ai = spectrum[k].imag();
    const float br = spectrum[m - k].real(), bi = spectrum[m - k].imag();
    // E = A + conj B, D = A - conj B, T = i conj(w) D; 2Z[k] = E + T, 2Z[M-k] = conj(E - T)
    const float er = ar + br, ei = ai - bi;
    const float dr = ar - br, di = ai + bi;
    const float wr = w[k].real(), wi = w[k].imag();
    const float tr = wi * dr - wr * di;
    const float ti = wr * dr + wi * di;
    z[rev[k]] = {er + tr, ei + ti};
    if (k != m - k) z[rev[m - k]] = {er - tr, -(ei - ti)};
  }
  float* zf = reinterpret_cast<float*>(z);
  transform<true, Order::permuted>(plan.half_.tables(), nullptr, zf);
  const float scale = 1.0f / static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) output[i] = zf[i] * scale;
}

}  // namespace nv
