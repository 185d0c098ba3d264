#include "analysis/pitch/detail/yin_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "analysis/pitch/detail/frame_helpers.hpp"
#include "platform/failure_hook.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nv::detail {

namespace {

// std::max(0.0, x) without a branch: 0 for x at or below 0 and for NaN.
inline double clamp_below_at_zero(double x) {
#ifdef __SSE2__
  return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(x), _mm_setzero_pd()));
#else
  return std::max(0.0, x);
#endif
}

// norm[tau] = scaled[tau] / sums[tau] where sums[tau] > 0, else 1, for
// tau = 1 .. last. The quotient is formed for every lag and then chosen,
// two lags at a time.
void normalise_difference(double* norm, const double* sums, std::size_t last) {
  std::size_t tau = 1;
#ifdef __SSE2__
  const __m128d zero = _mm_setzero_pd();
  const __m128d one = _mm_set1_pd(1.0);
  for (; tau + 2 <= last + 1; tau += 2) {
    const __m128d s = _mm_loadu_pd(sums + tau);
    const __m128d q = _mm_div_pd(_mm_loadu_pd(norm + tau), s);
    const __m128d positive = _mm_cmpgt_pd(s, zero);  // false for NaN, as the test below
    _mm_storeu_pd(norm + tau, _mm_or_pd(_mm_and_pd(positive, q), _mm_andnot_pd(positive, one)));
  }
#endif
  for (; tau <= last; ++tau) {
    const double q = norm[tau] / sums[tau];
    norm[tau] = sums[tau] > 0.0 ? q : 1.0;
  }
}

}  // namespace

// The ordered sum is a chain of dependent additions as long as the span.
// Four interleaved sums decide it at once whenever they are clearly away
// from the limit: any order of adding n non-negative terms is within
// (n - 1) * 2^-53 of the exact sum, relatively, so both orders then lie on
// the same side. Only a sum within 1e-9 of the limit (or one that is not
// finite) is added again in order.
bool yin_span_is_silent(std::span<const float> span) {
  double unused = 0.0;
  return yin_span_is_silent(span, 0, unused);
}

bool yin_span_is_silent(std::span<const float> span, std::size_t window, double& window_energy) {
  const float* x = span.data();
  const std::size_t n = span.size();
  const double limit = static_cast<double>(n) * 1e-10;
  double part[4] = {0.0, 0.0, 0.0, 0.0};
  // The window's energy is its own chain of additions in sample order; it
  // runs beside the four sums instead of after them.
  const std::size_t w = std::min(window, n);
  const std::size_t w4 = w - w % 4;
  double e0 = 0.0;
  std::size_t i = 0;
  for (; i < w4; i += 4) {
    for (std::size_t j = 0; j < 4; ++j) part[j] += double(x[i + j]) * x[i + j];
    for (std::size_t j = 0; j < 4; ++j) e0 += double(x[i + j]) * x[i + j];
  }
  for (std::size_t k = w4; k < w; ++k) e0 += double(x[k]) * x[k];
  window_energy = e0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t j = 0; j < 4; ++j) part[j] += double(x[i + j]) * x[i + j];
  }
  for (; i < n; ++i) part[0] += double(x[i]) * x[i];
  const double quick = (part[0] + part[1]) + (part[2] + part[3]);
  if (std::fabs(quick - limit) > 1e-9 * std::fmax(quick, limit)) return quick < limit;
  double energy = 0.0;
  for (std::size_t k = 0; k < n; ++k) energy += double(x[k]) * x[k];
  return energy < limit;
}

YinScratch::YinScratch(const YinPlan& plan)
    : fft(plan.fft),
      span(plan.fft_size, 0.0f),
      first(plan.fft_size, 0.0f),
      corr(plan.fft_size, 0.0f),
      stretch(plan.fft_size, 0.0f),
      span_spectrum(plan.fft_size / 2 + 1),
      first_spectrum(plan.fft_size / 2 + 1),
      norm(plan.max_lag + 2, 1.0),
      sums(plan.max_lag + 2, 0.0) {
  found.reserve(plan.max_lag / 2 + 2);
}

