/*
 * Edits and lists the chord spans held in the project document, through four commands registered
 * in one table. The handlers work directly on the same vector, and a chord is addressed by its
 * position in it. Entering a chord clears its range, appends the span and sorts by start beat, so
 * positions taken from an earlier listing may no longer match after an edit.
 */
#include "commands/families/harmony/cmd_chords.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/families/harmony/harmony_tracks.hpp"

namespace nv::cmd_chords {

namespace {

CommandError invalid(std::string message) {
  return CommandError::invalid_arguments(std::move(message));
}

template <class Span>
void sort_by_start(std::vector<Span>& spans) {
  // Stable, so spans with equal starts keep their relative order.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.start_beat < b.start_beat; });
}

CommandOutcome<SetResult> handle_chords_set(ProjectState& state, Set args) {
  const auto chord = parse_chord_symbol(args.symbol);
  if (!chord) return std::unexpected(invalid("bad chord " + args.symbol));
  const double start = cmd_harmony::snap_beat(args.start_beat, args.fine);
  const double end = cmd_harmony::snap_beat(args.end_beat, args.fine);
  // Tested after snapping, so two different beats that snap to one value are refused, as are
  // reversed ranges and NaN. Nothing has been changed yet.
  if (!(start < end)) return std::unexpected(invalid("empty beat range"));
  std::vector<ChordSpan>& chords = state.document.chords;
  // Must come before the push, or the new span would itself lie in the range being cut.
  cmd_harmony::cut_range(chords, start, end);
  chords.push_back(ChordSpan{start, end, *chord, {}});
  sort_by_start(chords);
  return SetResult{chord_symbol(*chord), start, end};
}

// Accepts the ends in either order, unlike chords.set; the count returned is of chords left, not
// removed.
CommandOutcome<ChordCount> handle_chords_delete(ProjectState& state, Range args) {
  const auto [a, b] = cmd_harmony::ordered_range(args.start_beat, args.end_beat);
  cmd_harmony::cut_range(state.document.chords, a, b);
  return ChordCount{state.document.chords.size()};
}

CommandOutcome<ChordResult> handle_chords_use_alternative(ProjectState& state, Alt args) {
  std::vector<ChordSpan>& chords = state.document.chords;
  if (args.index >= chords.size()) return std::unexpected(invalid("no chord"));
  ChordSpan& span = chords[args.index];
  if (args.alternative >= span.alternatives.size())
    return std::unexpected(invalid("no alternative"));
  // Swapping keeps the old chord: C with alternatives [Am, F] and alternative 1 becomes F with
  // [Am, C], and the same call again restores C.
  std::swap(span.chord, span.alternatives[args.alternative]);
  return ChordResult{chord_symbol(span.chord)};
}

// Row and alternative positions are the zero-based indices that chords.use_alternative takes.
CommandOutcome<std::vector<ChordRow>> handle_chords_list(ProjectState& state) {
  std::vector<ChordRow> rows;
  rows.reserve(state.document.chords.size());
  for (const ChordSpan& s : state.document.chords) {
    ChordRow row{s.start_beat, s.end_beat, chord_symbol(s.chord), {}};
    for (const Chord& c : s.alternatives) row.alternatives.push_back(chord_symbol(c));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

CommandRows commands() {
  static constexpr CommandSpec own[] = {
      make_command<&handle_chords_set>(
          "chords.set",
          "Enter a chord symbol over a beat range (snapped to quarter notes unless `fine`).",
          Effect::document),
      make_command<&handle_chords_delete>(
          "chords.delete", "Delete the chords overlapping a beat range.", Effect::document),
      make_command<&handle_chords_use_alternative>(
          "chords.use_alternative", "Replace a chord by its n th alternative.", Effect::document),
      make_command<&handle_chords_list>("chords.list", "List the Chord Track.", Effect::view),
  };
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_chords
