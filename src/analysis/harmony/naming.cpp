/*
 * Turns pitches in cents into semitone numbers, using a pitch-class set to settle pitches that lie
 * between two semitones. name_note_semitones first fixes one set for the whole passage, given or
 * inferred, and then names each point against it. Inference and naming both go through split, so
 * they agree on the nearest semitone. An absent set, given or because too few classes were found,
 * means plain nearest naming.
 */
#include "analysis/harmony/naming.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/harmony/harmony_math.hpp"

namespace nv {

namespace {

struct Split {
  double s;        // semitones after the offset
  std::int64_t f;  // floor(s)
  double frac;     // cents above f
  std::int32_t nearest;
};

std::int32_t saturate_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Pitch 6040 with offset 0 gives s 60.4, f 60, frac 40 and nearest 60; -30 gives f -1, frac 70 and
// nearest 0. The clamp keeps the cast within 64 bits and leaves room for the small steps callers
// add to f. A pitch that is not finite is named 0.
Split split(double pitch, double offset) {
  Split out;
  out.s = (pitch - offset) / 100.0;
  const double fl = std::floor(out.s);
  out.f = std::isfinite(fl) ? static_cast<std::int64_t>(std::clamp(fl, -9.0e15, 9.0e15)) : 0;
  out.frac = std::isfinite(fl) ? (out.s - fl) * 100.0 : 0.0;
  out.nearest = saturate_i32(out.frac >= 50.0 ? out.f + 1 : out.f);
  return out;
}

bool in_set(const PitchClassSet& set, std::int64_t semitone) {
  return set[static_cast<std::size_t>(pitch_class_of_semitone(semitone))];
}

}  // namespace

std::int32_t name_note_semitone(double pitch, double offset,
                                const std::optional<PitchClassSet>& set,
                                const NamingConfig& config) {
  const Split x = split(pitch, offset);
  if (!set) return x.nearest;
  if (x.frac < config.band_low_cents || x.frac > config.band_high_cents) return x.nearest;
  // With a band of 35 to 65 cents and the C major set, pitch 6055 is named 60 although 61 is
  // nearer, as only 60 is in the set. If both or neither belong, the nearest stands.
  const bool lower = in_set(*set, x.f);
  const bool upper = in_set(*set, x.f + 1);
  if (lower && !upper) return saturate_i32(x.f);
  if (upper && !lower) return saturate_i32(x.f + 1);
  return x.nearest;
}

std::optional<PitchClassSet> note_pitch_class_set(std::span<const std::pair<double, double>> points,
                                                  double offset, const NamingConfig& config) {
  PitchClassSet used{};
  std::size_t distinct = 0;
  for (const auto& [pitch, weight] : points) {
    // Weights play no part in this count, so a point of weight 0 still adds its class.
    const int c = pitch_class_of_semitone(split(pitch, offset).nearest);
    if (!used[static_cast<std::size_t>(c)]) {
      used[static_cast<std::size_t>(c)] = true;
      ++distinct;
    }
  }
  if (distinct < config.min_pitch_classes) return std::nullopt;

  static constexpr int kMajor[7] = {0, 2, 4, 5, 7, 9, 11};
  static constexpr int kHarmonicMinor[7] = {0, 2, 3, 5, 7, 8, 11};
  std::vector<PitchClassSet> patterns;
  for (const int* degrees : {kMajor, kHarmonicMinor}) {
    // Leaving the loop here works because harmonic minor is the last in the list.
    if (degrees == kHarmonicMinor && !config.harmonic_minor) break;
    for (int tonic = 0; tonic < 12; ++tonic) {
      PitchClassSet p{};
      for (int i = 0; i < 7; ++i) p[static_cast<std::size_t>((tonic + degrees[i]) % 12)] = true;
      patterns.push_back(p);
    }
  }

  std::size_t best = 0;
  double best_cost = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < patterns.size(); ++k) {
    double cost = 0.0;
    for (const auto& [pitch, weight] : points) {
      const Split x = split(pitch, offset);
      // The cap limits what one stray note can add. The widest gap in either pattern is three
      // semitones, so the eight semitones tried below include the nearest member on both sides.
      double d = config.distance_cap_cents;
      for (std::int64_t j = x.f - 3; j <= x.f + 4; ++j)
        if (in_set(patterns[k], j)) d = std::min(d, std::abs(x.s - static_cast<double>(j)) * 100.0);
      cost += weight * d;
    }
    // A later pattern must be clearly cheaper: among equal costs the earlier wins.
    if (k == 0 || cost < best_cost - 1e-9) {
      best = k;
      best_cost = cost;
    }
  }
  return patterns[best];
}

std::vector<std::int32_t> name_note_semitones(std::span<const std::pair<double, double>> points,
                                              double offset, const PitchClassSetChoice& set,
                                              const NamingConfig& config) {
  // An empty optional and InferPitchClassSet are different requests: the first names by nearest
  // semitone, the second looks for a set.
  const std::optional<PitchClassSet> resolved = std::holds_alternative<InferPitchClassSet>(set)
                                                    ? note_pitch_class_set(points, offset, config)
                                                    : std::get<std::optional<PitchClassSet>>(set);
  std::vector<std::int32_t> out;
  out.reserve(points.size());
  for (const auto& [pitch, weight] : points)
    out.push_back(name_note_semitone(pitch, offset, resolved, config));
  return out;
}

}  // namespace nv
