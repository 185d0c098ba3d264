// The copy command of the edit family: copy notes with their audio and edits
// to the process-wide clipboard ("edit.paste" is in cmd_paste.cpp).

#include "commands/families/edit/cmd_clipboard.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "commands/families/edit/cmd_edit.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/select.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_map.hpp"

namespace nv::cmd_edit {

namespace {

using detail::NoteClipboard;
using detail::SharedClipboard;

// --- copy ---------------------------------------------------------------------

CommandOutcome<CopiedResult> handle_edit_copy(ProjectState& state, Select args) {
  const Document& doc = state.document;
  // Without a select expression the command acts on the current selection.
  auto ids = resolve_select(state, args.select.value_or("selected"));
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(CommandError::failed("nothing selected"));

  // One copy holds notes of a single source, and the first selected note decides which one.
  const auto first = find_note_with_source(doc, ids->front());
  const Source* s = first ? find_source(doc, first->source) : nullptr;
  if (!s) return std::unexpected(CommandError::failed("nothing selected"));

  // These pointers refer into the document's own note list, so the document must not change while
  // they are in use.
  std::vector<const Note*> copied;
  for (std::uint64_t id : *ids)
    for (const Note& n : s->notes)
      if (n.id == id) {
        copied.push_back(&n);
        break;
      }
  // `front()` relies on the first id having been found in this source, which puts at least one
  // note in the list.
  std::int64_t start = copied.front()->span.start;
  std::int64_t end = copied.front()->span.end;
  for (const Note* n : copied) {
    start = std::min(start, n->span.start);
    end = std::max(end, n->span.end);
  }
  const double offset = static_cast<double>(source_timeline_offset(doc, s->id));
  // The zero point of the copied beats comes from the unedited start, while the beats themselves
  // come from edited spans. With a start beat of 4.0, a note edited to run from 4.5 to 5.0 is
  // stored as 0.5 and 1.0, and one moved ahead to 3.75 starts at -0.25.
  const double start_beat =
      tempo_map_sample_to_beat(doc.tempo, offset + static_cast<double>(start));
  std::vector<std::pair<double, double>> beats;
  beats.reserve(copied.size());
  for (const Note* n : copied) {
    const EditedSpan span = note_edited_span(*n);
    beats.emplace_back(
        tempo_map_sample_to_beat(doc.tempo, offset + static_cast<double>(span.start)) - start_beat,
        tempo_map_sample_to_beat(doc.tempo, offset + static_cast<double>(span.end)) - start_beat);
  }

  // Fetched before the clipboard is touched, so a copy that fails here leaves the previous content
  // in place.
  auto audio = shared_source_audio(state, s->id);
  if (!audio) return std::unexpected(CommandError::failed("no audio"));

  // Assembled in a local, so the lock below is held only for the final move and not while the
  // source is being copied.
  NoteClipboard copy;
  copy.source = *s;
  copy.source.notes.erase_if(
      [&](const Note& n) { return std::find(ids->begin(), ids->end(), n.id) == ids->end(); });
  // Potential notes were not copied; keeping them would bring their ids along
  // into the project the notes are pasted into, where they may be taken.
  copy.source.potential_notes.clear();
  copy.beats = std::move(beats);
  copy.start = start;
  copy.end = end;
  copy.sample_rate = doc.sample_rate;
  // Shared ownership keeps the samples alive for a later paste, even if the project they came from
  // is gone by then.
  copy.audio = std::move(audio);
  {
    SharedClipboard& c = detail::note_clipboard();
    std::lock_guard guard(c.lock);
    c.content = std::move(copy);
  }

  // The project keeps only this short JSON summary; the notes and audio are in the shared
  // clipboard. If writing it fails, the summary becomes null but the copy still stands.
  auto summary = json::write_value(ClipboardSummary{s->id, start, end, start_beat, *ids});
  state.clipboard = summary ? std::make_shared<const json::Value>(std::move(*summary)) : nullptr;
  return CopiedResult{ids->size()};
}

}  // namespace

namespace detail {

SharedClipboard& note_clipboard() {
  // Allocated once and never destroyed, so the mutex remains usable during static destruction at
  // exit.
  static SharedClipboard* const c = new SharedClipboard;  // lives as long as the process
  return *c;
}

void clear_note_clipboard() {
  SharedClipboard& c = note_clipboard();
  std::lock_guard guard(c.lock);
  // Also gives up the clipboard's share of the audio buffer.
  c.content.reset();
}

CommandRows clipboard_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_edit_copy>(
          "edit.copy",
          "Copy notes (their audio and edits) to the clipboard, which every document and plug-in "
          "instance in this process shares.",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_edit