namespace {

#if defined(__GNUC__) && defined(__x86_64__)
// a = conj(a) * b on interleaved complex values, four at a time, each value
// the scalar loop's (ar br + ai bi, ar bi - ai br) in its order; returns how
// many floats were done.
__attribute__((target("avx"))) std::size_t conj_product_avx(float* a, const float* b,
                                                            std::size_t floats) {
  std::size_t k = 0;
  for (; k + 8 <= floats; k += 8) {
    const __m256 va = _mm256_loadu_ps(a + k);
    const __m256 vb = _mm256_loadu_ps(b + k);
    const __m256 p = _mm256_mul_ps(va, vb);  // ar br, ai bi
    const __m256 q =
        _mm256_mul_ps(va, _mm256_permute_ps(vb, _MM_SHUFFLE(2, 3, 0, 1)));  // ar bi, ai br
    const __m256 re = _mm256_add_ps(p, _mm256_permute_ps(p, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256 im = _mm256_sub_ps(_mm256_permute_ps(q, _MM_SHUFFLE(2, 3, 0, 1)), q);
    // re in the even floats (ar br + ai bi), im in the odd ones (ar bi - ai br).
    _mm256_storeu_ps(a + k, _mm256_blend_ps(re, im, 0xaa));
  }
  return k;
}
#endif

// The spectrum of the stretch of plan.stretch samples from `from` (zeros
// outside the signal and past the stretch) in scratch.span_spectrum, made
// only when the scratch does not hold it already.
void stretch_spectrum(const YinPlan& plan, std::span<const float> samples, std::int64_t from,
                      YinScratch& scratch) {
  if (scratch.stretch_of == samples.data() && scratch.stretch_samples == samples.size() &&
      scratch.stretch_start == from) {
    return;
  }
  // Only the first plan.stretch values are ever written, so the padding stays 0.
  read_padded(samples, from, std::span(scratch.stretch).first(plan.stretch));
  real_fft_forward(scratch.fft, scratch.stretch, scratch.span_spectrum);
  scratch.stretch_of = samples.data();
  scratch.stretch_samples = samples.size();
  scratch.stretch_start = from;
}

// The correlation of the span's first W samples with the whole span, lags
// 0 .. N - 1, into `corr` (N floats), through the scratch's transforms: the
// window, placed `offset` samples into the transform, against the stretch
// whose spectrum stretch_spectrum left in the scratch (the span starting
// `offset` samples into it). Neither reaches the transform's end for the
// lags read, so no product wraps around.
void yin_correlation(const YinPlan& plan, YinScratch& scratch, const AlignedVector<float>& span,
                     std::size_t offset, AlignedVector<float>& corr) {
  float* first = scratch.first.data();
  std::fill(first, first + std::min(offset, scratch.first_end), 0.0f);
  copy_floats(first + offset, span.data(), plan.window);
  const std::size_t end = offset + plan.window;
  if (scratch.first_end > end) std::fill(first + end, first + scratch.first_end, 0.0f);
  scratch.first_end = end;
  real_fft_forward(scratch.fft, scratch.first, scratch.first_spectrum);
  // conj(first) * span, written out: the library's complex product takes a
  // slow path for infinities that finite spectra never need.
  // Complex values are (real, imaginary) float pairs, so the loop runs on
  // plain floats and vectorises.
  float* a = reinterpret_cast<float*>(scratch.first_spectrum.data());
  const float* b = reinterpret_cast<const float*>(scratch.span_spectrum.data());
  const std::size_t floats = 2 * scratch.span_spectrum.size();
  std::size_t k = 0;
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) k = conj_product_avx(a, b, floats);
#endif
  for (; k < floats; k += 2) {
    const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
    a[k] = ar * br + ai * bi;
    a[k + 1] = ar * bi - ai * br;
  }
  real_fft_inverse(scratch.fft, scratch.first_spectrum, corr);
}

// The offset of a span starting at `start` in the stretch starting at
// `shared` (which must start at most a hop earlier).
std::size_t stretch_offset(const YinPlan& plan, std::int64_t start, std::int64_t shared) {
  const std::int64_t offset = start - shared;
  if (offset < 0 || offset > static_cast<std::int64_t>(plan.stretch - plan.span))
    fail_internal("yin: a span outside its shared stretch");
  return static_cast<std::size_t>(offset);
}

// The parabola through the dip at tau and its neighbours a, b, c: the
// candidate's period and dip.
inline PitchCandidate dip_candidate(std::size_t tau, double a, double b, double c) {
  const double k = a - 2.0 * b + c;
  const double delta = std::fabs(k) > 1e-12 ? (a - c) / (2.0 * k) : 0.0;
  return {static_cast<float>(static_cast<double>(tau) + std::clamp(delta, -0.5, 0.5)),
          static_cast<float>(b - 0.25 * (a - c) * delta)};
}

// The dips found in lag order, best first, to `out`; returns how many were
// written.
std::size_t keep_dips(const YinPlan& plan, std::vector<PitchCandidate>& found,
                      std::span<PitchCandidate> out) {
  if (found.empty()) return 0;
  sort_by_dip(found);

  // The shortest period among the near-best dips is always kept: it guards
  // against the tracker settling on a subharmonic.
  const float limit = found[0].dip + plan.keep_dip;
  std::size_t kept = found.size();
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!(found[i].dip < limit)) continue;
    if (kept == found.size() || found[i].period < found[kept].period) kept = i;
  }
  const std::size_t count = std::min(found.size(), plan.max_candidates);
  std::copy_n(found.begin(), count, out.begin());
  if (kept < found.size() && kept >= count) out[count - 1] = found[kept];
  return count;
}

