// The paste command of the edit family: paste copied notes as a new source,
// following this project's tempo when Auto Stretch is on.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/families/edit/cmd_clipboard.hpp"
#include "commands/families/edit/cmd_edit.hpp"
#include "commands/runtime/clip_placement.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_map.hpp"

namespace nv::cmd_edit {

namespace {

using detail::NoteClipboard;
using detail::SharedClipboard;

// Follows this project's tempo: each note keeps its beat position relative to
// the paste. Answers whether any note moved.
bool follow_tempo(const Document& doc, Source& src, const NoteClipboard& clip) {
  const std::int64_t v = source_timeline_offset(doc, src.id);
  std::int64_t r = clip.start;
  if (!src.notes.empty()) {
    r = src.notes.front().span.start;
    for (const Note& n : src.notes) r = std::min(r, n.span.start);
  }
  const double c = tempo_map_sample_to_beat(doc.tempo, static_cast<double>(v + r));
  bool followed = false;
  const std::size_t count = std::min(src.notes.size(), clip.beats.size());
  for (std::size_t i = 0; i < count; ++i) {
    Note& n = src.notes[i];
    const auto [b0, b1] = clip.beats[i];
    const std::int64_t s0 = nearest_i64(tempo_map_beat_to_sample(doc.tempo, b0 + c)) - v;
    const std::int64_t s1 = nearest_i64(tempo_map_beat_to_sample(doc.tempo, b1 + c)) - v;
    const EditedSpan span = note_edited_span(n);
    if (span.start != s0 || span.end != s1) {
      n.edits.time.start_delta += s0 - span.start;
      n.edits.time.end_delta += s1 - span.end;
      n.revision += 1;
      followed = true;
    }
  }
  // Keep every note at least 1 ms long and the notes from overlapping.
  const std::int64_t min_length = src.sample_rate / 1000;
  for (std::size_t i = 0; i < src.notes.size(); ++i) {
    Note& n = src.notes[i];
    EditedSpan span = note_edited_span(n);
    // The deltas are set, not added to: an edited end raised to its start
    // hides how far before the start the unedited end plus its delta lies.
    if (span.end - span.start < min_length) {
      n.edits.time.end_delta = span.start + min_length - n.span.end;
      span = note_edited_span(n);
    }
    if (i + 1 < src.notes.size()) {
      Note& next = src.notes[i + 1];
      if (note_edited_span(next).start < span.end)
        next.edits.time.start_delta = span.end - next.span.start;
    }
  }
  return followed;
}

CommandOutcome<PasteResult> handle_edit_paste(ProjectState& state, Paste args) {
  std::optional<NoteClipboard> clip;
  {
    SharedClipboard& c = detail::note_clipboard();
    std::lock_guard guard(c.lock);
    clip = c.content;
  }
  if (!clip) return std::unexpected(CommandError::failed("nothing copied"));
  Document& doc = state.document;
  if (clip->sample_rate != doc.sample_rate)
    return std::unexpected(CommandError::failed(
        "the notes were copied at " + std::to_string(clip->sample_rate) +
        " Hz and this project runs at " + std::to_string(doc.sample_rate) + " Hz"));

  Source src = std::move(clip->source);
  auto source_id = draw_source_id(doc);
  if (!source_id) return std::unexpected(CommandError::failed(source_id.error().message));
  src.id = *source_id;
  for (Note& n : src.notes) {
    auto id = draw_note_id(doc);
    if (!id) return std::unexpected(CommandError::failed(id.error().message));
    n.id = *id;
  }
  const std::string name = src.name;
  doc.sources.push_back(std::move(src));
  state.source_audio[*source_id] = clip->audio;

  Clip placed{*source_id, args.position, clip->start, clip->end - clip->start};
  auto track = place_clip_on_track(state, args.track, name, placed);
  if (!track) return std::unexpected(std::move(track.error()));

  bool followed = false;
  if (state.transport.auto_stretch) {
    Source* pasted = find_source(doc, *source_id);
    followed = follow_tempo(doc, *pasted, *clip);
  }
  return PasteResult{*source_id, *track, followed};
}

}  // namespace

namespace detail {

CommandRows paste_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_edit_paste>(
          "edit.paste",
          "Paste copied notes, from this or another document or instance, as a new source on a "
          "track at a project position; with Auto Stretch on, the notes keep their beat "
          "positions under this project's tempo.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_edit
