#include "analysis/pitch/frames.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/pitch/detail/counts.hpp"
#include "analysis/pitch/detail/frame_helpers.hpp"
#include "analysis/pitch/detail/frame_kernels.hpp"
#include "analysis/pitch/detail/spectral_sweeps.hpp"
#include "math/analysis_pool.hpp"
#include "math/logarithm.hpp"
#include "math/mel_scale.hpp"
#include "math/resampler.hpp"
#include "math/signal.hpp"
#include "model/storage/storage_error.hpp"
#include "platform/cpu_features.hpp"
#include "platform/large_buffer.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nv {

namespace {

// Frames of one spectral block between two progress reports.
constexpr std::size_t kSpectralBlockFrames = 2048;
// Smallest piece of frames a parallel block is split into.
constexpr std::size_t kMinPieceFrames = 64;
// The hop is stored as a 32-bit count with the detection data.
constexpr std::size_t kMaxHop = std::numeric_limits<std::uint32_t>::max();
// Transforms below this size carry no usable spectrum.
constexpr std::size_t kMinTransform = 4;
// Output samples of one piece of the resampler that lowers the search's rate.
constexpr std::size_t kSearchChunk = std::size_t{1} << 16;

Error refuse(const char* format, double value) {
  char text[200];
  std::snprintf(text, sizeof text, format, value);
  return make_error(text);
}

std::int64_t signed_index(std::size_t v) {
  return static_cast<std::int64_t>(v);
}

std::size_t piece_grain(std::size_t count, std::size_t threads) {
  const std::size_t pieces = std::max<std::size_t>(threads, 1) * 4;
  return std::max(kMinPieceFrames, (count + pieces - 1) / pieces);
}

// Runs `work` inside the analysis pool when there is one.
template <typename F>
void run_pooled(const std::shared_ptr<AnalysisPool>& pool, F&& work) {
  if (pool) {
    pool->install(work);
  } else {
    work();
  }
}

}  // namespace

CandidateLists CandidateLists::from_lists(const std::vector<std::vector<PitchCandidate>>& lists) {
  CandidateLists out;
  for (const auto& list : lists) out.push_back(list);
  return out;
}

std::expected<FrameSizes, Error> frame_sizes(const FrameConfig& config, std::uint32_t sample_rate,
                                             std::size_t sample_count) {
  if (sample_rate == 0)
    return std::unexpected(make_error("frame analysis needs a sample rate above 0"));
  const double sr = sample_rate;
  if (!(config.min_f0 > 0.0) || !std::isfinite(config.min_f0)) {
    return std::unexpected(
        refuse("frames.min_f0 must be a positive number of Hz, not %g", config.min_f0));
  }
  if (config.max_candidates == 0 || config.max_candidates > kMaxFrameCandidates) {
    return std::unexpected(refuse("frames.max_candidates must lie between 1 and 65527, not %g",
                                  static_cast<double>(config.max_candidates)));
  }
  if (config.yin_centre_correction > kMaxCentreCorrection) {
    return std::unexpected(refuse("frames.yin_centre_correction must be at most 16, not %g",
                                  config.yin_centre_correction));
  }
  if (config.mel_bands == 0 || config.mel_bands > kMaxMelBands) {
    return std::unexpected(refuse("frames.mel_bands must lie between 1 and 1024, not %g",
                                  static_cast<double>(config.mel_bands)));
  }
  if (config.mfcc_count > kMaxMfccCount) {
    return std::unexpected(refuse("frames.mfcc_count must be at most 1024, not %g",
                                  static_cast<double>(config.mfcc_count)));
  }
  for (double f : {config.mel_range_hz.first, config.mel_range_hz.second}) {
    if (!(f >= 0.0) || !std::isfinite(f)) {
      return std::unexpected(refuse(
          "frames.mel_range_hz must hold two finite frequencies of 0 Hz or more, not %g", f));
    }
  }

  FrameSizes s;
  s.hop = std::max<std::size_t>(1, detail::rounded_count(config.hop_seconds * sr));
  if (s.hop > kMaxHop) {
    return std::unexpected(refuse("frames.hop_seconds is too long: %g s", config.hop_seconds));
  }
  s.frames = std::max<std::size_t>(1, (sample_count + s.hop - 1) / s.hop);
  s.yin_window = detail::rounded_count(config.yin_window_seconds * sr);
  s.max_lag = detail::ceil_count(sr / config.min_f0);
  s.min_lag = std::max<std::size_t>(2, detail::floor_count(sr / config.max_f0));
  if (s.yin_window > kMaxFrameTransform || s.max_lag > kMaxFrameTransform ||
      s.max_lag + 2 * s.yin_window > kMaxFrameTransform) {
    return std::unexpected(refuse(
        "frames.min_f0 and frames.yin_window_seconds need a YIN transform of more than 262144 "
        "points (min_f0 %g Hz)",
        config.min_f0));
  }
  s.yin_span = s.yin_window + s.max_lag;
  s.yin_fft = detail::next_power_of_two(s.max_lag + 2 * s.yin_window);
  if (config.yin_centre_correction > 0.0) {
    s.extra_frames =
        detail::ceil_count(static_cast<double>(s.max_lag) * config.yin_centre_correction /
                           (2.0 * static_cast<double>(s.hop)));
  }
  const std::size_t spectral = detail::rounded_count(config.spectral_window_seconds * sr);
  if (spectral > kMaxFrameTransform) {
    return std::unexpected(
        refuse("frames.spectral_window_seconds is too long: %g s", config.spectral_window_seconds));
  }
  s.spectral_size = detail::next_power_of_two(spectral);
  if (s.spectral_size < kMinTransform) {
    return std::unexpected(refuse("frames.spectral_window_seconds gives fewer than 4 samples: %g s",
                                  config.spectral_window_seconds));
  }
  const double n = static_cast<double>(s.spectral_size);
  s.high_band_bin = detail::floor_count(config.high_band_hz * n / sr);
  s.flux_lo_bin = std::max<std::size_t>(1, detail::floor_count(config.flux_band_hz.first * n / sr));
  s.flux_hi_bin = detail::floor_count(config.flux_band_hz.second * n / sr);
  return s;
}