// The candidates from the normalised difference in scratch.norm (lags
// 0 .. Lmax + 1), written to `out`; returns how many were written.
std::size_t yin_dips(const YinPlan& plan, YinScratch& scratch, std::span<PitchCandidate> out) {
  const std::size_t Lmax = plan.max_lag;
  AlignedVector<double>& norm = scratch.norm;
  std::vector<PitchCandidate>& found = scratch.found;
  found.clear();
  const double threshold = plan.threshold;
  const auto take = [&](std::size_t tau) {
    found.push_back(dip_candidate(tau, norm[tau - 1], norm[tau], norm[tau + 1]));
  };
  // Written as tau < Lmax: a smallest lag saturated to the largest count
  // (max_f0 of 0) must give an empty range, not wrap around. Few lags are
  // dips, so the three comparisons are made two lags at a time without a
  // branch, and only the lags that pass them are taken, in order.
  std::size_t tau = plan.min_lag;
#ifdef __SSE2__
  const __m128d below = _mm_set1_pd(threshold);
  for (; tau < Lmax && Lmax - tau >= 2; tau += 2) {
    const __m128d a = _mm_loadu_pd(norm.data() + tau - 1);
    const __m128d b = _mm_loadu_pd(norm.data() + tau);
    const __m128d c = _mm_loadu_pd(norm.data() + tau + 1);
    const __m128d dip =
        _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(b, below), _mm_cmple_pd(b, a)), _mm_cmplt_pd(b, c));
    const int lanes = _mm_movemask_pd(dip);
    if (lanes == 0) continue;
    if (lanes & 1) take(tau);
    if (lanes & 2) take(tau + 1);
  }
#endif
  for (; tau < Lmax; ++tau) {
    const double a = norm[tau - 1];
    const double b = norm[tau];
    const double c = norm[tau + 1];
    if (b < threshold && b <= a && b < c) take(tau);
  }
  return keep_dips(plan, found, out);
}

}  // namespace

std::int64_t yin_shared_start(const YinPlan& plan, std::size_t frame, std::int64_t first_start) {
  const std::size_t lead = plan.shared_pairs ? frame & ~std::size_t{1} : frame;
  return first_start + static_cast<std::int64_t>(lead * plan.hop);
}

std::size_t yin_frame_candidates(const YinPlan& plan, std::span<const float> samples,
                                 std::int64_t start, YinScratch& scratch,
                                 std::span<PitchCandidate> out) {
  return yin_frame_candidates(plan, samples, start, start, scratch, out);
}

std::size_t yin_frame_candidates(const YinPlan& plan, std::span<const float> samples,
                                 std::int64_t start, std::int64_t shared_start, YinScratch& scratch,
                                 std::span<PitchCandidate> out) {
  const std::size_t offset = stretch_offset(plan, start, shared_start);
  scratch.stretch_of = nullptr;  // the samples may have changed since the last call
  const std::size_t W = plan.window;
  const std::size_t L = plan.span;
  const std::size_t Lmax = plan.max_lag;
  // Only the first L (and W) values are ever written, so the padding stays 0.
  read_padded(samples, start, std::span(scratch.span).first(L));

  double e0 = 0.0;  // the energy of the first W samples, added in order
  if (yin_span_is_silent(std::span(scratch.span).first(L), W, e0)) return 0;

  stretch_spectrum(plan, samples, shared_start, scratch);
  yin_correlation(plan, scratch, scratch.span, offset, scratch.corr);

  const float* x = scratch.span.data();
  double e = e0;
  double running = 0.0;
  // The running sums are a chain of dependent additions; the divisions are
  // not, so they run afterwards over whole vectors. scaled[tau] holds
  // tau * d(tau), sums[tau] the running sum S(tau).
  double* scaled = scratch.norm.data();
  double* sums = scratch.sums.data();
  for (std::size_t tau = 1; tau <= Lmax; ++tau) {
    if (W > 0) {
      const double entering = x[tau + W - 1];
      const double leaving = x[tau - 1];
      e += entering * entering - leaving * leaving;
    }
    const double d = clamp_below_at_zero(e0 + e - 2.0 * double(scratch.corr[tau]));
    running += d;
    scaled[tau] = static_cast<double>(tau) * d;
    sums[tau] = running;
  }
  normalise_difference(scaled, sums, Lmax);
  scratch.norm[0] = 1.0;
  return yin_dips(plan, scratch, out);
}

namespace {

std::size_t round_up_to_lanes(std::size_t n) {
  return (n + kYinLanes - 1) / kYinLanes * kYinLanes;
}

}  // namespace

