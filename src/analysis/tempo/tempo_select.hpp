#pragma once
// Tempo selection: the beat periods the onset beat tracker tries, best first.
// A fine grid of periods is scored by the autocorrelation of the normalised
// onset envelope under a log-normal tempo prior; the best peaks, with fixed
// variants of each (half, two thirds, one and a half, double), are refined
// by a comb search over the smoothed envelope, described by thirteen
// features and ranked by a linear model whose weights are settings. A last
// rule can move the double-tempo candidate to the front.
//
// Thread safety: pure functions. Not real-time safe.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/tempo/tempo_config.hpp"

namespace nv {

struct TempoCandidate {
  std::array<double, kTempoFeatureCount> feature_values{};
  double period = 0.0;  // frames
};

// v at a fractional position: 0 outside [0, n - 1), linear in between.
double interpolated_at(std::span<const double> v, double q);

// The mean of s at phase + k × period over the comb's teeth.
double comb_mean(std::span<const double> s, double period, double phase);

// (phase, mean): at the given phase, or the best of the half-frame phases
// 0 .. 2 × period (the first best wins; none tried gives (0, -inf)).
std::pair<double, double> comb_score(std::span<const double> s, double period,
                                     std::optional<double> phase);

// e: normalised onset envelope, s: smoothed envelope, r: frames per second.
std::vector<TempoCandidate> select_tempo_candidates(std::span<const double> e,
                                                    std::span<const double> s, double frame_rate,
                                                    std::optional<std::size_t> anchor,
                                                    const TempoConfig& config);
// The same, counting its work on `poll`; empty when told to stop.
std::vector<TempoCandidate> select_tempo_candidates(std::span<const double> e,
                                                    std::span<const double> s, double frame_rate,
                                                    std::optional<std::size_t> anchor,
                                                    const TempoConfig& config, StopPoll& poll);
// About how many envelope values one comb_score reads (its count of work).
std::size_t comb_work(std::size_t n, double period, std::optional<double> phase);

// The best of comb_score's means over `periods` (the first best wins), the
// scores formed side by side on the analysis pool a few at a time and
// counted on `poll` in order between them. `best_period` keeps its value
// when no mean beats -inf; false when told to stop (best_period then holds
// the best of those counted before).
bool best_comb_period_of(std::span<const double> s, std::span<const double> periods,
                         std::optional<double> phase, StopPoll& poll, double& best_period);

}  // namespace nv
