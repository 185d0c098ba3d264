/*
 * Builds the table of edit commands and holds their handlers. A handler takes the project state,
 * in most cases with parsed arguments, and gives back either a result or a CommandError. Copy and
 * paste meet through one process-wide clipboard: copy assembles a NoteClipboard from one source
 * and its shared audio and stores it under the lock, while paste takes its own copy out, draws new
 * ids, adds a source and a clip, and with Auto Stretch on shifts the notes to this project's
 * tempo. The readers build rows and a summary from what the document holds.
 */
#include "commands/cmd_edit.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/clip_placement.hpp"
#include "commands/command_families.hpp"
#include "commands/command_util.hpp"
#include "commands/note_naming.hpp"
#include "commands/select.hpp"
#include "math/signal.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/document/json_forms.hpp"
#include "model/document/note_json.hpp"
#include "model/music/note_name.hpp"
#include "model/music/tempo_map.hpp"

namespace nv::cmd_edit {

namespace {

// One copy made by "edit.copy".
struct NoteClipboard {
  Source source;  // every field of the source, holding only the copied notes
  // Taken from the edited spans, while the start beat comes from the earliest unedited start, so a
  // note that a timing edit pulled earlier can have a negative first value.
  std::vector<std::pair<double, double>> beats;  // per note, relative to the copy's start beat
  std::int64_t start = 0;                        // source samples, unedited
  std::int64_t end = 0;
  // Paste refuses when this differs from the project's rate, because the spans, start and end are
  // all sample counts.
  std::uint32_t sample_rate = 0;
  // Shared ownership keeps the samples alive after the project they came from is gone, and copying
  // a NoteClipboard copies this pointer, not the samples.
  std::shared_ptr<const AudioBuffer> audio;
};

// The lock guards content, which is empty until the first copy and after clear_note_clipboard.
struct SharedClipboard {
  std::mutex lock;
  std::optional<NoteClipboard> content;
};

// The object is allocated once and not deleted, so no static destructor can take it away from a
// thread that still uses it at exit. Initialisation of a function-local static is thread-safe, so
// two projects may make the first call together.
SharedClipboard& clipboard() {
  static SharedClipboard* const c = new SharedClipboard;  // lives as long as the process
  return *c;
}

// --- undo, redo, history -------------------------------------------------------

CommandOutcome<UndoneResult> handle_edit_undo(ProjectState& state) {
  // An error of the step is handed on unchanged; on success the step's label is the whole result.
  auto label = undo_step(state);
  if (!label) return std::unexpected(std::move(label.error()));
  return UndoneResult{std::move(*label)};
}

CommandOutcome<RedoneResult> handle_edit_redo(ProjectState& state) {
  auto label = redo_step(state);
  if (!label) return std::unexpected(std::move(label.error()));
  return RedoneResult{std::move(*label)};
}

CommandOutcome<std::vector<std::string>> handle_edit_history(ProjectState& state) {
  return project_state_undo_labels(state);
}

// --- restore -------------------------------------------------------------------

void reset_timing(TimeEdits& t) {
  t.handles.clear();
  t.start_delta = 0;
  t.end_delta = 0;
  t.attack_speed_pct = 0.0f;
  t.manual = false;
}

// Puts back one aspect of the note's edits; false for a name that is no aspect.
bool restore_aspect(Note& note, std::string_view aspect) {
  // Some names cover others: "pitch" also does what "pitch_centers" and "pitch_transitions" do,
  // "formants" includes "formant_transitions", and "amplitude" includes "unmute" and
  // "amplitude_transitions". A new field in NoteEdits needs a line in the matching branch, while
  // "all" picks it up through NoteEdits{}.
  NoteEdits& e = note.edits;
  if (aspect == "pitch") {
    e.pitch_offset_cents = 0.0f;
    e.pitch_curve_scale = PitchCurveScale{};
    e.pitch_transition.reset();
    e.pitch_manual = false;
  } else if (aspect == "pitch_centers") {
    e.pitch_offset_cents = 0.0f;
    e.pitch_manual = false;
  } else if (aspect == "modulation") {
    // Modulation and drift are scales whose restored value is 100 percent, unlike
    // sibilant_balance_pct and attack_speed_pct below, which go back to 0.
    e.pitch_curve_scale.modulation_pct = 100.0f;
  } else if (aspect == "drift") {
    e.pitch_curve_scale.drift_pct = 100.0f;
  } else if (aspect == "pitch_transitions") {
    e.pitch_transition.reset();
  } else if (aspect == "formants") {
    e.formant_cents = 0.0f;
    e.formant_transition.reset();
  } else if (aspect == "formant_transitions") {
    e.formant_transition.reset();
  } else if (aspect == "amplitude") {
    e.gain_db = 0.0f;
    e.gain_manual = false;
    // Restoring the amplitude also makes a muted note sound again; "unmute" does that alone and
    // keeps the gain.
    e.muted = false;
    e.amplitude_transition.reset();
  } else if (aspect == "amplitude_transitions") {
    e.amplitude_transition.reset();
  } else if (aspect == "fades") {
    e.fade_in.reset();
    e.fade_out.reset();
  } else if (aspect == "sibilant_balance") {
    e.sibilant_balance_pct = 0.0f;
  } else if (aspect == "unmute") {
    e.muted = false;
  } else if (aspect == "timing") {
    reset_timing(e.time);
  } else if (aspect == "time_handles") {
    e.time.handles.clear();
  } else if (aspect == "attack_speeds") {
    e.time.attack_speed_pct = 0.0f;
  } else if (aspect == "all" || aspect == "all_file") {
    // This aspect does not restore the assignment, so it is moved out before the whole record is
    // overwritten and moved back afterwards. Without that, "all" would wipe it.
    AssignmentEdits assignment = std::move(e.assignment);
    e = NoteEdits{};
    e.assignment = std::move(assignment);
    // separation_before lies in the note, not in its edits, so the reset above does not reach it.
    // A note flagged began_soft gets its soft separation back here; other notes keep the
    // separation they have.
    if (note.began_soft) note.separation_before = SeparationType::soft;
  } else {
    return false;
  }
  return true;
}

CommandOutcome<ChangedNotes> handle_edit_restore(ProjectState& state, Restore args) {
  // "all_file" differs from "all" only in the notes it reaches: it ignores the select argument and
  // takes the whole expression "all", while the other aspects fall back to the selected notes.
  const std::string text =
      args.aspect == "all_file" ? std::string("all") : args.select.value_or("selected");
  auto ids = resolve_select(state, text);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(CommandError::failed("no notes selected"));
  Note scratch;
  const bool known = restore_aspect(scratch, args.aspect);
  for (std::uint64_t id : *ids) {
    Note* n = find_note(state.document, id);
    if (!n) continue;
    restore_aspect(*n, args.aspect);
    n->revision += 1;
  }
  if (!known)
    return std::unexpected(CommandError::invalid_arguments("unknown aspect " + args.aspect));
  return changed_notes_result(*ids);
}

// --- copy and paste ------------------------------------------------------------

CommandOutcome<CopiedResult> handle_edit_copy(ProjectState& state, Select args) {
  const Document& doc = state.document;
  auto ids = resolve_select(state, args.select.value_or("selected"));
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(CommandError::failed("nothing selected"));

  // The first id decides the source. Ids that belong to another source find no match in the loop
  // below, so one copy holds notes of a single source.
  const auto first = find_note_with_source(doc, ids->front());
  const Source* s = first ? find_source(doc, first->source) : nullptr;
  if (!s) return std::unexpected(CommandError::failed("nothing selected"));

  // These pointers refer into s->notes, so nothing may add or remove notes of that source until
  // the beats are computed.
  std::vector<const Note*> copied;
  for (std::uint64_t id : *ids)
    for (const Note& n : s->notes)
      if (n.id == id) {
        copied.push_back(&n);
        break;
      }
  // Calling front() needs at least one id to have matched above. The range runs from the earliest
  // start to the latest end whatever order the ids come in: spans 3000-4000 and 1000-2000 give
  // 1000-4000.
  std::int64_t start = copied.front()->span.start;
  std::int64_t end = copied.front()->span.end;
  for (const Note* n : copied) {
    start = std::min(start, n->span.start);
    end = std::max(end, n->span.end);
  }
  // The tempo map works on the project timeline while spans count source samples, hence the
  // offset. With an offset of 48000 and a start of 1000, the beat is looked up at sample 49000.
  const double offset = static_cast<double>(source_timeline_offset(doc, s->id));
  const double start_beat =
      tempo_map_sample_to_beat(doc.tempo, offset + static_cast<double>(start));
  std::vector<std::pair<double, double>> beats;
  beats.reserve(copied.size());
  for (const Note* n : copied) {
    // Using the edited span makes timing edits done before the copy part of the beat position that
    // is stored.
    const EditedSpan span = note_edited_span(*n);
    beats.emplace_back(
        tempo_map_sample_to_beat(doc.tempo, offset + static_cast<double>(span.start)) - start_beat,
        tempo_map_sample_to_beat(doc.tempo, offset + static_cast<double>(span.end)) - start_beat);
  }

  // Fetched before the clipboard is touched, so a failure here leaves the previous copy in place.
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
    // The new copy is complete before the lock is taken, which is then held for the assignment
    // alone.
    SharedClipboard& c = clipboard();
    std::lock_guard guard(c.lock);
    c.content = std::move(copy);
  }