YinLanesScratch::YinLanesScratch(const YinPlan& plan)
    : work(plan),
      span_lanes(round_up_to_lanes(plan.fft_size) * kYinLanes, 0.0f),
      corr_lanes(round_up_to_lanes(plan.fft_size) * kYinLanes, 0.0f),
      scaled_lanes((plan.max_lag + 2) * kYinLanes, 1.0),
      sums_lanes((plan.max_lag + 2) * kYinLanes, 0.0) {
  for (std::size_t f = 0; f < kYinLanes; ++f) {
    span[f].assign(plan.fft_size, 0.0f);
    corr[f].assign(plan.fft_size, 0.0f);
    found[f].reserve(plan.max_lag / 2 + 2);
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define NV_YIN_LANES 1
#endif

#ifdef NV_YIN_LANES

#define NV_YIN_AVX __attribute__((target("avx")))

namespace {

// rows[f][i] for i < n (a multiple of 4) into out[i * 4 + f].
void interleave_lanes(const std::array<AlignedVector<float>, kYinLanes>& rows, std::size_t n,
                      float* out) {
  const float* a = rows[0].data();
  const float* b = rows[1].data();
  const float* c = rows[2].data();
  const float* d = rows[3].data();
  for (std::size_t i = 0; i < n; i += 4) {
    __m128 r0 = _mm_loadu_ps(a + i), r1 = _mm_loadu_ps(b + i);
    __m128 r2 = _mm_loadu_ps(c + i), r3 = _mm_loadu_ps(d + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(out + 4 * i, r0);
    _mm_storeu_ps(out + 4 * i + 4, r1);
    _mm_storeu_ps(out + 4 * i + 8, r2);
    _mm_storeu_ps(out + 4 * i + 12, r3);
  }
}

// The squares of the four lanes' sample i, in double.
__attribute__((target("avx"), always_inline)) inline __m256d squares_lanes(const float* x,
                                                                           std::size_t i) {
  const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(x + 4 * i));
  return _mm256_mul_pd(v, v);
}

// The silence test's four interleaved sums and the window's energy of the
// four lanes (yin_span_is_silent's operations, lane by lane), from the
// interleaved samples x: n span samples, w window samples (w <= n).
__attribute__((target("avx"))) void silence_sums_lanes(const float* x, std::size_t n, std::size_t w,
                                                       double* quick, double* window_energy) {
  __m256d p0 = _mm256_setzero_pd(), p1 = p0, p2 = p0, p3 = p0, e0 = p0;
  const std::size_t w4 = w - w % 4;
  std::size_t i = 0;
  for (; i < w4; i += 4) {
    const __m256d s0 = squares_lanes(x, i), s1 = squares_lanes(x, i + 1),
                  s2 = squares_lanes(x, i + 2), s3 = squares_lanes(x, i + 3);
    p0 = _mm256_add_pd(p0, s0);
    p1 = _mm256_add_pd(p1, s1);
    p2 = _mm256_add_pd(p2, s2);
    p3 = _mm256_add_pd(p3, s3);
    e0 = _mm256_add_pd(e0, s0);
    e0 = _mm256_add_pd(e0, s1);
    e0 = _mm256_add_pd(e0, s2);
    e0 = _mm256_add_pd(e0, s3);
  }
  for (std::size_t k = w4; k < w; ++k) e0 = _mm256_add_pd(e0, squares_lanes(x, k));
  for (; i + 4 <= n; i += 4) {
    p0 = _mm256_add_pd(p0, squares_lanes(x, i));
    p1 = _mm256_add_pd(p1, squares_lanes(x, i + 1));
    p2 = _mm256_add_pd(p2, squares_lanes(x, i + 2));
    p3 = _mm256_add_pd(p3, squares_lanes(x, i + 3));
  }
  for (; i < n; ++i) p0 = _mm256_add_pd(p0, squares_lanes(x, i));
  _mm256_storeu_pd(quick, _mm256_add_pd(_mm256_add_pd(p0, p1), _mm256_add_pd(p2, p3)));
  _mm256_storeu_pd(window_energy, e0);
}

// The lag loop of yin_frame_candidates and normalise_difference, lane by
// lane: scaled[tau * 4 + f] ends as lane f's normalised difference. With a
// threshold of at most 1, only the lags dips_lanes can take a dip at, and
// their neighbours, are divided; the others get 1, which is never below
// the threshold, just as their own values are not (see below).
__attribute__((target("avx"))) void difference_lanes(const float* x, const float* corr,
                                                     const double* e0, std::size_t window,
                                                     std::size_t max_lag, double threshold,
                                                     double* scaled, double* sums) {
  const __m256d start = _mm256_loadu_pd(e0);
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  __m256d e = start;
  __m256d running = zero;
  __m256d lag = zero;  // tau, counted in double: exact for every lag
  for (std::size_t tau = 1; tau <= max_lag; ++tau) {
    lag = _mm256_add_pd(lag, one);
    const __m256d entering = _mm256_cvtps_pd(_mm_loadu_ps(x + 4 * (tau + window - 1)));
    const __m256d leaving = _mm256_cvtps_pd(_mm_loadu_ps(x + 4 * (tau - 1)));
    e = _mm256_add_pd(
        e, _mm256_sub_pd(_mm256_mul_pd(entering, entering), _mm256_mul_pd(leaving, leaving)));
    const __m256d c = _mm256_cvtps_pd(_mm_loadu_ps(corr + 4 * tau));
    // max(x, 0) gives 0 for NaN, as clamp_below_at_zero.
    const __m256d d =
        _mm256_max_pd(_mm256_sub_pd(_mm256_add_pd(start, e), _mm256_mul_pd(two, c)), zero);
    running = _mm256_add_pd(running, d);
    _mm256_storeu_pd(scaled + 4 * tau, _mm256_mul_pd(lag, d));
    _mm256_storeu_pd(sums + 4 * tau, running);
  }
  const auto normalised = [&](std::size_t tau) NV_YIN_AVX {
    const __m256d s = _mm256_loadu_pd(sums + 4 * tau);
    const __m256d q = _mm256_div_pd(_mm256_loadu_pd(scaled + 4 * tau), s);
    const __m256d positive = _mm256_cmp_pd(s, zero, _CMP_GT_OQ);  // false for NaN
    _mm256_storeu_pd(scaled + 4 * tau, _mm256_blendv_pd(one, q, positive));
  };
  if (!(threshold <= 1.0)) {
    for (std::size_t tau = 1; tau <= max_lag; ++tau) normalised(tau);
    return;
  }
  // Where scaled > (threshold (1 + 2^-30)) sums, as computed, the rounded
  // quotient is at least the threshold (and a sum at or below 0 gives 1),
  // so no dip lies there. A lag is divided when it or a neighbour may lie
  // below; each lag is tested before its value is replaced.
  const __m256d above = _mm256_set1_pd(threshold * (1.0 + 0x1p-30));
  const auto may_dip = [&](std::size_t tau) NV_YIN_AVX {
    const __m256d s = _mm256_loadu_pd(sums + 4 * tau);
    const __m256d v = _mm256_loadu_pd(scaled + 4 * tau);
    return _mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_mul_pd(above, s), _CMP_GT_OQ)) != 0xf;
  };
  bool previous = false;  // lag 0 holds 1
  bool current = max_lag >= 1 && may_dip(1);
  for (std::size_t tau = 1; tau <= max_lag; ++tau) {
    const bool next = tau < max_lag && may_dip(tau + 1);
    if (previous || current || next) {
      normalised(tau);
    } else {
      _mm256_storeu_pd(scaled + 4 * tau, one);
    }
    previous = current;
    current = next;
  }
}

// yin_dips' tests on the four lanes' normalised differences at once
// (interleaved as difference_lanes leaves them): each lane's dips, in lag
// order, to found[f]. The comparisons are exact, so every lane finds what
// the frame alone finds.
__attribute__((target("avx"))) void dips_lanes(
    const YinPlan& plan, const double* norm,
    std::array<std::vector<PitchCandidate>, kYinLanes>& found) {
  const std::size_t Lmax = plan.max_lag;
  const __m256d below = _mm256_set1_pd(plan.threshold);
  for (std::size_t tau = plan.min_lag; tau < Lmax; ++tau) {
    const __m256d a = _mm256_loadu_pd(norm + (tau - 1) * kYinLanes);
    const __m256d b = _mm256_loadu_pd(norm + tau * kYinLanes);
    const __m256d c = _mm256_loadu_pd(norm + (tau + 1) * kYinLanes);
    const __m256d dip = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(b, below, _CMP_LT_OQ), _mm256_cmp_pd(b, a, _CMP_LE_OQ)),
        _mm256_cmp_pd(b, c, _CMP_LT_OQ));
    int lanes = _mm256_movemask_pd(dip);
    while (lanes != 0) {
      const int f = __builtin_ctz(static_cast<unsigned>(lanes));
      lanes &= lanes - 1;
      const double* at = norm + tau * kYinLanes + static_cast<std::size_t>(f);
      found[static_cast<std::size_t>(f)].push_back(
          dip_candidate(tau, at[-static_cast<std::ptrdiff_t>(kYinLanes)], at[0], at[kYinLanes]));
    }
  }
}

}  // namespace

