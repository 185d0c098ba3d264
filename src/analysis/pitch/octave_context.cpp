#include "analysis/pitch/octave_context.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "math/analysis_pool.hpp"
#include "math/fft.hpp"

namespace nv {

namespace {

bool voiced(float hz) {
  return std::isfinite(hz) && hz > 0.0f;
}

// Whether the level `high` (cents) lies `factor` times the pitch `low` above it.
bool at_multiple(double high, double low, int factor, double tolerance_cents) {
  return std::fabs(high - low - 1200.0 * std::log2(static_cast<double>(factor))) <= tolerance_cents;
}

// Voiced runs this many at a time on the analysis pool.
constexpr std::size_t kRunsPerGroup = 64;

// The highest harmonic the fraction fold looks at.
constexpr double kFractionTopHz = 5000.0;
// The highest harmonic of the run's pitch that the note on the run's other
// side (the old note ringing) is compared with: on one of them, the run is
// the common fundamental of the two notes.
constexpr int kFractionTopHarmonic = 8;

// How long the track holds the pitch of run `r`: the run and the runs at its
// pitch (within `tolerance`) after it (`forward`) or before it, each across a
// dropout of at most kFractionGapSeconds.
double held_seconds(std::span<const VoicedRun> runs, std::size_t r, bool forward,
                    double hop_seconds, double tolerance) {
  auto joins = [&](const VoicedRun& a, const VoicedRun& b) {
    return static_cast<double>(b.start - a.end) * hop_seconds <= kFractionGapSeconds &&
           std::fabs(b.level - runs[r].level) <= tolerance &&
           std::fabs(a.level - runs[r].level) <= tolerance;
  };
  std::size_t first = r;
  std::size_t last = r;
  if (forward)
    while (last + 1 < runs.size() && joins(runs[last], runs[last + 1])) ++last;
  else
    while (first > 0 && joins(runs[first - 1], runs[first])) --first;
  return static_cast<double>(runs[last].end - runs[first].start) * hop_seconds;
}

}  // namespace

std::vector<VoicedRun> voiced_runs(std::span<const float> pitch_hz) {
  std::vector<VoicedRun> runs;
  std::size_t i = 0;
  while (i < pitch_hz.size()) {
    if (!voiced(pitch_hz[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < pitch_hz.size() && voiced(pitch_hz[i])) ++i;
    runs.push_back({start, i, 0.0});
  }
  // Each run's level comes from its own frames: a group of runs at a time on
  // the analysis pool.
  parallel_rows(runs.size(), kRunsPerGroup, true, [&](std::size_t begin, std::size_t end) {
    std::vector<double> cents;
    for (std::size_t r = begin; r < end; ++r) {
      cents.clear();
      for (std::size_t l = runs[r].start; l < runs[r].end; ++l)
        cents.push_back(1200.0 * std::log2(static_cast<double>(pitch_hz[l])));
      const auto mid = cents.begin() + static_cast<std::ptrdiff_t>(cents.size() / 2);
      std::nth_element(cents.begin(), mid, cents.end());
      runs[r].level = *mid;
    }
  });
  return runs;
}

std::optional<UpCandidate> best_octave_up_candidate(std::span<const PitchCandidate> candidates,
                                                    double pitch_hz, double sample_rate,
                                                    const OctaveContextConfig& config) {
  const double target = 1200.0 * std::log2(2.0 * pitch_hz);
  std::optional<UpCandidate> best;
  double best_distance = 0.0;
  for (const auto& c : candidates) {
    const double hz = sample_rate / static_cast<double>(c.period);
    const double distance = std::fabs(1200.0 * std::log2(hz) - target);
    if (!(distance <= config.up_tolerance_cents)) continue;
    if (!best || distance < best_distance) {
      best = UpCandidate{hz, c.dip};
      best_distance = distance;
    }
  }
  return best;
}

namespace {

// Whether run `r` is to move up; `dips` is the caller's storage.
bool octave_run_moves(std::span<const VoicedRun> runs, std::size_t r,
                      std::span<const float> pitch_hz, const CandidateLists& candidates,
                      double hop_seconds, double sample_rate, const OctaveContextConfig& config,
                      std::vector<float>& dips) {
  const VoicedRun& run = runs[r];
  const double frames = static_cast<double>(run.end - run.start);
  if (!(frames * hop_seconds < config.max_run_seconds)) return false;

  std::optional<double> reference;
  auto consider = [&](double level) {
    // A NaN level loses to the other neighbour.
    if (!reference || std::isnan(*reference) || level < *reference) reference = level;
  };
  if (r > 0 && static_cast<double>(run.start - runs[r - 1].end) * hop_seconds <=
                   config.neighbor_gap_seconds) {
    consider(runs[r - 1].level);
  }
  if (r + 1 < runs.size() && static_cast<double>(runs[r + 1].start - run.end) * hop_seconds <=
                                 config.neighbor_gap_seconds) {
    consider(runs[r + 1].level);
  }
  if (!reference) return false;
  if (!(std::fabs(*reference - run.level - 1200.0) <= config.octave_tolerance_cents)) return false;

  const std::size_t limit = std::min(run.end, candidates.size());
  std::size_t first = limit;
  for (std::size_t l = run.start; l < limit; ++l) {
    if (best_octave_up_candidate(candidates[l], pitch_hz[l], sample_rate, config)) {
      first = l;
      break;
    }
  }
  if (first == limit) return false;
  dips.clear();
  for (std::size_t l = first; l < limit; ++l) {
    if (auto up = best_octave_up_candidate(candidates[l], pitch_hz[l], sample_rate, config)) {
      dips.push_back(up->dip);
    }
  }
  if (!(static_cast<double>(dips.size()) / frames >= config.min_up_share)) return false;
  const auto mid = dips.begin() + static_cast<std::ptrdiff_t>(dips.size() / 2);
  std::nth_element(dips.begin(), mid, dips.end());
  return static_cast<double>(*mid) <= config.max_up_dip;
}

}  // namespace

std::optional<std::size_t> next_octave_run(std::span<const VoicedRun> runs, std::size_t from,
                                           std::span<const float> pitch_hz,
                                           const CandidateLists& candidates, double hop_seconds,
                                           double sample_rate, const OctaveContextConfig& config) {
  std::vector<float> dips;
  for (std::size_t r = from; r < runs.size(); ++r)
    if (octave_run_moves(runs, r, pitch_hz, candidates, hop_seconds, sample_rate, config, dips))
      return r;
  return std::nullopt;
}

std::size_t apply_octave_context(std::span<float> pitch_hz, const CandidateLists& candidates,
                                 double hop_seconds, double sample_rate,
                                 const OctaveContextConfig& config) {
  if (!config.enabled) return 0;
  const std::vector<VoicedRun> runs = voiced_runs(pitch_hz);
  // Each run's decision reads the track as it was handed in: they are made a
  // group of runs at a time on the analysis pool, and the runs moved in order.
  std::vector<char> moves(runs.size(), 0);
  parallel_rows(runs.size(), kRunsPerGroup, true, [&](std::size_t begin, std::size_t end) {
    std::vector<float> dips;
    for (std::size_t r = begin; r < end; ++r)
      moves[r] =
          octave_run_moves(runs, r, pitch_hz, candidates, hop_seconds, sample_rate, config, dips)
              ? 1
              : 0;
  });
  std::vector<std::size_t> selected;
  for (std::size_t r = 0; r < runs.size(); ++r)
    if (moves[r]) selected.push_back(r);
  for (const std::size_t r : selected) {
    for (std::size_t l = runs[r].start; l < runs[r].end; ++l) {
      const double twice = 2.0 * static_cast<double>(pitch_hz[l]);
      std::optional<UpCandidate> up;
      if (l < candidates.size()) {
        up = best_octave_up_candidate(candidates[l], pitch_hz[l], sample_rate, config);
      }
      pitch_hz[l] = static_cast<float>(up ? up->hz : twice);
    }
  }
  return selected.size();
}

HarmonicPowers harmonic_powers(std::span<const float> samples, double centre, double hz, int factor,
                               double sample_rate) {
  HarmonicPowers out;
  if (!(hz > 0.0) || !(sample_rate > 0.0) || factor < 1) return out;
  const auto length =
      static_cast<std::size_t>(std::lround(kFractionWindowPeriods * sample_rate / hz));
  if (length < 4) return out;
  // Twice the next power of two: bins fine enough to find each harmonic's peak.
  std::size_t size = 1;
  while (size < length && size < kMaxFftSize / 2) size *= 2;
  size *= 2;
  if (length > size) return out;
  auto plan = RealFft::create(size);
  if (!plan) return out;
  std::vector<float> frame(size, 0.0f);
  const auto first =
      static_cast<std::int64_t>(std::llround(centre)) - static_cast<std::int64_t>(length / 2);
  for (std::size_t k = 0; k < length; ++k) {
    const std::int64_t at = first + static_cast<std::int64_t>(k);
    if (at < 0 || at >= static_cast<std::int64_t>(samples.size())) continue;
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(k) + 0.5) /
                                          static_cast<double>(length));
    frame[k] = static_cast<float>(w * samples[static_cast<std::size_t>(at)]);
  }
  std::vector<Complex> spectrum(plan->spectrum_size());
  real_fft_forward(*plan, frame, spectrum);
  const double bin_hz = sample_rate / static_cast<double>(size);
  const double top = std::min(kFractionTopHz, sample_rate / 2.0);
  for (int h = 1; h * hz <= top; ++h) {
    const double lo = (h * hz - hz / 6.0) / bin_hz;
    const double hi = (h * hz + hz / 6.0) / bin_hz;
    const auto b0 = static_cast<std::size_t>(std::max(std::ceil(lo), 0.0));
    const auto b1 =
        std::min(static_cast<std::size_t>(std::max(std::floor(hi), 0.0)), spectrum.size() - 1);
    double peak = 0.0;
    for (std::size_t b = b0; b <= b1; ++b) peak = std::max(peak, double(std::norm(spectrum[b])));
    out.all += peak;
    if (h % factor == 0) out.multiples += peak;
  }
  return out;
}

std::size_t fold_fraction_runs(std::span<float> pitch_hz, std::span<const float> samples,
                               std::size_t hop, double sample_rate,
                               const OctaveContextConfig& config) {
  if (!config.enabled || hop == 0 || !(sample_rate > 0.0)) return 0;
  const double hop_seconds = static_cast<double>(hop) / sample_rate;
  const std::vector<VoicedRun> runs = voiced_runs(pitch_hz);
  auto gap = [&](const VoicedRun& a, const VoicedRun& b) {
    return static_cast<double>(b.start - a.end) * hop_seconds;
  };
  // Every decision reads the track as it was handed in: they are made a
  // group of runs at a time on the analysis pool, and the moves kept in run
  // order.
  struct Move {
    std::size_t run = 0;
    std::size_t note = 0;
    int factor = 0;
  };
  auto decide = [&](std::size_t r) -> std::optional<Move> {
    const VoicedRun& run = runs[r];
    if (!(static_cast<double>(run.end - run.start) * hop_seconds < config.max_run_seconds))
      return std::nullopt;
    const VoicedRun* before = r > 0 ? &runs[r - 1] : nullptr;
    const VoicedRun* after = r + 1 < runs.size() ? &runs[r + 1] : nullptr;
    if (!before || !after || gap(*before, run) > config.neighbor_gap_seconds ||
        gap(run, *after) > config.neighbor_gap_seconds)
      return std::nullopt;
    // The note the run leads into is the one after it; the one before it is
    // looked at too, for a run at the end of a note's attack.
    for (const auto& [note, other] : {std::pair{after, before}, std::pair{before, after}}) {
      const double touching = note == after ? gap(run, *note) : gap(*note, run);
      if (touching > kFractionGapSeconds) continue;
      int factor = 0;
      for (const int f : kFractionFactors)
        if (at_multiple(note->level, run.level, f, config.octave_tolerance_cents)) factor = f;
      // A run at half a note is taken only into a note after it that lasts:
      // at the end of a note it is that note's release read an octave
      // under, and a short run an octave above it is no note but the
      // track's own octave error over the note the run holds.
      if (factor == 0) continue;
      if (factor == 2 &&
          (note != after ||
           static_cast<double>(note->end - note->start) * hop_seconds < config.max_run_seconds))
        continue;
      // The note holds its pitch for kFractionNoteSeconds, across dropouts
      // as short as the one the run touches it over: a few frames at a pitch
      // between readings of a noise are no note to take the run into.
      if (held_seconds(runs, static_cast<std::size_t>(note - runs.data()), note == after,
                       hop_seconds, config.octave_tolerance_cents) < kFractionNoteSeconds)
        continue;
      // The other note rings on no harmonic of the run's pitch (nor on it).
      bool common = false;
      for (int m = 1; m <= kFractionTopHarmonic; ++m)
        common = common || at_multiple(other->level, run.level, m, config.octave_tolerance_cents);
      if (common) continue;
      HarmonicPowers sum;
      for (std::size_t l = run.start; l < run.end; ++l) {
        const HarmonicPowers p = harmonic_powers(samples, static_cast<double>(l * hop), pitch_hz[l],
                                                 factor, sample_rate);
        sum.all += p.all;
        sum.multiples += p.multiples;
      }
      if (sum.all > 0.0 && sum.multiples >= kFractionCombShare * sum.all) {
        return Move{r, static_cast<std::size_t>(note - runs.data()), factor};
      }
    }
    return std::nullopt;
  };
  std::vector<std::optional<Move>> decided(runs.size());
  parallel_rows(runs.size(), kRunsPerGroup, true, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) decided[r] = decide(r);
  });
  std::vector<Move> moves;
  for (const std::optional<Move>& m : decided)
    if (m) moves.push_back(*m);
  for (const Move& m : moves)
    for (std::size_t l = runs[m.run].start; l < runs[m.run].end; ++l)
      pitch_hz[l] *= static_cast<float>(m.factor);
  // The dropout between a moved run and its note lies inside the note now:
  // its frames go from the one pitch to the other.
  for (const Move& m : moves) {
    const std::size_t from = std::min(runs[m.run].end, runs[m.note].end);
    const std::size_t to = std::max(runs[m.run].start, runs[m.note].start);
    if (from == 0 || to >= pitch_hz.size() || to <= from) continue;
    const double a = std::log2(static_cast<double>(pitch_hz[from - 1]));
    const double b = std::log2(static_cast<double>(pitch_hz[to]));
    for (std::size_t l = from; l < to; ++l) {
      const double w = static_cast<double>(l - from + 1) / static_cast<double>(to - from + 1);
      pitch_hz[l] = static_cast<float>(std::exp2(a + (b - a) * w));
    }
  }
  return moves.size();
}

}  // namespace nv
