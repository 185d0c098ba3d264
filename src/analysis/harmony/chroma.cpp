#include "analysis/harmony/chroma.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/harmony/harmony_math.hpp"
#include "math/analysis_pool.hpp"
#include "math/fft.hpp"
#include "math/signal.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NV_CHROMA_SSE2 1
#endif

namespace nv {

namespace {

// Frames per parallel job: each job makes its own transform plan, whose
// twiddles cost about as much as a few frames.
constexpr std::size_t kFramesPerPlan = 64;

struct Band {
  std::size_t lo = 0;
  std::size_t hi = 0;  // inclusive
};

// Everything a frame needs that does not depend on the frame.
struct ChromaSetup {
  std::size_t n = 256;  // FFT size
  std::size_t half = 128;
  std::uint64_t hop = 1;
  std::vector<std::size_t> offsets;  // partial offsets in semitones
  std::vector<double> weights;       // partial weights
  std::size_t pitches = 1;           // P
  std::vector<Band> bands;           // B
  std::size_t bass = 1;              // K
  std::vector<int> pitch_class;      // per pitch
  std::vector<double> tilt;          // per pitch
  std::vector<float> window;
};

ChromaSetup make_setup(std::uint32_t sample_rate, const ChromaConfig& c) {
  ChromaSetup s;
  const double sr = static_cast<double>(sample_rate);
  const std::uint64_t window = saturating_count(c.window_seconds * sr);
  s.n = 256;
  while (s.n < window && s.n < kMaxFftSize) s.n *= 2;
  s.half = s.n / 2;
  const double hop = std::trunc(c.hop_seconds * sr);
  s.hop = hop >= 1.0 ? saturating_count(hop) : 1;

  const std::size_t partials = std::max<std::uint64_t>(c.harmonics, 1);
  std::size_t max_offset = 0;
  for (std::size_t i = 1; i <= partials; ++i) {
    const double off = std::round(12.0 * std::log2(static_cast<double>(i)));
    s.offsets.push_back(static_cast<std::size_t>(off));
    s.weights.push_back(std::pow(c.harmonic_decay, static_cast<double>(i - 1)));
    max_offset = std::max(max_offset, s.offsets.back());
  }
  const std::size_t span = saturating_count(c.high_midi - c.low_midi);
  s.pitches = span + 1;
  const std::size_t band_count = max_offset + span + 1;

  const double ratio = cents_to_ratio(c.band_cents);
  const double bin_width = sr / static_cast<double>(s.n);
  s.bands.resize(band_count);
  for (std::size_t b = 0; b < band_count; ++b) {
    const double f = 440.0 * std::exp2((static_cast<double>(b) + c.low_midi - 69.0) / 12.0);
    const std::size_t lo = saturating_count(std::ceil(f / ratio / bin_width));
    const std::size_t hi = saturating_count(std::floor(f * ratio / bin_width));
    const std::size_t centre = saturating_count(std::round(f / bin_width));
    if (lo <= hi)
      s.bands[b] = {std::min(lo, s.half), std::min(hi, s.half)};
    else
      s.bands[b] = {std::min(centre, s.half), std::min(centre, s.half)};
  }

  const std::size_t bass = saturating_count(c.bass_max_midi - c.low_midi) + 1;
  s.bass = std::min(bass == 0 ? std::size_t{1} : bass, s.pitches);
  s.pitch_class.resize(s.pitches);
  s.tilt.resize(s.pitches);
  for (std::size_t p = 0; p < s.pitches; ++p) {
    const double midi = c.low_midi + static_cast<double>(p);
    s.pitch_class[p] = pitch_class_of(midi);
    s.tilt[p] = c.bass_tilt != 0.0 ? std::pow(midi / c.low_midi, c.bass_tilt) : 1.0;
  }
  s.window.resize(s.n);
  fill_hann_window(s.window);
  return s;
}

// The largest magnitude of bins lo ..= hi, 0 when none is above 0 (NaN
// magnitudes never count): sqrt(re * re + im * im) in floats, four bins at a
// time. The largest of a set does not depend on the order it is looked at
// in, so this is the value of the bin-by-bin loop.
float band_peak(std::span<const Complex> spectrum, std::size_t lo, std::size_t hi) {
  float m = 0.0f;
  std::size_t k = lo;
  const float* z = reinterpret_cast<const float*>(spectrum.data());
#if NV_CHROMA_SSE2
  __m128 peak = _mm_setzero_ps();
  for (; k + 4 <= hi + 1; k += 4) {
    const __m128 a = _mm_loadu_ps(z + 2 * k);
    const __m128 b = _mm_loadu_ps(z + 2 * k + 4);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 mag = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
    peak = _mm_max_ps(mag, peak);  // mag > peak ? mag : peak, lane by lane (NaN keeps peak)
  }
  float lanes[4];
  _mm_storeu_ps(lanes, peak);
  for (float v : lanes)
    if (v > m) m = v;
#endif
  for (; k <= hi; ++k) {
    const float re = z[2 * k];
    const float im = z[2 * k + 1];
    const float mag = std::sqrt(re * re + im * im);
    if (mag > m) m = mag;
  }
  return m;
}

// Buffers of one worker, sized once.
struct ChromaWork {
  RealFft fft;
  std::vector<float> frame;
  std::vector<Complex> spectrum;
  std::vector<double> observed;
  std::vector<double> model;
  std::vector<double> act;
};

void chroma_frame(const ChromaSetup& s, const ChromaConfig& c, std::span<const float> x,
                  std::uint64_t centre, ChromaWork& w, ChromaFrames& out, std::size_t index) {
  // Centred frame, zero outside the signal.
  const std::int64_t first = static_cast<std::int64_t>(centre) - static_cast<std::int64_t>(s.half);
  for (std::size_t i = 0; i < s.n; ++i) {
    const std::int64_t at = first + static_cast<std::int64_t>(i);
    float v = 0.0f;
    if (at >= 0 && static_cast<std::uint64_t>(at) < x.size()) {
      v = x[static_cast<std::size_t>(at)];
      if (!std::isfinite(v)) v = 0.0f;
    }
    w.frame[i] = v * s.window[i];
  }
  real_fft_forward(w.fft, w.frame, w.spectrum);

  for (std::size_t b = 0; b < s.bands.size(); ++b) {
    const double m = static_cast<double>(band_peak(w.spectrum, s.bands[b].lo, s.bands[b].hi));
    w.observed[b] = std::pow(m, c.magnitude_power);
  }

  std::fill(w.act.begin(), w.act.end(), 1.0);
  for (std::uint64_t it = 0; it < c.fit_iterations; ++it) {
    std::fill(w.model.begin(), w.model.end(), 1e-9);
    for (std::size_t p = 0; p < s.pitches; ++p)
      for (std::size_t i = 0; i < s.offsets.size(); ++i)
        w.model[p + s.offsets[i]] += s.weights[i] * w.act[p];
    for (std::size_t p = 0; p < s.pitches; ++p) {
      double num = 0.0;
      double den = 1e-9;
      for (std::size_t i = 0; i < s.offsets.size(); ++i) {
        num += w.observed[p + s.offsets[i]] * s.weights[i];
        den += w.model[p + s.offsets[i]] * s.weights[i];
      }
      w.act[p] = w.act[p] * num / den;
    }
  }

  ChromaVector bass{};
  for (std::size_t p = 0; p < s.bass; ++p) bass[s.pitch_class[p]] += w.act[p];
  out.bass_chroma[index] = bass;

  ChromaVector note{};
  double bass_max = 0.0;
  for (std::size_t p = 0; p < s.bass; ++p)
    if (w.act[p] > bass_max) bass_max = w.act[p];
  if (bass_max > 0.0) {
    for (std::size_t p = 0; p < s.bass; ++p) {
      if (w.act[p] >= bass_max * c.lowest_share) {
        note[s.pitch_class[p]] = 1.0;
        break;
      }
    }
  }
  out.bass_note[index] = note;

  double energy = 0.0;
  double peak = 0.0;
  for (std::size_t p = 0; p < s.pitches; ++p) {
    energy += w.act[p];
    if (w.act[p] > peak) peak = w.act[p];
  }
  out.energy[index] = energy;
  std::uint64_t sounding = 0;
  if (peak > 0.0)
    for (std::size_t p = 0; p < s.pitches; ++p)
      if (w.act[p] >= peak * c.sounding_share) ++sounding;
  out.sounding[index] = sounding;

  ChromaVector chroma{};
  for (std::size_t p = 0; p < s.pitches; ++p) chroma[s.pitch_class[p]] += w.act[p] * s.tilt[p];
  out.chroma[index] = chroma;
  out.positions[index] = centre;
}

}  // namespace

ChromaFrames compute_chroma(std::span<const float> mono, std::uint32_t sample_rate,
                            const ChromaConfig& config) {
  DetectProgress none;
  return *compute_chroma(mono, sample_rate, config, none);
}

std::optional<ChromaFrames> compute_chroma(std::span<const float> mono, std::uint32_t sample_rate,
                                           const ChromaConfig& config, DetectProgress& progress) {
  const ChromaSetup s = make_setup(sample_rate, config);
  ChromaFrames out;
  out.hop = s.hop;
  const std::size_t frames = mono.empty() ? 0 : (mono.size() - 1) / s.hop + 1;
  out.positions.resize(frames);
  out.chroma.resize(frames);
  out.bass_chroma.resize(frames);
  out.bass_note.resize(frames);
  out.energy.resize(frames);
  out.sounding.resize(frames);
  // Each chunk of frames has its own plan and buffers; frames do not depend
  // on each other, so the split does not change the result.
  auto chunk = [&](std::size_t begin, std::size_t end) {
    auto fft = RealFft::create(s.n);
    if (!fft) return;  // the size is a power of two within the limit by construction
    ChromaWork w{std::move(*fft),
                 std::vector<float>(s.n),
                 std::vector<Complex>(s.half + 1),
                 std::vector<double>(s.bands.size()),
                 std::vector<double>(s.bands.size()),
                 std::vector<double>(s.pitches)};
    for (std::size_t f = begin; f < end; ++f)
      chroma_frame(s, config, mono, static_cast<std::uint64_t>(f) * s.hop, w, out, f);
  };
  // Without a progress callback the frames run as before: on the pool the
  // caller works for, else on the calling thread. With one, a group of
  // frames at a time spreads over the analysis pool and the stop answer is
  // read between groups, on the calling thread.
  if (!progress) {
    parallel_for(frames, kFramesPerPlan, chunk);
    return out;
  }
  constexpr std::size_t kGroup = 2048;
  for (std::size_t begin = 0; begin < frames; begin += kGroup) {
    const std::size_t end = std::min(frames, begin + kGroup);
    auto part = [&](std::size_t lo, std::size_t hi) { chunk(begin + lo, begin + hi); };
    parallel_rows(end - begin, kFramesPerPlan, true, part);
    if (!report_share(progress, 0.0f, 1.0f, end, frames)) return std::nullopt;
  }
  return out;
}

ChromaConfig chroma_config_for_tuning(const ChromaConfig& config, double cents) {
  if (!std::isfinite(cents) || cents == 0.0) return config;
  constexpr double kLargest = 49.0;  // cents; at 50 a pitch would take its neighbour's name
  const double semitones = std::clamp(cents, -kLargest, kLargest) / 100.0;
  // The counts are truncated differences of these values: the small margin
  // keeps a difference of exactly n from rounding down to n - 1.
  constexpr double kMargin = 1e-9;
  ChromaConfig c = config;
  c.low_midi += semitones;
  c.high_midi += semitones + kMargin;
  c.bass_max_midi += semitones + kMargin;
  return c;
}

double spectral_tuning_cents(std::span<const float> mono, std::uint32_t sample_rate) {
  constexpr double kFrameSeconds = 0.15;
  constexpr double kLowHz = 100.0;
  constexpr double kHighHz = 2000.0;
  constexpr std::size_t kFramesPerJob = 50;
  // A long recording is read at this many frames spread evenly over it: the
  // tuning is one figure for the whole, and its cost stays that of half a
  // minute.
  constexpr std::size_t kMostFrames = 400;
  if (mono.empty() || sample_rate == 0) return 0.0;
  const double sr = static_cast<double>(sample_rate);
  std::size_t n = 256;
  while (static_cast<double>(n) < kFrameSeconds * sr && n < kMaxFftSize) n *= 2;
  const std::size_t half = n / 2;
  const std::size_t hop = half;
  const double bin_hz = sr / static_cast<double>(n);
  const std::size_t lo = std::max<std::size_t>(1, saturating_count(std::ceil(kLowHz / bin_hz)));
  const std::size_t hi = std::min(half - 1, saturating_count(std::floor(kHighHz / bin_hz)));
  if (lo > hi) return 0.0;
  std::vector<float> window(n);
  fill_hann_window(window);
  const std::size_t last_start = mono.size() <= n ? 0 : mono.size() - n;
  const std::size_t frames = std::min(last_start / hop + 1, kMostFrames);
  auto frame_start = [&](std::size_t f) {
    if (frames < kMostFrames) return f * hop;
    // Evenly spread from the first sample to the last frame's start (in 128
    // bits: the product does not fit 64 for the longest inputs).
    return static_cast<std::size_t>(static_cast<unsigned __int128>(f) * last_start /
                                    (kMostFrames - 1));
  };
  // Per frame, the weighted sine and cosine sums: added in frame order
  // afterwards, so the split over threads does not change the sum.
  std::vector<std::array<double, 2>> sums(frames, {0.0, 0.0});
  auto chunk = [&](std::size_t begin, std::size_t end) {
    auto fft = RealFft::create(n);
    if (!fft) return;  // a power of two within the limit by construction
    std::vector<float> frame(n);
    std::vector<Complex> spectrum(half + 1);
    std::vector<double> mag(hi + 2);
    for (std::size_t f = begin; f < end; ++f) {
      const std::size_t first = frame_start(f);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = first + i;
        float v = at < mono.size() ? mono[at] : 0.0f;
        if (!std::isfinite(v)) v = 0.0f;
        frame[i] = v * window[i];
      }
      real_fft_forward(*fft, frame, spectrum);
      for (std::size_t k = lo - 1; k <= hi + 1; ++k) {
        const double re = spectrum[k].real();
        const double im = spectrum[k].imag();
        mag[k] = std::sqrt(re * re + im * im);
      }
      double s = 0.0;
      double c = 0.0;
      for (std::size_t k = lo; k <= hi; ++k) {
        const double b = mag[k];
        if (!(b > mag[k - 1] && b >= mag[k + 1])) continue;
        // The peak's position between bins, from a parabola through the
        // log magnitudes of the bin and its neighbours.
        const double la = std::log(mag[k - 1] + 1e-20);
        const double lb = std::log(b);
        const double lc = std::log(mag[k + 1] + 1e-20);
        const double den = la - 2.0 * lb + lc;
        const double d = den < 0.0 ? std::clamp(0.5 * (la - lc) / den, -0.5, 0.5) : 0.0;
        const double hz = (static_cast<double>(k) + d) * bin_hz;
        const double midi = 69.0 + 12.0 * std::log2(hz / 440.0);
        const double angle = 2.0 * std::numbers::pi * (midi - std::round(midi));
        s += b * std::sin(angle);
        c += b * std::cos(angle);
      }
      sums[f] = {s, c};
    }
  };
  parallel_for(frames, kFramesPerJob, chunk);
  double s = 0.0;
  double c = 0.0;
  for (const auto& v : sums) {
    s += v[0];
    c += v[1];
  }
  if (s == 0.0 && c == 0.0) return 0.0;
  return wrap_cents(std::atan2(s, c) * 100.0 / (2.0 * std::numbers::pi));
}

std::vector<float> average_channels(std::span<const std::vector<float>> channels) {
  std::size_t length = 0;
  for (const auto& c : channels) length = std::max(length, c.size());
  std::vector<float> out(length, 0.0f);
  if (length == 0) return out;
  for (std::size_t i = 0; i < length; ++i) {
    float sum = 0.0f;
    for (const auto& c : channels)
      if (i < c.size()) sum += c[i];
    out[i] = sum / static_cast<float>(channels.size());
  }
  return out;
}

}  // namespace nv