  auto summary = json::write_value(ClipboardSummary{s->id, start, end, start_beat, *ids});
  // This is the project's own summary of the copy; paste reads the shared clipboard instead. If
  // the summary cannot be written as JSON it is left empty and the copy still succeeds.
  state.clipboard = summary ? std::optional<json::Value>(std::move(*summary)) : std::nullopt;
  return CopiedResult{ids->size()};
}

// Follows this project's tempo: each note keeps its beat position relative to
// the paste. Answers whether any note moved.
bool follow_tempo(const Document& doc, Source& src, const NoteClipboard& clip) {
  // The offset turns source samples into timeline samples when added and back again when
  // subtracted. It depends on where the source is placed, so the clip must be on its track before
  // this function runs.
  const std::int64_t v = source_timeline_offset(doc, src.id);
  std::int64_t r = clip.start;
  if (!src.notes.empty()) {
    // The anchor is the earliest unedited start among the pasted notes, matching how copy chose
    // its start beat. The clip's start stands in when there are no notes.
    r = src.notes.front().span.start;
    for (const Note& n : src.notes) r = std::min(r, n.span.start);
  }
  // The beat at which the paste begins in this project; the stored relative beats are added to it.
  const double c = tempo_map_sample_to_beat(doc.tempo, static_cast<double>(v + r));
  bool followed = false;
  const std::size_t count = std::min(src.notes.size(), clip.beats.size());
  for (std::size_t i = 0; i < count; ++i) {
    Note& n = src.notes[i];
    const auto [b0, b1] = clip.beats[i];
    // If a beat lasts 24000 samples counted from sample 0, b0 = 1 and c = 8 give beat 9 at sample
    // 216000; with an offset of 100000 the note should start at source sample 116000.
    const std::int64_t s0 = nearest_i64(tempo_map_beat_to_sample(doc.tempo, b0 + c)) - v;
    const std::int64_t s1 = nearest_i64(tempo_map_beat_to_sample(doc.tempo, b1 + c)) - v;
    const EditedSpan span = note_edited_span(n);
    if (span.start != s0 || span.end != s1) {
      // Only the difference is added, because the edited span already includes the existing delta:
      // an edited start of 4800 that should be 5000 raises start_delta by 200.
      n.edits.time.start_delta += s0 - span.start;
      n.edits.time.end_delta += s1 - span.end;
      n.revision += 1;
      followed = true;
    }
  }
  // Keep every note at least 1 ms long and the notes from overlapping.
  const std::int64_t min_length = src.sample_rate / 1000;
  // The pass must run forwards. Pushing the next note's start later can leave that note too short,
  // and its own turn then lengthens it. The minimum comes from an integer division, so it is 44
  // samples at 44100 Hz and 48 at 48000 Hz.
  for (std::size_t i = 0; i < src.notes.size(); ++i) {
    Note& n = src.notes[i];
    EditedSpan span = note_edited_span(n);
    // The deltas are set, not added to: an edited end raised to its start
    // hides how far before the start the unedited end plus its delta lies.
    if (span.end - span.start < min_length) {
      // With an unedited end of 1000, an edited start of 990 and a minimum of 48, the delta
      // becomes 38 and the end lands on 1038. The span is read again because the overlap check
      // below needs the new end.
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
    // Copied rather than moved out, so the same notes can be pasted again, and the rest of the
    // paste runs without the clipboard's lock.
    clip = c.content;
  }
  if (!clip) return std::unexpected(CommandError::failed("nothing copied"));
  Document& doc = state.document;
  if (clip->sample_rate != doc.sample_rate)
    return std::unexpected(CommandError::failed(
        "the notes were copied at " + std::to_string(clip->sample_rate) +
        " Hz and this project runs at " + std::to_string(doc.sample_rate) + " Hz"));

  // The source is moved out of the local clip, so from here on only the clip's start, end, beats
  // and audio may be used; follow_tempo reads just the start and the beats.
  Source src = std::move(clip->source);
  auto source_id = draw_source_id(doc);
  if (!source_id) return std::unexpected(CommandError::failed(source_id.error().message));
  src.id = *source_id;
  for (Note& n : src.notes) {
    // The copied ids may already be in use in this document, or come from an earlier paste of the
    // same clipboard, so the notes get new ones.
    auto id = draw_note_id(doc);
    if (!id) return std::unexpected(CommandError::failed(id.error().message));
    n.id = *id;
  }
  // The name is kept aside because src is moved into the document on the next line.
  const std::string name = src.name;
  doc.sources.push_back(std::move(src));
  state.source_audio[*source_id] = clip->audio;

  // The clip shows only the copied range of the source: notes covering 1000-5000 pasted at 96000
  // give a clip at 96000 that begins at source sample 1000 and is 4000 samples long.
  Clip placed{*source_id, args.position, clip->start, clip->end - clip->start};
  auto track = place_clip_on_track(state, args.track, name, placed);
  if (!track) return std::unexpected(std::move(track.error()));

  bool followed = false;
  if (state.transport.auto_stretch) {
    // Looked up by id again because src was moved from when it went into the document's list.
    Source* pasted = find_source(doc, *source_id);
    followed = follow_tempo(doc, *pasted, *clip);
  }
  return PasteResult{*source_id, *track, followed};
}

// --- reading -------------------------------------------------------------------

NoteRow note_row(const Note& n, std::uint32_t source, const CalledSemitones& called) {
  // A row carries both the analysed span and the edited one, so a reader can tell what a timing
  // edit changed.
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

CommandOutcome<std::vector<NoteRow>> handle_edit_read_notes(ProjectState& state, Select args) {
  const Document& doc = state.document;
  std::vector<std::uint64_t> ids;
  // An explicit expression wins, then a non-empty selection, then the whole document.
  if (args.select) {
    auto r = resolve_select(state, *args.select);
    if (!r) return std::unexpected(std::move(r.error()));
    ids = std::move(*r);
  } else if (!doc.selection.empty()) {
    ids = doc.selection;
  } else {
    ids = *resolve_select(state, "all");
  }
  const CalledSemitones called = called_semitones(state);
  std::vector<NoteRow> rows;
  rows.reserve(ids.size());
  for (std::uint64_t id : ids) {
    const auto ns = find_note_with_source(doc, id);
    // An id with no note behind it yields no row, so there can be fewer rows than ids.
    if (ns) rows.push_back(note_row(*ns->note, ns->source, called));
  }
  return rows;
}

CommandOutcome<AnalysisSummary> handle_edit_read_analysis(ProjectState& state, SourceArg args) {
  const Document& doc = state.document;
  if (!args.source && doc.sources.empty())
    return std::unexpected(CommandError::failed("no source in the document"));
  // value_or evaluates its argument even when an id was given, so the inner test keeps front()
  // from being called on an empty list.
  const std::uint32_t id = args.source.value_or(doc.sources.empty() ? 0 : doc.sources.front().id);
  const Source* s = find_source(doc, id);
  if (!s) return std::unexpected(CommandError::invalid_arguments("no source"));
  if (!s->detection) return std::unexpected(CommandError::failed("not detected"));
  const DetectionData& d = *s->detection;
  AnalysisSummary out{.source = s->id,
                      .algorithm = d.algorithm,
                      .params = d.params,
                      .tracker = d.tracker,
                      .frames = d.pitch.size(),
                      .hop = d.hop,
                      .events = d.events.size(),
                      .sibilants = d.sibilants,
                      .notes = s->notes.size(),
                      .beats = std::nullopt,
                      .beat_tracker = std::nullopt,
                      .beat_tracker_note = std::nullopt};
  // Without beats in the detection data the three beat fields stay null, which differs from a beat
  // count of 0.
  if (const Beats* beats = detection_beats(d)) {
    out.beats = beats->beats.size();
    out.beat_tracker = beats->tracker;
    out.beat_tracker_note = beats->tracker_note;
  }
  return out;
}

}  // namespace

namespace detail {
void clear_note_clipboard() {
  SharedClipboard& c = clipboard();
  // Resetting drops the clipboard's share of the audio as well, so the samples are freed if
  // nothing else holds them.
  std::lock_guard guard(c.lock);
  c.content.reset();
}
}  // namespace detail

CommandTable commands() {
  CommandTable t;
  t.push_back(make_command<NoArgs>("edit.undo", "Undo the last command.", &handle_edit_undo,
                                   Effect::view, TempoRule::own));
  t.push_back(make_command<NoArgs>("edit.redo", "Redo the last undone command.", &handle_edit_redo,
                                   Effect::view, TempoRule::own));
  // The aspect names are written out by hand in this text, so a new branch in restore_aspect needs
  // its name added here too.
  t.push_back(make_command<Restore>(
      "edit.restore",
      "Restore Original for one aspect of notes: pitch, pitch_centers, modulation, drift, "
      "pitch_transitions, formants, formant_transitions, amplitude, amplitude_transitions, fades, "
      "sibilant_balance, unmute, timing, time_handles, attack_speeds, all, all_file.",
      &handle_edit_restore, Effect::document));
  t.push_back(make_command<Select>(
      "edit.copy",
      "Copy notes (their audio and edits) to the clipboard, which every document and plug-in "
      "instance in this process shares.",
      &handle_edit_copy, Effect::view));
  t.push_back(make_command<Paste>(
      "edit.paste",
      "Paste copied notes, from this or another document or instance, as a new source on a track "
      "at a project position; with Auto Stretch on, the notes keep their beat positions under "
      "this project's tempo.",
      &handle_edit_paste, Effect::document));
  t.push_back(make_command<Select>("edit.read_notes",
                                   "Read the note model of the selected (or all) notes as JSON.",
                                   &handle_edit_read_notes, Effect::view));
  t.push_back(make_command<SourceArg>(
      "edit.read_analysis",
      "Read a source's analysis summary (algorithm, frame count, events, sibilants, beats).",
      &handle_edit_read_analysis, Effect::view));
  t.push_back(make_command<NoArgs>("edit.history", "List the undo history.", &handle_edit_history,
                                   Effect::view));
  return t;
}

}  // namespace nv::cmd_edit