namespace detail {

namespace {

// Most dips one frame can hold: a dip is below its right neighbour and at
// most its left one, so no two lags next to each other are both dips, and a
// frame has at most half the lags of Lmin .. Lmax - 1, rounded up. Cutting
// to this changes no list, and it bounds the per-block candidate slots by
// the lag range instead of by the setting (65527 slots of 4096 frames would
// be 2 GB).
std::size_t most_dips(const FrameSizes& sizes) {
  if (sizes.min_lag >= sizes.max_lag) return 1;
  return std::max<std::size_t>(1, (sizes.max_lag - sizes.min_lag + 1) / 2);
}

}  // namespace

std::expected<YinPlan, Error> make_yin_plan(const FrameSizes& sizes, const FrameConfig& config) {
  // The correlation only needs lags 0 .. Lmax of the first W samples
  // against the L span samples; a circular transform of at least L points
  // never wraps any of those products, so it gives the same values as the
  // larger Lmax + 2W transform at about half the cost (2048 instead of 4096
  // points at 44.1 and 48 kHz). The real transform needs a few points.
  const std::size_t fft_size = std::max(detail::next_power_of_two(sizes.yin_span), kMinTransform);
  // Two frames a hop apart share the transform of their stretch when the
  // second span still ends inside it (at 44.1 and 48 kHz: 2015 of 2048
  // points), which saves one forward transform in every two frames.
  const bool shared_pairs = sizes.hop <= fft_size - sizes.yin_span;
  auto fft = RealFft::create(fft_size);
  if (!fft) return std::unexpected(fft.error());
  return YinPlan{.hop = sizes.hop,
                 .window = sizes.yin_window,
                 .max_lag = sizes.max_lag,
                 .min_lag = sizes.min_lag,
                 .span = sizes.yin_span,
                 .fft_size = fft_size,
                 .max_candidates = std::min(config.max_candidates, most_dips(sizes)),
                 .threshold = config.candidate_threshold,
                 .keep_dip = config.shortest_keep_dip,
                 .shared_pairs = shared_pairs,
                 .stretch = shared_pairs ? sizes.hop + sizes.yin_span : sizes.yin_span,
                 .fft = std::move(*fft)};
}

std::expected<SpectralPlan, Error> make_spectral_plan(const FrameSizes& sizes,
                                                      const FrameConfig& config,
                                                      std::uint32_t sample_rate) {
  auto fft = RealFft::create(sizes.spectral_size);
  if (!fft) return std::unexpected(fft.error());
  auto window = hann_window(sizes.spectral_size);
  if (!window) return std::unexpected(window.error());
  SpectralPlan plan{.hop = sizes.hop,
                    .size = sizes.spectral_size,
                    .bands = config.mel_bands,
                    .mfcc_count = config.mfcc_count,
                    .high_band_bin = sizes.high_band_bin,
                    .flux_lo_bin = sizes.flux_lo_bin,
                    .flux_end_bin = std::min(sizes.flux_hi_bin, sizes.spectral_size / 2 + 1),
                    .mel_floor = config.mel_floor,
                    .formant_lo = config.formant_range_hz.first,
                    .formant_hi = config.formant_range_hz.second,
                    .window = std::move(*window),
                    .filter_first = {},
                    .filter_offsets = {},
                    .filter_weights = {},
                    .centres = {},
                    .cosines = {},
                    .cepstrum = {},
                    .fft = std::move(*fft)};

  const std::size_t S = config.mel_bands;
  const double sr = sample_rate;
  const double n = static_cast<double>(sizes.spectral_size);
  const std::size_t last_bin = sizes.spectral_size / 2;
  const double m_lo = hz_to_mel(config.mel_range_hz.first);
  const double m_hi = hz_to_mel(config.mel_range_hz.second);
  std::vector<double> f(S + 2);
  for (std::size_t i = 0; i < S + 2; ++i) {
    f[i] = mel_to_hz(m_lo + static_cast<double>(i) * (m_hi - m_lo) / static_cast<double>(S + 1));
  }
  plan.filter_offsets.push_back(0);
  for (std::size_t b = 0; b < S; ++b) {
    const double l = f[b] * n / sr;
    const double c = f[b + 1] * n / sr;
    const double r = f[b + 2] * n / sr;
    const std::size_t k0 = detail::ceil_count(l);
    const std::size_t k1 = std::max(k0, detail::floor_count(r));
    const double rise = std::fmax(c - l, 1e-9);
    const double fall = std::fmax(r - c, 1e-9);
    // Bins past N/2 read the last bin, so their weights are summed onto it
    // and no filter reaches past the spectrum, however high the mel range.
    const std::size_t first = std::min(k0, last_bin);
    plan.filter_first.push_back(first);
    const std::size_t base = plan.filter_weights.size();
    const std::size_t direct_end = std::min(k1, last_bin);
    plan.filter_weights.resize(base + (direct_end - first) + 1, 0.0f);
    for (std::size_t k = k0; k <= direct_end; ++k) {
      const double kk = static_cast<double>(k);
      const double w = kk <= c ? (kk - l) / rise : (r - kk) / fall;
      plan.filter_weights[base + (k - first)] = static_cast<float>(std::clamp(w, 0.0, 1.0));
    }
    if (k1 > last_bin) {
      // Bins a .. k1 all lie within [l, r], so no weight there needs the
      // clamp: the rising and the falling side are arithmetic series.
      const std::size_t a = std::max(k0, last_bin + 1);
      const std::size_t peak = detail::floor_count(c);
      auto series = [](std::size_t from, std::size_t to) {  // sum of k, from..to
        const double n = static_cast<double>(to - from) + 1.0;
        return n * (static_cast<double>(from) + static_cast<double>(to)) / 2.0;
      };
      double folded = 0.0;
      if (a <= std::min(k1, peak)) {
        const std::size_t to = std::min(k1, peak);
        folded += (series(a, to) - (static_cast<double>(to - a) + 1.0) * l) / rise;
      }
      if (peak < k1) {
        const std::size_t from = std::max(a, peak + 1);
        folded += ((static_cast<double>(k1 - from) + 1.0) * r - series(from, k1)) / fall;
      }
      plan.filter_weights[base + (direct_end - first)] += static_cast<float>(folded);
    }
    plan.filter_offsets.push_back(plan.filter_weights.size());
    plan.centres.push_back(static_cast<float>(f[b + 1]));
  }
  plan.cosines.resize(config.mfcc_count * S);
  for (std::size_t m = 1; m <= config.mfcc_count; ++m) {
    for (std::size_t b = 0; b < S; ++b) {
      plan.cosines[(m - 1) * S + b] =
          static_cast<float>(std::cos(std::numbers::pi * static_cast<double>(m) *
                                      (static_cast<double>(b) + 0.5) / static_cast<double>(S)));
    }
  }
  plan.cepstrum = CosineTables::from(plan.cosines, config.mfcc_count, S);
  return plan;
}

SpectralScratch::SpectralScratch(const SpectralPlan& plan)
    : fft(plan.fft),
      raw(plan.size),
      windowed(plan.size),
      spectrum(plan.size / 2 + 1),
      power(plan.size / 2 + 1),
      lifted(plan.size / 2 + 1),
      band_log(plan.bands),
      envelope(plan.cepstrum.bands_stride),
      coefficients(plan.cepstrum.count_stride) {}

namespace {

#if defined(__GNUC__) && defined(__x86_64__)
// The sum of x[i]^2 in double over i < n, in sixteen running parts.
__attribute__((target("avx2"))) double squares_quick_avx2(const float* x, std::size_t n) {
  __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_setzero_pd()};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (std::size_t v = 0; v < 4; ++v) {
      const __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4 * v));
      acc[v] = _mm256_add_pd(acc[v], _mm256_mul_pd(d, d));
    }
  }
  double part[4];
  _mm256_storeu_pd(part,
                   _mm256_add_pd(_mm256_add_pd(acc[0], acc[1]), _mm256_add_pd(acc[2], acc[3])));
  for (; i < n; ++i) part[i % 4] += double(x[i]) * x[i];
  return (part[0] + part[1]) + (part[2] + part[3]);
}
#endif

