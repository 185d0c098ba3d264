#include "analysis/notes/auto_choice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/harmony/chroma.hpp"
#include "analysis/notes/detail/harmonic_share.hpp"
#include "analysis/notes/note_analysis.hpp"
#include "math/analysis_pool.hpp"
#include "math/fft.hpp"
#include "math/signal.hpp"
#include "platform/cpu_features.hpp"

namespace nv {

namespace {

// The smallest harmonic-evidence transform, and the largest one accepted
// (a window setting past it is capped: 2^20 points is over 20 s at 48 kHz).
constexpr std::size_t kMinHarmonicFft = 256;

struct Levels {
  float peak = 0.0f;
  float floor = 1e-6f;
  bool loud(float v) const { return v > 4.0f * floor; }
};

Levels levels_of(std::span<const float> rms, float silence_db) {
  Levels l;
  for (float v : rms)
    if (v > l.peak) l.peak = v;
  l.floor = std::max(l.peak * std::pow(10.0f, -silence_db / 20.0f), 1e-6f);
  return l;
}

double saturating_product(double v) {
  if (!(v > 0.0)) return 0.0;
  return v;
}

}  // namespace

std::string_view algorithm_display_name(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::universal:
      return "Universal";
    case Algorithm::percussive:
      return "Percussive";
    case Algorithm::percussive_pitched:
      return "Percussive Pitched";
    case Algorithm::melodic:
      return "Melodic";
    case Algorithm::poly_sustain:
      return "Polyphonic Sustain";
    case Algorithm::poly_decay:
      return "Polyphonic Decay";
  }
  return "Universal";
}

float tonal_share(const PitchTrack& track, float silence_db) {
  const Levels l = levels_of(track.rms, silence_db);
  std::size_t loud = 0;
  for (float v : track.rms)
    if (l.loud(v)) ++loud;
  std::size_t voiced = 0;
  const std::size_t n = std::min(track.pitch_hz.size(), track.rms.size());
  for (std::size_t i = 0; i < n; ++i)
    if (l.loud(track.rms[i]) && !std::isnan(track.pitch_hz[i])) ++voiced;
  return static_cast<float>(voiced) / static_cast<float>(std::max<std::size_t>(loud, 1));
}

