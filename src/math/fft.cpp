#include "math/fft.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "math/detail/fft_tables.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NV_FFT_SSE2 1
#endif

namespace nv {

namespace {

[[noreturn]] void contract_violation(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool is_power_of_two(std::size_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

unsigned log2_of(std::size_t n) {
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  return bits;
}

constexpr double kTwoPi = 6.283185307179586;

Complex unit_root(std::size_t k, std::size_t n) {
  const double angle = -kTwoPi * static_cast<double>(k) / static_cast<double>(n);
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

// ---- butterflies ---------------------------------------------------------
// Every stage computes exactly the radix-2 butterfly u +- v*w with the
// products in the order the scalar form gives; the SSE2 forms do two
// neighbouring butterflies at once, and two consecutive stages are done in
// one sweep over memory where they can.

struct Cpx {
  float re, im;
};

template <bool Inverse>
inline Cpx cmul(Cpx v, Cpx w) {
  if constexpr (Inverse) {
    return {v.re * w.re + v.im * w.im, v.im * w.re - v.re * w.im};
  } else {
    return {v.re * w.re - v.im * w.im, v.re * w.im + v.im * w.re};
  }
}

template <bool Inverse>
void radix2_stage_scalar(float* x, std::size_t n, std::size_t half, const Complex* tw) {
  for (std::size_t start = 0; start < n; start += 2 * half) {
    for (std::size_t k = 0; k < half; ++k) {
      float* a = x + 2 * (start + k);
      float* b = x + 2 * (start + k + half);
      const Cpx t = cmul<Inverse>({b[0], b[1]}, {tw[k].real(), tw[k].imag()});
      const float ur = a[0];
      const float ui = a[1];
      a[0] = ur + t.re;
      a[1] = ui + t.im;
      b[0] = ur - t.re;
      b[1] = ui - t.im;
    }
  }
}

// Stages of half-block 1 and 2 together: their twiddles are 1 and -i (+i
// for the inverse), so no multiplication is needed.
template <bool Inverse>
void first_radix4_pass(float* x, std::size_t n) {
  for (std::size_t g = 0; g < n; g += 4) {
    float* p = x + 2 * g;
    const float a1r = p[0] + p[2], a1i = p[1] + p[3];
    const float b1r = p[0] - p[2], b1i = p[1] - p[3];
    const float c1r = p[4] + p[6], c1i = p[5] + p[7];
    const float d1r = p[4] - p[6], d1i = p[5] - p[7];
    // t = d1 * (-i) forward, d1 * (+i) inverse
    const float tr = Inverse ? -d1i : d1i;
    const float ti = Inverse ? d1r : -d1r;
    p[0] = a1r + c1r;
    p[1] = a1i + c1i;
    p[4] = a1r - c1r;
    p[5] = a1i - c1i;
    p[2] = b1r + tr;
    p[3] = b1i + ti;
    p[6] = b1r - tr;
    p[7] = b1i - ti;
  }
}

#ifdef NV_FFT_SSE2

template <bool Inverse>
inline __m128 cmul2(__m128 v, __m128 w) {
  const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
  // Forward negates the real lanes' cross term, inverse the imaginary ones.
  const __m128 sign = Inverse ? _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0))
                              : _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  return _mm_add_ps(_mm_mul_ps(v, wr), _mm_xor_ps(_mm_mul_ps(swapped, wi), sign));
}

template <bool Inverse>
void radix2_stage(float* x, std::size_t n, std::size_t half, const Complex* tw) {
  const float* w = reinterpret_cast<const float*>(tw);
  for (std::size_t start = 0; start < n; start += 2 * half) {
    float* a = x + 2 * start;
    float* b = a + 2 * half;
    for (std::size_t k = 0; k < half; k += 2) {
      const __m128 u = _mm_loadu_ps(a + 2 * k);
      const __m128 t = cmul2<Inverse>(_mm_loadu_ps(b + 2 * k), _mm_loadu_ps(w + 2 * k));
      _mm_storeu_ps(a + 2 * k, _mm_add_ps(u, t));
      _mm_storeu_ps(b + 2 * k, _mm_sub_ps(u, t));
    }
  }
}

// The stages of half-block h and 2h in one sweep (h >= 2).
template <bool Inverse>
void radix2x2_stage(float* x, std::size_t n, std::size_t half, const Complex* tw1,
                    const Complex* tw2) {
  const float* w1 = reinterpret_cast<const float*>(tw1);
  const float* w2 = reinterpret_cast<const float*>(tw2);
  const float* w3 = w2 + 2 * half;
  for (std::size_t start = 0; start < n; start += 4 * half) {
    float* pa = x + 2 * start;
    float* pb = pa + 2 * half;
    float* pc = pb + 2 * half;
    float* pd = pc + 2 * half;
    for (std::size_t k = 0; k < half; k += 2) {
      const std::size_t o = 2 * k;
      const __m128 a = _mm_loadu_ps(pa + o);
      const __m128 b = _mm_loadu_ps(pb + o);
      const __m128 c = _mm_loadu_ps(pc + o);
      const __m128 d = _mm_loadu_ps(pd + o);
      const __m128 wa = _mm_loadu_ps(w1 + o);
      const __m128 tb = cmul2<Inverse>(b, wa);
      const __m128 td = cmul2<Inverse>(d, wa);
      const __m128 a1 = _mm_add_ps(a, tb);
      const __m128 b1 = _mm_sub_ps(a, tb);
      const __m128 c1 = _mm_add_ps(c, td);
      const __m128 d1 = _mm_sub_ps(c, td);
      const __m128 tc = cmul2<Inverse>(c1, _mm_loadu_ps(w2 + o));
      const __m128 tdd = cmul2<Inverse>(d1, _mm_loadu_ps(w3 + o));
      _mm_storeu_ps(pa + o, _mm_add_ps(a1, tc));
      _mm_storeu_ps(pc + o, _mm_sub_ps(a1, tc));
      _mm_storeu_ps(pb + o, _mm_add_ps(b1, tdd));
      _mm_storeu_ps(pd + o, _mm_sub_ps(b1, tdd));
    }
  }
}

#else

template <bool Inverse>
void radix2_stage(float* x, std::size_t n, std::size_t half, const Complex* tw) {
  radix2_stage_scalar<Inverse>(x, n, half, tw);
}

template <bool Inverse>
void radix2x2_stage(float* x, std::size_t n, std::size_t half, const Complex* tw1,
                    const Complex* tw2) {
  radix2_stage_scalar<Inverse>(x, n, half, tw1);
  radix2_stage_scalar<Inverse>(x, n, 2 * half, tw2);
}

#endif

template <bool Inverse>
void transform(const detail::FftTables& t, float* x) {
  const std::size_t n = t.size;
  if (n == 1) return;

  const std::uint32_t* swaps = t.swaps.data();
  for (std::size_t s = 0; s < t.swaps.size(); s += 2) {
    double tmp;  // one complex value, moved as 8 bytes
    std::memcpy(&tmp, x + 2 * swaps[s], sizeof tmp);
    std::memcpy(x + 2 * swaps[s], x + 2 * swaps[s + 1], sizeof tmp);
    std::memcpy(x + 2 * swaps[s + 1], &tmp, sizeof tmp);
  }

  if (n == 2) {
    radix2_stage_scalar<Inverse>(x, n, 1, t.stage(1));
    return;
  }
  first_radix4_pass<Inverse>(x, n);
  std::size_t half = 4;
  unsigned remaining = log2_of(n) - 2;
  if (remaining % 2 == 1) {
    radix2_stage<Inverse>(x, n, half, t.stage(half));
    half *= 2;
  }
  for (; half < n; half *= 4) radix2x2_stage<Inverse>(x, n, half, t.stage(half), t.stage(2 * half));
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
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t r = 0;
    for (unsigned b = 0; b < bits; ++b)
      r |= static_cast<std::uint32_t>((i >> b) & 1u) << (bits - 1 - b);
    t->bit_reverse[i] = r;
    if (i < r) {
      t->swaps.push_back(static_cast<std::uint32_t>(i));
      t->swaps.push_back(r);
    }
  }
  t->stage_twiddles.resize(n > 1 ? n - 1 : 0);
  for (std::size_t half = 1; half < n; half *= 2) {
    const std::size_t stride = n / (2 * half);
    for (std::size_t k = 0; k < half; ++k)
      t->stage_twiddles[half - 1 + k] = t->twiddles[k * stride];
  }
  return t;
}

}  // namespace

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
    transform<true>(plan.tables(), x);
  } else {
    transform<false>(plan.tables(), x);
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

// The N real samples are read as N/2 complex values z[m] = x[2m] + i x[2m+1];
// their half-size transform Z gives the even and odd halves' spectra
// E[k] = (Z[k] + conj Z[M-k]) / 2 and O[k] = (Z[k] - conj Z[M-k]) / 2i, and
// X[k] = E[k] + w^k O[k].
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
  Complex* z = plan.scratch_.data();
  std::memcpy(static_cast<void*>(z), input.data(), n * sizeof(float));
  fft_process(plan.half_, plan.scratch_, false);

  const float z0r = z[0].real();
  const float z0i = z[0].imag();
  output[0] = {z0r + z0i, 0.0f};
  output[m] = {z0r - z0i, 0.0f};
  const Complex* w = plan.post_twiddles_.data();
  for (std::size_t k = 1; k <= m / 2; ++k) {
    const float ar = z[k].real(), ai = z[k].imag();
    const float br = z[m - k].real(), bi = z[m - k].imag();
    // E = A + conj B, D = A - conj B, T = i w D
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
  Complex* z = plan.scratch_.data();
  // The imaginary parts of bins 0 and N/2 only ever reach the imaginary part
  // of the full inverse, which a real output drops; they are left out.
  const float x0 = spectrum[0].real();
  const float xm = spectrum[m].real();
  z[0] = {x0 + xm, x0 - xm};
  const Complex* w = plan.post_twiddles_.data();
  for (std::size_t k = 1; k <= m / 2; ++k) {
    const float ar = spectrum[k].real(), ai = spectrum[k].imag();
    const float br = spectrum[m - k].real(), bi = spectrum[m - k].imag();
    // E = A + conj B, D = A - conj B, T = i conj(w) D; 2Z[k] = E + T, 2Z[M-k] = conj(E - T)
    const float er = ar + br, ei = ai - bi;
    const float dr = ar - br, di = ai + bi;
    const float wr = w[k].real(), wi = w[k].imag();
    const float tr = wi * dr - wr * di;
    const float ti = wr * dr + wi * di;
    z[k] = {er + tr, ei + ti};
    if (k != m - k) z[m - k] = {er - tr, ti - ei};
  }
  fft_process(plan.half_, plan.scratch_, true);
  const float scale = 1.0f / static_cast<float>(n);
  const float* zs = reinterpret_cast<const float*>(z);
  for (std::size_t i = 0; i < n; ++i) output[i] = zs[i] * scale;
}

}  // namespace nv