bool yin_lanes_available(const YinPlan& plan) {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx && plan.window > 0 && plan.window <= plan.span;
}

void yin_lanes_candidates(const YinPlan& plan, std::span<const float> samples,
                          const std::array<std::int64_t, kYinLanes>& starts,
                          const std::array<std::int64_t, kYinLanes>& shared,
                          YinLanesScratch& scratch,
                          const std::array<std::span<PitchCandidate>, kYinLanes>& out,
                          std::array<std::size_t, kYinLanes>& counts) {
  std::array<std::size_t, kYinLanes> offsets{};
  for (std::size_t f = 0; f < kYinLanes; ++f)
    offsets[f] = stretch_offset(plan, starts[f], shared[f]);
  scratch.work.stretch_of = nullptr;  // the samples may have changed since the last call
  const std::size_t W = plan.window;
  const std::size_t L = plan.span;
  const std::size_t Lmax = plan.max_lag;
  for (std::size_t f = 0; f < kYinLanes; ++f)
    read_padded(samples, starts[f], std::span(scratch.span[f]).first(L));
  interleave_lanes(scratch.span, round_up_to_lanes(L), scratch.span_lanes.data());

  double quick[kYinLanes];
  double e0[kYinLanes];
  silence_sums_lanes(scratch.span_lanes.data(), L, W, quick, e0);
  std::array<bool, kYinLanes> sounding{};
  bool any = false;
  const double limit = static_cast<double>(L) * 1e-10;
  for (std::size_t f = 0; f < kYinLanes; ++f) {
    // As yin_span_is_silent: a quick sum near the limit is added again in order.
    bool silent = quick[f] < limit;
    if (!(std::fabs(quick[f] - limit) > 1e-9 * std::fmax(quick[f], limit))) {
      double energy = 0.0;
      for (std::size_t k = 0; k < L; ++k) energy += double(scratch.span[f][k]) * scratch.span[f][k];
      silent = energy < limit;
    }
    sounding[f] = !silent;
    any |= sounding[f];
    counts[f] = 0;
    if (sounding[f]) {
      stretch_spectrum(plan, samples, shared[f], scratch.work);
      yin_correlation(plan, scratch.work, scratch.span[f], offsets[f], scratch.corr[f]);
    }
  }
  if (!any) return;
  interleave_lanes(scratch.corr, round_up_to_lanes(Lmax + 1), scratch.corr_lanes.data());
  difference_lanes(scratch.span_lanes.data(), scratch.corr_lanes.data(), e0, W, Lmax,
                   plan.threshold, scratch.scaled_lanes.data(), scratch.sums_lanes.data());
  for (std::size_t f = 0; f < kYinLanes; ++f) scratch.found[f].clear();
  dips_lanes(plan, scratch.scaled_lanes.data(), scratch.found);
  for (std::size_t f = 0; f < kYinLanes; ++f) {
    if (sounding[f]) counts[f] = keep_dips(plan, scratch.found[f], out[f]);
  }
}

