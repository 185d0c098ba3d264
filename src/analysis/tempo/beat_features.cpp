#include "analysis/tempo/beat_features.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/tempo/detail/pool.hpp"
#include "analysis/tempo/detail/tempo_math.hpp"
#include "math/avx_lanes.hpp"
#include "math/logarithm.hpp"
#include "math/mel_scale.hpp"
#include "math/signal.hpp"
#include "platform/large_buffer.hpp"

namespace nv {

namespace {

// Frames per parallel chunk: large enough that a chunk's own FFT plan costs
// little beside its frames.
constexpr std::size_t kFramesPerChunk = 128;
// Chunks whose spectra run between two reads of the stop answer.
constexpr std::size_t kChunksPerStopCheck = 16;

// out[i] = x[i] * window[i], a sample that is not finite read as 0 (a broken
// sample must not spread NaN over every result).
#if defined(__GNUC__) && defined(__x86_64__)
// window_finite's vector sweep eight samples at a time: the same mask and
// product per sample. Returns how many it did.
__attribute__((target("avx"))) std::size_t window_finite_avx(float* out, const float* x,
                                                             const float* window, std::size_t n) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 largest = _mm256_set1_ps(std::numeric_limits<float>::max());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(v, magnitude), largest, _CMP_LE_OQ);
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_and_ps(finite, v), _mm256_loadu_ps(window + i)));
  }
  return i;
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
// Bands b .. b + 7 (each with contiguous positive weights) of a frame's
// magnitudes `m`, written as the frame writes them before the logarithm:
// each band's products added in its bin order. The eight sums run as the
// lanes of one vector, eight bins at a time: each band's products of eight
// bins, then turned so that lane q holds band q's, added in order. A band
// whose bins are used up adds +0 (its loads are masked, nothing past its
// weights is read), which leaves its sum as it is: a sum of products of
// positive weights and magnitudes is never -0. No fused multiply-add: the
// products are rounded as the plain sums round them.
__attribute__((target("avx"))) void band_sums_8_avx(const BeatFeatureTables& t, const float* m,
                                                    std::size_t b, float* out) {
  const float* wq[8];
  const float* mq[8];
  std::size_t longest = 0;
  alignas(32) float left[8];
  for (std::size_t q = 0; q < 8; ++q) {
    const std::size_t j0 = t.band_positive_first[b + q];
    wq[q] = t.band_weights[b + q].data() + j0;
    mq[q] = m + t.band_first_bin[b + q] + j0;
    const std::size_t n = t.band_positive_end[b + q] - j0;
    longest = std::max(longest, n);
    left[q] = static_cast<float>(n);
  }
  const __m256 iota = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  __m256 acc = _mm256_setzero_ps();
  for (std::size_t j = 0; j < longest; j += 8) {
    const __m256 at = _mm256_add_ps(iota, _mm256_set1_ps(static_cast<float>(j)));
    __m256 p[8];
    for (std::size_t q = 0; q < 8; ++q) {
      // Lanes j + i of band q's bins that exist (the counts are small
      // whole numbers, exact as floats).
      const __m256i mask =
          _mm256_castps_si256(_mm256_cmp_ps(at, _mm256_set1_ps(left[q]), _CMP_LT_OQ));
      p[q] =
          _mm256_mul_ps(_mm256_maskload_ps(wq[q] + j, mask), _mm256_maskload_ps(mq[q] + j, mask));
    }
    // Turned: the k-th product of each band, band q in lane q, added in k order.
    acc = add_turned_lanes(acc, p);
  }
  alignas(32) float sums[8];
  _mm256_store_ps(sums, acc);
  for (std::size_t q = 0; q < 8; ++q)
    out[q] =
        static_cast<float>(t.compression) * sums[q] / std::max(t.band_weight_sum[b + q], 1e-9f);
}
#endif