// The same sum in four running parts.
double squares_quick(const float* x, std::size_t n) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (cpu_has_avx2()) return squares_quick_avx2(x, n);
#endif
  double part[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t j = 0; j < 4; ++j) part[j] += double(x[i + j]) * x[i + j];
  }
  for (; i < n; ++i) part[0] += double(x[i]) * x[i];
  return (part[0] + part[1]) + (part[2] + part[3]);
}

}  // namespace

// A sum in running parts gives the same f32 unless its result lies so near
// the midpoint between two floats that the ordered sum might round the other
// way: however the n squares (none negative) are grouped, both sums are
// within (n - 1) 2^-53 of the exact one, relatively, the root halves that,
// and the division and root add a rounding each, so the ordered result lies
// within 4n 2^-53 of the quick one. When both ends of that interval round to
// one float, that float is the answer; otherwise (or when the sum is not
// finite) the squares are added again in order.
float spectral_rms(std::span<const float> samples) {
  const float* x = samples.data();
  const std::size_t n = samples.size();
  const double count = static_cast<double>(n);
  const double quick = std::sqrt(squares_quick(x, n) / count);
  const double margin = 4.0 * count * 0x1p-53;
  const auto low = static_cast<float>(quick * (1.0 - margin));
  const auto high = static_cast<float>(quick * (1.0 + margin));
  if (low == high) return low;
  double ordered = 0.0;
  for (std::size_t k = 0; k < n; ++k) ordered += double(x[k]) * x[k];
  return static_cast<float>(std::sqrt(ordered / count));
}

