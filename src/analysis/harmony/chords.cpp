/*
 * Turns notes into a chord sequence on a beat grid. Each note's edited span is converted to beats
 * and its weight spread over the steps it overlaps. Every step is then compared with a template
 * for each candidate chord, and the decoder trades those scores against a penalty for switching.
 * The path holds indices into the candidate list, so score columns, templates and candidates must
 * keep one order. Steps that are too quiet are dropped only after decoding, and touching steps
 * with the same chord merge into one span.
 */
#include "analysis/harmony/chords.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "analysis/harmony/harmony_math.hpp"
#include "math/signal.hpp"
#include "model/document/document.hpp"

namespace nv {

// Muting wins over everything; after that an explicit override decides in both directions, so an
// active note with the override set to false is left out.
bool note_counts_for_harmony(const Note& note) {
  if (note.edits.muted) return false;
  if (note.edits.assignment.activated) return *note.edits.assignment.activated;
  return note.kind == NoteKind::active;
}

int note_pitch_class(const Note& note) {
  const float pitch = note.analysed.centre_cents + note.edits.pitch_offset_cents;
  return pitch_class_of_semitone(saturating_round_i32(static_cast<double>(pitch) / 100.0));
}

double note_harmony_weight(const Note& note) {
  return static_cast<double>(note.analysed.energy) *
         static_cast<double>(db_to_gain(note.edits.gain_db));
}

namespace {

// The offset is added in samples before the conversion, so the beats follow the tempo at the
// shifted position.
std::pair<double, double> note_beats(const Note& note, const TempoMap& tempo, std::int64_t offset) {
  const EditedSpan span = note_edited_span(note);
  const double s = static_cast<double>(span.start) + static_cast<double>(offset);
  const double e = static_cast<double>(span.end) + static_cast<double>(offset);
  return {tempo_map_sample_to_beat(tempo, s), tempo_map_sample_to_beat(tempo, e)};
}

}  // namespace

// All notes set the range, even those that do not count, so muting one does not move the origin or
// change the number of steps.
PitchClassSteps note_pitch_class_steps(NoteRefs notes, const TempoMap& tempo,
                                       std::int64_t source_offset, double step) {
  PitchClassSteps out;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  std::vector<std::pair<double, double>> beats;
  beats.reserve(notes.size());
  for (const Note* n : notes) {
    beats.push_back(note_beats(*n, tempo, source_offset));
    lo = std::min(lo, beats.back().first);
    hi = std::max(hi, beats.back().second);
  }
  // With no notes lo is still infinite. The negated comparison also rejects a NaN step.
  if (!std::isfinite(lo) || !(step > 0.0)) return out;
  // Snaps the origin down to a multiple of the step, keeping the grid aligned with beat 0. With
  // step 0.5 and notes from 3.3 to 5.2, the origin is 3.0 and ceil(4.4) gives 5 steps.
  out.origin = std::floor(lo / step) * step;
  std::size_t count = saturating_count(std::ceil((hi - out.origin) / step));
  count = std::clamp<std::size_t>(count, 1, kMaxHarmonySteps);
  out.steps.assign(count, ChromaVector{});

  for (std::size_t n = 0; n < notes.size(); ++n) {
    const Note& note = *notes[n];
    if (!note_counts_for_harmony(note)) continue;
    const auto [s, e] = beats[n];
    if (!std::isfinite(s) || !std::isfinite(e)) continue;
    const int c = note_pitch_class(note);
    const double w = note_harmony_weight(note);
    // Only the steps the note overlaps gain weight; the others would add 0.
    const double first = std::floor((s - out.origin) / step) - 1.0;
    // The extra step on either side absorbs rounding in the division; the overlap below decides
    // what is really added.
    const double last = std::ceil((e - out.origin) / step) + 1.0;
    const std::size_t i0 = saturating_count(first);
    const std::size_t i1 = std::min(count, saturating_count(last));
    for (std::size_t i = i0; i < i1; ++i) {
      const double start = out.origin + static_cast<double>(i) * step;
      const double end = out.origin + static_cast<double>(i + 1) * step;
      // With steps of 0.5 from 3.0, a note from 3.3 to 4.2 of weight 2 adds 0.4, 1.0 and 0.4 to
      // the first three steps.
      const double overlap = std::max(0.0, std::min(end, e) - std::max(start, s));
      out.steps[i][c] += overlap * w;
    }
  }
  return out;
}

namespace {

// A chord's template (1.2 at the root, 1 at its other tones, a bass outside
// the chord included) with its squared norm, made once per candidate.
struct ChordTemplate {
  ChromaVector t{};
  double tt = 0.0;
};

// Relies on the chord's tones being listed root first. A plain triad gets tt = 1.44 + 1 + 1 =
// 3.44.
ChordTemplate make_template(const Chord& chord) {
  ChordTemplate out;
  const std::vector<std::uint8_t> tones = chord_pitch_classes(chord);
  for (std::size_t i = 0; i < tones.size(); ++i) out.t[tones[i] % 12] = (i == 0 ? 1.2 : 1.0);
  for (std::size_t k = 0; k < 12; ++k) out.tt += out.t[k] * out.t[k];
  return out;
}

double template_score(const ChromaVector& x, const ChordTemplate& t) {
  double xx = 0.0;
  double xt = 0.0;
  for (std::size_t k = 0; k < 12; ++k) {
    xx += x[k] * x[k];
    xt += x[k] * t.t[k];
  }
  // Avoids dividing zero by zero. Otherwise the scale of x cancels out, so loud and soft steps
  // score alike.
  if (xx == 0.0) return 0.0;
  return xt / (std::sqrt(xx) * std::sqrt(t.tt));
}

}  // namespace

double chord_template_score(const ChromaVector& x, const Chord& chord) {
  return template_score(x, make_template(chord));
}

// Since every switch costs the same, only the best previous state is worth switching from, so the
// work grows with steps times states, not states squared. The first row fixes the number of
// states.
std::vector<std::size_t> decode_switch_path(const std::vector<std::vector<double>>& scores,
                                            double penalty) {
  if (scores.empty()) return {};
  const std::size_t states = scores[0].size();
  if (states == 0) return std::vector<std::size_t>(scores.size(), 0);
  std::vector<double> delta = scores[0];
  std::vector<double> next(states);
  // A state is reached either from itself or from the previous step's best
  // state: one flag per state and step, and that best state per step, hold
  // the whole path for any number of states.
  std::vector<std::uint8_t> stayed((scores.size() - 1) * states);
  std::vector<std::size_t> best_before(scores.size() - 1);
  for (std::size_t i = 1; i < scores.size(); ++i) {
    std::size_t b = 0;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < states; ++j)
      if (delta[j] > best) {
        best = delta[j];
        b = j;
      }
    best_before[i - 1] = b;
    // With totals 1.0 and 0.2 and a penalty of 0.5, c is 0.5: the first state stays at 1.0, the
    // second is entered from the first at 0.5.
    const double c = delta[b] - penalty;
    std::uint8_t* st = &stayed[(i - 1) * states];
    for (std::size_t j = 0; j < states; ++j) {
      // A row shorter than the first counts as 0 for its missing states.
      const double s = j < scores[i].size() ? scores[i][j] : 0.0;
      if (delta[j] >= c) {
        next[j] = delta[j] + s;
        st[j] = 1;
      } else {
        next[j] = c + s;
        st[j] = 0;
      }
    }
    delta.swap(next);
  }
  std::size_t final_state = 0;
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < states; ++j)
    if (delta[j] >= best) {
      best = delta[j];
      final_state = j;
    }
  std::vector<std::size_t> path(scores.size());
  path.back() = final_state;
  // Walks backwards: the flag of the state chosen at step i tells whether step i - 1 held the same
  // state or that step's best one.
  for (std::size_t i = scores.size() - 1; i > 0; --i)
    path[i - 1] = stayed[(i - 1) * states + path[i]] ? path[i] : best_before[i - 1];
  return path;
}