void window_finite(float* out, const float* x, const float* window, std::size_t n) {
  std::size_t i = 0;
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) i = window_finite_avx(out, x, window, n);
#endif
#ifdef __SSE2__
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);  // false for NaN
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_and_ps(finite, v), _mm_loadu_ps(window + i)));
  }
#endif
  for (; i < n; ++i) {
    const float v = std::isfinite(x[i]) ? x[i] : 0.0f;
    out[i] = v * window[i];
  }
}

}  // namespace

bool beat_feature_sizes(const BeatFeatureConfig& config, std::uint32_t sample_rate,
                        std::size_t samples, BeatFeatureSizes& out) {
  if (sample_rate == 0 || beat_feature_config_problem(config)) return false;
  const double rate = sample_rate;
  const std::int64_t hop = round_half_away(config.hop_seconds * rate);
  if (hop > std::int64_t{1} << 31) return false;
  out.hop = static_cast<std::uint32_t>(std::max<std::int64_t>(hop, 1));
  const std::uint64_t window = whole_count(config.window_seconds * rate);
  if (window > kMaxFftSize) return false;
  out.fft_size = window < 2 ? 1 : std::bit_ceil(window);
  if (out.fft_size > kMaxFftSize) return false;
  out.frames = samples / out.hop + 1;
  return true;
}

BeatFeatureTables make_beat_feature_tables(const BeatFeatureConfig& config,
                                           std::uint32_t sample_rate, const BeatFeatureSizes& s) {
  BeatFeatureTables t;
  t.fft_size = s.fft_size;
  t.hop = s.hop;
  t.bands = static_cast<std::size_t>(config.bands);
  t.compression = config.compression;
  const double rate = sample_rate;
  const double size = static_cast<double>(s.fft_size);
  const double top =
      std::isnan(config.max_hz) ? rate / 2.0 - 1.0 : std::min(config.max_hz, rate / 2.0 - 1.0);
  const double lo = hz_to_mel(config.min_hz);
  const double hi = hz_to_mel(top);
  t.mel_edges.resize(t.bands + 1);
  for (std::size_t i = 0; i <= t.bands; ++i) {
    const double mel = lo + static_cast<double>(i) * (hi - lo) / static_cast<double>(t.bands);
    t.mel_edges[i] = mel_to_hz(mel) * size / rate;
  }
  const std::size_t half = s.fft_size / 2;
  t.chroma_class.assign(half + 1, -1);
  for (std::size_t k = 0; k <= half; ++k) {
    const double f = static_cast<double>(k) * rate / size;
    if (f >= config.chroma_min_hz && f <= config.chroma_max_hz && f > 0.0) {
      const std::int64_t note = round_half_away(12.0 * std::log2(f / 440.0) + 69.0);
      t.chroma_class[k] = static_cast<int>(((note % 12) + 12) % 12);
    }
  }
  t.window.resize(s.fft_size);
  fill_hann_window(t.window);
  t.band_first_bin.assign(t.bands, 0);
  t.band_weights.assign(t.bands, {});
  for (std::size_t b = 0; b < t.bands; ++b) {
    const double lower = t.mel_edges[b];
    const double centre = t.mel_edges[b + 1];
    const double upper = b + 1 == t.bands ? centre + 1.0 : t.mel_edges[b + 2];
    const double first = std::max(std::floor(lower), 0.0);
    const double last = std::min(std::ceil(upper), static_cast<double>(half));
    if (!(first <= last)) continue;
    const auto k0 = static_cast<std::size_t>(first);
    const auto k1 = static_cast<std::size_t>(last);
    t.band_first_bin[b] = k0;
    auto& w = t.band_weights[b];
    w.resize(k1 - k0 + 1, 0.0f);
    for (std::size_t k = k0; k <= k1; ++k) {
      const double x = static_cast<double>(k);
      const double weight = x < centre ? (x - lower) / std::max(centre - lower, 1e-9)
                                       : (upper - x) / std::max(upper - centre, 1e-9);
      w[k - k0] = weight > 0.0 ? static_cast<float>(weight) : 0.0f;
    }
  }
  t.band_positive_first.assign(t.bands, 0);
  t.band_positive_end.assign(t.bands, 0);
  t.band_weight_sum.assign(t.bands, 0.0f);
  for (std::size_t b = 0; b < t.bands; ++b) {
    const auto& w = t.band_weights[b];
    std::size_t first = w.size(), end = 0, positive = 0;
    float sum = 0.0f;
    for (std::size_t j = 0; j < w.size(); ++j) {
      if (!(w[j] > 0.0f)) continue;
      first = std::min(first, j);
      end = j + 1;
      ++positive;
      sum += w[j];
    }
    t.band_weight_sum[b] = sum;
    if (positive > 0 && positive == end - first) {
      t.band_positive_first[b] = first;
      t.band_positive_end[b] = end;
    }
  }
  t.chroma_first_bin = half + 1;
  for (std::size_t k = 0; k <= half; ++k) {
    if (t.chroma_class[k] < 0) continue;
    t.chroma_first_bin = std::min(t.chroma_first_bin, k);
    t.chroma_end_bin = k + 1;
  }
  t.chroma_first_bin = std::min(t.chroma_first_bin, t.chroma_end_bin);
  std::array<std::vector<std::uint32_t>, 12> class_bins;
  for (std::size_t k = 0; k <= half; ++k)
    if (t.chroma_class[k] >= 0)
      class_bins[static_cast<std::size_t>(t.chroma_class[k])].push_back(
          static_cast<std::uint32_t>(k));
  for (const auto& bins : class_bins) t.chroma_steps = std::max(t.chroma_steps, bins.size());
  t.chroma_bins.assign(t.chroma_steps * 12, static_cast<std::uint32_t>(half + 1));
  for (std::size_t c = 0; c < 12; ++c)
    for (std::size_t j = 0; j < class_bins[c].size(); ++j)
      t.chroma_bins[j * 12 + c] = class_bins[c][j];
  t.magnitude_bins = t.chroma_end_bin;
  for (std::size_t b = 0; b < t.bands; ++b) {
    if (!t.band_weights[b].empty())
      t.magnitude_bins = std::max(t.magnitude_bins, t.band_first_bin[b] + t.band_weights[b].size());
  }
  return t;
}