#else

bool yin_lanes_available(const YinPlan&) {
  return false;
}

void yin_lanes_candidates(const YinPlan& plan, std::span<const float> samples,
                          const std::array<std::int64_t, kYinLanes>& starts,
                          const std::array<std::int64_t, kYinLanes>& shared,
                          YinLanesScratch& scratch,
                          const std::array<std::span<PitchCandidate>, kYinLanes>& out,
                          std::array<std::size_t, kYinLanes>& counts) {
  for (std::size_t f = 0; f < kYinLanes; ++f)
    counts[f] = yin_frame_candidates(plan, samples, starts[f], shared[f], scratch.work, out[f]);
}

#endif

YinRefineScratch::YinRefineScratch(const YinPlan& plan)
    : span(plan.span, 0.0f),
      normalised(plan.max_lag + 2, std::numeric_limits<double>::quiet_NaN()) {
  formed.reserve(plan.max_lag + 2);
  lags.reserve(plan.max_lag / 2 + 2);
  found.reserve(plan.max_lag / 2 + 2);
}

namespace {

// Lags the search moves at most from the coarse period, past the factor
// the rate was divided by.
constexpr std::size_t kRefineSteps = 1;

// Running float sums of the sums below: lane j % 32 takes term j, and the
// lanes are added in double in lane order at the end.
constexpr std::size_t kSumLanes = 32;

double lanes_total(const float* lanes) {
  double total = 0.0;
  for (std::size_t k = 0; k < kSumLanes; ++k) total += lanes[k];
  return total;
}

// The sum of (x[j] - y[j])^2 over j < n, or of x[j]^2 without y.
double squares_plain(const float* x, const float* y, std::size_t n) {
  float lanes[kSumLanes] = {};
  for (std::size_t j = 0; j < n; ++j) {
    const float d = y ? x[j] - y[j] : x[j];
    lanes[j % kSumLanes] += d * d;
  }
  return lanes_total(lanes);
}

#if defined(__GNUC__) && defined(__x86_64__)
// Eight -1 then eight 0: the mask of the first m of eight floats starts at
// kTailMask + 8 - m.
alignas(64) constexpr std::int32_t kTailMask[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                    0,  0,  0,  0,  0,  0,  0,  0};

// The masks of the last block of kSumLanes terms, of which `left` (< 32)
// remain: vector v holds terms 8v .. 8v + 7 of the block.
__attribute__((target("avx"))) inline void tail_masks(std::size_t left, __m256i* masks) {
  for (std::size_t v = 0; v < 4; ++v) {
    const std::size_t m = std::min<std::size_t>(left - std::min(left, 8 * v), 8);
    masks[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTailMask + 8 - m));
  }
}

