// "export.notes", "export.curves" and "export.lead_sheet": the project's notes,
// pitch curves and harmony written as data files.

#include <cstdio>
#include <memory>
#include <utility>

#include "commands/families/export/cmd_export.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/note_naming.hpp"
#include "model/document/detection_data.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/time_signature.hpp"

namespace nv::cmd_export {

namespace {

// One source's frame pitch curve; keys declared in ascending order, as the
// file lists them. NaN (written null) where a value is not finite.
struct CurveRecord {
  // The four members follow the field order of json_record below. hz and times are parallel arrays
  // of equal length: entry i of one belongs to entry i of the other.
  std::vector<double> hz;
  std::string path;
  std::uint32_t source = 0;
  std::vector<double> times;
};

// The strings here are the keys readers of the exported file look up, so renaming one changes the
// file format even if the member keeps its name.
constexpr auto json_record(json::Tag<CurveRecord>) {
  using R = CurveRecord;
  return json::record<R>({.name = "CurveRecord"}, json::field("hz", &R::hz),
                         json::field("path", &R::path), json::field("source", &R::source),
                         json::field("times", &R::times));
}

// Shared by the three handlers of this unit. It turns the file layer's error into a CommandError,
// so a handler can pass it on unchanged.
std::expected<void, CommandError> write_text_file(const std::string& out, std::string_view bytes,
                                                  const FileAccess& access) {
  if (auto w = write_named_file(out, bytes, access); !w)
    return std::unexpected(command_error_from_io(w.error()));
  return {};
}

CommandOutcome<NotesResult> handle_export_notes(ProjectState& state, OutPath args) {
  // Worked out once for the whole project and then handed to every row.
  const CalledSemitones called = called_semitones(state);
  NoteSequence notes(state.document);
  json::Value list = json::Value::array();
  // The sequence hands out one row per call and ends the loop with an empty result. A project
  // without notes therefore writes an empty array, not an error.
  while (auto row = notes.next_exported_note_json(called)) {
    // JSON has no NaN or infinity, so such numbers are written as null here too.
    auto value = json::write_value(*row, json::NonFinite::null);
    if (!value) return std::unexpected(CommandError::failed(value.error().message));
    list.push_back(std::move(*value));
  }
  // Indents by 2 and keeps non-ASCII characters as they are. With `replace`, invalid UTF-8 in a
  // string becomes the replacement character; the default handler would throw.
  const std::string text = list.dump(2, ' ', false, json::Value::error_handler_t::replace);
  if (auto w = write_text_file(args.out, text, state.file_access); !w)
    return std::unexpected(std::move(w.error()));
  // args.out is moved only now, because the write above still needed it.
  return NotesResult{list.size(), std::move(args.out)};
}

// Appends each record to the text as it is made, so no JSON tree of all curves is held in memory.
// The brackets and commas of the outer array are therefore written by hand.
CommandOutcome<CurvesResult> handle_export_curves(ProjectState& state, OutPath args) {
  std::string text = "[";
  std::uint64_t count = 0;
  for (const Source& source : state.document.sources) {
    // A source without detection has no curve and is left out entirely, so `source` in the record,
    // not the array position, tells which one it is.
    if (!source.detection) continue;
    const DetectionData& d = *source.detection;
    CurveRecord record;
    record.path = source.path;
    record.source = source.id;
    record.hz.assign(d.pitch.begin(), d.pitch.end());  // non-finite values become null
    record.times.resize(d.pitch.size());
    // Both operands are cast first, since an integer division would give 0. With a hop of 480 at
    // 48000 Hz a frame lasts 0.01 s, and frame 3 is at 0.03 s.
    const double seconds_per_frame =
        static_cast<double>(d.hop) / static_cast<double>(d.sample_rate);
    for (std::size_t i = 0; i < record.times.size(); ++i)
      record.times[i] = static_cast<double>(i) * seconds_per_frame;
    // Tests the records written, not the sources visited, so a skipped first source leaves no
    // leading comma.
    if (count > 0) text += ',';
    if (auto w = json::append_text(text, record, {.pretty = false}); !w)
      return std::unexpected(CommandError::failed(w.error().message));
    ++count;
  }
  text += ']';
  if (auto w = write_text_file(args.out, text, state.file_access); !w)
    return std::unexpected(std::move(w.error()));
  return CurvesResult{std::move(args.out), count};
}

// Lists the keys first, then the chords grouped by bar. It only reads the state, and the handler
// does the writing.
std::string lead_sheet_text(const ProjectState& state) {
  const Document& doc = state.document;
  std::string text = "Norvane - Vantone lead sheet\n";
  char buf[64];
  for (const KeySpan& key : doc.keys) {
    const BarPosition at = time_signature_beat_to_bar(doc.time_signatures, key.start_beat);
    // Bars count from 0 in BarPosition and from 1 in the text.
    text += "Key from bar " + std::to_string(static_cast<std::int64_t>(at.bar) + 1) + ": ";
    text += pitch_class_name(key.tonic);
    text += ' ';
    text += key_mode_display_name(key.mode);
    text += '\n';
  }
  // Chords are spelled with the view's current switches, so the same document can give different
  // text when the view changes.
  const ChordStyle style{.slash = state.view.chord_slash,
                         .expanded = state.view.chord_expanded,
                         .less_thirds = state.view.chord_less_thirds};
  // The bar of the line being written; empty before the first chord, so that even a chord in bar 0
  // opens a line.
  std::optional<std::int32_t> bar;
  for (const ChordSpan& chord : doc.chords) {
    const BarPosition at = time_signature_beat_to_bar(doc.time_signatures, chord.start_beat);
    if (!bar || *bar != at.bar) {
      // Starts a new line with the bar number padded to three places: bar 4 gives "|   5 | ". Bars
      // in which no chord starts get no line.
      std::snprintf(buf, sizeof buf, "\n| %3lld | ", static_cast<long long>(at.bar) + 1);
      text += buf;
      bar = at.bar;
    }
    text += chord_symbol_styled(chord.chord, style);
    // A chord on the first beat carries no mark. Others show their beat counted from 1: a beat of
    // 1.5 gives "@2.5".
    if (at.beat > 0.0) {
      std::snprintf(buf, sizeof buf, "@%.1f", at.beat + 1.0);
      text += buf;
    }
    text += ' ';
  }
  text += '\n';
  return text;
}

CommandOutcome<LeadSheetResult> handle_export_lead_sheet(ProjectState& state, OutPath args) {
  const std::string text = lead_sheet_text(state);
  if (auto w = write_text_file(args.out, text, state.file_access); !w)
    return std::unexpected(std::move(w.error()));
  return LeadSheetResult{state.document.chords.size(), std::move(args.out)};
}

}  // namespace

namespace detail {

CommandRows data_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_export_lead_sheet>(
          "export.lead_sheet", "Export the chord and key track as a text lead sheet.",
          Effect::view),
      make_command<&handle_export_curves>(
          "export.curves",
          "Export every source's frame pitch curve as JSON (seconds, Hz, NaN unvoiced) for "
          "accuracy tests.",
          Effect::view),
      make_command<&handle_export_notes>(
          "export.notes",
          "Export every note (start, end in seconds, `midi` the edited centre in semitones, "
          "`name` the semitone the note is called, scale aware) as JSON for segmentation tests.",
          Effect::view),
  };
  // Checks the table while compiling, so a malformed row stops the build and not a running
  // program.
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_export
