#pragma once
// The edit commands: undo, redo and the undo history; putting chosen aspects
// of notes back to their analysed state; copying notes to a clipboard that
// every project in the process shares and pasting them into any project as a
// new source; and reading notes and a source's analysis as JSON. Their table
// is `cmd_edit::commands` (command_families.hpp).
//
// The note clipboard is the only state shared between projects. It has its
// own lock, taken only while a project's lock is already held and only to
// read or replace the clipboard (order: project, then clipboard).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/json_forms.hpp"
#include "model/document/note_json.hpp"
#include "model/json/named.hpp"

namespace nv::cmd_edit {

struct Select {
  std::optional<std::string> select;
};
// The aspects of a note's edits that edit.restore puts back; `all_file`
// restores every aspect of every note of the project.
enum class RestoreAspect : std::uint8_t {
  pitch,
  pitch_centers,
  modulation,
  drift,
  pitch_transitions,
  formants,
  formant_transitions,
  amplitude,
  amplitude_transitions,
  fades,
  sibilant_balance,
  unmute,
  timing,
  time_handles,
  attack_speeds,
  all,
  all_file
};
constexpr auto json_enum(json::Tag<RestoreAspect>) {
  return json::enumeration<RestoreAspect>(
      {.name = "RestoreAspect"}, json::variant("pitch", RestoreAspect::pitch),
      json::variant("pitch_centers", RestoreAspect::pitch_centers),
      json::variant("modulation", RestoreAspect::modulation),
      json::variant("drift", RestoreAspect::drift),
      json::variant("pitch_transitions", RestoreAspect::pitch_transitions),
      json::variant("formants", RestoreAspect::formants),
      json::variant("formant_transitions", RestoreAspect::formant_transitions),
      json::variant("amplitude", RestoreAspect::amplitude),
      json::variant("amplitude_transitions", RestoreAspect::amplitude_transitions),
      json::variant("fades", RestoreAspect::fades),
      json::variant("sibilant_balance", RestoreAspect::sibilant_balance),
      json::variant("unmute", RestoreAspect::unmute),
      json::variant("timing", RestoreAspect::timing),
      json::variant("time_handles", RestoreAspect::time_handles),
      json::variant("attack_speeds", RestoreAspect::attack_speeds),
      json::variant("all", RestoreAspect::all), json::variant("all_file", RestoreAspect::all_file));
}
struct Restore {
  std::optional<std::string> select;
  json::Named<RestoreAspect> aspect;
};
struct Paste {
  std::optional<std::uint32_t> track;
  std::int64_t position = 0;
};
struct SourceArg {
  std::optional<std::uint32_t> source;
};

constexpr auto json_record(json::Tag<Select>) {
  return json::record<Select>(
      {.name = "Select", .null_as_empty = true},
      json::field("select", &Select::select, {.description = "Select expression of the notes."}));
}
constexpr auto json_record(json::Tag<Restore>) {
  return json::record<Restore>(
      {.name = "Restore", .null_as_empty = true},
      json::field("select", &Restore::select,
                  {.description = "Select expression of the notes; none: selected."}),
      json::field("aspect", &Restore::aspect,
                  {.presence = json::required, .description = "The aspect to restore."}));
}
constexpr auto json_record(json::Tag<Paste>) {
  return json::record<Paste>(
      {.name = "Paste", .null_as_empty = true},
      json::field("track", &Paste::track,
                  {.description = "Track receiving the notes; none or unknown: a new track."}),
      json::field("position", &Paste::position,
                  {.presence = json::required, .description = "Project position in samples."}));
}
constexpr auto json_record(json::Tag<SourceArg>) {
  return json::record<SourceArg>(
      {.name = "SourceArg", .null_as_empty = true},
      json::field("source", &SourceArg::source,
                  {.description = "Source id; none: the document's first source."}));
}

// --- results ----------------------------------------------------------------------

// One note as "edit.read_notes" answers it: its place, its analysed and edited
// times and pitch, its called name and its edits. Non-finite numbers are null.
struct NoteRow {
  std::uint64_t id = 0;
  std::uint32_t source = 0;
  NoteKind kind = NoteKind::active;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t edited_start = 0;
  std::int64_t edited_end = 0;
  std::int64_t onset = 0;
  std::int64_t offset = 0;
  std::int64_t edited_onset = 0;
  std::int64_t edited_offset = 0;
  std::optional<float> centre_cents;
  std::optional<float> edited_centre_cents;
  std::string name;
  std::optional<float> energy;
  SeparationType separation_before = SeparationType::none;
  std::vector<SampleSpan> sibilants;
  NoteEdits edits;
};

// A source's analysis as "edit.read_analysis" answers it; the beat entries are
// null while the source has no beats.
struct AnalysisSummary {
  std::uint32_t source = 0;
  Algorithm algorithm = Algorithm::universal;
  AlgorithmParams params;
  std::string tracker;
  std::uint64_t frames = 0;
  std::uint32_t hop = 0;
  std::uint64_t events = 0;
  std::vector<SampleSpan> sibilants;
  std::uint64_t notes = 0;
  std::optional<std::uint64_t> beats;
  std::optional<std::string> beat_tracker;
  std::optional<std::string> beat_tracker_note;
};

// What "edit.copy" leaves in the project's clipboard: the source, its span in
// source samples, the start beat and the copied notes.
struct ClipboardSummary {
  std::uint32_t source = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  double beat = 0.0;
  std::vector<std::uint64_t> notes;
};

// "edit.paste": the new source, the track it was placed on, and whether the
// notes followed this project's tempo.
struct PasteResult {
  std::uint32_t source = 0;
  std::uint32_t track = 0;
  bool followed_tempo = false;
};

constexpr auto json_record(json::Tag<NoteRow>) {
  using N = NoteRow;
  constexpr json::FieldOptions req{.presence = json::required};
  return json::record<N>(
      {.name = "NoteRow", .description = "One note as the note readers answer it."},
      json::field("id", &N::id, req), json::field("source", &N::source, req),
      json::field("kind", &N::kind, req), json::field("start", &N::start, req),
      json::field("end", &N::end, req), json::field("edited_start", &N::edited_start, req),
      json::field("edited_end", &N::edited_end, req), json::field("onset", &N::onset, req),
      json::field("offset", &N::offset, req), json::field("edited_onset", &N::edited_onset, req),
      json::field("edited_offset", &N::edited_offset, req),
      json::field("centre_cents", &N::centre_cents, req),
      json::field("edited_centre_cents", &N::edited_centre_cents, req),
      json::field("name", &N::name,
                  {.presence = json::required,
                   .description = "The called note; the rounded edited pitch where none is."}),
      json::field("energy", &N::energy, req),
      json::field("separation_before", &N::separation_before, req),
      json::field("sibilants", &N::sibilants, req), json::field("edits", &N::edits, req));
}

constexpr auto json_record(json::Tag<AnalysisSummary>) {
  using A = AnalysisSummary;
  constexpr json::FieldOptions req{.presence = json::required};
  constexpr json::FieldOptions count{.presence = json::required, .usize = true};
  return json::record<A>(
      {.name = "AnalysisSummary", .description = "A source's analysis in brief."},
      json::field("source", &A::source, req), json::field("algorithm", &A::algorithm, req),
      json::field("params", &A::params, req), json::field("tracker", &A::tracker, req),
      json::field("frames", &A::frames, count), json::field("hop", &A::hop, req),
      json::field("events", &A::events, count), json::field("sibilants", &A::sibilants, req),
      json::field("notes", &A::notes, count),
      json::field("beats", &A::beats, {.presence = json::required, .usize = true}),
      json::field("beat_tracker", &A::beat_tracker, req),
      json::field("beat_tracker_note", &A::beat_tracker_note, req));
}

constexpr auto json_record(json::Tag<ClipboardSummary>) {
  using C = ClipboardSummary;
  constexpr json::FieldOptions req{.presence = json::required};
  return json::record<C>({.name = "ClipboardSummary"}, json::field("source", &C::source, req),
                         json::field("start", &C::start, req), json::field("end", &C::end, req),
                         json::field("beat", &C::beat, req), json::field("notes", &C::notes, req));
}

constexpr auto json_record(json::Tag<PasteResult>) {
  using P = PasteResult;
  constexpr json::FieldOptions req{.presence = json::required};
  return json::record<P>({.name = "PasteResult"}, json::field("source", &P::source, req),
                         json::field("track", &P::track, req),
                         json::field("followed_tempo", &P::followed_tempo, req));
}

using UndoneResult = KeyedResult<"undone", std::string>;
using RedoneResult = KeyedResult<"redone", std::string>;
using CopiedResult = KeyedResult<"copied", std::uint64_t>;

namespace detail {
// Empties the process-wide note clipboard. Only tests need it: in use, the
// clipboard is only ever replaced.
void clear_note_clipboard();
// The copy, paste, note reading and analysis reading rows of the family,
// each compiled in its own unit (cmd_clipboard.cpp, cmd_paste.cpp,
// cmd_read.cpp, cmd_read_analysis.cpp).
CommandRows clipboard_rows();
CommandRows paste_rows();
CommandRows read_rows();
CommandRows analysis_rows();
}  // namespace detail

}  // namespace nv::cmd_edit

// The note rows' schema and writing are compiled in cmd_note_row{,_write}.cpp:
// with its edits and sibilants the row is the family's largest result.
NV_COMMAND_RESULT_COMPILED_APART(std::vector<nv::cmd_edit::NoteRow>);
