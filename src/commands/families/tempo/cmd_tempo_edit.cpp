/*
 * Handlers for the Tempo Editor commands, bound to their command names by the table in
 * `commands()`. The handlers that take a `source` first resolve it through `tempo_target`, which
 * gives a map to edit in place and the offset between project samples and that map's own samples.
 * Copy and paste share `state.tempo_clipboard`, so a paste needs an earlier successful copy. The
 * time signature handlers and the project import work on `state.document` directly. Model errors
 * come back as a `CommandError`, and most successful edits report a count taken after the change.
 */
#include "commands/families/tempo/cmd_tempo_edit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "commands/families/command_families.hpp"
#include "commands/families/tempo/cmd_tempo.hpp"
#include "commands/families/tempo/tempo_assign.hpp"
#include "commands/runtime/command_results.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/document/document.hpp"
#include "model/storage/file_access.hpp"
#include "model/storage/project_archive.hpp"

namespace nv::cmd_tempo_edit {

namespace {

using cmd_tempo::EmptyResult;
using BeatsResult = KeyedResult<"beats", std::uint64_t>;
using PointsResult = KeyedResult<"points", std::uint64_t>;
using ShiftResult = KeyedResult<"beats", std::int32_t>;
using ChangesResult = KeyedResult<"changes", std::uint64_t>;

// Passes on only the message of a model error, as a failed command rather than as invalid
// arguments.
CommandError edit_failed(const Error& e) {
  return CommandError::failed(e.message);
}

CommandOutcome<ShapeResult> handle_tempo_shape(ProjectState& state, Shape args) {
  // NaN compares false with everything, so it would slip through ordinary range checks further on.
  // Testing here, before the target is looked up, means bad numbers never reach a map.
  if (!std::isfinite(args.start_beat) || !std::isfinite(args.end_beat) ||
      !std::isfinite(args.delta_bpm))
    return std::unexpected(
        CommandError::invalid_arguments("the beats and the change must be finite numbers"));
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  TempoMap& map = *target->map;
  // The map is edited in place under `state.tempo_edit_limits`, the same limits that paste uses,
  // so both edits are held to the same bounds.
  if (auto done = tempo_map_apply_shape(map, args.shape, args.start_beat, args.end_beat,
                                        args.delta_bpm, state.tempo_edit_limits);
      !done)
    return std::unexpected(edit_failed(done.error()));
  // The tempo lookup works by sample, so the middle beat is converted first: beats 8 and 16 give
  // beat 12, then its sample. Both calls come after the edit and so read the reshaped curve.
  const double middle = tempo_map_beat_to_sample(map, (args.start_beat + args.end_beat) / 2.0);
  return ShapeResult{map.points.size(), finite_or_none(tempo_map_bpm_at_sample(map, middle))};
}

// Reads one tempo per beat from the target map into the clipboard. The map is held by const
// reference and stays unchanged; only the clipboard is written.
CommandOutcome<BeatsResult> handle_tempo_copy(ProjectState& state, Range args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  const TempoMap& map = *target->map;
  double from = args.start_beat;
  double to = args.end_beat;
  // A range given backwards is accepted: 16 to 8 is read as 8 to 16.
  if (from > to) std::swap(from, to);
  // The range is bounded by the document: from its start (or the first
  // point) to its end (or the last point), so that a range typed far past it
  // copies the tempo that is there instead of refusing or walking millions of beats.
  const double end_sample =
      static_cast<double>(document_end_sample(state.document)) - target->offset;
  // Project sample 0 is `-offset` in the map's samples. With an offset of 48000 the lower bound is
  // taken at -48000, or at the first point if that lies earlier, say at -60000.
  const double lo = tempo_map_sample_to_beat(
      map, std::min(-target->offset, map.points.empty() ? 0.0 : map.points.front().sample));
  // The upper bound mirrors this: a document ending at 480000 with an offset of 48000 ends at
  // 432000 in the map, unless the last point lies later.
  const double hi = tempo_map_sample_to_beat(
      map, std::max(end_sample, map.points.empty() ? 0.0 : map.points.back().sample));
  // Bounds are widened to whole beats so that a partly covered beat is still copied. With bounds
  // of -0.3 and 7.2, a typed range of 2 to 1000 becomes 2 to 8. A bound that is not finite is
  // skipped and the typed value stands.
  if (std::isfinite(lo)) from = std::max(from, std::floor(lo));
  if (std::isfinite(hi)) to = std::min(to, std::ceil(hi));
  // A range wholly outside the bounds ends up reversed after clamping: 20 to 30 against an upper
  // bound of 8 gives 20 to 8. It is collapsed to 20 to 20, so the call below never gets an end
  // before its start.
  if (to < from) to = from;
  auto bpms = tempo_map_bpms_per_beat(map, from, to);
  if (!bpms) return std::unexpected(edit_failed(bpms.error()));
  // Replaced only once the read has succeeded, so a failed copy leaves the earlier segment ready
  // to paste.
  state.tempo_clipboard = std::move(*bpms);
  return BeatsResult{state.tempo_clipboard->size()};
}

CommandOutcome<BeatsResult> handle_tempo_paste(ProjectState& state, Paste args) {
  // An unset clipboard is an error, while a clipboard that holds an empty segment is not: that
  // paste changes nothing and reports 0 beats.
  if (!state.tempo_clipboard)
    return std::unexpected(CommandError::failed("no tempo segment was copied"));
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  // Borrowed, not moved out, so the same segment can be pasted again, also onto another source.
  const std::vector<double>& bpms = *state.tempo_clipboard;
  if (!bpms.empty())
    if (auto done =
            tempo_map_set_segment_bpms(*target->map, args.beat, bpms, state.tempo_edit_limits);
        !done)
      return std::unexpected(edit_failed(done.error()));
  return BeatsResult{bpms.size()};
}

CommandOutcome<PointsResult> handle_tempo_insert_beat(ProjectState& state, AtSample args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  // The argument is a project sample while the map counts from its own origin: sample 100000 with
  // an offset of 48000 is looked up at 52000.
  if (auto done = tempo_map_insert_beat(*target->map, args.sample - target->offset); !done)
    return std::unexpected(edit_failed(done.error()));
  return PointsResult{target->map->points.size()};
}

CommandOutcome<PointsResult> handle_tempo_remove_beat(ProjectState& state, AtSample args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  // Needs the same conversion to map samples as inserting a beat. The model call reports only
  // success or failure, so the reason is worded here.
  if (!tempo_map_remove_beat(*target->map, args.sample - target->offset))
    return std::unexpected(CommandError::failed("the tempo needs at least two beats"));
  return PointsResult{target->map->points.size()};
}

CommandOutcome<ShiftResult> handle_tempo_shift_beats(ProjectState& state, Shift args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  // Only the beat numbers change and the samples stay, so the tempo between points is kept. A
  // shift of -2 turns a point at beat 4, sample 96000 into beat 2 at sample 96000. Numbers may
  // become negative.
  for (TempoPoint& p : target->map->points) p.beat += args.beats;
  return ShiftResult{args.beats};
}

// Reads and converts everything into locals before the document is touched, so an unreadable file
// or a failed parse leaves the current tempo and signatures in place.
CommandOutcome<PointsResult> handle_tempo_import_project(ProjectState& state, ProjectPath args) {
  auto bytes = read_named_file(args.path, FileKind::project, state.file_access);
  if (!bytes) return std::unexpected(command_error_from_io(bytes.error()));
  auto read = read_project(*bytes);
  if (!read) return std::unexpected(command_error_from_io(read.error()));
  Document& doc = state.document;
  TempoMap map = std::move(read->tempo);
  // Points are stored in samples of the other project's rate. From 44100 to 48000 the scale is
  // about 1.088, so sample 22050 becomes 24000, still half a second in. A stored rate of 0 is
  // divided as 1 to keep the scale finite.
  const double scale = static_cast<double>(doc.sample_rate) /
                       static_cast<double>(read->sample_rate == 0 ? 1 : read->sample_rate);
  for (TempoPoint& p : map.points) p.sample *= scale;
  map.sample_rate = doc.sample_rate;
  // A stored project without tempo points or time signatures gets those of a
  // new document, which every tempo edit relies on.
  if (map.points.empty()) map.points.push_back(TempoPoint{});
  TimeSignatureMap signatures = std::move(read->time_signatures);
  if (signatures.changes.empty()) signatures.changes.push_back(TimeSignature{});
  // Both maps are replaced whole, not merged with what the document had.
  doc.tempo = std::move(map);
  doc.time_signatures = std::move(signatures);
  return PointsResult{doc.tempo.points.size()};
}

CommandOutcome<ChangesResult> handle_tempo_remove_time_signature(ProjectState& state, BarArg args) {
  TimeSignatureMap& m = state.document.time_signatures;
  // A bar without a removable change is reported as a failure, not as a silent success, so the
  // caller can tell that nothing was deleted.
  if (!remove_time_signature(m, args.bar))
    return std::unexpected(CommandError::failed("no time signature change at bar " +
                                                std::to_string(args.bar) + " that can be deleted"));
  return ChangesResult{m.changes.size()};
}

CommandOutcome<ChangesResult> handle_tempo_move_bar_line(ProjectState& state, MoveLine args) {
  TimeSignatureMap& m = state.document.time_signatures;
  if (auto done = move_bar_line(m, args.bar, args.beats); !done)
    return std::unexpected(edit_failed(done.error()));
  // Counted after the move, because the compensating bars can change how many signature changes
  // there are.
  return ChangesResult{m.changes.size()};
}

CommandOutcome<EmptyResult> handle_tempo_keep_time_signature(ProjectState& state, BarArg args) {
  // Succeeds only for a bar that has a compensating signature; there is nothing to count, so the
  // result is empty.
  if (!confirm_time_signature(state.document.time_signatures, args.bar))
    return std::unexpected(CommandError::failed("bar " + std::to_string(args.bar) +
                                                " has no compensating time signature"));
  return EmptyResult{};
}

}  // namespace

// The table ties each command name to its handler at compile time. Copy is marked `Effect::view`
// because it writes only the clipboard; the other rows change the document. A new handler can be
// reached by name only once it has a row here.
CommandRows commands() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_tempo_shape>(
          "tempo.shape",
          "Tempo Editor tool: hill or valley, plateau, wave, ramp that keeps its level, ramp that "
          "returns, or raise the whole curve, between two beats by a change in BPM.",
          Effect::document),
      make_command<&handle_tempo_copy>(
          "tempo.copy", "Copy the tempo of the beats between two beats to the tempo clipboard.",
          Effect::view),
      make_command<&handle_tempo_paste>(
          "tempo.paste", "Paste the copied tempo segment onto the beats from a beat on.",
          Effect::document),
      make_command<&handle_tempo_insert_beat>(
          "tempo.insert_beat",
          "Insert a beat at a sample position; every later beat is numbered one higher (Assign "
          "Tempo hill).",
          Effect::document),
      make_command<&handle_tempo_remove_beat>(
          "tempo.remove_beat",
          "Remove the beat nearest to a sample position; every later beat is numbered one lower "
          "(Assign Tempo valley).",
          Effect::document),
      make_command<&handle_tempo_shift_beats>(
          "tempo.shift_beats",
          "Move the beat grid along by whole beats without moving any audio (quantized movement "
          "in Assign Tempo mode).",
          Effect::document),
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
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_tempo_edit