namespace {

// Frames examined together on one pool thread; each block makes its own
// transform plan and buffers.
constexpr std::size_t kHarmonicBlockFrames = 256;

// The bins whose frequency k * bin_hz lies within the harmonic band, as
// [first, end): the frequency grows with k, so they are one run. The same
// test as bin by bin, made once for every frame.
std::pair<std::size_t, std::size_t> band_bins(std::size_t bins, double bin_hz,
                                              const AutoConfig& config) {
  const auto outside = [&](std::size_t k) {
    const double f = static_cast<double>(k) * bin_hz;
    return f < config.harmonic_band_hz[0] || f > config.harmonic_band_hz[1];
  };
  std::size_t first = 0;
  while (first < bins && outside(first)) ++first;
  std::size_t end = first;
  while (end < bins && !outside(end)) ++end;
  // A band that is not one run (a NaN bound, say) keeps the bin-by-bin test.
  for (std::size_t k = end; k < bins; ++k)
    if (!outside(k)) return {0, bins};
  return {first, end};
}

// std::round(r) for r >= 0: exact, without the library call, below 2^52
// (where every double is a whole number or has a fraction to take).
inline double round_non_negative(double r) {
  if (!(r < 0x1p52)) return std::round(r);
  const auto whole = static_cast<double>(static_cast<std::int64_t>(r));
  return r - whole >= 0.5 ? whole + 1.0 : whole;
}

// The power in the band and the power at its harmonics.
struct ShareSums {
  double total = 0.0;
  double harmonic = 0.0;
};

// Adds the powers of bins [k, end) to the two sums, bin by bin; each bin is
// still tested against the band.
ShareSums share_sums_plain(const Complex* spectrum, double bin_hz, double f0,
                           const AutoConfig& config, std::size_t k, std::size_t end,
                           ShareSums sums) {
  double total = sums.total;
  double harmonic = sums.harmonic;
  for (; k < end; ++k) {
    const double f = static_cast<double>(k) * bin_hz;
    if (f < config.harmonic_band_hz[0] || f > config.harmonic_band_hz[1]) continue;
    const double power = std::norm(spectrum[k]);
    total += power;
    const double r = f / f0;
    if (r >= 1.0 - config.harmonic_tolerance &&
        std::fabs(r - round_non_negative(r)) < config.harmonic_tolerance)
      harmonic += power;
  }
  return {total, harmonic};
}

#if defined(__GNUC__) && defined(__x86_64__)

// Four bins at a time from `k`: their frequencies, band tests, powers (in
// float, as std::norm forms them) and quotients side by side, then each
// power added to the sums in bin order. A bin outside the band, or outside
// the harmonics, adds -0, which leaves every sum as it is. The nearest whole
// number is the plain form's: a quotient's whole part by truncation (itself
// at 2^52 and above, as std::round gives it there), plus one from a fraction
// of a half on. Returns the first bin not taken.
__attribute__((target("avx2"))) std::size_t share_sums_avx2(const Complex* spectrum, double bin_hz,
                                                            double f0, const AutoConfig& config,
                                                            std::size_t k, std::size_t end,
                                                            ShareSums& sums) {
  double total = sums.total;
  double harmonic = sums.harmonic;
  const __m256d bin = _mm256_set1_pd(bin_hz);
  const __m256d pitch = _mm256_set1_pd(f0);
  const __m256d band_lo = _mm256_set1_pd(config.harmonic_band_hz[0]);
  const __m256d band_hi = _mm256_set1_pd(config.harmonic_band_hz[1]);
  const __m256d tolerance = _mm256_set1_pd(config.harmonic_tolerance);
  const __m256d lowest = _mm256_set1_pd(1.0 - config.harmonic_tolerance);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d minus_zero = _mm256_set1_pd(-0.0);
  __m256d index = _mm256_setr_pd(static_cast<double>(k), static_cast<double>(k + 1),
                                 static_cast<double>(k + 2), static_cast<double>(k + 3));
  const __m256d four = _mm256_set1_pd(4.0);
  alignas(32) double counted[4];
  alignas(32) double near[4];
  for (; k + 4 <= end; k += 4) {
    const __m256d f = _mm256_mul_pd(index, bin);
    index = _mm256_add_pd(index, four);
    const __m256d outside =
        _mm256_or_pd(_mm256_cmp_pd(f, band_lo, _CMP_LT_OQ), _mm256_cmp_pd(f, band_hi, _CMP_GT_OQ));
    // re0 im0 re1 im1 | re2 im2 re3 im3, squared and added in pairs: the
    // four powers in the low half, in bin order.
    const __m256 xy = _mm256_loadu_ps(reinterpret_cast<const float*>(spectrum + k));
    const __m256 sq = _mm256_mul_ps(xy, xy);
    const __m256 pairs = _mm256_hadd_ps(sq, sq);
    const __m128 powers = _mm256_castps256_ps128(
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(pairs), _MM_SHUFFLE(3, 1, 2, 0))));
    const __m256d power = _mm256_cvtps_pd(powers);
    const __m256d r = _mm256_div_pd(f, pitch);
    const __m256d whole = _mm256_round_pd(r, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d up = _mm256_cmp_pd(_mm256_sub_pd(r, whole), half, _CMP_GE_OQ);
    const __m256d nearest = _mm256_blendv_pd(whole, _mm256_add_pd(whole, one), up);
    const __m256d distance = _mm256_andnot_pd(minus_zero, _mm256_sub_pd(r, nearest));
    const __m256d harmonic_bin = _mm256_and_pd(_mm256_cmp_pd(r, lowest, _CMP_GE_OQ),
                                               _mm256_cmp_pd(distance, tolerance, _CMP_LT_OQ));
    const __m256d in_band = _mm256_blendv_pd(power, minus_zero, outside);
    _mm256_store_pd(counted, in_band);
    _mm256_store_pd(near, _mm256_blendv_pd(minus_zero, in_band, harmonic_bin));
    for (std::size_t j = 0; j < 4; ++j) {
      total += counted[j];
      harmonic += near[j];
    }
  }
  sums = {total, harmonic};
  return k;
}

#endif

}  // namespace

