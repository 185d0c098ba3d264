/*
 * Carries out the tempo edits a user asks for. Setting a constant tempo replaces the project's map
 * outright; the other handlers here ask tempo_target for the map to edit, the project's or a
 * source's, and change it in place through the returned pointer. They check and order the
 * arguments, while most of the curve arithmetic lies in the tempo_map functions, whose errors come
 * back through edit_failed. `commands` ties the handlers to their names, effects and tempo rules.
 */
#include "commands/families/tempo/cmd_tempo.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "commands/families/command_families.hpp"
#include "commands/families/tempo/tempo_assign.hpp"
#include "model/document/document.hpp"
#include "model/music/tempo_edit.hpp"

namespace nv::cmd_tempo {

namespace {

using BpmResult = KeyedResult<"bpm", std::optional<double>>;
using RadiusResult = KeyedResult<"radius_beats", std::uint32_t>;
using SampleResult = KeyedResult<"sample", double>;
using PointsResult = KeyedResult<"points", std::uint64_t>;

// Keeps the model's message as the text the caller sees.
CommandError edit_failed(const Error& e) {
  return CommandError::failed(e.message);
}

CommandOutcome<BpmResult> handle_tempo_set_constant(ProjectState& state, Bpm args) {
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if (!(args.bpm >= kMinBpm && args.bpm <= kMaxBpm))
    return std::unexpected(CommandError::invalid_arguments(kBpmRangeMessage));
  Document& doc = state.document;
  // Beat 0 keeps its sample under the new tempo, so its position has to be read before the old map
  // is replaced.
  const double s0 = tempo_map_beat_to_sample(doc.tempo, 0.0);
  TempoMap map;
  map.points = {TempoPoint{0.0, s0}};
  map.bpm = args.bpm;
  map.sample_rate = doc.sample_rate;
  map.free = false;
  // The tempo now comes from the user, so both marks of a host tempo go: the map's origin and the
  // document's host flag.
  map.origin.reset();
  doc.tempo = std::move(map);
  doc.host_context.tempo = false;
  return BpmResult{args.bpm};
}

CommandOutcome<BpmResult> handle_tempo_make_constant(ProjectState& state, Target args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  if (auto done = tempo_map_make_constant(*target->map); !done)
    return std::unexpected(edit_failed(done.error()));
  // The answer is the bpm of the map after the edit, left empty when it is not a finite number.
  return BpmResult{finite_or_none(target->map->bpm)};
}

CommandOutcome<RadiusResult> handle_tempo_smooth(ProjectState& state, Smooth args) {
  // The mode arrives as text that may name no known mode. It is checked before anything is looked
  // up, and the message repeats what was sent.
  if (!args.mode.value)
    return std::unexpected(CommandError::invalid_arguments("bad mode " + args.mode.text));
  std::uint32_t radius = 0;
  switch (*args.mode.value) {
    case SmoothMode::bars: {
      const auto& changes = state.document.time_signatures.changes;
      // A stored document without time signatures counts bars of 4/4.
      const std::uint32_t numerator = changes.empty() ? 4 : changes.front().numerator;
      // Two bars are counted in beats of the first time signature, so 3/4 gives 6 and 6/8 gives
      // 12. A numerator too large to double saturates instead of wrapping round to a small radius.
      radius = numerator > std::numeric_limits<std::uint32_t>::max() / 2
                   ? std::numeric_limits<std::uint32_t>::max()
                   : 2 * numerator;
      break;
    }
    case SmoothMode::beats:
      radius = 2;
      break;
    case SmoothMode::between:
      radius = 1;
      break;
  }
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  constexpr double most = std::numeric_limits<double>::max();
  std::expected<void, Error> done;
  // This tests whether a bound was given, not its value, so a start at beat 0 counts. One bound is
  // enough: the other side is then left open with the largest finite double.
  if (args.start_beat || args.end_beat) {
    double from = args.start_beat.value_or(-most);
    double to = args.end_beat.value_or(most);
    if (from > to) std::swap(from, to);
    done = tempo_map_smooth_between(*target->map, radius, from, to);
  } else {
    done = tempo_map_smooth(*target->map, radius);
  }
  if (!done) return std::unexpected(edit_failed(done.error()));
  return RadiusResult{radius};
}

CommandOutcome<EmptyResult> handle_tempo_linear(ProjectState& state, Linear args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  double from = args.start_beat;
  double to = args.end_beat;
  // The two beats may come in either order.
  if (from > to) std::swap(from, to);
  if (auto done = tempo_map_set_linear(*target->map, from, to); !done)
    return std::unexpected(edit_failed(done.error()));
  return EmptyResult{};
}

CommandOutcome<SampleResult> handle_tempo_set_bar_one(ProjectState& state, BarOne args) {
  double s = 0.0;
  if (args.sample) {
    s = *args.sample;
  } else {
    // `any` marks whether a clip has been seen. Without it the starting 0 would win over clips
    // that all begin later, say at 48000 and 96000, where the answer is 48000. With no clips, bar
    // 1 goes to sample 0.
    bool any = false;
    std::int64_t first = 0;
    for (const Track& t : state.document.tracks)
      for (const Clip& c : t.clips)
        if (!any || c.position < first) {
          first = c.position;
          any = true;
        }
    s = static_cast<double>(first);
  }
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  // `s` is a project position, while the map counts from the target's offset: 96000 with an offset
  // of 48000 is 48000 in the map. The answer stays in project samples.
  if (auto done = tempo_map_rebase_at_sample(*target->map, s - target->offset); !done)
    return std::unexpected(edit_failed(done.error()));
  return SampleResult{s};
}

CommandOutcome<PointsResult> handle_tempo_set_beat(ProjectState& state, SetBeat args) {
  auto target = tempo_target(state, args.source);
  if (!target) return std::unexpected(std::move(target.error()));
  TempoMap& map = *target->map;
  const double sample = args.sample - target->offset;
  // A map with one point takes its tempo from the bpm, so a second point 64 beats on is fixed
  // first, computed from the map as it still is. At 120 BPM and 48000 Hz it lies 1536000 samples
  // after the beat's old place, and the tempo beyond it is not dragged along.
  if (map.points.size() == 1) {
    const double anchor = args.beat + 64.0;
    map.points.push_back(TempoPoint{anchor, tempo_map_beat_to_sample(map, anchor)});
  }
  // A point already on this exact beat is replaced, so no beat appears twice.
  std::erase_if(map.points, [&](const TempoPoint& p) { return p.beat == args.beat; });
  map.points.push_back(TempoPoint{args.beat, sample});
  std::stable_sort(map.points.begin(), map.points.end(),
                   [](const TempoPoint& a, const TempoPoint& b) { return a.beat < b.beat; });
  // Samples must rise strictly with the beats, or the map would run backwards or stand still in
  // time. The negated comparison also catches a NaN.
  for (std::size_t i = 1; i < map.points.size(); ++i)
    if (!(map.points[i].sample > map.points[i - 1].sample))
      return std::unexpected(CommandError::invalid_arguments("a beat cannot pass its neighbours"));
  return PointsResult{map.points.size()};
}

}  // namespace

CommandRows commands() {
  // The table is static because the returned rows must outlast this call. The static_assert checks
  // it while compiling, so a malformed row stops the build.
  static constexpr CommandSpec own[] = {
      make_command<&handle_tempo_detect>(
          "tempo.detect",
          "Detect the project tempo from sources' beats (several sources: joint detection on "
          "their summed onset strength). Notes before bar 1 go to bar -1 (anacrusis).",
          Effect::document, TempoRule::own),
      make_command<&handle_tempo_set_constant>("tempo.set_constant", "Set a constant tempo in BPM.",
                                               Effect::document, TempoRule::user),
      make_command<&handle_tempo_make_constant>("tempo.make_constant",
                                                "Make Tempo Constant (the mean tempo).",
                                                Effect::document, TempoRule::user),
      make_command<&handle_tempo_smooth>(
          "tempo.smooth", "Smooth the tempo over several bars, several beats, or between beats.",
          Effect::document),
      make_command<&handle_tempo_linear>(
          "tempo.linear", "Create a Linear Tempo Progression between two beats.", Effect::document),
      make_command<&handle_tempo_set_bar_one>(
          "tempo.set_bar_one",
          "Set Bar 1 to a project sample position (default the start of the file).",
          Effect::document, TempoRule::user),
      make_command<&handle_tempo_set_beat>(
          "tempo.set_beat", "Move one beat to a sample position (Tempo Editor drag).",
          Effect::document, TempoRule::user),
  };
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_tempo