const std::vector<Chord>& note_chord_candidates() {
  static const std::vector<Chord> candidates = [] {
    std::vector<Chord> c;
    for (std::uint8_t root = 0; root < 12; ++root)
      for (std::size_t q = 0; q < chord_quality_count; ++q)
        c.push_back(Chord{root, static_cast<ChordQuality>(q), std::nullopt});
    return c;
  }();
  return candidates;
}

std::vector<ChordSpan> detect_chords_from_notes(NoteRefs notes, const TempoMap& tempo,
                                                std::int64_t source_offset,
                                                const HarmonyConfig& config) {
  const PitchClassSteps steps =
      note_pitch_class_steps(notes, tempo, source_offset, config.step_beats);
  if (steps.steps.empty()) return {};
  const std::vector<Chord>& candidates = note_chord_candidates();

  std::vector<double> totals(steps.steps.size());
  double peak = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < steps.steps.size(); ++i) {
    totals[i] = std::accumulate(steps.steps[i].begin(), steps.steps[i].end(), 0.0);
    peak = std::max(peak, totals[i]);
  }
  std::vector<ChordTemplate> templates;
  for (const Chord& c : candidates) templates.push_back(make_template(c));
  std::vector<std::vector<double>> scores(steps.steps.size(),
                                          std::vector<double>(candidates.size()));
  for (std::size_t i = 0; i < steps.steps.size(); ++i)
    for (std::size_t k = 0; k < candidates.size(); ++k)
      scores[i][k] = template_score(steps.steps[i], templates[k]);
  // Silent steps take part too; they score 0 for every chord, so with a positive penalty they give
  // no reason to switch.
  const std::vector<std::size_t> path = decode_switch_path(scores, config.chord_change_penalty);

  std::vector<ChordSpan> spans;
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < steps.steps.size(); ++i) {
    const double start = steps.origin + static_cast<double>(i) * config.step_beats;
    // The threshold is relative to the loudest step: with a peak of 8 and a share of 0.05, steps
    // below 0.4 leave a gap.
    if (totals[i] < peak * config.min_energy_share) continue;
    const Chord& chord = candidates[path[i]];
    // A gap keeps equal chords apart as two spans; the tolerance only covers rounding in the beat
    // positions.
    if (!spans.empty() && spans.back().chord == chord &&
        std::abs(spans.back().end_beat - start) <= 1e-9) {
      spans.back().end_beat = start + config.step_beats;
      continue;
    }
    ChordSpan span;
    span.chord = chord;
    span.start_beat = start;
    span.end_beat = start + config.step_beats;
    // Alternatives are ranked by the scores of the span's first step; steps merged later do not
    // change them.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::erase(order, path[i]);
    const std::vector<double>& row = scores[i];
    // Stable, so equal scores keep candidate order: lower root first, then quality order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return row[a] > row[b]; });
    const std::size_t keep = std::min<std::uint64_t>(config.alternatives, order.size());
    for (std::size_t k = 0; k < keep; ++k) span.alternatives.push_back(candidates[order[k]]);
    // The erase shortened the list by one; iota fills only existing elements, so the full length
    // must be back before the next span.
    order.resize(candidates.size());
    spans.push_back(std::move(span));
  }
  return spans;
}

}  // namespace nv
