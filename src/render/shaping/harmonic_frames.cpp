/*
 * Slides an FFT window over rendered samples and measures how loud the harmonics of the sung or
 * played pitch are in each frame, in decibels. Each frame's centre is an output position, mapped
 * back through the time map because the pitch analysis and the notes are looked up in source time.
 * A frame with a usable pitch then has its spectrum searched around multiples of that pitch. Once
 * the frames are done, their levels are averaged over the whole input and per note. The semitone
 * band helpers stand apart from this path and turn a frequency into an equaliser gain.
 */
#include "render/shaping/harmonic_frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/fft.hpp"
#include "math/signal.hpp"

namespace nv::render::shaping {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Peaks at or below this magnitude read as the floor level.
constexpr float kPeakFloor = 1e-9f;

// The fundamental the analysis gives for source position y, NaN where it has
// no frame there.
float analysis_f0_at(const DetectionData& analysis, double y) {
  // Nearest analysis frame: with a hop of 256, y = 700 gives 2.73 and reads frame 3. The negated
  // comparisons also turn a NaN away before the cast to an index.
  const double a = std::round(y / static_cast<double>(analysis.hop));
  if (!(a >= 0.0) || !(a < static_cast<double>(analysis.pitch.size()))) return kNaN;
  return analysis.pitch[static_cast<std::size_t>(a)];
}

// The first note in slice order whose span holds y.
const Note* note_at(std::span<const Note> notes, double y, std::uint64_t& index) {
  for (std::size_t q = 0; q < notes.size(); ++q) {
    // Spans are half-open, so a y equal to one note's end can belong to the note starting there.
    if (static_cast<double>(notes[q].span.start) <= y &&
        y < static_cast<double>(notes[q].span.end)) {
      index = q;
      return &notes[q];
    }
  }
  // Index 0 is also a real note's index, so callers must go by the returned pointer to tell a
  // miss.
  index = 0;
  return nullptr;
}

// Sums and counts per harmonic, turned into means (NaN for a count of 0).
struct LevelMeans {
  std::array<double, kSoundHarmonicCount> sum{};
  std::array<std::uint64_t, kSoundHarmonicCount> count{};

  // Higher harmonics may be missing from high-pitched frames, hence a separate count for each
  // harmonic.
  void add(const HarmonicFrame& f) {
    for (std::size_t i = 0; i < f.harmonic_count; ++i) {
      sum[i] += f.levels[i];
      ++count[i];
    }
  }
  HarmonicLevels means() const {
    HarmonicLevels out;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = count[i] == 0 ? kNaN : static_cast<float>(sum[i] / static_cast<double>(count[i]));
    return out;
  }
};

// Level k of a frame: the peak magnitude within the search half-width around
// the harmonic's bin.
void measure_levels(std::span<const Complex> spectrum, float f0, float bin_width,
                    std::uint32_t sample_rate, HarmonicFrame& frame) {
  // Harmonics that fit below half the sample rate: 48000 Hz and an f0 of 1000 Hz allow 24. Needs
  // f0 finite and above zero; comparing before the cast keeps a tiny f0 from overflowing the
  // integer.
  const float possible = 0.5f * static_cast<float>(sample_rate) / f0;
  frame.harmonic_count = possible >= static_cast<float>(kSoundHarmonicCount)
                             ? kSoundHarmonicCount
                             : static_cast<std::uint64_t>(std::max(possible, 0.0f));
  const double half = static_cast<double>(spectrum.size() - 1);
  // A quarter of the harmonic spacing, at least one bin. With f0 = 200 and 10 Hz bins, harmonic 2
  // is centred on bin 40 and searched from 35 to 45, clear of its neighbours.
  const double width = std::max(0.25 * static_cast<double>(f0) / bin_width, 1.0);
  for (std::uint64_t k = 1; k <= frame.harmonic_count; ++k) {
    const double p = static_cast<double>(k) * f0 / bin_width;
    const double lo = std::max(std::floor(p - width), 0.0);
    const double hi = std::min(std::ceil(p + width), half);
    float peak = kPeakFloor;
    if (hi >= lo) {
      peak = 0.0f;
      for (auto b = static_cast<std::size_t>(lo); b <= static_cast<std::size_t>(hi); ++b) {
        const float m = std::abs(spectrum[b]);
        if (m > peak) peak = m;  // NaN magnitudes never win
      }
    }
    // The floor keeps log10 away from zero, so silence reads as -180 dB instead of minus infinity.
    frame.levels[k - 1] = 20.0f * std::log10(std::max(peak, kPeakFloor));
  }
}

}  // namespace

