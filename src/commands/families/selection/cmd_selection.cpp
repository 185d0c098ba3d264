/*
 * Implements the selection commands: handlers work out a list of note ids, and replace_selection
 * installs it while keeping the outgoing list for one step of restoring. Lists come from a
 * selector, from the first selected note, from the pitches or beats of the selected notes, or from
 * a range of time and pitch. A handler that fails returns before replace_selection is called. The
 * order of ids matters, because some commands take the first one as their reference; adding and
 * removing therefore keep the existing order.
 */
#include "commands/families/selection/cmd_selection.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/note_naming.hpp"
#include "commands/runtime/select.hpp"
#include "math/saturating.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_map.hpp"
#include "model/music/time_signature.hpp"

namespace nv::cmd_selection {

// The two moves must run in this order, or the outgoing selection would be lost. `ids` is taken by
// value, so a caller may pass a list held in the document itself, as the restore command does with
// last_selection, which the first move overwrites.
SelectionResult replace_selection(ProjectState& state, std::vector<std::uint64_t> ids) {
  Document& doc = state.document;
  doc.last_selection = std::move(doc.selection);
  doc.selection = std::move(ids);
  return SelectionResult{doc.selection};
}

namespace {

using Ids = std::vector<std::uint64_t>;

CommandError nothing_selected() {
  return CommandError::failed("nothing selected");
}

// A sorted copy, for membership tests in logarithmic time.
Ids sorted(Ids ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// `sorted_ids` must be in ascending order, as `sorted` returns it; binary search gives no
// meaningful answer otherwise.
bool holds(const Ids& sorted_ids, std::uint64_t id) {
  return std::binary_search(sorted_ids.begin(), sorted_ids.end(), id);
}

// In cents. The lasso and the hidden-note rotation both compare this sum, so they see a moved note
// where it now lies.
float edited_pitch(const Note& n) {
  return n.analysed.centre_cents + n.edits.pitch_offset_cents;
}

// The selected notes that exist, in selection order.
template <class F>
void for_each_selected_note(const Document& doc, F&& f) {
  // One finder serves the whole selection and answers an id with a source index and a note index.
  // Ids without a note are skipped, so even a selection that is not empty can yield no calls.
  const NoteFinder finder(doc, doc.selection);
  for (std::uint64_t id : doc.selection)
    if (const auto at = finder.find(id))
      f(doc.sources[at->source], doc.sources[at->source].notes[at->index]);
}

// Every note the walk `next` answers, in document order.
template <class Next>
Ids collect(Next&& next) {
  // `next` must keep its own progress and finish with an empty answer. The callers here capture a
  // fresh NoteSequence by reference for that.
  Ids out;
  while (const auto id = next()) out.push_back(*id);
  return out;
}

// --- by select expression ------------------------------------------------------------

CommandOutcome<SelectionResult> handle_selection_set(ProjectState& state, Sel args) {
  auto ids = resolve_select(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return replace_selection(state, std::move(*ids));
}

CommandOutcome<SelectionResult> handle_selection_add(ProjectState& state, Sel args) {
  Ids list = state.document.selection;
  auto ids = resolve_select(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // The insertion below reports whether an id was new, which drops both notes already selected and
  // repeats within the selector's answer. With 5, 2 selected, adding 2, 9 gives 5, 2, 9.
  std::unordered_set<std::uint64_t> held(list.begin(), list.end());
  for (std::uint64_t id : *ids)
    if (held.insert(id).second) list.push_back(id);
  return replace_selection(state, std::move(list));
}

CommandOutcome<SelectionResult> handle_selection_remove(ProjectState& state, Sel args) {
  auto ids = resolve_select(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Only the ids to remove are sorted; the selection is walked in its own order, so 8, 3, 5
  // without 3 becomes 8, 5.
  const Ids gone = sorted(std::move(*ids));
  Ids list;
  for (std::uint64_t id : state.document.selection)
    if (!holds(gone, id)) list.push_back(id);
  return replace_selection(state, std::move(list));
}

CommandOutcome<SelectionResult> handle_selection_clear(ProjectState& state) {
  return replace_selection(state, {});
}

CommandOutcome<SelectionResult> handle_selection_all(ProjectState& state) {
  auto ids = resolve_select(state, "all");
  if (!ids) return std::unexpected(std::move(ids.error()));
  return replace_selection(state, std::move(*ids));
}

CommandOutcome<SelectionResult> handle_selection_invert(ProjectState& state) {
  auto ids = resolve_select(state, "all");
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Selected ids are erased from the full list in place, so the result keeps that list's order.
  // With notes 1 to 4 and 4, 2 selected, 1 and 3 remain.
  const Ids current = sorted(state.document.selection);
  std::erase_if(*ids, [&](std::uint64_t id) { return holds(current, id); });
  return replace_selection(state, std::move(*ids));
}

CommandOutcome<SelectionResult> handle_selection_restore_last(ProjectState& state) {
  // Restoring swaps the two lists, so a second call goes back: with A selected and B saved, B
  // becomes selected and A saved.
  return replace_selection(state, state.document.last_selection);
}

// The notes whose timeline span overlaps the open range between the
// locators. The same rule as the "range:" term, applied to the positions
// themselves: a locator before the timeline's start has no text form that
// the term reads back.
CommandOutcome<SelectionResult> handle_selection_between_locators(ProjectState& state) {
  const Document& doc = state.document;
  if (!doc.locators) return std::unexpected(CommandError::failed("no locators set"));
  const double from = static_cast<double>(doc.locators->start);
  const double to = static_cast<double>(doc.locators->end);
  Ids ids;
  for (const TimelineNote& tn : notes_in_timeline_order(doc)) {
    const double offset = static_cast<double>(source_timeline_offset(doc, tn.source));
    const EditedSpan span = note_edited_span(*tn.note);
    // Both tests are strict, so touching a locator is not enough: between 100 and 200, a note from
    // 50 to 100 is left out and one from 50 to 101 is taken.
    if (offset + static_cast<double>(span.start) < to &&
        offset + static_cast<double>(span.end) > from)
      ids.push_back(tn.note->id);
  }
  return replace_selection(state, std::move(ids));
}

// --- by the first selected note ------------------------------------------------------------

CommandOutcome<SelectionResult> handle_selection_following(ProjectState& state) {
  const Document& doc = state.document;
  if (doc.selection.empty()) return std::unexpected(nothing_selected());
  const auto first = find_note_with_source(doc, doc.selection.front());
  if (!first) return std::unexpected(CommandError::failed("no note"));
  // The note's `span` is compared here, not the edited span that the locator and lasso commands
  // use. The reference note and others with the same start are included: from 480, starts of 0,
  // 480, 480 and 960 give the last three.
  const std::int64_t from = first->note->span.start;
  Ids ids;
  if (const Source* source = find_source(doc, first->source))
    for (const Note& n : source->notes)
      if (n.span.start >= from) ids.push_back(n.id);
  return replace_selection(state, std::move(ids));
}

CommandOutcome<SelectionResult> handle_selection_rotate_hidden(ProjectState& state) {
  const Document& doc = state.document;
  if (doc.selection.empty()) return std::unexpected(nothing_selected());
  const std::uint64_t reference = doc.selection.front();
  const Note* ref = find_note(doc, reference);
  if (!ref) return std::unexpected(CommandError::failed("no note"));
  const EditedSpan r = note_edited_span(*ref);
  const float pitch = edited_pitch(*ref);
  NoteSequence walk(doc);
  // Sorting by id gives the stack an order that does not depend on which of its notes is the
  // reference, so repeated calls can step through it.
  Ids stacked = sorted(collect([&] {
    return walk.next_hidden_note(SampleSpan{r.start, r.end}, pitch);
  }));
  // Nothing lies under an empty reference: the selection stays as it is.
  if (stacked.empty()) return SelectionResult{doc.selection};
  const auto it = std::find(stacked.begin(), stacked.end(), reference);
  const std::size_t i = it == stacked.end() ? 0 : static_cast<std::size_t>(it - stacked.begin());
  // For a stack of 3, 7, 12 and reference 7 the next is 12; from 12 the remainder wraps to 3. A
  // stack of one stays on its note.
  return replace_selection(state, {stacked[(i + 1) % stacked.size()]});
}

// --- by pitch and beat of the selected notes ----------------------------------------------

// The semitones of the selected notes, each once.
Ids::size_type selected_semitones(const Document& doc, std::vector<std::int32_t>& out) {
  for_each_selected_note(
      doc, [&](const Source&, const Note& n) { out.push_back(rounded_edited_pitch(n)); });
  // `unique` drops only neighbouring equals, hence the sort: 62, 60, 62 becomes 60, 62.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out.size();
}

// Chooses the walk that select_by_pitch runs; the three pitch commands differ in nothing else.
enum class PitchMatch { same_note, same_class, fifth_class };

CommandOutcome<SelectionResult> select_by_pitch(ProjectState& state, PitchMatch match) {
  const Document& doc = state.document;
  std::vector<std::int32_t> semitones;
  if (selected_semitones(doc, semitones) == 0) return std::unexpected(nothing_selected());
  NoteSequence walk(doc);
  // The walk is run to its end before replace_selection moves the selection away, so it reads an
  // unchanged document.
  Ids ids = collect([&] {
    switch (match) {
      case PitchMatch::same_note:
        return walk.next_note_same_pitch(semitones);
      case PitchMatch::same_class:
        return walk.next_note_same_pitch_class(semitones);
      case PitchMatch::fifth_class:
        break;
    }
    // Reached for fifth_class, whose case breaks out of the switch so that the lambda ends in a
    // return. The semitones go in as they are, with no interval added here.
    return walk.next_note_fifth_pitch_class(semitones);
  });
  return replace_selection(state, std::move(ids));
}

CommandOutcome<SelectionResult> handle_selection_same_note(ProjectState& state) {
  return select_by_pitch(state, PitchMatch::same_note);
}

CommandOutcome<SelectionResult> handle_selection_same_note_all_octaves(ProjectState& state) {
  return select_by_pitch(state, PitchMatch::same_class);
}

CommandOutcome<SelectionResult> handle_selection_fifth_all_octaves(ProjectState& state) {
  return select_by_pitch(state, PitchMatch::fifth_class);
}

CommandOutcome<SelectionResult> handle_selection_same_beat_all_bars(ProjectState& state) {
  const Document& doc = state.document;
  std::vector<double> positions;
  for_each_selected_note(doc, [&](const Source& s, const Note& n) {
    // Plain signed addition would be undefined if the offset and start left the 64-bit range.
    const std::int64_t start =
        saturating_add(source_timeline_offset(doc, s.id), note_edited_span(n).start);
    const double beat = tempo_map_sample_to_beat(doc.tempo, static_cast<double>(start));
    // Only the place within the bar is kept; dropping the bar number is what lets notes in other
    // bars match. Under an unbroken 4/4, beats 5 and 9 give the same position.
    positions.push_back(time_signature_beat_to_bar(doc.time_signatures, beat).beat);
  });
  if (positions.empty()) return std::unexpected(nothing_selected());
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  NoteSequence walk(doc);
  return replace_selection(state, collect([&] { return walk.next_note_same_beat(positions); }));
}

// --- by rectangle ----------------------------------------------------------------------------

CommandOutcome<SelectionResult> handle_selection_lasso(ProjectState& state, Lasso args) {
  const Document& doc = state.document;
  Ids list;
  if (args.add) list = doc.selection;
  // Seeded with the kept selection, so a note already in it is not listed twice when the rectangle
  // covers it.
  std::unordered_set<std::uint64_t> held(list.begin(), list.end());
  for (const Source& s : doc.sources) {
    const double offset = static_cast<double>(source_timeline_offset(doc, s.id));
    for (const Note& n : s.notes) {
      const EditedSpan span = note_edited_span(n);
      const double start = static_cast<double>(span.start) + offset;
      const double end = static_cast<double>(span.end) + offset;
      const float pitch = edited_pitch(n);
      // Time bounds are open and pitch bounds closed: for 100 to 200 and 6000 to 6100 cents, a
      // note ending at 100 is out, while one overlapping in time at 6000 cents is in. The
      // insertion stands last because it changes `held`.
      if (args.end > start && end > args.start && args.pitch_low <= pitch &&
          pitch <= args.pitch_high && held.insert(n.id).second)
        list.push_back(n.id);
    }
  }
  return replace_selection(state, std::move(list));
}

}  // namespace

// The rows have static storage, so they outlive the call for a result that refers to them. Their
// checks run at compile time, so a badly formed row stops the build.
CommandRows commands() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_selection_set>(
          "selection.set", "Select the notes named by a selector, replacing the selection.",
          Effect::view),
      make_command<&handle_selection_add>(
          "selection.add", "Add the notes named by a selector to the selection (Shift click).",
          Effect::view),
      make_command<&handle_selection_remove>(
          "selection.remove", "Remove the notes named by a selector from the selection.",
          Effect::view),
      make_command<&handle_selection_clear>("selection.clear", "Clear the selection.",
                                            Effect::view),
      make_command<&handle_selection_all>("selection.all", "Select All.", Effect::view),
      make_command<&handle_selection_invert>("selection.invert", "Invert Note Selection.",
                                             Effect::view),
      make_command<&handle_selection_following>(
          "selection.following",
          "Select Following Notes (every note after the first selected one in its source).",
          Effect::view),
      make_command<&handle_selection_same_note>(
          "selection.same_note", "Select Same Note (same pitch as a selected note).", Effect::view),
      make_command<&handle_selection_same_note_all_octaves>(
          "selection.same_note_all_octaves", "Select Same Note in All Octaves.", Effect::view),
      make_command<&handle_selection_fifth_all_octaves>(
          "selection.fifth_all_octaves",
          "Select Fifth in All Octaves (the fifth above the selected notes' pitch class).",
          Effect::view),
      make_command<&handle_selection_same_beat_all_bars>(
          "selection.same_beat_all_bars", "Select Same Beat in All Bars.", Effect::view),
      make_command<&handle_selection_between_locators>(
          "selection.between_locators", "Select Notes Between Locators.", Effect::view),
      make_command<&handle_selection_restore_last>("selection.restore_last",
                                                   "Restore Last Selection.", Effect::view),
      make_command<&handle_selection_lasso>(
          "selection.lasso",
          "Select notes inside a rectangle of time (project samples) and pitch (cents). `add` "
          "keeps the selection.",
          Effect::view),
      make_command<&handle_selection_rotate_hidden>(
          "selection.rotate_hidden",
          "Rotate and Select Hidden Notes: select the next note hidden under another note at the "
          "same time and pitch.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_selection