// The same sums, four vectors of eight lanes: each lane the plain loop's.
// The last block reads its terms through masks, the rest as 0: a lane of
// squares never holds -0, so adding +0 leaves it as it is.
template <bool kDifference>
__attribute__((target("avx"))) double squares_avx(const float* x, const float* y, std::size_t n) {
  __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                   _mm256_setzero_ps()};
  std::size_t j = 0;
  for (; j + kSumLanes <= n; j += kSumLanes) {
    for (std::size_t v = 0; v < 4; ++v) {
      __m256 d = _mm256_loadu_ps(x + j + 8 * v);
      if constexpr (kDifference) d = _mm256_sub_ps(d, _mm256_loadu_ps(y + j + 8 * v));
      acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(d, d));
    }
  }
  if (j < n) {
    __m256i masks[4];
    tail_masks(n - j, masks);
    for (std::size_t v = 0; v < 4; ++v) {
      __m256 d = _mm256_maskload_ps(x + j + 8 * v, masks[v]);
      if constexpr (kDifference) d = _mm256_sub_ps(d, _mm256_maskload_ps(y + j + 8 * v, masks[v]));
      acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(d, d));
    }
  }
  float lanes[kSumLanes];
  for (std::size_t v = 0; v < 4; ++v) _mm256_storeu_ps(lanes + 8 * v, acc[v]);
  return lanes_total(lanes);
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
// squares_avx<true>(x, y + i, n) for i = 0, 1, 2 in one pass over x: each
// lane of each sum the single sum's. The three totals are chains of 32
// dependent additions; they run side by side, each in its own order.
__attribute__((target("avx"))) void squares_three_avx(const float* x, const float* y, std::size_t n,
                                                      double* out) {
  __m256 acc[3][4];
  for (auto& lag : acc)
    for (auto& v : lag) v = _mm256_setzero_ps();
  std::size_t j = 0;
  for (; j + kSumLanes <= n; j += kSumLanes) {
    for (std::size_t v = 0; v < 4; ++v) {
      const __m256 a = _mm256_loadu_ps(x + j + 8 * v);
      for (std::size_t i = 0; i < 3; ++i) {
        const __m256 d = _mm256_sub_ps(a, _mm256_loadu_ps(y + i + j + 8 * v));
        acc[i][v] = _mm256_add_ps(acc[i][v], _mm256_mul_ps(d, d));
      }
    }
  }
  if (j < n) {
    __m256i masks[4];
    tail_masks(n - j, masks);
    for (std::size_t v = 0; v < 4; ++v) {
      const __m256 a = _mm256_maskload_ps(x + j + 8 * v, masks[v]);
      for (std::size_t i = 0; i < 3; ++i) {
        const __m256 d = _mm256_sub_ps(a, _mm256_maskload_ps(y + i + j + 8 * v, masks[v]));
        acc[i][v] = _mm256_add_ps(acc[i][v], _mm256_mul_ps(d, d));
      }
    }
  }
  float lanes[3][kSumLanes];
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t v = 0; v < 4; ++v) _mm256_storeu_ps(lanes[i] + 8 * v, acc[i][v]);
  double t0 = 0.0, t1 = 0.0, t2 = 0.0;
  for (std::size_t k = 0; k < kSumLanes; ++k) {
    t0 += lanes[0][k];
    t1 += lanes[1][k];
    t2 += lanes[2][k];
  }
  out[0] = t0;
  out[1] = t1;
  out[2] = t2;
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
// squares_avx<false>(a, na) and squares_avx<false>(b, nb), their lanes'
// totals (chains of 32 dependent additions) side by side.
__attribute__((target("avx"))) void squares_two_avx(const float* a, std::size_t na, const float* b,
                                                    std::size_t nb, double* out) {
  float lanes[2][kSumLanes];
  const float* x[2] = {a, b};
  const std::size_t n[2] = {na, nb};
  for (std::size_t s = 0; s < 2; ++s) {
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                     _mm256_setzero_ps()};
    std::size_t j = 0;
    for (; j + kSumLanes <= n[s]; j += kSumLanes) {
      for (std::size_t v = 0; v < 4; ++v) {
        const __m256 d = _mm256_loadu_ps(x[s] + j + 8 * v);
        acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(d, d));
      }
    }
    if (j < n[s]) {
      __m256i masks[4];
      tail_masks(n[s] - j, masks);
      for (std::size_t v = 0; v < 4; ++v) {
        const __m256 d = _mm256_maskload_ps(x[s] + j + 8 * v, masks[v]);
        acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(d, d));
      }
    }
    for (std::size_t v = 0; v < 4; ++v) _mm256_storeu_ps(lanes[s] + 8 * v, acc[v]);
  }
  double t0 = 0.0, t1 = 0.0;
  for (std::size_t k = 0; k < kSumLanes; ++k) {
    t0 += lanes[0][k];
    t1 += lanes[1][k];
  }
  out[0] = t0;
  out[1] = t1;
}
#endif

// squares(x, y + i, n) for i = 0, 1, 2.
void squares_three(const float* x, const float* y, std::size_t n, double* out,
                   bool vectors = true) {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx && vectors) {
    squares_three_avx(x, y, n, out);
    return;
  }
#endif
  for (std::size_t i = 0; i < 3; ++i) out[i] = squares_plain(x, y + i, n);
}

double squares(const float* x, const float* y, std::size_t n, bool vectors = true) {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx && vectors) return y ? squares_avx<true>(x, y, n) : squares_avx<false>(x, nullptr, n);
#endif
  return squares_plain(x, y, n);
}

}  // namespace

double yin_squares(const float* x, const float* y, std::size_t n, bool vectors) {
  return squares(x, y, n, vectors);
}

void yin_squares_three(const float* x, const float* y, std::size_t n, double* out, bool vectors) {
  squares_three(x, y, n, out, vectors);
}

void yin_energies_two(const float* a, std::size_t na, const float* b, std::size_t nb, double* out,
                      bool vectors) {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx && vectors) {
    squares_two_avx(a, na, b, nb, out);
    return;
  }
#endif
  out[0] = squares_plain(a, nullptr, na);
  out[1] = squares_plain(b, nullptr, nb);
}

