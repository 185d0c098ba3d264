#pragma once
// Octave context: a short voiced run that the tracker put about one octave
// below a near neighbour, and whose own YIN candidates support the octave
// above, is an octave error; the whole run moves up, each frame onto its
// candidate nearest to twice its pitch. A short run between two notes that
// reads a third or a half of the note it leads into, while the note before
// still rings, moves up to that note where the spectrum holds it (see
// `fold_fraction_runs`). Works in place; keeps no state.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/pitch/frames.hpp"

namespace nv {

// The `octave` section of the tracker settings.
struct OctaveContextConfig {
  bool enabled = true;
  double max_run_seconds = 0.15;  // only runs shorter than this move
  double octave_tolerance_cents = 50.0;
  double neighbor_gap_seconds = 0.5;  // largest silence to a neighbour that still counts
  double min_up_share = 0.5;          // least share of the run's frames with an up candidate
  double max_up_dip = 0.5;            // largest median dip of the up candidates
  double up_tolerance_cents = 60.0;   // an up candidate's distance from twice the pitch
  bool in_speech = true;              // read by the tracker: keep the pass for speech
};

// A maximal stretch of frames with a positive, finite pitch. `level` is the
// median of 1200 log2(pitch) over its frames (the upper one of an even count).
struct VoicedRun {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  double level = 0.0;
};

struct UpCandidate {
  double hz = 0.0;
  float dip = 0.0f;
};

std::vector<VoicedRun> voiced_runs(std::span<const float> pitch_hz);

// The candidate nearest to twice `pitch_hz` in cents, within the tolerance;
// the first in list order among equally near ones.
std::optional<UpCandidate> best_octave_up_candidate(std::span<const PitchCandidate> candidates,
                                                    double pitch_hz, double sample_rate,
                                                    const OctaveContextConfig& config);

// Index of the first run at or after `from` that is to move up, or none.
// `candidates` may hold fewer frames than the pitch array.
std::optional<std::size_t> next_octave_run(std::span<const VoicedRun> runs, std::size_t from,
                                           std::span<const float> pitch_hz,
                                           const CandidateLists& candidates, double hop_seconds,
                                           double sample_rate, const OctaveContextConfig& config);

// Moves the selected runs of `pitch_hz` up an octave; returns how many moved.
// Every decision sees the track as it was handed in.
std::size_t apply_octave_context(std::span<float> pitch_hz, const CandidateLists& candidates,
                                 double hop_seconds, double sample_rate,
                                 const OctaveContextConfig& config);

// A short voiced run between two notes, touching the one after it or the one
// before it (across a dropout of at most `kFractionGapSeconds`), whose pitch
// reads a third or a half of that note's (`kFractionFactors`, within
// `octave_tolerance_cents`) while the note on its other side lies on no
// harmonic of the run's pitch: the tracker followed three or two periods of
// the new note while the old note still rang, and the two are no common
// fundamental. Where the partials of the note's pitch keep
// `kFractionCombShare` of the power the run's own harmonics hold in the
// samples (Hann windows of `kFractionWindowPeriods` periods of the run's
// pitch at its frames), every frame of the run takes the note's multiple of
// its pitch, and the dropout between the run and the note goes from the one
// pitch to the other. A run at half a note is taken only into the note after
// it, and only where that note lasts `max_run_seconds` at least. Either
// way the track holds the note's pitch for `kFractionNoteSeconds` at least,
// its runs at that pitch counted across dropouts of `kFractionGapSeconds`
// (from the note on, away from the run). A true low
// note there holds its power on its own fundamental and the partials between
// the note's, and stays. Returns how
// many runs moved; off with the octave context. Frame t is centred on
// sample t * hop.
inline constexpr std::array<int, 2> kFractionFactors = {3, 2};
inline constexpr double kFractionGapSeconds = 0.01;
inline constexpr double kFractionNoteSeconds = 0.03;
inline constexpr double kFractionCombShare = 0.7;
inline constexpr double kFractionWindowPeriods = 6.0;

std::size_t fold_fraction_runs(std::span<float> pitch_hz, std::span<const float> samples,
                               std::size_t hop, double sample_rate,
                               const OctaveContextConfig& config);

// The power at the harmonics of `hz` (the largest bin within a sixth of
// `hz` of each, up to 5 kHz) in a Hann window of `kFractionWindowPeriods`
// periods centred on sample `centre`, and the part of it at the harmonics
// that are multiples of `factor`. Samples outside the signal count as 0.
struct HarmonicPowers {
  double all = 0.0;
  double multiples = 0.0;
};
HarmonicPowers harmonic_powers(std::span<const float> samples, double centre, double hz, int factor,
                               double sample_rate);

}  // namespace nv