std::optional<BeatFrameWork> make_beat_frame_work(const BeatFeatureTables& tables) {
  auto fft = RealFft::create(tables.fft_size);
  if (!fft) return std::nullopt;
  BeatFrameWork w{std::move(*fft), std::vector<float>(tables.fft_size),
                  std::vector<Complex>(tables.fft_size / 2 + 1),
                  std::vector<float>(tables.fft_size / 2 + 2, 0.0f)};
  return w;
}

void beat_feature_frame(std::size_t frame, std::span<const float> samples,
                        const BeatFeatureTables& t, BeatFrameWork& w, std::span<float> bands_out,
                        std::span<float, 12> chroma_out) {
  const std::size_t size = t.fft_size;
  const auto start = static_cast<std::int64_t>(frame) * t.hop - static_cast<std::int64_t>(size / 2);
  const auto n = static_cast<std::int64_t>(samples.size());
  if (start >= 0 && start + static_cast<std::int64_t>(size) <= n) {
    // Wholly inside the signal: no bounds to test, and the finite test as
    // a mask, so the sweep vectorises.
    window_finite(w.frame.data(), samples.data() + start, t.window.data(), size);
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      const std::int64_t j = start + static_cast<std::int64_t>(i);
      float x = j >= 0 && j < n ? samples[static_cast<std::size_t>(j)] : 0.0f;
      if (!std::isfinite(x)) x = 0.0f;  // a broken sample must not spread NaN over every result
      w.frame[i] = x * t.window[i];
    }
  }
  if (size >= 2) {
    real_fft_forward(w.fft, w.frame, w.spectrum);
  } else {
    w.spectrum[0] = Complex(w.frame[0], 0.0f);
  }
  // Only the bins some band or pitch class reads.
  const std::size_t bins = std::min(t.magnitude_bins, w.magnitude.size());
  magnitudes(std::span<const Complex>(w.spectrum).first(bins), std::span(w.magnitude).first(bins));
  {
    // The twelve classes' sums side by side, each over its bins in bin
    // order; a class whose bins are used up adds the square of the magnitude
    // that stays 0, which leaves its sum as it is (a sum of squares is never
    // -0). No test per bin, and twelve chains of additions that overlap.
    const float* m = w.magnitude.data();
    const std::uint32_t* row = t.chroma_bins.data();
    std::array<float, 12> acc{};
    for (std::size_t j = 0; j < t.chroma_steps; ++j, row += 12)
      for (std::size_t c = 0; c < 12; ++c) acc[c] += m[row[c]] * m[row[c]];
    std::copy(acc.begin(), acc.end(), chroma_out.begin());
  }
  // Four bands' sums are chains of dependent additions of their own, so
  // they are added side by side while all four have bins left, then each
  // goes on alone: every band's products in its bin order, as before.
  std::size_t b = 0;
