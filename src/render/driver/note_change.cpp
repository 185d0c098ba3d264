/*
 * Compares notes field by field and picks the notes that bear on a stretch of the source. The
 * comparison goes from the note's own fields down through its edits to the time and assignment
 * parts, and stops at the first difference. Optional values count as equal when both are absent,
 * or both present with equal contents. Nothing is cached or changed.
 */
#include "render/driver/note_change.hpp"

#include <algorithm>
#include <optional>

namespace nv::render {
namespace {

bool shape_equal(const std::optional<TransitionShape>& a, const std::optional<TransitionShape>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->steepness_pct == b->steepness_pct;
}

bool fade_equal(const std::optional<Fade>& a, const std::optional<Fade>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->length == b->length && a->curve == b->curve);
}

template <class T>
bool optional_equal(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// Handles are compared by index, so the same handles in another order count as a change. The size
// test has to come before the loop, which reads both lists with one index.
bool time_equal(const TimeEdits& a, const TimeEdits& b) {
  if (a.start_delta != b.start_delta || a.end_delta != b.end_delta ||
      a.attack_speed_pct != b.attack_speed_pct || a.manual != b.manual ||
      a.handles.size() != b.handles.size())
    return false;
  for (std::size_t i = 0; i < a.handles.size(); ++i)
    if (a.handles[i].position != b.handles[i].position || a.handles[i].delta != b.handles[i].delta)
      return false;
  return true;
}

bool assignment_equal(const AssignmentEdits& a, const AssignmentEdits& b) {
  if (!optional_equal(a.activated, b.activated) ||
      !optional_equal(a.forced_pitch_cents, b.forced_pitch_cents) ||
      !optional_equal(a.energy_share_pct, b.energy_share_pct) ||
      !optional_equal(a.starting_point, b.starting_point))
    return false;
  // An absent list and a present but empty one are different here; only two absent lists, or two
  // present lists with equal ranges in the same order, match.
  if (a.sibilant_ranges.has_value() != b.sibilant_ranges.has_value()) return false;
  if (!a.sibilant_ranges) return true;
  const auto& x = *a.sibilant_ranges;
  const auto& y = *b.sibilant_ranges;
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].start != y[i].start || x[i].end != y[i].end) return false;
  return true;
}

}  // namespace

// Each field is named by hand, so a field added to the edits goes unnoticed here until it is
// listed too. The manual flags take part: flipping one alone makes the notes differ.
bool note_edits_equal(const Note& a, const Note& b) {
  const NoteEdits& x = a.edits;
  const NoteEdits& y = b.edits;
  return x.pitch_offset_cents == y.pitch_offset_cents && x.pitch_manual == y.pitch_manual &&
         x.pitch_curve_scale.modulation_pct == y.pitch_curve_scale.modulation_pct &&
         x.pitch_curve_scale.drift_pct == y.pitch_curve_scale.drift_pct &&
         shape_equal(x.pitch_transition, y.pitch_transition) &&
         x.formant_cents == y.formant_cents &&
         shape_equal(x.formant_transition, y.formant_transition) && x.gain_db == y.gain_db &&
         x.gain_manual == y.gain_manual && x.muted == y.muted &&
         shape_equal(x.amplitude_transition, y.amplitude_transition) &&
         fade_equal(x.fade_in, y.fade_in) && fade_equal(x.fade_out, y.fade_out) &&
         x.sibilant_balance_pct == y.sibilant_balance_pct && time_equal(x.time, y.time) &&
         assignment_equal(x.assignment, y.assignment);
}

// Notes are paired by index, not by id, so reordering otherwise identical notes counts as a
// change.
bool notes_render_equal(std::span<const Note> a, std::span<const Note> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Note& x = a[i];
    const Note& y = b[i];
    if (x.id != y.id || x.revision != y.revision || x.span.start != y.span.start ||
        x.span.end != y.span.end || x.kind != y.kind ||
        x.separation_before != y.separation_before || x.began_soft != y.began_soft ||
        !note_edits_equal(x, y))
      return false;
  }
  return true;
}

// Example: with notes [0, 100), [100, 200) and [300, 400), b = 120, c = 180, d = 110 and e = 190,
// the second note is listed as overlapping. It also starts the inner stretch at 100, so the first
// note, ending at 100, is appended after it. The list refers into `notes`, which must outlive it.
std::vector<std::reference_wrapper<const Note>> notes_for_span(std::span<const Note> notes,
                                                               std::int64_t b, std::int64_t c,
                                                               std::int64_t d, std::int64_t e) {
  std::vector<std::reference_wrapper<const Note>> list;
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].span.start < e && d < notes[i].span.end) {
      list.emplace_back(notes[i]);
      listed.push_back(i);
    }
  }
  // First in note order, which is the earliest start only if the notes are sorted.
  const auto first = std::find_if(notes.begin(), notes.end(), [&](const Note& n) {
    return n.span.start < c && b < n.span.end;
  });
  // With no note in the inner stretch there is no start to look back from, so no preceding note is
  // added.
  if (first == notes.end()) return list;
  const std::int64_t g = first->span.start;
  std::optional<std::size_t> before;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].span.end > g) continue;
    // On equal ends the later index wins, because of `>=`.
    if (!before || notes[i].span.end >= notes[*before].span.end) before = i;
  }
  // Compared by index rather than by id or contents, so two identical notes at different positions
  // are still told apart.
  if (before && std::find(listed.begin(), listed.end(), *before) == listed.end())
    list.emplace_back(notes[*before]);
  return list;
}

}  // namespace nv::render
