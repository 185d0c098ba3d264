// The clipboard commands of the edit family: copy notes with their audio and
// edits, and paste them as a new source.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "commands/clip_placement.hpp"
#include "commands/cmd_edit.hpp"
#include "commands/command_util.hpp"
#include "commands/select.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_map.hpp"

namespace nv::cmd_edit {

namespace {

// One copy made by "edit.copy".
struct NoteClipboard {
  Source source;  // every field of the source, holding only the copied notes
  std::vector<std::pair<double, double>> beats;  // per note, relative to the copy's start beat
  std::int64_t start = 0;                        // source samples, unedited
  std::int64_t end = 0;
  std::uint32_t sample_rate = 0;
  std::shared_ptr<const AudioBuffer> audio;
};

struct SharedClipboard {
  std::mutex lock;
  std::optional<NoteClipboard> content;
};

SharedClipboard& clipboard() {
  static SharedClipboard* const c = new SharedClipboard;  // lives as long as the process
  return *c;
}

// --- copy and paste ------------------------------------------------------------

CommandOutcome<CopiedResult> handle_edit_copy(ProjectState& state, Select args) {
  const Document& doc = state.document;
  auto ids = resolve_select(state, args.select.value_or("selected"));
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(CommandError::failed("nothing selected"));

  const auto first = find_note_with_source(doc, ids->front());
  const Source* s = first ? find_source(doc, first->source) : nullptr;
  if (!s) return std::unexpected(CommandError::failed("nothing selected"));

  std::vector<const Note*> copied;
  for (std::uint64_t id : *ids)
    for (const Note& n : s->notes)
      if (n.id == id) {
        copied.push_back(&n);
        break;
      }
  std::int64_t start = copied.front()->span.start;
  std::int64_t end = copied.front()->span.end;
  for (const Note* n : copied) {
    start = std::min(start, n->span.start);
    end = std::max(end, n->span.end);
  }
  const double offset = static_cast<double>(source_timeline_offset(doc, s->id));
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

  auto audio = shared_source_audio(state, s->id);
  if (!audio) return std::unexpected(CommandError::failed("no audio"));

  NoteClipboard copy;
  copy.source = *s;
  std::erase_if(copy.source.notes, [&](const Note& n) {
    return std::find(ids->begin(), ids->end(), n.id) == ids->end();
  });
  // Potential notes were not copied; keeping them would bring their ids along
  // into the project the notes are pasted into, where they may be taken.
  copy.source.potential_notes.clear();
  copy.beats = std::move(beats);
  copy.start = start;
  copy.end = end;
  copy.sample_rate = doc.sample_rate;
  copy.audio = std::move(audio);
  {
    SharedClipboard& c = clipboard();
    std::lock_guard guard(c.lock);
    c.content = std::move(copy);
  }

  auto summary = json::write_value(ClipboardSummary{s->id, start, end, start_beat, *ids});
  state.clipboard = summary ? std::optional<json::Value>(std::move(*summary)) : std::nullopt;
  return CopiedResult{ids->size()};
}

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
    SharedClipboard& c = clipboard();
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
void clear_note_clipboard() {
  SharedClipboard& c = clipboard();
  std::lock_guard guard(c.lock);
  c.content.reset();
}

CommandRows clipboard_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_edit_copy>(
          "edit.copy",
          "Copy notes (their audio and edits) to the clipboard, which every document and plug-in "
          "instance in this process shares.",
          Effect::view),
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
