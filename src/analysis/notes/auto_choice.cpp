#include "analysis/notes/auto_choice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "analysis/harmony/chroma.hpp"
#include "analysis/notes/note_analysis.hpp"
#include "math/analysis_pool.hpp"
#include "math/fft.hpp"
#include "math/signal.hpp"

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

// The harmonic share of one frame's spectrum, NaN when the band holds no power.
double harmonic_share(std::span<const Complex> spectrum, double bin_hz, double f0,
                      const AutoConfig& config) {
  double total = 0.0;
  double harmonic = 0.0;
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    const double f = static_cast<double>(k) * bin_hz;
    if (f < config.harmonic_band_hz[0] || f > config.harmonic_band_hz[1]) continue;
    const double power = std::norm(spectrum[k]);
    total += power;
    const double r = f / f0;
    if (r >= 1.0 - config.harmonic_tolerance &&
        std::fabs(r - std::round(r)) < config.harmonic_tolerance)
      harmonic += power;
  }
  return total > 0.0 ? harmonic / total : std::numeric_limits<double>::quiet_NaN();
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
  const double w = saturating_product(config.harmonic_window_seconds * sample_rate);
  std::size_t size = kMinHarmonicFft;
  if (w >= 2.0) {
    const double capped = std::min(w, static_cast<double>(kMaxFftSize));
    size = std::max(kMinHarmonicFft, std::bit_ceil(static_cast<std::size_t>(std::ceil(capped))));
  }
  auto window = hann_window(size);
  if (!window || !RealFft::create(size)) return 0.0;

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
  auto block = [&](std::size_t begin, std::size_t end) {
    RealFft plan = *RealFft::create(size);
    std::vector<float> frame(size);
    std::vector<Complex> spectrum(plan.spectrum_size());
    for (std::size_t j = begin; j < end; ++j) {
      const std::size_t e = examined[j];
      const std::int64_t centre = static_cast<std::int64_t>(e) * track.hop;
      for (std::size_t k = 0; k < size; ++k) {
        const std::int64_t idx = centre - half + static_cast<std::int64_t>(k);
        const float x = idx >= 0 && idx < static_cast<std::int64_t>(samples.size())
                            ? samples[static_cast<std::size_t>(idx)]
                            : 0.0f;
        frame[k] = x * (*window)[k];
      }
      real_fft_forward(plan, frame, spectrum);
      values[j] = harmonic_share(spectrum, bin_hz, track.pitch_hz[e], config);
    }
  };
  // A group of blocks at a time, reading the stop answer between groups on
  // the calling thread; the transform's cost grows with its size.
  const std::size_t group =
      std::max<std::size_t>(kHarmonicBlockFrames * 8 * 4096 / size, kHarmonicBlockFrames);
  for (std::size_t begin = 0; begin < examined.size(); begin += group) {
    const std::size_t end = std::min(examined.size(), begin + group);
    auto part = [&](std::size_t lo, std::size_t hi) { block(begin + lo, begin + hi); };
    parallel_rows(end - begin, kHarmonicBlockFrames, true, part);
    if (!report_share(progress, 0.0f, 1.0f, end, examined.size())) return std::nullopt;
  }

  std::erase_if(values, [](double v) { return std::isnan(v); });
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  const std::optional<double> evidence =
      harmonic_evidence(samples, sample_rate, track, config, harmonic_part);
  if (!evidence) return std::nullopt;
  if (config.min_monophonic_evidence <= *evidence * tonal) return Algorithm::melodic;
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