#if defined(__GNUC__) && defined(__x86_64__)
  // Eight at a time where the processor has AVX, the same way.
  static const bool avx = __builtin_cpu_supports("avx");
  for (; avx && b + 8 <= t.bands; b += 8) {
    bool contiguous = true;
    for (std::size_t q = b; q < b + 8; ++q)
      contiguous = contiguous && t.band_positive_first[q] < t.band_positive_end[q];
    if (!contiguous) break;
    band_sums_8_avx(t, w.magnitude.data(), b, bands_out.data() + b);
  }
#endif
  for (; b + 4 <= t.bands; b += 4) {
    bool contiguous = true;
    for (std::size_t q = b; q < b + 4; ++q)
      contiguous = contiguous && t.band_positive_first[q] < t.band_positive_end[q];
    if (!contiguous) break;
    const float* wq[4];
    const float* mq[4];
    std::size_t nq[4];
    for (std::size_t q = 0; q < 4; ++q) {
      const std::size_t j0 = t.band_positive_first[b + q];
      wq[q] = t.band_weights[b + q].data() + j0;
      mq[q] = w.magnitude.data() + t.band_first_bin[b + q] + j0;
      nq[q] = t.band_positive_end[b + q] - j0;
    }
    const std::size_t common = std::min(std::min(nq[0], nq[1]), std::min(nq[2], nq[3]));
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (std::size_t j = 0; j < common; ++j) {
      s0 += wq[0][j] * mq[0][j];
      s1 += wq[1][j] * mq[1][j];
      s2 += wq[2][j] * mq[2][j];
      s3 += wq[3][j] * mq[3][j];
    }
    float sums[4] = {s0, s1, s2, s3};
    for (std::size_t q = 0; q < 4; ++q) {
      float sum = sums[q];
      for (std::size_t j = common; j < nq[q]; ++j) sum += wq[q][j] * mq[q][j];
      bands_out[b + q] =
          static_cast<float>(t.compression) * sum / std::max(t.band_weight_sum[b + q], 1e-9f);
    }
  }
  for (; b < t.bands; ++b) {
    const auto& weights = t.band_weights[b];
    float sum = 0.0f;
    const float weight_sum = t.band_weight_sum[b];
    const std::size_t j0 = t.band_positive_first[b], j1 = t.band_positive_end[b];
    if (j0 < j1) {
      // The positive weights side by side: the same sum without a test per bin.
      const float* m = w.magnitude.data() + t.band_first_bin[b];
      for (std::size_t j = j0; j < j1; ++j) sum += weights[j] * m[j];
    } else {
      for (std::size_t j = 0; j < weights.size(); ++j) {
        const float wt = weights[j];
        if (wt <= 0.0f) continue;
        sum += wt * w.magnitude[t.band_first_bin[b] + j];
      }
    }
    bands_out[b] = weights.empty()
                       ? 0.0f
                       : static_cast<float>(t.compression) * sum / std::max(weight_sum, 1e-9f);
  }
  // The compressed levels ln(1 + c level), all bands at once (ln(1 + 0) is
  // the 0 of a band without weights).
  log1p_floats(bands_out.first(t.bands), bands_out.first(t.bands));
}

