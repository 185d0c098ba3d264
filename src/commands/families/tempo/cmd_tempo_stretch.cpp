// "tempo.auto_stretch" and "tempo.learn": the tempo map learnt from the
// host and the sources' beats moved onto it.

#include <cmath>
#include <limits>
#include <utility>

#include "commands/families/tempo/cmd_tempo.hpp"
#include "commands/families/tempo/tempo_assign.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_edit.hpp"
#include "render/common/time_map.hpp"

namespace nv::cmd_tempo {

namespace {

using BeatsResult = KeyedResult<"beats", std::uint64_t>;

// The difference of two 64-bit positions can need 65 bits, so callers subtract in `__int128` and
// clamp here. A result one above the 64-bit maximum becomes the maximum instead of wrapping to a
// negative delta.
std::int64_t saturate(__int128 v) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  return v < lo ? lo : v > hi ? hi : static_cast<std::int64_t>(v);
}

CommandOutcome<BeatsResult> handle_tempo_auto_stretch(ProjectState& state, AutoStretch args) {
  auto n = auto_stretch_source(state, args.source);
  if (!n) return std::unexpected(std::move(n.error()));
  return BeatsResult{*n};
}

// Checks every change before the map is replaced, so one bad tempo refuses the whole list. The new
// map must be in the document before any stretching, because `auto_stretch_source` reads its
// target beats from there.
CommandOutcome<LearnResult> handle_tempo_learn(ProjectState& state, Learn args) {
  if (args.changes.empty())
    return std::unexpected(CommandError::invalid_arguments("no tempo changes to learn"));
  // A tempo of 0 or below has no beat length: the map would silently drop
  // it and run on at the tempo before, so it is refused.
  std::vector<TempoChange> changes;
  changes.reserve(args.changes.size());
  for (const auto& [at, bpm] : args.changes) {
    // Written as a negated comparison so that NaN, for which `bpm > 0.0` is false, is refused as
    // well.
    if (!(bpm > 0.0))
      return std::unexpected(
          CommandError::invalid_arguments("a tempo change needs a tempo above 0 BPM"));
    changes.emplace_back(at, bpm);
  }
  Document& doc = state.document;
  doc.tempo = tempo_map_from_tempo_changes(changes, doc.sample_rate);
  doc.host_context.tempo = false;
  LearnResult out;
  if (args.stretch) {
    // Ids are gathered first, so the loop over the sources is finished before
    // `auto_stretch_source` gets the whole state to modify.
    std::vector<std::uint32_t> transferred;
    for (const Source& s : doc.sources)
      if (s.transfer_host_start) transferred.push_back(s.id);
    // A source that cannot be stretched, for example one without detected beats, is left out of
    // `stretched`; the learnt map stays and the command still succeeds.
    for (const std::uint32_t id : transferred)
      if (auto n = auto_stretch_source(state, id)) out.stretched.push_back(id);
  }
  out.points = doc.tempo.points.size();
  out.bpm = finite_or_none(doc.tempo.bpm);
  return out;
}

}  // namespace

// Moves a source's notes so that its detected beats fall on consecutive project beats, and returns
// the number of beats, not notes. Notes are written only after the beats and the source have been
// found, so a failure leaves them unchanged.
std::expected<std::uint64_t, CommandError> auto_stretch_source(ProjectState& state,
                                                               std::uint32_t id) {
  const auto beats = source_detected_beats(state, id);
  if (!beats || beats->empty())
    return std::unexpected(CommandError::failed("the source has no detected beats"));
  const Document& doc = state.document;
  const double o = static_cast<double>(source_timeline_offset(doc, id));
  // Only the first beat is rounded; the others count up from it. At 120 BPM and 48000 Hz, with
  // beat 0 at sample 0, a first beat at 50000 is beat 2.08 and goes to beat 2 at 48000; the next
  // goes to beat 3 at 72000, wherever it was detected.
  const double f =
      std::round(tempo_map_sample_to_beat(doc.tempo, static_cast<double>(beats->front())));
  render::TimeMap time_map;
  time_map.points.reserve(beats->size());
  // Both sides of a point are made relative to the source by subtracting its offset, as note spans
  // are in source samples. With an offset of 10000, the beat at 50000 maps 40000 to 38000.
  for (std::size_t i = 0; i < beats->size(); ++i)
    time_map.points.push_back(
        render::TimeMapPoint{static_cast<double>((*beats)[i]) - o,
                             tempo_map_beat_to_sample(doc.tempo, f + static_cast<double>(i)) - o});
  auto source = require_source(state, id);
  if (!source) return std::unexpected(std::move(source.error()));
  Source& s = **source;
  for (Note& n : s.notes) {
    // Deltas are measured from the note's original span, not added to earlier ones, so stretching
    // again replaces the previous timing.
    n.edits.time.start_delta = saturate(__int128{nearest_i64(render::time_map_source_to_output(
                                            time_map, static_cast<double>(n.span.start)))} -
                                        n.span.start);
    n.edits.time.end_delta = saturate(__int128{nearest_i64(render::time_map_source_to_output(
                                          time_map, static_cast<double>(n.span.end)))} -
                                      n.span.end);
    ++n.revision;
  }
  // Every note lasts at least a millisecond, and none starts before the one
  // before it ends.
  const std::int64_t m = s.sample_rate / 1000;
  // Runs front to back because each step can push the next note's start, and the next step then
  // checks that note's length with its new start.
  for (std::size_t i = 0; i < s.notes.size(); ++i) {
    Note& n = s.notes[i];
    const EditedSpan e = note_edited_span(n);
    // Puts the end exactly `m` samples after the moved start. At 48000 Hz `m` is 48: a span of
    // 1000 to 1020 with no start delta gets an end delta of 28 and ends at 1048.
    if (__int128{e.end} - e.start < m)
      n.edits.time.end_delta =
          saturate(__int128{m} + n.span.start + n.edits.time.start_delta - n.span.end);
    if (i + 1 < s.notes.size()) {
      Note& next = s.notes[i + 1];
      // Read again here because the end may just have been extended; the value in `e` could be out
      // of date.
      const std::int64_t end = note_edited_span(n).end;
      if (note_edited_span(next).start < end)
        next.edits.time.start_delta = saturate(__int128{end} - next.span.start);
    }
  }
  return beats->size();
}

namespace detail {

// Both rows are `Effect::document`: auto stretch rewrites note timing, and learning replaces the
// tempo map even without `stretch`.
CommandRows stretch_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_tempo_auto_stretch>(
          "tempo.auto_stretch",
          "Auto Stretch a source to the project tempo: its detected beats are moved onto the "
          "project's beats.",
          Effect::document),
      make_command<&handle_tempo_learn>(
          "tempo.learn",
          "Learn the host's tempo (transfer mode): the tempo map from (host sample, bpm) changes "
          "heard during playback; `stretch` also Auto Stretches the transferred audio to it.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_tempo
