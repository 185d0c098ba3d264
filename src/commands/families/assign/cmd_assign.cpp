/*
 * Handlers for the note assignment commands, and the table that binds each to its name. A handler
 * resolves its note, selection or source, refuses bad arguments before it changes anything, then
 * edits the project state in place and answers what changed. Note edits go into the note's
 * `edits.assignment` and raise its revision; some also adjust the kind or the analysed values. The
 * two copy commands move chords and keys between the document and a source's detection data
 * instead.
 */
#include "commands/families/assign/cmd_assign.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/select.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_assign {

namespace {

// A note of a source's `notes` that plays: switched on, or not overridden
// and of the active kind.
bool playing(const Note& note) {
  // The override wins in both directions: a potential note with `activated` true plays, and an
  // active one with false does not. The kind decides only while no override is set.
  return note.edits.assignment.activated.value_or(note.kind == NoteKind::active);
}

// Length shared by two half-open spans, never negative: 100 to 300 against 250 to 400 gives 50,
// and spans that merely touch give 0.
std::int64_t overlap(const SampleSpan& a, const SampleSpan& b) {
  const std::int64_t lo = std::max(a.start, b.start);
  const std::int64_t hi = std::min(a.end, b.end);
  // Compared before subtracting: spans are stored values and their
  // difference may not fit.
  if (hi <= lo) return 0;
  // Unsigned subtraction gives the true distance even when it exceeds the signed range; such a
  // length is then capped at the largest signed value.
  const auto d = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return d > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(d);
}

// Exchanges the analysed pitch of a potential note with that of the playing note it overlaps most,
// in the first source that holds the id. Neither note's span nor kind changes, so the same call
// made again picks the same pair and swaps the pitch back.
CommandOutcome<ChangedNotes> activate_potential(ProjectState& state, bool active,
                                                std::uint64_t potential_id) {
  if (!active)
    return std::unexpected(
        CommandError::invalid_arguments("a potential note can only be activated"));
  for (Source& source : state.document.sources) {
    // Both notes are found through the lists read alone: only their own
    // chunks are copied for the swap.
    const NoteList& potential = source.potential_notes;
    const auto seen = std::find_if(potential.begin(), potential.end(),
                                   [&](const Note& n) { return n.id == potential_id; });
    if (seen == potential.end()) continue;
    std::optional<std::size_t> under;
    std::int64_t best = 0;
    std::size_t i = 0;
    for (const Note& n : std::as_const(source.notes)) {
      const std::size_t at = i++;
      if (!playing(n)) continue;
      const std::int64_t o = overlap(n.span, seen->span);
      // The first playing note is taken whatever its overlap, and a tie goes to the later note:
      // overlaps of 0, 50 and 50 choose the third.
      if (!under || o >= best) {
        under = at;
        best = o;
      }
    }
    // `under` can name a note that does not overlap at all, so the length has to be tested as
    // well.
    if (!under || best <= 0)
      return std::unexpected(CommandError::failed("no active note under the potential note"));
    // From here on the lists are accessed for writing. Every refusal lies above this point, so a
    // failed call leaves both notes as they were.
    Note* chosen = &source.notes[*under];
    Note* p = &source.potential_notes[seen.index()];
    // Centre, curve and drift describe one pitch together; swapping only some of them would leave
    // a note with a curve that does not belong to its centre.
    std::swap(chosen->analysed.centre_cents, p->analysed.centre_cents);
    std::swap(chosen->analysed.curve, p->analysed.curve);
    std::swap(chosen->analysed.drift, p->analysed.drift);
    chosen->revision += 1;
    const std::uint64_t id = chosen->id;
    return changed_notes_result(std::span<const std::uint64_t>(&id, 1));
  }
  return std::unexpected(
      CommandError::invalid_arguments("no potential note " + std::to_string(potential_id)));
}

// A given `potential` takes over the whole command and `select` is then ignored. Otherwise the
// selection is switched on or off, with a missing expression read as "selected".
CommandOutcome<ChangedNotes> handle_assign_activate(ProjectState& state, Activate args) {
  if (args.potential) return activate_potential(state, args.active, *args.potential);
  auto ids = resolve_select(state, args.select.value_or("selected"));
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(CommandError::failed("no notes selected"));
  for (std::uint64_t id : *ids) {
    Note* n = find_note(state.document, id);
    if (n == nullptr) continue;
    n->edits.assignment.activated = args.active;
    // The kind follows the override. Both lines test `args.active`, otherwise a note just turned
    // potential here would be turned active again by the next line. Notes of other kinds keep
    // theirs.
    if (!args.active && n->kind == NoteKind::active) n->kind = NoteKind::potential;
    if (args.active && n->kind == NoteKind::potential) n->kind = NoteKind::active;
    n->revision += 1;
  }
  return changed_notes_result(*ids);
}

CommandOutcome<ChangedNotes> one_changed(std::uint64_t id) {
  return changed_notes_result(std::span<const std::uint64_t>(&id, 1));
}

CommandOutcome<ChangedNotes> handle_assign_force_pitch(ProjectState& state, Force args) {
  Note* n = find_note(state.document, args.note);
  if (n == nullptr) return std::unexpected(CommandError::invalid_arguments("no note"));
  // An absent `cents` stores an empty optional, which clears the forced pitch; 0 is a real pitch
  // and does not clear it.
  n->edits.assignment.forced_pitch_cents = args.cents;
  n->revision += 1;
  return one_changed(args.note);
}

CommandOutcome<ChangedNotes> handle_assign_set_starting_point(ProjectState& state,
                                                              StartPoint args) {
  Note* n = find_note(state.document, args.note);
  if (n == nullptr) return std::unexpected(CommandError::invalid_arguments("no note"));
  // The end is exclusive: a note spanning 1000 to 2000 accepts 1000 and 1999 but refuses 2000. An
  // absent position skips the test, so clearing is possible for every note found.
  if (args.position && !(n->span.start <= *args.position && *args.position < n->span.end))
    return std::unexpected(
        CommandError::invalid_arguments("starting point must be inside the note"));
  n->edits.assignment.starting_point = args.position;
  // The analysed value is set along with the edit so that both hold the same point, or both are
  // empty after a clear.
  n->analysed.start_point = args.position;
  n->revision += 1;
  return one_changed(args.note);
}

CommandOutcome<ChangedNotes> handle_assign_set_sibilant_ranges(ProjectState& state,
                                                               SibRanges args) {
  Note* n = find_note(state.document, args.note);
  if (n == nullptr) return std::unexpected(CommandError::invalid_arguments("no note"));
  // The whole list is checked before anything is stored, so one bad range leaves the old ranges
  // untouched. In a note from 1000 to 2000, the range 1000 to 2000 passes, while 1500 to 1500 is
  // refused as empty. An empty list passes too and is stored as a list, which differs from the
  // absent one that clears the edit.
  if (args.ranges) {
    for (const SampleSpan& r : *args.ranges) {
      if (!(n->span.start <= r.start && r.start < r.end && r.end <= n->span.end))
        return std::unexpected(
            CommandError::invalid_arguments("sibilant ranges must lie inside the note"));
    }
  }
  n->edits.assignment.sibilant_ranges = std::move(args.ranges);
  n->revision += 1;
  return one_changed(args.note);
}

// Shares out of range are clamped, not refused: 250 becomes 200 and -5 becomes 0. NaN needs its
// own test because std::clamp would hand it back unchanged.
CommandOutcome<ChangedNotes> handle_assign_set_energy_share(ProjectState& state, Share args) {
  auto ids = resolve_select(state, args.select.value_or("selected"));
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(CommandError::failed("no notes selected"));
  // NaN counts as 0: a share that is not a number would reach the renderer.
  const float pct = std::isnan(args.pct) ? 0.0f : std::clamp(args.pct, 0.0f, 200.0f);
  for (std::uint64_t id : *ids) {
    Note* n = find_note(state.document, id);
    // A deleted note reached through a select expression stays as it is.
    if (n == nullptr || n->kind == NoteKind::silent) continue;
    n->edits.assignment.energy_share_pct = pct;
    n->revision += 1;
  }
  return changed_notes_result(*ids);
}

// The source the copy commands work on: the one named, else the first.
std::expected<std::uint32_t, CommandError> chosen_source(const ProjectState& state,
                                                         std::optional<std::uint32_t> source) {
  // A named id is returned without a lookup; each caller finds the source itself and reports a
  // missing one.
  if (source) return *source;
  if (state.document.sources.empty())
    return std::unexpected(CommandError::failed("no source in the document"));
  return state.document.sources.front().id;
}

CommandOutcome<SourceResult> handle_assign_copy_song_to_assignment(ProjectState& state,
                                                                   SourceArg args) {
  auto id = chosen_source(state, args.source);
  if (!id) return std::unexpected(std::move(id.error()));
  auto source = require_source(state, *id);
  if (!source) return std::unexpected(std::move(source.error()));
  Source& s = **source;
  if (!s.detection) return std::unexpected(CommandError::failed("not detected"));
  // Undo snapshots share the detection data: change a copy of it.
  auto copy = std::make_shared<DetectionData>(*s.detection);
  // Both lists are overwritten even when the song's are empty. The copy is filled completely
  // before it replaces the shared pointer, so holders of the old data see no change.
  copy->chords = state.document.chords;
  copy->keys = state.document.keys;
  s.detection = std::move(copy);
  return SourceResult{*id};
}

CommandOutcome<SongCounts> handle_assign_copy_assignment_to_song(ProjectState& state,
                                                                 SourceArg args) {
  auto id = chosen_source(state, args.source);
  if (!id) return std::unexpected(std::move(id.error()));
  const Source* s = find_source(state.document, *id);
  if (s == nullptr || !s->detection) return std::unexpected(CommandError::failed("not detected"));
  // Chords and keys are taken independently: whichever the source lacks stays as it is in the
  // song. The counts returned are therefore the song's totals, not the number copied.
  if (s->detection->chords) state.document.chords = *s->detection->chords;
  if (s->detection->keys) state.document.keys = *s->detection->keys;
  return SongCounts{state.document.chords.size(), state.document.keys.size()};
}

}  // namespace