namespace detail {

void beat_neighbour_rises_plain(const float* cur, const float* prev, std::size_t bands,
                                double* out) {
  auto rise = [&](std::size_t b, float m) {
    out[b] = std::max(static_cast<double>(cur[b]) - static_cast<double>(m), 0.0);
  };
  rise(0, std::max(std::max(0.0f, prev[0]), prev[1]));
  for (std::size_t b = 1; b + 1 < bands; ++b)
    rise(b, std::max(std::max(std::max(0.0f, prev[b - 1]), prev[b]), prev[b + 1]));
  rise(bands - 1, std::max(std::max(0.0f, prev[bands - 2]), prev[bands - 1]));
}

void beat_neighbour_rises(const float* cur, const float* prev, std::size_t bands, double* out) {
  std::size_t b = 1;
#ifdef __SSE2__
  // Four bands at a time. std::max(a, b) is b where a < b, else a: that is
  // _mm_max_ps(b, a) and _mm_max_pd(b, a), which give their second operand
  // where either is NaN or the two are equal (signed zeros included).
  const __m128 zero_f = _mm_setzero_ps();
  const __m128d zero_d = _mm_setzero_pd();
  for (; b + 5 <= bands; b += 4) {
    __m128 m = _mm_max_ps(_mm_loadu_ps(prev + b - 1), zero_f);
    m = _mm_max_ps(_mm_loadu_ps(prev + b), m);
    m = _mm_max_ps(_mm_loadu_ps(prev + b + 1), m);
    const __m128 c = _mm_loadu_ps(cur + b);
    const __m128d low = _mm_sub_pd(_mm_cvtps_pd(c), _mm_cvtps_pd(m));
    const __m128d high =
        _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), _mm_cvtps_pd(_mm_movehl_ps(m, m)));
    _mm_storeu_pd(out + b, _mm_max_pd(zero_d, low));
    _mm_storeu_pd(out + b + 2, _mm_max_pd(zero_d, high));
  }
#endif
  auto rise = [&](std::size_t k, float m) {
    out[k] = std::max(static_cast<double>(cur[k]) - static_cast<double>(m), 0.0);
  };
  rise(0, std::max(std::max(0.0f, prev[0]), prev[1]));
  for (; b + 1 < bands; ++b)
    rise(b, std::max(std::max(std::max(0.0f, prev[b - 1]), prev[b]), prev[b + 1]));
  rise(bands - 1, std::max(std::max(0.0f, prev[bands - 2]), prev[bands - 1]));
}