SpectralValues spectral_frame(const SpectralPlan& plan, std::span<const float> samples,
                              std::size_t frame, SpectralScratch& scratch, std::span<float> mfcc,
                              std::span<float> log_spectrum) {
  const std::size_t N = plan.size;
  const std::size_t half = N / 2;
  SpectralValues v;
  // A frame wholly inside the signal is read in place; one that reaches
  // past either end is copied with zeros outside.
  const std::int64_t start = signed_index(frame * plan.hop) - signed_index(N / 2);
  const float* raw = nullptr;
  if (start >= 0 && start + signed_index(N) <= signed_index(samples.size())) {
    raw = samples.data() + start;
  } else {
    read_padded(samples, start, scratch.raw);
    raw = scratch.raw.data();
  }
  const std::size_t crossings =
      window_and_crossings(std::span(raw, N), plan.window, scratch.windowed);
  v.rms = spectral_rms(std::span(raw, N));
  v.zcr = static_cast<float>(static_cast<double>(crossings) / static_cast<double>(N));

  real_fft_forward(scratch.fft, scratch.windowed, scratch.spectrum);
  // The power (in double) every other measure reads and the magnitude term
  // 1 + 10 |X_k| in one sweep; the logarithms (the log spectrum the flux is
  // formed from) then run in their own loop.
  powers_and_lifted(scratch.spectrum, scratch.power, scratch.lifted);
  const double* power = scratch.power.data();
  log_floats(scratch.lifted, log_spectrum.first(half + 1));

  // The geometric mean comes from running products whose binary exponents
  // are taken out every few factors, instead of one logarithm per bin:
  // every power lies between 1e-20 and far below 1e38, so eight of them
  // never leave the range of a double. The high band's sum takes the bins
  // from its first one on.
  const std::size_t high_from = std::clamp<std::size_t>(plan.high_band_bin, 1, half + 1);
  const PowerSums sums = power_sums(scratch.power, high_from);
  const double bins = static_cast<double>(half);
  const double log_mean =
      (std::log(sums.mantissa) + static_cast<double>(sums.exponent) * std::numbers::ln2) / bins;
  v.flatness = static_cast<float>(std::exp(log_mean) / (sums.sum / bins));
  v.high_ratio = static_cast<float>(sums.high / sums.sum);

  const std::size_t S = plan.bands;
  // Each band's weighted sum runs in bin order; four bands run side by
  // side over the bins they all have, so their chains of additions overlap.
  {
    const auto bins_of = [&](std::size_t b) { return power + plan.filter_first[b]; };
    const auto weights_of = [&](std::size_t b) {
      return plan.filter_weights.data() + plan.filter_offsets[b];
    };
    const auto count_of = [&](std::size_t b) {
      return plan.filter_offsets[b + 1] - plan.filter_offsets[b];
    };
    std::size_t b = 0;
    for (; b + 4 <= S; b += 4) {
      const double* p[4] = {bins_of(b), bins_of(b + 1), bins_of(b + 2), bins_of(b + 3)};
      const float* w[4] = {weights_of(b), weights_of(b + 1), weights_of(b + 2), weights_of(b + 3)};
      const std::size_t n[4] = {count_of(b), count_of(b + 1), count_of(b + 2), count_of(b + 3)};
      const std::size_t common = std::min(std::min(n[0], n[1]), std::min(n[2], n[3]));
      double band[4] = {0.0, 0.0, 0.0, 0.0};
      for (std::size_t j = 0; j < common; ++j) {
        for (std::size_t q = 0; q < 4; ++q) band[q] += double(w[q][j]) * p[q][j];
      }
      for (std::size_t q = 0; q < 4; ++q) {
        for (std::size_t j = common; j < n[q]; ++j) band[q] += double(w[q][j]) * p[q][j];
        scratch.band_log[b + q] = band[q];
      }
    }
    for (; b < S; ++b) {
      const double* bins = bins_of(b);
      const float* weights = weights_of(b);
      double band = 0.0;
      for (std::size_t j = 0; j < count_of(b); ++j) band += double(weights[j]) * bins[j];
      scratch.band_log[b] = band;
    }
  }
  // The largest band, NaN bands left out (as std::fmax leaves them out);
  // no band is -0, so the comparison picks what std::fmax picks.
  double strongest = 0.0;
  for (std::size_t b = 0; b < S; ++b) {
    if (scratch.band_log[b] > strongest) strongest = scratch.band_log[b];
  }
  const double floor_power = (strongest + 1e-20) * plan.mel_floor;
  for (std::size_t b = 0; b < S; ++b) {
    const double p = scratch.band_log[b];
    scratch.band_log[b] = std::log(std::isnan(p) ? floor_power : std::max(p, floor_power));
  }

  // The cosine rows of m = 1 .. 2S - 1 sum to zero, so taking the first
  // band's value off every band leaves those coefficients unchanged; it
  // keeps a flat spectrum (silence) at exactly zero instead of a rounding
  // ripple with false formant peaks. A row at m = 2S (or a multiple) is +-1
  // in every band and would lose the offset, so then nothing is taken off.
  if (plan.mfcc_count < 2 * S) {
    const double reference = scratch.band_log[0];
    for (std::size_t b = 0; b < S; ++b) scratch.band_log[b] -= reference;
  }

  // Each coefficient is a sum over the bands in band order and each band of
  // the envelope a sum over the coefficients in their order; the sums run
  // side by side in vector lanes.
  const double scale = 2.0 / static_cast<double>(S);
  cepstrum_and_envelope(plan.cepstrum, scratch.band_log, scale, scratch.coefficients,
                        scratch.envelope);
  for (std::size_t m = 0; m < plan.mfcc_count; ++m)
    mfcc[m] = static_cast<float>(scratch.coefficients[m]);

  const auto middle = static_cast<float>(std::sqrt(plan.formant_lo * plan.formant_hi));
  v.formants = {middle, middle};
  if (S >= 3) {
    const std::vector<double>& e = scratch.envelope;
    std::size_t taken = 0;
    for (std::size_t b = 1; b + 1 < S && taken < 2; ++b) {
      const double centre = plan.centres[b];
      if (!(plan.formant_lo <= centre && centre <= plan.formant_hi)) continue;
      if (!(e[b - 1] < e[b] && e[b] >= e[b + 1])) continue;
      const double k = e[b - 1] - 2.0 * e[b] + e[b + 1];
      const double delta =
          std::fabs(k) > 1e-9 ? std::clamp((e[b - 1] - e[b + 1]) / (2.0 * k), -0.5, 0.5) : 0.0;
      v.formants[taken++] = static_cast<float>(
          centre + (double(plan.centres[b + 1]) - double(plan.centres[b - 1])) * delta / 2.0);
    }
  }
  return v;
}

}  // namespace detail

