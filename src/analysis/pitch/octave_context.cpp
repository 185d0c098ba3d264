#include "analysis/pitch/octave_context.hpp"

#include <algorithm>
#include <cmath>

namespace nv {

namespace {

bool voiced(float hz) {
  return std::isfinite(hz) && hz > 0.0f;
}

}  // namespace

std::vector<VoicedRun> voiced_runs(std::span<const float> pitch_hz) {
  std::vector<VoicedRun> runs;
  std::vector<double> cents;
  std::size_t i = 0;
  while (i < pitch_hz.size()) {
    if (!voiced(pitch_hz[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    cents.clear();
    while (i < pitch_hz.size() && voiced(pitch_hz[i])) {
      cents.push_back(1200.0 * std::log2(static_cast<double>(pitch_hz[i])));
      ++i;
    }
    const auto mid = cents.begin() + static_cast<std::ptrdiff_t>(cents.size() / 2);
    std::nth_element(cents.begin(), mid, cents.end());
    runs.push_back({start, i, *mid});
  }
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

std::optional<std::size_t> next_octave_run(std::span<const VoicedRun> runs, std::size_t from,
                                           std::span<const float> pitch_hz,
                                           const CandidateLists& candidates, double hop_seconds,
                                           double sample_rate, const OctaveContextConfig& config) {
  std::vector<float> dips;
  for (std::size_t r = from; r < runs.size(); ++r) {
    const VoicedRun& run = runs[r];
    const double frames = static_cast<double>(run.end - run.start);
    if (!(frames * hop_seconds < config.max_run_seconds)) continue;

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
    if (!reference) continue;
    if (!(std::fabs(*reference - run.level - 1200.0) <= config.octave_tolerance_cents)) continue;

    const std::size_t limit = std::min(run.end, candidates.size());
    std::size_t first = limit;
    for (std::size_t l = run.start; l < limit; ++l) {
      if (best_octave_up_candidate(candidates[l], pitch_hz[l], sample_rate, config)) {
        first = l;
        break;
      }
    }
    if (first == limit) continue;
    dips.clear();
    for (std::size_t l = first; l < limit; ++l) {
      if (auto up = best_octave_up_candidate(candidates[l], pitch_hz[l], sample_rate, config)) {
        dips.push_back(up->dip);
      }
    }
    if (!(static_cast<double>(dips.size()) / frames >= config.min_up_share)) continue;
    const auto mid = dips.begin() + static_cast<std::ptrdiff_t>(dips.size() / 2);
    std::nth_element(dips.begin(), mid, dips.end());
    if (static_cast<double>(*mid) <= config.max_up_dip) return r;
  }
  return std::nullopt;
}

std::size_t apply_octave_context(std::span<float> pitch_hz, const CandidateLists& candidates,
                                 double hop_seconds, double sample_rate,
                                 const OctaveContextConfig& config) {
  if (!config.enabled) return 0;
  const std::vector<VoicedRun> runs = voiced_runs(pitch_hz);
  std::vector<std::size_t> selected;
  for (std::size_t from = 0; from < runs.size();) {
    const auto r =
        next_octave_run(runs, from, pitch_hz, candidates, hop_seconds, sample_rate, config);
    if (!r) break;
    selected.push_back(*r);
    from = *r + 1;
  }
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

}  // namespace nv