CommandRows commands() {
  // Static storage keeps the rows alive after the function returns. The pitch search row is not
  // among them; it comes from detail::search_rows.
  static constexpr CommandSpec own[] = {
      make_command<&handle_assign_activate>(
          "assign.activate",
          "Activation Tool: activate or deactivate notes (a deactivated note becomes potential "
          "and is not played as a note).",
          Effect::document),
      make_command<&handle_assign_force_pitch>(
          "assign.force_pitch",
          "Activation Tool Alt drag: give a note a forced straight pitch curve at `cents`.",
          Effect::document),
      make_command<&handle_assign_set_starting_point>(
          "assign.set_starting_point",
          "Starting Point Tool: designate a note's musical starting point (source sample), or "
          "clear it.",
          Effect::document),
      make_command<&handle_assign_set_sibilant_ranges>(
          "assign.set_sibilant_ranges",
          "Sibilant Range Tool: replace a note's sibilant ranges (source samples), or clear to "
          "restore the detected ones.",
          Effect::document),
      make_command<&handle_assign_set_energy_share>(
          "assign.set_energy_share",
          "Energy Share Tool (polyphonic algorithms): a note's share of the energy in percent.",
          Effect::document),
      make_command<&handle_assign_copy_song_to_assignment>(
          "assign.copy_song_to_assignment",
          "Copy Song Data to Note Assignment: the project's chords, keys and scale become the "
          "source's file data.",
          Effect::document),
      make_command<&handle_assign_copy_assignment_to_song>(
          "assign.copy_assignment_to_song",
          "Copy Note Assignment Data to Song: the source's file chords and keys become the "
          "project's.",
          Effect::document),
  };
  // Evaluated at compile time, so a malformed row stops the build.
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_assign