namespace detail {

double harmonic_share(std::span<const Complex> spectrum, double bin_hz, double f0,
                      const AutoConfig& config, std::size_t first, std::size_t end, bool vectors) {
  ShareSums sums;
  end = std::min(end, spectrum.size());
  std::size_t k = first;
#if defined(__GNUC__) && defined(__x86_64__)
  if (vectors && cpu_has_avx2())
    k = share_sums_avx2(spectrum.data(), bin_hz, f0, config, k, end, sums);
#else
  (void)vectors;
#endif
  sums = share_sums_plain(spectrum.data(), bin_hz, f0, config, k, end, sums);
  return sums.total > 0.0 ? sums.harmonic / sums.total : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace detail

namespace {

// The harmonic shares of the examined frames (every harmonic_frame_step-th
// voiced frame at least harmonic_min_level of the loudest), one slot per
// frame in frame order, a group of frames at a time with the stop answer
// read between groups. Before each group `wanted(shares so far, frames
// left)` gives the fewest frames to make before it is asked again (the
// next group is that many, at most a whole group), or 0 to end the walk:
// the shares made are returned, the rest absent. None when told to stop.
std::optional<std::vector<double>> harmonic_shares(
    std::span<const float> samples, std::uint32_t sample_rate, const PitchTrack& track,
    const AutoConfig& config, DetectProgress& progress,
    FunctionRef<std::size_t(std::span<const double>, std::size_t)> wanted) {
  const double w = saturating_product(config.harmonic_window_seconds * sample_rate);
  std::size_t size = kMinHarmonicFft;
  if (w >= 2.0) {
    const double capped = std::min(w, static_cast<double>(kMaxFftSize));
    size = std::max(kMinHarmonicFft, std::bit_ceil(static_cast<std::size_t>(std::ceil(capped))));
  }
  auto window = hann_window(size);
  // One plan whose tables every block's copy shares.
  auto made = RealFft::create(size);
  if (!window || !made) return std::vector<double>{};

  float peak = 0.0f;
  for (float v : track.rms)
    if (v > peak) peak = v;
  const std::size_t step = std::max<std::size_t>(config.harmonic_frame_step, 1);
  std::vector<std::size_t> examined;
  for (std::size_t e = 0; e < track.pitch_hz.size(); e += step) {
    const float f0 = track.pitch_hz[e];
    if (!(f0 > 0.0f) || !std::isfinite(f0) || e >= track.rms.size()) continue;
    if (!(track.rms[e] >= peak * config.harmonic_min_level)) continue;
    examined.push_back(e);
  }

  const double bin_hz = static_cast<double>(sample_rate) / static_cast<double>(size);
  const std::int64_t half = static_cast<std::int64_t>(size / 2);
  // One slot per examined frame, so the values never depend on scheduling.
  std::vector<double> values(examined.size());
  const auto [band_first, band_end] = band_bins(size / 2 + 1, bin_hz, config);
  const auto length = static_cast<std::int64_t>(samples.size());
  auto block = [&](std::size_t begin, std::size_t end) {
    RealFft plan = *made;
    std::vector<float> frame(size);
    std::vector<Complex> spectrum(plan.spectrum_size());
    const float* w = window->data();
    for (std::size_t j = begin; j < end; ++j) {
      const std::size_t e = examined[j];
      const std::int64_t start = static_cast<std::int64_t>(e) * track.hop - half;
      // Points k in [lo, hi) read samples; the others are a zero sample
      // times the window, as before.
      const auto n = static_cast<std::int64_t>(size);
      const std::int64_t lo = std::clamp<std::int64_t>(-start, 0, n);
      const std::int64_t hi = std::clamp<std::int64_t>(length - start, lo, n);
      for (std::int64_t k = 0; k < lo; ++k) frame[k] = 0.0f * w[k];
      if (hi > lo) {
        const float* x = samples.data() + (start + lo);
        for (std::int64_t k = lo; k < hi; ++k) frame[k] = x[k - lo] * w[k];
      }
      for (std::int64_t k = hi; k < n; ++k) frame[k] = 0.0f * w[k];
      real_fft_forward(plan, frame, spectrum);
      values[j] =
          detail::harmonic_share(spectrum, bin_hz, track.pitch_hz[e], config, band_first, band_end);
    }
  };
  // A group of blocks at a time, reading the stop answer between groups on
  // the calling thread; the transform's cost grows with its size.
  const std::size_t group =
      std::max<std::size_t>(kHarmonicBlockFrames * 8 * 4096 / size, kHarmonicBlockFrames);
  for (std::size_t begin = 0; begin < examined.size();) {
    const std::size_t next =
        wanted(std::span<const double>(values).first(begin), examined.size() - begin);
    if (next == 0) {
      values.resize(begin);
      break;
    }
    const std::size_t end = begin + std::min({next, group, examined.size() - begin});
    auto part = [&](std::size_t lo, std::size_t hi) { block(begin + lo, begin + hi); };
    parallel_rows(end - begin, kHarmonicBlockFrames, true, part);
    if (!report_share(progress, 0.0f, 1.0f, end, examined.size())) return std::nullopt;
    begin = end;
  }
  return values;
}

}  // namespace

double harmonic_evidence(std::span<const float> samples, std::uint32_t sample_rate,
                         const PitchTrack& track, const AutoConfig& config) {
  DetectProgress none;
  return *harmonic_evidence(samples, sample_rate, track, config, none);
}

std::optional<double> harmonic_evidence(std::span<const float> samples, std::uint32_t sample_rate,
                                        const PitchTrack& track, const AutoConfig& config,
                                        DetectProgress& progress) {
  std::optional<std::vector<double>> shares =
      harmonic_shares(samples, sample_rate, track, config, progress,
                      [](std::span<const double>, std::size_t left) { return left; });
  if (!shares) return std::nullopt;
  std::vector<double>& values = *shares;
  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::optional<bool> harmonic_evidence_passes(std::span<const float> samples,
                                             std::uint32_t sample_rate, const PitchTrack& track,
                                             const AutoConfig& config,
                                             FunctionRef<bool(double)> passes,
                                             DetectProgress& progress) {
  // The shares that fail come first in sorted order, so the median (entry
  // n / 2 of the n shares that are numbers) passes exactly when at most n / 2
  // fail. The frames left can each fail, pass or be no number: the answer
  // is known once it holds whatever they turn out to be.
  std::size_t counted = 0;
  std::size_t failing = 0;
  std::size_t seen = 0;
  std::optional<bool> answer;
  const auto wanted = [&](std::span<const double> made, std::size_t left) -> std::size_t {
    for (; seen < made.size(); ++seen) {
      if (std::isnan(made[seen])) continue;
      ++counted;
      if (!passes(made[seen])) ++failing;
    }
    const std::size_t half = (counted + left) / 2;
    if (failing + left <= half) {
      answer = true;
      return 0;
    }
    if (failing > half) {
      answer = false;
      return 0;
    }
    // The fewest frames to an answer: that many passing ones, or that many
    // failing ones (a frame with no number lowers the half as well as the
    // frames left, so it is never quicker). Both are at least 1 here and at
    // most the frames left.
    return std::min(failing + left - half, half - failing + 1);
  };
  std::optional<std::vector<double>> shares =
      harmonic_shares(samples, sample_rate, track, config, progress, wanted);
  if (!shares) return std::nullopt;
  if (answer) return *answer;
  // Every frame made: the median itself, as harmonic_evidence gives it.
  std::vector<double>& values = *shares;
  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return passes(0.0);
  std::sort(values.begin(), values.end());
  return passes(values[values.size() / 2]);
}

double decay_share(const PitchTrack& track, const AutoConfig& config, float silence_db) {
  const Levels l = levels_of(track.rms, silence_db);
  const double q = static_cast<double>(track.sample_rate) * config.decay_lag_seconds /
                   std::max<std::uint32_t>(track.hop, 1);
  const std::uint64_t lag = std::max<std::uint64_t>(round_to_count(q), 1);
  const float g = std::pow(10.0f, -config.decay_db / 20.0f);
  std::size_t counted = 0;
  std::size_t decaying = 0;
  for (std::size_t j = 0; j < track.rms.size(); ++j) {
    if (j < lag || !l.loud(track.rms[j])) continue;
    ++counted;
    if (track.rms[j - lag] * g > track.rms[j]) ++decaying;
  }
  return counted == 0 ? 0.0 : static_cast<double>(decaying) / static_cast<double>(counted);
}

double polyphonic_share(std::span<const float> samples, std::uint32_t sample_rate,
                        const AutoConfig& config) {
  DetectProgress none;
  return *polyphonic_share(samples, sample_rate, config, none);
}

std::optional<double> polyphonic_share(std::span<const float> samples, std::uint32_t sample_rate,
                                       const AutoConfig& config, DetectProgress& progress) {
  const std::optional<ChromaFrames> frames =
      compute_chroma(samples, sample_rate, config.chroma, progress);
  if (!frames) return std::nullopt;
  const ChromaFrames& chroma = *frames;
  double loudest = 0.0;
  for (double e : chroma.energy)
    if (e > loudest) loudest = e;  // NaN never compares greater
  const std::size_t n = std::min(chroma.energy.size(), chroma.sounding.size());
  std::size_t counted = 0;
  std::size_t polyphonic = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(chroma.energy[i] >= loudest * config.min_energy_share) || chroma.sounding[i] < 1)
      continue;
    ++counted;
    if (chroma.sounding[i] >= config.min_sounding_notes) ++polyphonic;
  }
  return counted == 0 ? 0.0 : static_cast<double>(polyphonic) / static_cast<double>(counted);
}

Algorithm auto_choose_algorithm(std::span<const float> samples, std::uint32_t sample_rate,
                                const PitchTrack& track, const AutoConfig& config,
                                const DetectConfig& settings) {
  DetectProgress none;
  return *auto_choose_algorithm(samples, sample_rate, track, config, settings, none);
}

std::optional<Algorithm> auto_choose_algorithm(std::span<const float> samples,
                                               std::uint32_t sample_rate, const PitchTrack& track,
                                               const AutoConfig& config,
                                               const DetectConfig& settings,
                                               DetectProgress& progress) {
  const float tonal = tonal_share(track, settings.segment.silence_db);
  if (tonal < config.min_tonal_share) return Algorithm::percussive;
  DetectProgress harmonic_part = part_progress(progress, 0.0f, 0.5f);
  const std::optional<bool> monophonic = harmonic_evidence_passes(
      samples, sample_rate, track, config,
      [&](double evidence) { return config.min_monophonic_evidence <= evidence * tonal; },
      harmonic_part);
  if (!monophonic) return std::nullopt;
  if (*monophonic) return Algorithm::melodic;
  DetectProgress chroma_part = part_progress(progress, 0.5f, 1.0f);
  const std::optional<double> polyphonic =
      polyphonic_share(samples, sample_rate, config, chroma_part);
  if (!polyphonic) return std::nullopt;
  if (*polyphonic < config.min_polyphonic_share) return Algorithm::melodic;
  return decay_share(track, config, settings.segment.silence_db) >= config.min_decay_share
             ? Algorithm::poly_decay
             : Algorithm::poly_sustain;
}

AlgorithmChoice choose_algorithm(std::span<const float> samples, std::uint32_t sample_rate,
                                 const PitchTrack& track, std::optional<Algorithm> requested,
                                 const AutoConfig& config, const DetectConfig& settings) {
  DetectProgress none;
  return *choose_algorithm(samples, sample_rate, track, requested, config, settings, none);
}

std::optional<AlgorithmChoice> choose_algorithm(std::span<const float> samples,
                                                std::uint32_t sample_rate, const PitchTrack& track,
                                                std::optional<Algorithm> requested,
                                                const AutoConfig& config,
                                                const DetectConfig& settings,
                                                DetectProgress& progress) {
  AlgorithmChoice choice;
  if (requested) {
    choice.algorithm = *requested;
  } else {
    const std::optional<Algorithm> chosen =
        auto_choose_algorithm(samples, sample_rate, track, config, settings, progress);
    if (!chosen) return std::nullopt;
    choice.algorithm = *chosen;
  }
  if (choice.algorithm == Algorithm::poly_sustain || choice.algorithm == Algorithm::poly_decay) {
    if (tonal_share(track, settings.segment.silence_db) < config.min_tonal_share) {
      std::string text(algorithm_display_name(choice.algorithm));
      text += " found too little tonal content, so the Percussive algorithm was used.";
      choice.notices.push_back(std::move(text));
      choice.algorithm = Algorithm::percussive;
    }
  }
  return choice;
}

}  // namespace nv