namespace {

// The search at a lower rate: the factor the rate was divided by, its
// signal and its plan.
struct CoarseYin {
  std::uint32_t factor = 2;
  std::span<const float> samples;
  const detail::YinPlan& plan;
  std::int64_t first_start = 0;
};

// Candidates a frame the search's lists have room for from the start (most
// frames find about five; a list that needs more grows as before).
constexpr std::size_t kReservedCandidates = 8;

// YIN over all extended frames, block by block; the lists in frame order.
// With `coarse` the candidates are searched for on its signal at its lower
// rate and placed on `samples` at the full rate; otherwise searched for on
// `samples` itself. False when the callback answered stop.
bool yin_pass(std::span<const float> samples, const detail::YinPlan& plan, const FrameSizes& sizes,
              const CoarseYin* coarse, const FrameConfig& config,
              const std::shared_ptr<AnalysisPool>& pool, DetectProgress& progress,
              CandidateLists& lists) {
  const std::size_t total = sizes.frames + sizes.extra_frames;
  const std::size_t block = std::max<std::size_t>(config.progress_block_frames, 1);
  const std::int64_t half_span = static_cast<std::int64_t>(sizes.yin_span / 2);
  // The plan the search runs with, on its signal.
  const detail::YinPlan& search = coarse ? coarse->plan : plan;
  const std::span<const float> searched = coarse ? coarse->samples : samples;
  const std::int64_t search_first = coarse ? coarse->first_start : -half_span;
  const std::size_t slots = search.max_candidates;
  const std::size_t threads = pool ? pool->thread_count() : 1;
  const bool lanes = detail::yin_lanes_available(search);

  std::vector<PitchCandidate> block_items(std::min(block, total) * slots);
  std::vector<std::size_t> block_counts(std::min(block, total));
  // Room for up to kReservedCandidates a frame: the lists grow in place, and
  // the room no frame fills is never touched.
  reserve_large(lists.items, total * std::min(slots, kReservedCandidates));
  reserve_large(lists.offsets, total + 1);

  for (std::size_t begin = 0; begin < total; begin += block) {
    const std::size_t count = std::min(block, total - begin);
    run_pooled(pool, [&] {
      parallel_for(count, piece_grain(count, threads), [&](std::size_t lo, std::size_t hi) {
        detail::YinLanesScratch scratch(search);
        std::optional<detail::YinRefineScratch> refine;
        if (coarse) refine.emplace(plan);
        const auto start_of = [&](std::size_t i) {
          const auto a = static_cast<std::int64_t>(begin + i);
          return a * static_cast<std::int64_t>(search.hop) + search_first;
        };
        const auto shared_of = [&](std::size_t i) {
          return detail::yin_shared_start(search, begin + i, search_first);
        };
        const auto slots_of = [&](std::size_t i) {
          return std::span(block_items).subspan(i * slots, slots);
        };
        // The coarse candidates of frame i, whose running sums lie from
        // `sums` on, `stride` apart, placed at the full rate.
        const auto place = [&](std::size_t i, const double* sums, std::size_t stride) {
          if (!coarse || block_counts[i] == 0) return;
          const auto a = static_cast<std::int64_t>(begin + i);
          const detail::YinCoarseFrame frame{.factor = coarse->factor,
                                             .samples = searched,
                                             .start = start_of(i),
                                             .window = search.window,
                                             .max_lag = search.max_lag,
                                             .sums = sums,
                                             .stride = stride};
          block_counts[i] = detail::yin_refine_candidates(
              plan, samples, a * static_cast<std::int64_t>(sizes.hop) - half_span, frame,
              slots_of(i).first(block_counts[i]), *refine, slots_of(i));
        };
        const auto one_frame = [&](std::size_t i) {
          block_counts[i] = detail::yin_frame_candidates(search, searched, start_of(i),
                                                         shared_of(i), scratch.work, slots_of(i));
          place(i, scratch.work.sums.data(), 1);
        };
        std::size_t i = lo;
        if (lanes) {
          // The groups start on the first frame of a pair, so both its
          // frames run in one group and share their stretch's transform.
          if (search.shared_pairs && (begin + i) % 2 == 1 && i < hi) one_frame(i++);
          // Each frame's result is its own, however the frames are grouped.
          constexpr std::size_t kLanes = detail::kYinLanes;
          for (; i + kLanes <= hi; i += kLanes) {
            const std::array<std::int64_t, kLanes> starts = {start_of(i), start_of(i + 1),
                                                             start_of(i + 2), start_of(i + 3)};
            const std::array<std::span<PitchCandidate>, kLanes> out = {
                slots_of(i), slots_of(i + 1), slots_of(i + 2), slots_of(i + 3)};
            const std::array<std::int64_t, kLanes> shared = {shared_of(i), shared_of(i + 1),
                                                             shared_of(i + 2), shared_of(i + 3)};
            std::array<std::size_t, kLanes> found{};
            detail::yin_lanes_candidates(search, searched, starts, shared, scratch, out, found);
            std::copy(found.begin(), found.end(), block_counts.begin() + i);
            for (std::size_t f = 0; f < kLanes; ++f)
              place(i + f, scratch.sums_lanes.data() + f, kLanes);
          }
        }
        for (; i < hi; ++i) one_frame(i);
      });
    });
    for (std::size_t i = 0; i < count; ++i) {
      lists.push_back(std::span(block_items).subspan(i * slots, block_counts[i]));
    }
    const float done = static_cast<float>(begin + count) / static_cast<float>(total);
    if (!report_progress(progress, config.yin_progress_share * done)) return false;
  }
  return true;
}

// The lowest rate the candidates are searched for at: the rate is divided
// by the largest of kSearchFactors that keeps it at or above this (and that
// divides the rate and the hop); below twice this the search runs at the
// full rate.
constexpr std::uint32_t kLowestSearchRate = 12000;
constexpr std::array<std::uint32_t, 2> kSearchFactors = {4, 2};
// How far above the threshold a coarse dip may lie and still be placed:
// the lower band leaves out the noise above it, so a coarse dip lies lower
// than the full-rate one, rarely higher.
constexpr float kCoarseThresholdMargin = 0.1f;
// The filter that divides the rate: its pass band ends at 90 % of the new
// Nyquist frequency, far above any pitch the search reads; its half width
// is in input samples, so it grows with the factor.
constexpr std::uint64_t kSearchFilterHalfWidth = 8;  // times the factor
constexpr double kSearchFilterCutoff = 0.9;

struct CoarseSignal {
  std::uint32_t factor = 1;
  std::vector<float> samples;
  detail::YinPlan plan;
  std::int64_t first_start = 0;
};

// The signal at a lower rate and the search's plan on it, when the rate and
// the frames allow it: frames at the lower rate that start where the
// full-rate ones do, to within a factor's samples. Absent otherwise (the
// search then runs at the full rate).
std::optional<CoarseSignal> coarse_search(std::span<const float> samples, std::uint32_t sample_rate,
                                          const FrameSizes& sizes, const FrameConfig& config,
                                          const std::shared_ptr<AnalysisPool>& pool) {
  std::uint32_t factor = 1;
  for (const std::uint32_t f : kSearchFactors) {
    if (sample_rate / f >= kLowestSearchRate && sample_rate % f == 0 && sizes.hop % f == 0) {
      factor = f;
      break;
    }
  }
  if (factor == 1) return std::nullopt;
  FrameConfig coarse = config;
  coarse.candidate_threshold = std::min(config.candidate_threshold + kCoarseThresholdMargin, 1.0f);
  // Room for the dips the placing drops or merges.
  coarse.max_candidates = std::min(2 * config.max_candidates, kMaxFrameCandidates);
  const auto coarse_sizes = frame_sizes(coarse, sample_rate / factor, samples.size() / factor);
  if (!coarse_sizes || coarse_sizes->hop * factor != sizes.hop || coarse_sizes->yin_window == 0 ||
      coarse_sizes->min_lag >= coarse_sizes->max_lag) {
    return std::nullopt;
  }
  auto plan = detail::make_yin_plan(*coarse_sizes, coarse);
  if (!plan) return std::nullopt;
  const ResampleParams filter{.half_width = kSearchFilterHalfWidth * factor,
                              .table_size = 512,
                              .beta = 8.6,
                              .cutoff = kSearchFilterCutoff};
  auto resampler =
      Resampler::create(sample_rate, sample_rate / factor, ResampleGain::unity, filter);
  if (!resampler) return std::nullopt;
  std::expected<std::vector<float>, Error> lowered;
  run_pooled(pool, [&] { lowered = resample_parallel(*resampler, samples, kSearchChunk); });
  if (!lowered) return std::nullopt;
  // Sample j at the lower rate stands at factor * j: the span that starts
  // at -floor(L / 2) at the full rate starts at the nearest sample at or
  // before it.
  const auto half_span = static_cast<std::int64_t>(sizes.yin_span / 2);
  const auto f = static_cast<std::int64_t>(factor);
  return CoarseSignal{.factor = factor,
                      .samples = std::move(*lowered),
                      .plan = std::move(*plan),
                      .first_start = -((half_span + f - 1) / f)};
}

// Moves every candidate to the frame whose centre its compared stretch
// shares, then sorts and cuts each list again.
// Absent when the stop answer, read every kStopCheckFrames frames, says stop.
std::optional<CandidateLists> centre_correct(const CandidateLists& extended,
                                             const FrameSizes& sizes, const FrameConfig& config,
                                             StopPoll& poll) {
  const std::size_t n = sizes.frames;
  const double c = config.yin_centre_correction;
  const double lmax = static_cast<double>(sizes.max_lag);
  const double hop2 = 2.0 * static_cast<double>(sizes.hop);
  auto target = large_vector<std::size_t>(extended.items.size());
  std::vector<std::size_t> counts(n + 1, 0);
  constexpr std::size_t kDropped = std::numeric_limits<std::size_t>::max();
  for (std::size_t a = 0; a < extended.size(); ++a) {
    if (!poll.tick()) return std::nullopt;
    for (std::size_t i = extended.offsets[a]; i < extended.offsets[a + 1]; ++i) {
      const double t =
          std::round(static_cast<double>(a) - (lmax - extended.items[i].period) * c / hop2);
      if (t >= 0.0 && t <= static_cast<double>(n - 1)) {
        target[i] = static_cast<std::size_t>(t);
        ++counts[target[i] + 1];
      } else {
        target[i] = kDropped;
      }
    }
  }
  // Counting sort keeps the order of a, then list order, within a target.
  CandidateLists out;
  out.offsets.assign(n + 1, 0);
  for (std::size_t t = 0; t < n; ++t) out.offsets[t + 1] = out.offsets[t] + counts[t + 1];
  reserve_large(out.items, out.offsets[n]);
  out.items.resize(out.offsets[n]);
  std::vector<std::size_t> fill(out.offsets.begin(), out.offsets.end() - 1);
  for (std::size_t i = 0; i < extended.items.size(); ++i) {
    if (!poll.tick()) return std::nullopt;
    if (target[i] != kDropped) out.items[fill[target[i]]++] = extended.items[i];
  }
  // Stable sort by dip and cut, compacting in place.
  std::size_t write = 0;
  for (std::size_t t = 0; t < n; ++t) {
    if (!poll.tick()) return std::nullopt;
    const auto first = out.items.begin() + static_cast<std::ptrdiff_t>(out.offsets[t]);
    const auto last = out.items.begin() + static_cast<std::ptrdiff_t>(out.offsets[t + 1]);
    detail::sort_by_dip(std::span(first, last));
    const std::size_t keep =
        std::min<std::size_t>(static_cast<std::size_t>(last - first), config.max_candidates);
    std::copy(first, first + static_cast<std::ptrdiff_t>(keep),
              out.items.begin() + static_cast<std::ptrdiff_t>(write));
    out.offsets[t] = write;
    write += keep;
  }
  out.offsets[n] = write;
  out.items.resize(write);
  return out;
}

bool spectral_pass(std::span<const float> samples, const detail::SpectralPlan& plan,
                   const FrameSizes& sizes, const FrameConfig& config,
                   const std::shared_ptr<AnalysisPool>& pool, DetectProgress& progress,
                   FrameAnalysis& out) {
  const std::size_t n = sizes.frames;
  const std::size_t bins = plan.size / 2 + 1;
  const std::size_t threads = pool ? pool->thread_count() : 1;
  for (std::size_t begin = 0; begin < n; begin += kSpectralBlockFrames) {
    const std::size_t count = std::min(kSpectralBlockFrames, n - begin);
    run_pooled(pool, [&] {
      parallel_for(count, piece_grain(count, threads), [&](std::size_t lo, std::size_t hi) {
        detail::SpectralScratch scratch(plan);
        std::vector<float> previous(bins);
        std::vector<float> current(bins);
        std::vector<float> spare_mfcc(plan.mfcc_count);
        const std::size_t first = begin + lo;
        // The flux needs the frame before the piece: its log spectrum is a
        // pure function of its index, so recomputing it here gives the same
        // values as the serial order.
        if (first > 0)
          detail::spectral_frame(plan, samples, first - 1, scratch, spare_mfcc, previous);
        for (std::size_t t = first; t < begin + hi; ++t) {
          const detail::SpectralValues v = detail::spectral_frame(
              plan, samples, t, scratch,
              std::span(out.mfcc).subspan(t * plan.mfcc_count, plan.mfcc_count), current);
          double flux = 0.0;
          double band = 0.0;
          if (t > 0) {
            const detail::FluxSums sums =
                detail::flux_sums(current, previous, plan.flux_lo_bin, plan.flux_end_bin);
            flux = sums.all;
            band = sums.band;
          }
          out.rms[t] = v.rms;
          out.flatness[t] = v.flatness;
          out.high_ratio[t] = v.high_ratio;
          out.zcr[t] = v.zcr;
          out.formants[t] = v.formants;
          out.flux[t] = static_cast<float>(flux);
          out.band_flux[t] = static_cast<float>(band);
          std::swap(previous, current);
        }
      });
    });
    const float done = static_cast<float>(begin + count) / static_cast<float>(n);
    if (!report_progress(progress,
                         config.yin_progress_share + (1.0f - config.yin_progress_share) * done)) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

std::expected<std::optional<FrameAnalysis>, Error> analyze_frames_within_memory(
    std::span<const float> samples, std::uint32_t sample_rate, const FrameConfig& config,
    DetectProgress progress) {
  auto sizes = frame_sizes(config, sample_rate, samples.size());
  if (!sizes) return std::unexpected(sizes.error());
  auto yin = detail::make_yin_plan(*sizes, config);
  if (!yin) return std::unexpected(yin.error());
  auto spectral = detail::make_spectral_plan(*sizes, config, sample_rate);
  if (!spectral) return std::unexpected(spectral.error());

  const std::shared_ptr<AnalysisPool> pool = analysis_thread_pool();
  FrameAnalysis out;
  out.hop = sizes->hop;
  CandidateLists extended;
  // At high rates the candidates are searched for at a lower one (a k-th
  // of the lags, each over a k-th of the samples) and placed at the full
  // rate around each one found.
  std::optional<CoarseSignal> lowered;
  if (auto made = coarse_search(samples, sample_rate, *sizes, config, pool)) {
    lowered.emplace(std::move(*made));
  }
  std::optional<CoarseYin> coarse;
  if (lowered) {
    coarse.emplace(
        CoarseYin{lowered->factor, lowered->samples, lowered->plan, lowered->first_start});
  }
  if (!yin_pass(samples, *yin, *sizes, coarse ? &*coarse : nullptr, config, pool, progress,
                extended)) {
    return std::optional<FrameAnalysis>{};
  }
  if (config.yin_centre_correction > 0.0) {
    StopPoll poll(progress, config.yin_progress_share, kStopCheckFrames);
    std::optional<CandidateLists> corrected = centre_correct(extended, *sizes, config, poll);
    if (!corrected) return std::optional<FrameAnalysis>{};
    out.candidates = std::move(*corrected);
  } else {
    out.candidates = std::move(extended);
  }

  const std::size_t n = sizes->frames;
  out.rms.assign(n, 0.0f);
  out.flatness.assign(n, 0.0f);
  out.high_ratio.assign(n, 0.0f);
  out.flux.assign(n, 0.0f);
  out.band_flux.assign(n, 0.0f);
  out.zcr.assign(n, 0.0f);
  out.mfcc_count = config.mfcc_count;
  reserve_large(out.mfcc, n * config.mfcc_count);
  out.mfcc.assign(n * config.mfcc_count, 0.0f);
  out.formants.assign(n, {0.0f, 0.0f});
  if (!spectral_pass(samples, *spectral, *sizes, config, pool, progress, out)) {
    return std::optional<FrameAnalysis>{};
  }
  return std::optional<FrameAnalysis>(std::move(out));
}

}  // namespace

std::expected<std::optional<FrameAnalysis>, Error> analyze_frames(std::span<const float> samples,
                                                                  std::uint32_t sample_rate,
                                                                  const FrameConfig& config,
                                                                  DetectProgress progress) {
  // An allocation that fails, here or in a pool thread (the pool hands its
  // exception back), is an error value: nothing throws out of the analysis.
  try {
    return analyze_frames_within_memory(samples, sample_rate, config, std::move(progress));
  } catch (const std::bad_alloc&) {
    return std::unexpected(make_error("frame analysis: " + out_of_memory_text()));
  } catch (const std::length_error&) {
    return std::unexpected(make_error("frame analysis: " + out_of_memory_text()));
  }
}

}  // namespace nv
