#pragma once
// The rhythm grid of one source's notes, without audio: a line set (duple,
// four subdivisions to the beat, or triple, three), beat lines in seconds
// that may bend with the tempo, the grid position of every note, a
// per-event log-likelihood ratio of that grid against onsets that follow no
// grid, and the `reliable` and `variable` flags.
//
// Pieces, in calling order: prepare_rhythm_events (sorting, merging of near
// events, accent classes), the tempo grid and prior, the grid search for
// both line sets (a beam-pruned Viterbi search over tempo and phase states,
// with checkpoints every `block_events` events and a trace back recomputed
// block by block), the beat line fit (robust penalised least squares), the
// ratio and the note positions. analyze_rhythm_with_beats places the notes
// between beats that are already known instead.
//
// Settings that rhythm_config_problem refuses give the empty estimate; the
// settings readers refuse them before they get here.
//
// Thread safety: pure functions of their inputs. The two line-set searches
// run as a fork-join pair, and the trace back's blocks as a data-parallel
// map, on the analysis pool the caller works for (else the process-wide
// one); results never depend on its thread count. Not real-time safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/tempo/tempo_config.hpp"

namespace nv {

struct RhythmEvent {
  double onset = 0.0;     // seconds from the source start
  double weight = 1.0;    // positive level weight of the note
  double duration = 0.0;  // seconds
};

struct PreparedEvents {
  std::vector<double> onsets;             // kept events, ascending
  std::vector<std::uint32_t> accents;     // accent class per kept event
  std::vector<std::uint64_t> kept_index;  // per sorted input event: its kept event
  std::vector<std::uint64_t> order;       // per sorted input event: its input index
};

enum class LineSet : std::uint8_t { Duple, Triple };
std::string_view line_set_name(LineSet set);  // "Duple", "Triple"

struct GridPath {
  std::vector<std::int64_t> grid;      // per kept event, 1/grid_denominator beats
  std::vector<std::uint64_t> segment;  // per kept event
  std::vector<double> period;          // per kept event, seconds per beat
  double score = 0.0;
  double prior_sum = 0.0;
  LineSet line_set = LineSet::Duple;
};

struct RhythmSegment {
  std::uint64_t first_event = 0;
  std::uint64_t event_count = 0;
  std::int64_t first_beat = 0;
  std::uint64_t first_line = 0;
  std::uint64_t line_count = 0;
  double period = 0.0;
  friend bool operator==(const RhythmSegment&, const RhythmSegment&) = default;
};

struct NotePosition {
  std::uint64_t note = 0;  // index in the caller's event list
  std::uint64_t segment = 0;
  std::int64_t beat = 0;   // whole beat in the segment's own count
  double fraction = 0.0;   // [0, 1)
  double time = 0.0;       // seconds of that grid position on the beat lines
  double deviation = 0.0;  // onset minus time
  friend bool operator==(const NotePosition&, const NotePosition&) = default;
};

struct RhythmEstimate {
  std::vector<RhythmSegment> segments;
  std::vector<double> lines;
  std::vector<NotePosition> positions;  // one per input event, by `note`
  double median_bpm = 0.0;
  double llr = 0.0;
  LineSet line_set = LineSet::Duple;
  bool variable = false;
  bool reliable = false;
  friend bool operator==(const RhythmEstimate&, const RhythmEstimate&) = default;
};

// --- the entries ----------------------------------------------------------------

// The empty estimate with fewer than two kept events.
RhythmEstimate analyze_rhythm(std::span<const RhythmEvent> events, const RhythmConfig& config);

// Against known beat times (seconds, ascending); the empty estimate with
// fewer than two beats or two kept events.
RhythmEstimate analyze_rhythm_with_beats(std::span<const RhythmEvent> events,
                                         std::span<const double> beats, const RhythmConfig& config);

// --- shared pieces ----------------------------------------------------------------

PreparedEvents prepare_rhythm_events(std::span<const RhythmEvent> events,
                                     const RhythmConfig& config);

double rhythm_llr(double score, double prior_sum, std::span<const double> onsets);

std::vector<NotePosition> note_positions(const PreparedEvents& prepared,
                                         std::span<const RhythmEvent> events,
                                         std::span<const std::int64_t> grid,
                                         std::span<const std::uint64_t> segment,
                                         std::span<const double> time,
                                         std::uint32_t grid_denominator);

// Median (mean of the middle two for an even count; 0 when empty).
double median_of(std::span<const double> values);
// Linear interpolation at p × (n - 1) of the sorted values; 0 when empty.
double percentile_of(std::span<const double> values, double p);

// --- grid search --------------------------------------------------------------------

// The per-class empty costs of one line set and their cumulative sum.
struct SkipCosts {
  std::vector<double> empty;  // e_j, j = 0 .. S - 1
  std::vector<double> table;  // F(x) for x = -16 .. 4079
  double duplicate = 0.0;     // ln(q_duplicate)
  std::uint32_t subdivisions = 4;
  // Sum of e over the subdivision positions a + 1 .. b is cumulative(b) - cumulative(a).
  double cumulative(std::int64_t x) const;
};
SkipCosts skip_cost_table(LineSet set, const RhythmConfig& config);

// Accent level of class c of `classes`: -1 .. 1.
double accent_level(std::uint64_t c, std::uint64_t classes);

struct BeamEntry {
  std::uint32_t state = 0;
  double score = 0.0;
};

// The working memory of one pass, reused for every event (stamps instead of
// clearing).
// The score of a state with its step stamp and move bytes, in one slot so
// that a write touches one cache line.
struct StateSlot {
  double score = 0.0;
  std::uint32_t stamp = 0;
  std::int8_t tempo_move = 0;
  std::uint8_t phase_move = 0;
};

struct PassWork {
  std::vector<StateSlot> moved;       // per state, after the tempo moves
  std::vector<StateSlot> fresh;       // per state, the new states of the event
  std::vector<std::int64_t> crossed;  // per (tempo, move)
  std::vector<std::int64_t> advance;  // per (tempo, move)
  std::vector<double> phase_cost;     // per (tempo, move)
  std::vector<double> best_score;     // per tempo, for resets
  std::vector<std::uint16_t> best_phase;
  std::vector<std::uint32_t> best_state;  // the state holding that best
  std::vector<std::uint32_t> moved_states;
  std::vector<std::uint32_t> new_states;
  std::uint32_t step = 0;
};
PassWork rhythm_cost_table(std::size_t states, std::size_t tempos, std::size_t moves);

// Move bytes per (step of the block, state) and the best reset phase per
// (step, tempo). A phase-move byte of 255 marks a reset.
struct BlockTrace {
  std::vector<std::uint8_t> phase_move;
  std::vector<std::uint8_t> tempo_move;
  std::vector<std::uint16_t> reset_phase;
};

// Everything one line set's search reads: settings, tempos, phase tables,
// the position likelihoods E[class][tempo][phase], skip costs and events.
struct RhythmModel {
  const RhythmConfig* config = nullptr;
  LineSet line_set = LineSet::Duple;
  std::uint32_t subdivisions = 4;  // S
  std::uint32_t phases = 48;       // P
  std::uint32_t tempos = 0;        // T
  std::uint32_t moves = 6;         // 2 phase_moves + 2
  std::vector<double> periods;
  std::vector<double> priors;
  std::vector<std::int32_t> nearest;  // k_phi
  std::vector<double> deviation;      // d_phi, beats
  std::vector<double> likelihood;     // E, classes x tempos x phases
  // Per state: its tempo, its phase and its tempo's prior (lookups instead of
  // a division by the phase count in every step).
  std::vector<std::uint32_t> state_tempo;
  std::vector<std::uint32_t> state_phase;
  std::vector<double> state_prior;
  SkipCosts skip;
  std::span<const double> onsets;
  std::span<const std::uint32_t> accents;
};
RhythmModel make_rhythm_model(LineSet set, const PreparedEvents& events,
                              std::span<const double> periods, std::span<const double> priors,
                              const RhythmConfig& config);

// Steps events first + 1 .. last from `beam`; fills `trace` (rows from
// first + 1) and appends checkpoints after every multiple of the block size
// when given. Answers the beam after `last`.
std::vector<BeamEntry> rhythm_grid_pass(const RhythmModel& model, PassWork& work,
                                        std::vector<BeamEntry> beam, std::size_t first,
                                        std::size_t last, BlockTrace* trace,
                                        std::vector<std::vector<BeamEntry>>* checkpoints);

// What the trace back's blocks share, read-only.
struct RhythmSearchContext {
  const RhythmModel* model = nullptr;
  const std::vector<std::vector<BeamEntry>>* checkpoints = nullptr;  // beam after 0, L, 2L, ...
  std::size_t events = 0;                                            // n
};

// Block k (events kL + 1 .. min((k + 1)L, n - 1)) recomputed from its
// checkpoint with tables of its own.
BlockTrace rhythm_block_pass(const RhythmSearchContext& context, std::size_t block);

// Needs at least two kept events.
GridPath rhythm_grid_search(LineSet set, const PreparedEvents& events,
                            std::span<const double> periods, std::span<const double> priors,
                            const RhythmConfig& config);

// --- beat line fit ------------------------------------------------------------------

struct RhythmLines {
  std::vector<RhythmSegment> segments;
  std::vector<double> lines;
  std::vector<double> durations;  // beat durations, all segments one after the other
  std::vector<double> fitted;     // fitted time per kept event
};

RhythmLines fit_rhythm_lines(const GridPath& path, std::span<const double> onsets,
                             const RhythmConfig& config);

// Knot times x_0 .. x_(K-1) of beats G .. G + K - 1 (K >= 2).
std::vector<double> fit_beat_lines(std::span<const double> onsets,
                                   std::span<const double> positions,
                                   std::span<const double> weights, std::int64_t first_beat,
                                   std::size_t knots, double smoothing, double ridge);

// The time at beat position p on knots of beats G ..; outside, the first or
// last interval extends.
double line_time_at(std::span<const double> knots, std::int64_t first_beat, double position);

// --- against given beats --------------------------------------------------------------

struct BeatPlace {
  double position = 0.0;  // beats from the first given beat
  double duration = 0.0;  // seconds of that beat
};
std::pair<double, std::vector<std::int64_t>> quantize_to_beats(LineSet set,
                                                               const PreparedEvents& events,
                                                               std::span<const BeatPlace> places,
                                                               const RhythmConfig& config);

}  // namespace nv
