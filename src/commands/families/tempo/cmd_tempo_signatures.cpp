// "tempo.import_project" and the time signature edits: removing a change,
// moving a bar line, keeping a compensating signature.

#include <string>
#include <utility>

#include "commands/families/tempo/cmd_tempo.hpp"
#include "commands/families/tempo/cmd_tempo_edit.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/document/document.hpp"
#include "model/music/time_signature.hpp"
#include "model/storage/file_access.hpp"
#include "model/storage/project_archive.hpp"

namespace nv::cmd_tempo_edit {

namespace {

using cmd_tempo::EmptyResult;
using PointsResult = KeyedResult<"points", std::uint64_t>;
using ChangesResult = KeyedResult<"changes", std::uint64_t>;

// Takes over the tempo and signatures of another project file. Reading and parsing are the steps
// that can report an error, and both come before the first write to the document.
CommandOutcome<PointsResult> handle_tempo_import_project(ProjectState& state, ProjectPath args) {
  auto bytes = read_named_file(args.path, FileKind::project, state.file_access);
  if (!bytes) return std::unexpected(command_error_from_io(bytes.error()));
  auto read = read_project(*bytes);
  if (!read) return std::unexpected(command_error_from_io(read.error()));
  Document& doc = state.document;
  TempoMap map = std::move(read->tempo);
  // Keeps each point at the same time in seconds when the rates differ: a 96000 file read into a
  // 48000 project has scale 0.5, so sample 192000 becomes 96000, two seconds either way. The cast
  // to double comes before the division, which as an integer one would cut 44100 / 48000 to 0.
  const double scale = static_cast<double>(doc.sample_rate) /
                       static_cast<double>(read->sample_rate == 0 ? 1 : read->sample_rate);
  // Beats stay as stored; only the sample side depends on the rate.
  for (TempoPoint& p : map.points) p.sample *= scale;
  // Must go together with the scaling above: points in the new rate under the old rate would read
  // as a different tempo.
  map.sample_rate = doc.sample_rate;
  // A stored project without tempo points or time signatures gets those of a
  // new document, which every tempo edit relies on.
  if (map.points.empty()) map.points.push_back(TempoPoint{});
  TimeSignatureMap signatures = std::move(read->time_signatures);
  if (signatures.changes.empty()) signatures.changes.push_back(TimeSignature{});
  // The repaired copies go in together, so the document never holds an empty point list or an
  // empty signature list from the import.
  doc.tempo = std::move(map);
  doc.time_signatures = std::move(signatures);
  return PointsResult{doc.tempo.points.size()};
}

// Edits the document's signature map through a reference and returns the number of changes left
// after the deletion.
CommandOutcome<ChangesResult> handle_tempo_remove_time_signature(ProjectState& state, BarArg args) {
  TimeSignatureMap& m = state.document.time_signatures;
  if (!remove_time_signature(m, args.bar))
    return std::unexpected(CommandError::failed("no time signature change at bar " +
                                                std::to_string(args.bar) + " that can be deleted"));
  return ChangesResult{m.changes.size()};
}

CommandOutcome<ChangesResult> handle_tempo_move_bar_line(ProjectState& state, MoveLine args) {
  TimeSignatureMap& m = state.document.time_signatures;
  // The model decides whether the line can move by that many beats; its message becomes the
  // command's failure text.
  if (auto done = move_bar_line(m, args.bar, args.beats); !done)
    return std::unexpected(CommandError::failed(done.error().message));
  return ChangesResult{m.changes.size()};
}

// Turns a compensating signature into an ordinary one. A bar without one fails with its number in
// the message, so a wrong bar does not look like a success.
CommandOutcome<EmptyResult> handle_tempo_keep_time_signature(ProjectState& state, BarArg args) {
  if (!confirm_time_signature(state.document.time_signatures, args.bar))
    return std::unexpected(CommandError::failed("bar " + std::to_string(args.bar) +
                                                " has no compensating time signature"));
  return EmptyResult{};
}

}  // namespace

namespace detail {

// The import and the bar line edits, all marked `Effect::document` because each one writes to the
// document's tempo or signatures.
CommandRows signature_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_tempo_import_project>(
          "tempo.import_project",
          "Import the tempo map and time signatures of another Norvane - Vantone project file "
          "(File, Import Tempo).",
          Effect::document),
      make_command<&handle_tempo_remove_time_signature>(
          "tempo.remove_time_signature",
          "Delete the time signature change at a bar (double click the double bar line).",
          Effect::document),
      make_command<&handle_tempo_move_bar_line>(
          "tempo.move_bar_line",
          "Move the bar line that starts a bar by whole beats; compensating bars keep every other "
          "bar line where it was.",
          Effect::document),
      make_command<&handle_tempo_keep_time_signature>(
          "tempo.keep_time_signature", "Keep a compensating (grey) time signature as a real one.",
          Effect::document),
  };
  // Checked while compiling, so a malformed row stops the build instead of showing up when the
  // command is called.
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_tempo_edit
