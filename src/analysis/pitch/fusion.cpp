/*
 * Turns a neural salience row into pitch peaks and edits a YIN candidate list with them. Peaks
 * leave salience_peaks strongest first, and merge_neural_candidates relies on that order because
 * it snaps only to entry 0. The merge clears, then snaps, then appends, so with replace_yin set
 * the snap finds an empty list. Peaks are in Hz and candidates in samples of lag, linked by sample
 * rate / value.
 */
#include "analysis/pitch/fusion.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace nv {

namespace {

// ln 360, the entropy of a flat row.
constexpr double kLnBins = 5.886104031450156;

// Only the ratio counts, so two periods compare as well as two frequencies, but both arguments
// must share a unit.
float semitones_between(double a_hz, double b_hz) {
  return static_cast<float>(std::fabs(12.0 * std::log2(a_hz / b_hz)));
}

}  // namespace

float salience_bin_cents(std::size_t bin) {
  // The FCPE output layout: 2051.1487 cents above 10 Hz at bin 0, 7100.1406
  // cents across the 359 steps.
  return 2051.1487f + static_cast<float>(bin) * 7100.1406f / 359.0f;
}

PitchPeaks salience_peaks(std::span<const float> row) {
  PitchPeaks out;
  const std::size_t n = std::min(row.size(), kSalienceBins);
  auto at = [&](std::ptrdiff_t j) -> float {
    return (j >= 0 && static_cast<std::size_t>(j) < n) ? row[static_cast<std::size_t>(j)] : 0.0f;
  };

  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) sum += row[j];
  if (n == 0 || sum <= 1e-9) {
    out.entropy = 1.0f;
  } else {
    double h = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double p = row[j] / sum;
      // Skipping vanishing shares keeps log(0) out of the sum.
      if (p > 1e-12) h -= p * std::log(p);
    }
    out.entropy = static_cast<float>(h / kLnBins);
  }

  struct Peak {
    std::size_t bin;
    float value;
  };
  std::array<Peak, kSalienceBins> peaks{};
  std::size_t count = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const auto i = static_cast<std::ptrdiff_t>(j);
    // Strict on the left only, so a plateau counts once, at its first bin: 0.2, 0.5, 0.5, 0.1
    // gives the first 0.5.
    if (at(i + 1) <= at(i) && at(i) > at(i - 1)) peaks[count++] = {j, row[j]};
  }
  std::stable_sort(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(count),
                   [](const Peak& a, const Peak& b) { return a.value > b.value; });

  std::array<std::size_t, 3> taken{};
  std::size_t n_taken = 0;
  for (std::size_t p = 0; p < count && n_taken < 3; ++p) {
    const std::size_t b = peaks[p].bin;
    bool near = false;
    for (std::size_t k = 0; k < n_taken; ++k) {
      const std::size_t d = b > taken[k] ? b - taken[k] : taken[k] - b;
      if (d < 5) near = true;
    }
    if (near) continue;
    float weighted = 0.0f;
    float weights = 0.0f;
    const std::size_t lo = b >= 4 ? b - 4 : 0;
    const std::size_t hi = std::min<std::size_t>(kSalienceBins - 1, b + 4);
    for (std::size_t j = lo; j <= hi; ++j) {
      const float v = at(static_cast<std::ptrdiff_t>(j));
      weighted += salience_bin_cents(j) * v;
      weights += v;
    }
    // Averaging in cents weighs pitch evenly on a log scale, and the conversion to Hz comes after.
    const float mean = weighted / std::max(weights, 1e-9f);
    out.hz[n_taken] = 10.0f * std::exp2(mean / 1200.0f);
    out.salience[n_taken] = peaks[p].value;
    taken[n_taken++] = b;
  }
  return out;
}

void merge_neural_candidates(std::vector<PitchCandidate>& candidates, const PitchPeaks& peaks,
                             std::uint32_t sample_rate, const FusionConfig& config) {
  const double sr = sample_rate;
  if (config.replace_yin) candidates.clear();

  if (config.snap_semitones > 0.0f && peaks.salience[0] >= config.min_peak_salience &&
      peaks.hz[0] > 0.0f) {
    const double target = sr / peaks.hz[0];
    for (auto& c : candidates) {
      if (semitones_between(c.period, target) < config.snap_semitones) {
        c.period = static_cast<float>(target);
      }
    }
  }

  for (std::size_t k = 0; k < 3; ++k) {
    const float hz = peaks.hz[k];
    // The negated comparisons also reject NaN.
    if (!(hz > 0.0f) || !(peaks.salience[k] >= config.min_peak_salience)) continue;
    bool covered = false;
    // Peaks appended earlier in this loop are checked too, so two close peaks add one candidate.
    for (const auto& c : candidates) {
      if (semitones_between(sr / c.period, hz) < config.merge_semitones) {
        covered = true;
        break;
      }
    }
    if (covered) continue;
    // With the default settings, salience 0.8 gives a dip of 0.05 + 0.2 * 0.5 = 0.15.
    candidates.push_back(
        {static_cast<float>(sr / hz),
         config.candidate_dip_floor + (1.0f - peaks.salience[k]) * config.candidate_dip_slope});
  }
}

}  // namespace nv
