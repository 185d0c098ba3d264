#include "commands/families/tempo/cmd_tempo_edit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "commands/families/command_families.hpp"
#include "commands/families/tempo/tempo_assign.hpp"
#include "commands/runtime/command_results.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_tempo_edit {

namespace {

using BeatsResult = KeyedResult<"beats", std::uint64_t>;
using PointsResult = KeyedResult<"points", std::uint64_t>;
using ShiftResult = KeyedResult<"beats", std::int32_t>;

CommandError edit_failed(const Error& e) {
  return CommandError::failed(e.message);
}

CommandOutcome<ShapeResult> handle_tempo_shape(ProjectState& state, Shape args) {
  if (!std::isfinite(args.start_beat) || !std::isfinite(args.end_beat) ||
      !std::isfinite(args.delta_bpm))
    return std::unexpected(
        CommandError::invalid_arguments("the beats and the change must be finite numbers"));
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  TempoMap& map = *target->map;
  if (auto done = tempo_map_apply_shape(map, args.shape, args.start_beat, args.end_beat,
                                        args.delta_bpm, state.tempo_edit_limits);
      !done)
    return std::unexpected(edit_failed(done.error()));
  const double middle = tempo_map_beat_to_sample(map, (args.start_beat + args.end_beat) / 2.0);
  return ShapeResult{map.points.size(), finite_or_none(tempo_map_bpm_at_sample(map, middle))};
}

CommandOutcome<BeatsResult> handle_tempo_copy(ProjectState& state, Range args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  const TempoMap& map = *target->map;
  double from = args.start_beat;
  double to = args.end_beat;
  if (from > to) std::swap(from, to);
  // The range is bounded by the document: from its start (or the first
  // point) to its end (or the last point), so that a range typed far past it
  // copies the tempo that is there instead of refusing or walking millions of beats.
  const double end_sample =
      static_cast<double>(document_end_sample(state.document)) - target->offset;
  const double lo = tempo_map_sample_to_beat(
      map, std::min(-target->offset, map.points.empty() ? 0.0 : map.points.front().sample));
  const double hi = tempo_map_sample_to_beat(
      map, std::max(end_sample, map.points.empty() ? 0.0 : map.points.back().sample));
  if (std::isfinite(lo)) from = std::max(from, std::floor(lo));
  if (std::isfinite(hi)) to = std::min(to, std::ceil(hi));
  if (to < from) to = from;
  auto bpms = tempo_map_bpms_per_beat(map, from, to);
  if (!bpms) return std::unexpected(edit_failed(bpms.error()));
  state.tempo_clipboard = std::move(*bpms);
  return BeatsResult{state.tempo_clipboard->size()};
}

CommandOutcome<BeatsResult> handle_tempo_paste(ProjectState& state, Paste args) {
  if (!state.tempo_clipboard)
    return std::unexpected(CommandError::failed("no tempo segment was copied"));
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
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
  if (auto done = tempo_map_insert_beat(*target->map, args.sample - target->offset); !done)
    return std::unexpected(edit_failed(done.error()));
  return PointsResult{target->map->points.size()};
}

CommandOutcome<PointsResult> handle_tempo_remove_beat(ProjectState& state, AtSample args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!tempo_map_remove_beat(*target->map, args.sample - target->offset))
    return std::unexpected(CommandError::failed("the tempo needs at least two beats"));
  return PointsResult{target->map->points.size()};
}

CommandOutcome<ShiftResult> handle_tempo_shift_beats(ProjectState& state, Shift args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  for (TempoPoint& p : target->map->points) p.beat += args.beats;
  return ShiftResult{args.beats};
}

}  // namespace

CommandRows commands() {
  static constexpr CommandSpec own[] = {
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
  };
  static_assert(command_rows_well_formed(own));
  // The project tempo import and the time signature edits are compiled in
  // cmd_tempo_signatures.cpp; the family's rows are joined once.
  static const CommandTable rows = join_command_rows({own, detail::signature_rows()});
  return rows;
}

}  // namespace nv::cmd_tempo_edit
