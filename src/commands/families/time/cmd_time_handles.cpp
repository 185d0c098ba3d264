// The note timing commands on time handles, attack speed and the time
// quantize of single notes.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/time/cmd_time.hpp"
#include "commands/runtime/command_util.hpp"
#include "math/saturating.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_time {

namespace {

// --- handles, attack speed ---------------------------------------------------------------

CommandOutcome<ChangedNotes> handle_note_add_time_handle(ProjectState& state, Handle args) {
  Document& doc = state.document;
  // `seconds` wins when both amounts are given: 0.5 s at a 44100 Hz project rate is 22050 samples.
  // With neither given, `samples` keeps its default of 0 and the handle is added with a delta of
  // 0.
  const std::int64_t delta = args.seconds
                                 ? nearest_i64(*args.seconds * static_cast<double>(doc.sample_rate))
                                 : args.samples;
  Note* n = find_note(doc, args.note);
  if (!n) return std::unexpected(CommandError::invalid_arguments("no note"));
  // The span is half-open: for a note spanning 1000 to 2000, position 1000 is accepted and 2000 is
  // refused. The test uses the note's source span, not its edited start and end.
  if (!(n->span.start <= args.position && args.position < n->span.end))
    return std::unexpected(
        CommandError::invalid_arguments("handle position must be inside the note"));
  std::vector<TimeHandle>& handles = n->edits.time.handles;
  // At most one handle may sit at a position, so adding at 1500 again replaces the delta there
  // instead of adding to it.
  std::erase_if(handles, [&](const TimeHandle& h) { return h.position == args.position; });
  handles.push_back(TimeHandle{args.position, delta});
  // Keeps the list ordered by position: with handles at 100 and 300, one added at 200 lands
  // between them.
  std::stable_sort(handles.begin(), handles.end(), [](const TimeHandle& a, const TimeHandle& b) {
    return a.position < b.position;
  });
  n->edits.time.manual = true;
  n->revision += 1;
  const std::uint64_t id = args.note;
  return changed_notes_result(std::span(&id, 1));
}

CommandOutcome<ChangedNotes> handle_note_remove_time_handles(ProjectState& state,
                                                             cmd_note::Select args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // An empty selection is an error here, as it is for attack speed; the quantize below returns an
  // empty list instead.
  if (ids->empty()) return std::unexpected(CommandError::failed("no notes selected"));
  Document& doc = state.document;
  const NoteFinder finder(doc, *ids);
  for (std::uint64_t id : *ids)
    if (const auto at = finder.find(id)) {
      Note& n = doc.sources[at->source].notes[at->index];
      // Only the handles go: the start and end deltas, the attack speed and the `manual` mark stay
      // as they were.
      n.edits.time.handles.clear();
      n.revision += 1;
    }
  return changed_notes_result(*ids);
}

// Runs in two passes, checking first and writing second, so a single unknown id or Universal
// source refuses the whole command with no note changed.
CommandOutcome<ChangedNotes> handle_note_set_attack_speed(ProjectState& state, Attack args) {
  static constexpr float kLimit = 100.0f;
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  Document& doc = state.document;
  const NoteFinder finder(doc, *ids);
  // Every note passes before any changes.
  for (std::uint64_t id : *ids) {
    const auto at = finder.find(id);
    if (!at)
      return std::unexpected(CommandError::invalid_arguments("no note " + std::to_string(id)));
    if (doc.sources[at->source].algorithm == Algorithm::universal)
      return std::unexpected(
          CommandError::failed("Attack Speed is not available with the Universal algorithm"));
  }
  if (ids->empty()) return std::unexpected(CommandError::failed("no notes selected"));
  for (std::uint64_t id : *ids) {
    // The dereference relies on the first loop having found every id, and on nothing in between
    // changing the note lists.
    const NotePlace at = *finder.find(id);
    Note& n = doc.sources[at.source].notes[at.index];
    // Out-of-range values are held to the limit rather than refused: 250 is stored as 100 and -130
    // as -100.
    n.edits.time.attack_speed_pct = std::clamp(args.value, -kLimit, kLimit);
    n.revision += 1;
  }
  return changed_notes_result(*ids);
}

// --- note.quantize_time ------------------------------------------------------------------

CommandOutcome<ChangedNotes> handle_note_quantize_time(ProjectState& state, QuantizeOne args) {
  auto ids = resolve_note_targets(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  Document& doc = state.document;
  // Built once for all ids, because the mover remembers which sources it has already cleaned; a
  // new one for each note would walk the whole source again.
  EdgeMover mover(doc, *ids);
  detail::SourceOffsets offsets(doc);
  for (std::uint64_t id : *ids) {
    const auto at = mover.find(id);
    if (!at) return std::unexpected(CommandError::invalid_arguments("no note"));
    // Read afresh for every id, since an earlier move may have taken this note's start along when
    // the two notes touch. A position computed before the loop would then be out of date.
    const Note& n = doc.sources[at->source].notes[at->index];
    // An assigned starting point takes precedence over the note's onset as the point that lands on
    // the grid.
    const std::int64_t anchor = n.edits.assignment.starting_point.value_or(note_onset(n));
    // The current timeline position of that point: source offset 44100, anchor 10000 and start
    // delta 500 give 54600.
    const double r = static_cast<double>(
        saturating_add(saturating_add(offsets(at->source), anchor), n.edits.time.start_delta));
    // No unit is passed, so the document's own time grid decides. With the grid off the position
    // comes back unchanged and the delta below is 0.
    const auto snapped = snap_to_time_grid(state, r, std::nullopt);
    if (!snapped) return std::unexpected(std::move(snapped.error()));
    // Moves only part of the way when the intensity is below 100: from 54600 towards a grid line
    // at 55000, 50 percent gives a delta of 200 samples. Rounding to whole samples happens once,
    // here.
    const std::int64_t delta = nearest_i64((*snapped - r) * args.intensity_pct / 100.0);
    // Both edges get the same delta, so the move shifts the note without stretching it; the
    // mover's clean-up may still adjust edges afterwards.
    mover.move(id, delta, true, true);
  }
  return changed_notes_result(*ids);
}

}  // namespace

namespace detail {

CommandRows handle_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_note_add_time_handle>(
          "note.add_time_handle",
          "Add a time handle inside a note at a source position, moved by a delta in samples.",
          Effect::document),
      make_command<&handle_note_remove_time_handles>(
          "note.remove_time_handles", "Remove every time handle from notes (Remove Time Handles).",
          Effect::document),
      make_command<&handle_note_set_attack_speed>(
          "note.set_attack_speed",
          "Set Attack Speed in percent (-100 slower to 100 faster). Not available with Universal.",
          Effect::document),
      make_command<&handle_note_quantize_time>(
          "note.quantize_time",
          "Snap note starts to the time grid (double click with the Time Tool). `intended` snaps "
          "to the intended note position.",
          Effect::document),
  };
  // Checked while compiling, so a badly formed row stops the build instead of surfacing when a
  // command is called.
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_time