void beat_whitened_terms_plain(const double* rise, const double* window_sum, std::size_t bands,
                               double count, double floor_level, double scale, double* out) {
  for (std::size_t b = 0; b < bands; ++b) {
    const double level = window_sum[b] / count;
    const double base = std::max(floor_level, level) / scale;
    out[b] = rise[b] / std::max(base, 1e-9);
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
// beat_whitened_terms four bands at a time; returns how many it did.
__attribute__((target("avx"))) std::size_t whitened_terms_avx(const double* rise,
                                                              const double* window_sum,
                                                              std::size_t bands, double count,
                                                              double floor_level, double scale,
                                                              double* out) {
  const __m256d c = _mm256_set1_pd(count);
  const __m256d f = _mm256_set1_pd(floor_level);
  const __m256d g = _mm256_set1_pd(scale);
  const __m256d least = _mm256_set1_pd(1e-9);
  std::size_t b = 0;
  for (; b + 4 <= bands; b += 4) {
    const __m256d level = _mm256_div_pd(_mm256_loadu_pd(window_sum + b), c);
    const __m256d base = _mm256_div_pd(_mm256_max_pd(level, f), g);
    _mm256_storeu_pd(out + b, _mm256_div_pd(_mm256_loadu_pd(rise + b), _mm256_max_pd(least, base)));
  }
  return b;
}
#endif

void beat_whitened_terms(const double* rise, const double* window_sum, std::size_t bands,
                         double count, double floor_level, double scale, double* out) {
  std::size_t b = 0;
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) b = whitened_terms_avx(rise, window_sum, bands, count, floor_level, scale, out);
#endif
#ifdef __SSE2__
  // Two bands at a time, each quotient the plain one's (std::max as
  // _mm_max_pd with its operands swapped, as for the rises above).
  const __m128d c = _mm_set1_pd(count);
  const __m128d f = _mm_set1_pd(floor_level);
  const __m128d g = _mm_set1_pd(scale);
  const __m128d least = _mm_set1_pd(1e-9);
  for (; b + 2 <= bands; b += 2) {
    const __m128d level = _mm_div_pd(_mm_loadu_pd(window_sum + b), c);
    const __m128d base = _mm_div_pd(_mm_max_pd(level, f), g);
    _mm_storeu_pd(out + b, _mm_div_pd(_mm_loadu_pd(rise + b), _mm_max_pd(least, base)));
  }
#endif
  beat_whitened_terms_plain(rise + b, window_sum + b, bands - b, count, floor_level, scale,
                            out + b);
}

}  // namespace detail

namespace {

// The flux of frame t into `out` (bands values), from the kept band values.
// The first frame has no predecessor: its rise is measured from each band's
// floor (its lowest value over the source), so a steady noise floor gives no
// onset at 0 s while a sound that starts at sample 0 out of silence keeps its
// whole value.
void flux_row(std::span<const float> values, std::span<const float> floor, std::size_t bands,
              std::size_t t, std::uint64_t max_filter, std::span<double> out) {
  const float* cur = values.data() + t * bands;
  if (t == 0) {
    for (std::size_t b = 0; b < bands; ++b)
      out[b] = std::max(static_cast<double>(cur[b]) - static_cast<double>(floor[b]), 0.0);
    return;
  }
  const float* prev = cur - bands;
  const std::size_t reach =
      max_filter == 0 ? 0
                      : static_cast<std::size_t>(std::min<std::uint64_t>(max_filter - 1, bands));
  // The loudest neighbour is taken among the floats themselves: widening
  // keeps their order, so it is the same value the doubles would give.
  auto rise = [&](std::size_t b, float m) {
    out[b] = std::max(static_cast<double>(cur[b]) - static_cast<double>(m), 0.0);
  };
  if (max_filter == 0) {
    for (std::size_t b = 0; b < bands; ++b) rise(b, 0.0f);
    return;
  }
  if (reach == 1 && bands >= 2) {
    // The default reach: each band and its two neighbours, without the
    // bounds of a general window.
    detail::beat_neighbour_rises(cur, prev, bands, out.data());
    return;
  }
  for (std::size_t b = 0; b < bands; ++b) {
    float m = 0.0f;
    const std::size_t lo = b >= reach ? b - reach : 0;
    const std::size_t hi = std::min(bands - 1, b + reach);
    for (std::size_t j = lo; j <= hi; ++j) m = std::max(m, prev[j]);
    rise(b, m);
  }
}

}  // namespace

