/*
 * Measures how much of a signal's spectral energy lies between two frequencies. Half-overlapping
 * Hann-windowed frames are transformed in parallel into two shared arrays: each frame's total
 * power and its powers inside the band. The later steps change only the band array, in a fixed
 * order: per-frame median floor, cells under voiced notes, then a per-bin floor over the loud
 * frames. The totals stay untouched, so the final ratio sets the trimmed band energy against the
 * full energy of those same frames.
 */
#include "analysis/tempo/band_share.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/tempo/detail/pool.hpp"
#include "analysis/tempo/detail/tempo_math.hpp"
#include "math/fft.hpp"
#include "math/signal.hpp"

namespace nv {

namespace {

std::size_t bin_ceiling(double x, std::size_t limit) {
  const double c = std::ceil(x);
  // Written as a negated test so that NaN also gives 0; the limit is compared before the cast
  // because converting an out-of-range double to an integer is undefined.
  if (!(c > 0.0)) return 0;
  return c >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(c);
}

// Integer division truncates toward zero, so an inexact quotient with differing signs is lowered
// by one: -7 / 2 gives -3, returned as -4.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Frames per parallel chunk; each chunk makes one FFT plan.
constexpr std::size_t kFramesPerChunk = 64;

}  // namespace

double band_energy_share(std::span<const float> samples, std::uint32_t sample_rate, double lower_hz,
                         double upper_hz, std::span<const VoicedNote> notes,
                         const RhythmConfig& c) {
  const std::uint64_t frame_size = c.mix_tracker_frame;
  if (frame_size < 2 || samples.size() < frame_size || sample_rate == 0) return 0.0;
  const std::size_t n = static_cast<std::size_t>(frame_size);
  // Tried once here so that an unsupported size returns 0 before anything is allocated or handed
  // to the pool.
  if (!RealFft::create(n)) return 0.0;
  const std::size_t hop = n / 2;
  const std::size_t frames = (samples.size() - n) / hop + 1;
  const double h = static_cast<double>(sample_rate) / static_cast<double>(n);
  // The band is the half-open bin range [lo, hi). At 44100 Hz with 4096-sample frames a bin is
  // about 10.77 Hz wide, so 20 to 120 Hz gives lo = 2 and hi = 12. Capping lo at hi keeps the
  // unsigned width from wrapping.
  const std::size_t hi = bin_ceiling(upper_hz / h, n / 2 + 1);
  const std::size_t lo = std::min(hi, bin_ceiling(lower_hz / h, n / 2 + 1));
  const std::size_t width = hi - lo;
  std::vector<double> total(frames, 0.0);
  std::vector<double> band(frames * width, 0.0);
  std::vector<float> window(n);
  fill_hann_window(window);
  const std::size_t chunks = (frames + kFramesPerChunk - 1) / kFramesPerChunk;
  // Each chunk writes only its own frames' entries in total and band, so the workers need no lock.
  tempo_detail::pool_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
    auto plan = RealFft::create(n);
    if (!plan) return;  // the size was checked above
    std::vector<float> frame(n);
    std::vector<Complex> spectrum(n / 2 + 1);
    std::vector<float> magnitude(n / 2 + 1);
    for (std::size_t chunk = begin; chunk < end; ++chunk) {
      const std::size_t f1 = std::min(frames, (chunk + 1) * kFramesPerChunk);
      for (std::size_t f = chunk * kFramesPerChunk; f < f1; ++f) {
        const float* x = samples.data() + f * hop;
        for (std::size_t i = 0; i < n; ++i)
          frame[i] = (std::isfinite(x[i]) ? x[i] : 0.0f) * window[i];
        real_fft_forward(*plan, frame, spectrum);
        magnitudes(spectrum, magnitude);
        double sum = 0.0;
        for (std::size_t k = 0; k < spectrum.size(); ++k) {
          const float mag = magnitude[k];
          const double power = static_cast<double>(mag) * static_cast<double>(mag);
          sum += power;
          if (k >= lo && k < hi) band[f * width + (k - lo)] = power;
        }
        total[f] = sum;
      }
    }
  });
  if (c.mix_tracker_frame_median_floor > 0.0 && width > 0) {
    tempo_detail::pool_for(frames, 256, [&](std::size_t begin, std::size_t end) {
      std::vector<double> sorted(width);
      for (std::size_t f = begin; f < end; ++f) {
        double* row = band.data() + f * width;
        // nth_element reorders its input, so it works on a copy and the row keeps its bin order.
        // For an even width this picks the upper of the two middle values.
        std::copy(row, row + width, sorted.begin());
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(width / 2),
                         sorted.end());
        const double floor = c.mix_tracker_frame_median_floor * sorted[width / 2];
        for (std::size_t b = 0; b < width; ++b) row[b] = std::max(0.0, row[b] - floor);
      }
    });
  }
  if (c.mix_tracker_note_semitones > 0.0 && width > 0) {
    const double r = std::pow(2.0, c.mix_tracker_note_semitones / 12.0);
    const double w = static_cast<double>(c.mix_tracker_note_min_bins);
    const auto step = static_cast<std::int64_t>(hop);
    for (const VoicedNote& note : notes) {
      const double f = note.frequency;
      if (!std::isfinite(f)) continue;
      // The blanked range reaches from f / r to f * r, but at least w bins to each side, since at
      // low pitches the semitone span can be narrower than a bin.
      const double low_edge = std::floor(std::max(0.0, std::min(f / r / h, f / h - w)));
      const std::size_t b0 = std::max(
          lo, low_edge >= static_cast<double>(hi) ? hi : static_cast<std::size_t>(low_edge));
      const double high_edge = std::ceil(std::max(r * f / h, f / h + w)) + 1.0;
      const std::size_t b1 = std::min(
          hi,
          high_edge > 0.0
              ? (high_edge >= static_cast<double>(hi) ? hi : static_cast<std::size_t>(high_edge))
              : 0);
      if (b0 >= b1) continue;
      // Selects the frames that overlap samples [start, end); the double negation turns floor into
      // ceiling. With n = 8, step = 4 and a note over [10, 17), first is 1 (samples 4 to 11) and
      // last is 4 (starting at 16).
      const std::int64_t first =
          std::max<std::int64_t>(floor_div(note.start - static_cast<std::int64_t>(n), step) + 1, 0);
      const std::int64_t last = std::min<std::int64_t>(-floor_div(-note.end, step) - 1,
                                                       static_cast<std::int64_t>(frames) - 1);
      for (std::int64_t k = first; k <= last; ++k)
        for (std::size_t b = b0; b < b1; ++b)
          band[static_cast<std::size_t>(k) * width + (b - lo)] = 0.0;
    }
  }
  double loudest = 0.0;
  for (double t : total) loudest = std::max(loudest, t);
  std::vector<std::size_t> kept;
  // The comparison is strict, so with a threshold of 0 or more a wholly silent signal keeps no
  // frame and the result is 0.
  for (std::size_t f = 0; f < frames; ++f)
    if (total[f] > loudest * c.mix_tracker_min_frame_energy) kept.push_back(f);
  std::vector<double> floors(width, 0.0);
  if (c.mix_tracker_floor_quantile > 0.0 && !kept.empty()) {
    // Eleven kept frames and a quantile of 0.1 give index 1, the second smallest power of each
    // bin. Cells zeroed for notes count here too and pull the floor down.
    const std::int64_t at = round_half_away(std::min(c.mix_tracker_floor_quantile, 1.0) *
                                            static_cast<double>(kept.size() - 1));
    const std::size_t index = static_cast<std::size_t>(
        std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(kept.size() - 1)));
    std::vector<double> column(kept.size());
    for (std::size_t b = 0; b < width; ++b) {
      for (std::size_t i = 0; i < kept.size(); ++i) column[i] = band[kept[i] * width + b];
      std::nth_element(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(index),
                       column.end());
      floors[b] = column[index];
    }
  }
  double energy = 0.0;
  double low = 0.0;
  for (std::size_t f : kept) {
    energy += total[f];
    // Clamped per cell, so a bin below its floor cannot cancel energy found in another.
    for (std::size_t b = 0; b < width; ++b) low += std::max(0.0, band[f * width + b] - floors[b]);
  }
  return energy > 0.0 ? low / energy : 0.0;
}

}  // namespace nv