std::int64_t semitone_band(double frequency) {
  // Band 0 is MIDI note 43, near 98 Hz; 440 Hz is note 69 and lands in band 26. Results may be
  // negative or beyond the last band.
  const double b = std::round(12.0 * std::log2(frequency / 440.0) + 69.0) - 43.0;
  if (std::isnan(b)) return -43;
  // Zero frequency arrives here as minus infinity, which could not be cast without the clamp.
  return static_cast<std::int64_t>(std::clamp(b, -1e9, 1e9));
}

float eq_band_gain_db(float frequency, std::span<const float> bands) {
  if (frequency <= 0.0f) return 0.0f;
  // Frequencies outside the bands take the gain of the nearest edge band; a band that the span
  // doesn't reach gets 0 dB.
  const auto band = static_cast<std::size_t>(
      std::clamp<std::int64_t>(semitone_band(frequency), 0, kSoundEqBandCount - 1));
  return band < bands.size() ? bands[band] : 0.0f;
}

HarmonicFrames measure_harmonic_frames(std::span<const float> samples,
                                       const SoundContext& context) {
  HarmonicFrames out;
  out.mean_levels.fill(kNaN);
  // Copies the NaN fill above, so the early returns still hand back one entry per note.
  out.note_levels.assign(context.notes.size(), out.mean_levels);
  const std::uint64_t n = context.fft_size;
  if (!sound_window_usable(n)) return out;
  auto plan = RealFft::create(n);
  if (!plan) return out;
  const auto size = static_cast<std::int64_t>(n);
  const std::int64_t hop = size / 4;
  const auto length = static_cast<std::int64_t>(samples.size());
  std::vector<float> window(n);
  fill_hann_window(window);
  std::vector<float> x(n);
  std::vector<Complex> spectrum(n / 2 + 1);
  const float bin_width = static_cast<float>(context.sample_rate) / static_cast<float>(n);
  out.frames.reserve(static_cast<std::size_t>((length + size + hop - 1) / hop));

  // Starting a full window early lets the first samples be covered by as many overlapping frames
  // as later ones.
  for (std::int64_t s = -size; s < length; s += hop) {
    HarmonicFrame& frame = out.frames.emplace_back();
    frame.start = s;
    const double centre = static_cast<double>(s + size / 2);
    const double y = time_map_lookup(context.time_map, centre, TimeMapDirection::output_to_source);
    frame.f0 = analysis_f0_at(context.analysis, y);
    frame.in_note = note_at(context.notes, y, frame.note_index) != nullptr;
    // Skipped frames stay in the list, which keeps frame i at -size + i * hop.
    if (!(frame.f0 > 0.0f) || !std::isfinite(frame.f0)) continue;
    for (std::int64_t i = 0; i < size; ++i) {
      const std::int64_t at = s + i;
      x[static_cast<std::size_t>(i)] =
          at >= 0 && at < length ? samples[static_cast<std::size_t>(at)] * window[i] : 0.0f;
    }
    real_fft_forward(*plan, x, spectrum);
    measure_levels(spectrum, frame.f0, bin_width, context.sample_rate, frame);
  }

  // Means are taken over decibels, not magnitudes: 0 dB and -20 dB average to -10 dB.
  LevelMeans all;
  std::vector<LevelMeans> per_note(context.notes.size());
  for (const HarmonicFrame& f : out.frames) {
    all.add(f);
    if (f.in_note) per_note[f.note_index].add(f);
  }
  out.mean_levels = all.means();
  for (std::size_t q = 0; q < per_note.size(); ++q) out.note_levels[q] = per_note[q].means();
  return out;
}

}  // namespace nv::render::shaping