std::optional<BeatFeatures> compute_beat_features(std::span<const float> samples,
                                                  std::uint32_t sample_rate,
                                                  const BeatFeatureConfig& config,
                                                  DetectProgress& progress) {
  BeatFeatures out;
  BeatFeatureSizes sizes;
  if (!beat_feature_sizes(config, sample_rate, samples.size(), sizes)) return out;
  const BeatFeatureTables tables = make_beat_feature_tables(config, sample_rate, sizes);
  const std::size_t frames = sizes.frames;
  const std::size_t bands = tables.bands;
  auto values = large_vector<float>(frames * bands);
  reserve_large(out.chroma, frames);
  out.chroma.assign(frames, {});
  const std::size_t chunks = (frames + kFramesPerChunk - 1) / kFramesPerChunk;
  // One plan, made once; each piece of chunks works on its own copy (the
  // transform's tables are shared, its buffers are not).
  const std::optional<BeatFrameWork> plan = make_beat_frame_work(tables);
  if (!plan) return BeatFeatures{};
  // The spectra run a group of chunks at a time; the stop answer is read
  // between groups, on the calling thread.
  for (std::size_t group = 0; group < chunks; group += kChunksPerStopCheck) {
    const std::size_t group_end = std::min(chunks, group + kChunksPerStopCheck);
    tempo_detail::pool_for(group_end - group, 1, [&](std::size_t begin, std::size_t end) {
      BeatFrameWork work = *plan;
      for (std::size_t c = group + begin; c < group + end; ++c) {
        const std::size_t f1 = std::min(frames, (c + 1) * kFramesPerChunk);
        for (std::size_t f = c * kFramesPerChunk; f < f1; ++f) {
          beat_feature_frame(f, samples, tables, work,
                             std::span<float>(values.data() + f * bands, bands),
                             std::span<float, 12>(out.chroma[f]));
        }
      }
    });
    if (!report_share(progress, 0.0f, 0.7f, group_end, chunks)) return std::nullopt;
  }
  return beat_features_from_frames(values, std::move(out.chroma), sample_rate, config, sizes,
                                   tables, progress);
}