std::size_t yin_refine_candidates(const YinPlan& plan, std::span<const float> samples,
                                  std::int64_t start, const YinCoarseFrame& frame,
                                  std::span<const PitchCandidate> coarse, YinRefineScratch& scratch,
                                  std::span<PitchCandidate> out) {
  const std::size_t W = plan.window;
  const std::size_t Lmax = plan.max_lag;
  if (coarse.empty() || plan.min_lag >= Lmax || W == 0) return 0;
  scratch.coarse.clear();
  const auto factor = static_cast<float>(frame.factor);
  for (const PitchCandidate& c : coarse) scratch.coarse.push_back(factor * c.period);
  // A span inside the signal is read where it lies; only one that reaches
  // past either end is copied, with its zeros.
  const float* x = nullptr;
  if (start >= 0 && static_cast<std::size_t>(start) <= samples.size() &&
      samples.size() - static_cast<std::size_t>(start) >= plan.span) {
    x = samples.data() + start;
  } else {
    read_padded(samples, start, std::span(scratch.span).first(plan.span));
    x = scratch.span.data();
  }

  // The coarse window's energy, from the coarse signal as the coarse frame
  // read it, and the window's own, formed side by side.
  double energies[2];
  {
    const std::int64_t n = static_cast<std::int64_t>(frame.samples.size());
    const std::int64_t lo = std::clamp<std::int64_t>(frame.start, 0, n);
    const std::int64_t hi =
        std::clamp<std::int64_t>(frame.start + static_cast<std::int64_t>(frame.window), 0, n);
    yin_energies_two(frame.samples.data() + lo, static_cast<std::size_t>(hi - lo), x, W, energies);
  }
  const double coarse_energy = energies[0];
  // With the rate divided by k, S(tau) at the full rate is about
  // k^2 S'(tau / k) (k times the lags, each over k times the samples); the
  // energies' ratio, k when the signal lies wholly in the lower band,
  // carries what lies above it.
  const std::size_t k = frame.factor;
  const double scale =
      coarse_energy > 0.0 ? static_cast<double>(k) * energies[1] / coarse_energy : 0.0;
  const auto coarse_sum = [&](std::size_t lag) {
    return frame.sums[std::min(lag, frame.max_lag) * frame.stride];
  };
  // The difference d at lag tau, normalised.
  const auto form = [&](std::size_t tau, double d) {
    double& v = scratch.normalised[tau];
    // S' between its lags, on the straight line through its neighbours.
    const std::size_t q = tau / k;
    const std::size_t r = tau % k;
    double coarse_mean = coarse_sum(q);
    if (r != 0) {
      coarse_mean +=
          (coarse_sum(q + 1) - coarse_mean) * static_cast<double>(r) / static_cast<double>(k);
    }
    const double sum = scale * coarse_mean;
    v = sum > 0.0 ? static_cast<double>(tau) * d / sum : 1.0;
    scratch.formed.push_back(tau);
    return v;
  };
  const auto normalised = [&](std::size_t tau) {
    const double v = scratch.normalised[tau];
    if (v == v) return v;  // formed already
    return form(tau, squares(x, x + tau, W));
  };
  // Lags tau - 1 .. tau + 1 in one pass over the window when none is
  // formed yet (a candidate's first step).
  const auto form_around = [&](std::size_t tau) {
    const double* v = scratch.normalised.data() + (tau - 1);
    if (v[0] == v[0] || v[1] == v[1] || v[2] == v[2]) return;
    double d[3];
    squares_three(x, x + (tau - 1), W, d);
    for (std::size_t i = 0; i < 3; ++i) form(tau - 1 + i, d[i]);
  };

  scratch.lags.clear();
  scratch.found.clear();
  for (const float period : scratch.coarse) {
    const double guess =
        std::clamp(std::round(static_cast<double>(period)), static_cast<double>(plan.min_lag),
                   static_cast<double>(Lmax - 1));
    std::size_t tau = static_cast<std::size_t>(guess);
    bool dip = false;
    double a = 0.0, b = 0.0, c = 0.0;
    for (std::size_t step = 0;; ++step) {
      form_around(tau);
      a = normalised(tau - 1);
      b = normalised(tau);
      c = normalised(tau + 1);
      if (b <= a && b < c) {
        dip = true;
        break;
      }
      if (step == kRefineSteps + k) break;
      if (!(b <= a)) {
        if (tau == plan.min_lag) break;
        --tau;
      } else {
        if (tau + 1 >= Lmax) break;
        ++tau;
      }
    }
    if (!dip || !(b < plan.threshold)) continue;
    if (std::find(scratch.lags.begin(), scratch.lags.end(), tau) != scratch.lags.end()) continue;
    scratch.lags.push_back(tau);
    scratch.found.push_back(dip_candidate(tau, a, b, c));
  }
  for (const std::size_t tau : scratch.formed)
    scratch.normalised[tau] = std::numeric_limits<double>::quiet_NaN();
  scratch.formed.clear();
  // In lag order, as the full-rate search finds them, before the choice.
  std::sort(scratch.found.begin(), scratch.found.end(),
            [](const PitchCandidate& p, const PitchCandidate& q) { return p.period < q.period; });
  return keep_dips(plan, scratch.found, out);
}

}  // namespace nv::detail
