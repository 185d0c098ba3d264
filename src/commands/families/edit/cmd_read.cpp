// The note reading command of the edit family: the note model of notes
// ("edit.read_analysis" is in cmd_read_analysis.cpp).

#include <optional>
#include <utility>
#include <vector>

#include "commands/families/edit/cmd_edit.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/note_naming.hpp"
#include "commands/runtime/select.hpp"
#include "model/document/document.hpp"
#include "model/music/note_name.hpp"

namespace nv::cmd_edit {

namespace {

// --- reading -------------------------------------------------------------------

NoteRow note_row(const Note& n, std::uint32_t source, const CalledSemitones& called) {
  // The row sets the unedited and the edited values side by side. The edited centre is the
  // analysed centre plus the pitch offset, so 6000 cents with an offset of -50 reads as 5950.
  const EditedSpan edited = note_edited_span(n);
  return NoteRow{
      .id = n.id,
      .source = source,
      .kind = n.kind,
      .start = n.span.start,
      .end = n.span.end,
      .edited_start = edited.start,
      .edited_end = edited.end,
      .onset = note_onset(n),
      .offset = note_offset(n),
      .edited_onset = note_edited_onset(n),
      .edited_offset = note_edited_offset(n),
      .centre_cents = n.analysed.centre_cents,
      .edited_centre_cents = n.analysed.centre_cents + n.edits.pitch_offset_cents,
      // The called semitone; the rounded edited pitch where none is.
      .name = note_name(called.contains(n.id) ? called.at(n.id) : rounded_edited_pitch(n)),
      .energy = n.analysed.energy,
      .separation_before = n.separation_before,
      .sibilants = n.analysed.sibilants,
      .edits = n.edits,
  };
}

// The ids come from the first of three places that has them: the select argument, then the
// document's selection, then all notes. A select argument that does not resolve ends the command
// with its own error instead of falling back to the selection.
CommandOutcome<std::vector<NoteRow>> handle_edit_read_notes(ProjectState& state, Select args) {
  const Document& doc = state.document;
  std::vector<std::uint64_t> ids;
  if (args.select) {
    auto r = resolve_select(state, *args.select);
    if (!r) return std::unexpected(std::move(r.error()));
    ids = std::move(*r);
  } else if (!doc.selection.empty()) {
    ids = doc.selection;
  } else {
    ids = *resolve_select(state, "all");
  }
  // Worked out once for the whole request, because note_row looks up each note's id in it.
  const CalledSemitones called = called_semitones(state);
  std::vector<NoteRow> rows;
  rows.reserve(ids.size());
  for (std::uint64_t id : ids) {
    // An id that finds no note is passed over without an error, so there can be fewer rows than
    // ids. The rows keep the order of the ids.
    const auto ns = find_note_with_source(doc, id);
    if (ns) rows.push_back(note_row(*ns->note, ns->source, called));
  }
  return rows;
}

}  // namespace

namespace detail {

CommandRows read_rows() {
  // The table is constexpr so that the static_assert below can check it while compiling.
  static constexpr CommandSpec rows[] = {
      make_command<&handle_edit_read_notes>(
          "edit.read_notes", "Read the note model of the selected (or all) notes as JSON.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_edit