std::optional<BeatFeatures> beat_features_from_frames(
    std::span<const float> values, std::vector<std::array<float, 12>> chroma,
    std::uint32_t sample_rate, const BeatFeatureConfig& config, const BeatFeatureSizes& sizes,
    const BeatFeatureTables& tables, DetectProgress& progress) {
  BeatFeatures out;
  out.chroma = std::move(chroma);
  const std::size_t frames = sizes.frames;
  const std::size_t bands = tables.bands;
  const double frame_rate = static_cast<double>(sample_rate) / sizes.hop;
  out.frame_rate = frame_rate;
  out.hop = sizes.hop;
  std::size_t low_count = 0;
  const double low_limit = config.low_band_hz * static_cast<double>(sizes.fft_size) / sample_rate;
  while (low_count < bands && tables.mel_edges[low_count + 1] <= low_limit) ++low_count;
  low_count = std::max<std::size_t>(low_count, 1);

  std::vector<float> band_floor(bands, 0.0f);
  if (frames > 0) {
    std::copy_n(values.begin(), bands, band_floor.begin());
    for (std::size_t t = 1; t < frames; ++t)
      for (std::size_t b = 0; b < bands; ++b)
        band_floor[b] = std::min(band_floor[b], values[t * bands + b]);
  }
  std::vector<double> row(bands);
  out.low_band_flux.assign(frames, 0.0);
  double total = 0.0;
  for (std::size_t t = 0; t < frames; ++t) {
    if (t % kStopCheckFrames == 0 && !report_share(progress, 0.7f, 0.8f, t, frames))
      return std::nullopt;
    flux_row(values, band_floor, bands, t, config.max_filter_bands, row);
    double low = 0.0;
    for (std::size_t b = 0; b < bands; ++b) {
      total += row[b];
      if (b < low_count) low += row[b];
    }
    out.low_band_flux[t] = low;
  }
  const double g = total / std::max(static_cast<double>(bands) * static_cast<double>(frames), 1.0);
  const double g_safe = std::max(g, 1e-12);
  const std::uint64_t w_frames = whole_count(config.whiten_seconds * frame_rate);
  out.onset_envelope.assign(frames, 0.0);
  if (w_frames == 0 || config.whiten_exponent == 0.0) {
    for (std::size_t t = 0; t < frames; ++t) {
      if (t % kStopCheckFrames == 0 && !report_share(progress, 0.8f, 1.0f, t, frames))
        return std::nullopt;
      flux_row(values, band_floor, bands, t, config.max_filter_bands, row);
      double sum = 0.0;
      for (double x : row) sum += x;
      out.onset_envelope[t] = sum;
    }
    return out;
  }
  // The local level of each band is a running sum over frames t - W .. t + W,
  // updated as the window moves instead of summed anew for every frame.
  const std::size_t wf = static_cast<std::size_t>(std::min<std::uint64_t>(w_frames, frames));
  std::vector<double> window_sum(bands, 0.0);
  // Each frame's flux row is formed once, as it enters the window, and kept
  // until it has left it: rows t - W - 1 .. t + W are the most in use.
  const std::size_t ring = std::min(frames, 2 * wf + 2);
  std::vector<double> rows(ring * bands);
  auto row_of = [&](std::size_t t) { return std::span(rows).subspan((t % ring) * bands, bands); };
  for (std::size_t t = 0; t <= std::min(frames - 1, wf); ++t) {
    const std::span<double> entering = row_of(t);
    flux_row(values, band_floor, bands, t, config.max_filter_bands, entering);
    for (std::size_t b = 0; b < bands; ++b) window_sum[b] += entering[b];
  }
  const double floor_level = config.whiten_floor * g;
  // An exponent of 1 leaves the level as it is (pow would too, at a cost).
  const bool plain_exponent = config.whiten_exponent == 1.0;
  std::vector<double> terms(bands);
  for (std::size_t t = 0; t < frames; ++t) {
    if (t % kStopCheckFrames == 0 && !report_share(progress, 0.8f, 1.0f, t, frames))
      return std::nullopt;
    if (t > 0) {
      if (t + wf < frames) {
        const std::span<double> entering = row_of(t + wf);
        flux_row(values, band_floor, bands, t + wf, config.max_filter_bands, entering);
        for (std::size_t b = 0; b < bands; ++b) window_sum[b] += entering[b];
      }
      if (t > wf) {
        const std::span<const double> leaving = row_of(t - wf - 1);
        for (std::size_t b = 0; b < bands; ++b)
          window_sum[b] = std::max(window_sum[b] - leaving[b], 0.0);
      }
    }
    const std::size_t lo = t >= wf ? t - wf : 0;
    const std::size_t hi = std::min(frames - 1, t + wf);
    const double count = static_cast<double>(hi - lo + 1);
    const std::span<const double> current = row_of(t);
    double sum = 0.0;
    if (plain_exponent) {
      // The quotients side by side, then added in band order.
      detail::beat_whitened_terms(current.data(), window_sum.data(), bands, count, floor_level,
                                  g_safe, terms.data());
      for (std::size_t b = 0; b < bands; ++b) sum += terms[b];
    } else {
      for (std::size_t b = 0; b < bands; ++b) {
        const double level = window_sum[b] / count;
        const double base = std::max(floor_level, level) / g_safe;
        const double d = std::max(std::pow(base, config.whiten_exponent), 1e-9);
        sum += current[b] / d;
      }
    }
    out.onset_envelope[t] = sum;
  }
  return out;
}

BeatFeatures compute_beat_features(std::span<const float> samples, std::uint32_t sample_rate,
                                   const BeatFeatureConfig& config) {
  DetectProgress none;
  return *compute_beat_features(samples, sample_rate, config, none);
}

}  // namespace nv
