// "source.set_params" (the Algorithm Inspector's parameters) and
// "source.set_traced_shift".

#include <cmath>
#include <memory>
#include <utility>

#include "commands/families/source/cmd_source_internal.hpp"
#include "commands/families/source/detection_job.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/storage/file_access.hpp"

namespace nv::cmd_source {

namespace {

// --- parameters ----------------------------------------------------------------------

CommandOutcome<SourceOutcome> handle_source_set_params(ProjectState& state, SetParams args) {
  // The id is settled first and the source looked up second, so a request that cannot be resolved
  // ends before any parameter is read.
  auto id = choose_source(state, args.source);
  if (!id) return std::unexpected(std::move(id.error()));
  Source* source = find_source(state.document, *id);
  if (!source) return std::unexpected(CommandError::invalid_arguments("no source"));

  // Taken by value: a redetection replaces the source's detection record, and the comparison below
  // still needs the parameters as they were. A source without a detection starts from the
  // defaults.
  const AlgorithmParams current = source->detection ? source->detection->params : AlgorithmParams{};
  // The merge happens on the JSON form, so keys the request does not name keep their current
  // value. With two parameters stored and one sent, only the sent one differs in `next`.
  auto merged = json::write_value(current, json::NonFinite::null);
  if (!merged) return std::unexpected(CommandError::failed(merged.error().message));
  // Parameters that are not an object merge nothing; `next` then comes from the current values
  // alone.
  if (args.params.is_object())
    for (auto& [key, value] : args.params.items()) (*merged)[key] = std::move(value);
  // Reading the merged object back into the type is what validates the request. A value the reader
  // refuses ends the command here, with the project still untouched.
  auto next = json::read<AlgorithmParams>(std::move(*merged));
  if (!next) return std::unexpected(command_error_from_json(next.error()));

  // Only these three steer the detection itself; the others are the render's.
  const bool redetect = next->robust_pitch_curve != current.robust_pitch_curve ||
                        next->transients_pct != current.transients_pct ||
                        next->sibilant_handling != current.sibilant_handling;
  if (redetect) {
    // The merged set goes in explicitly, so it takes precedence over the parameters stored with
    // the old detection. Beat tracking is not deferred, so there is no sender to hand on and the
    // result alone is enough.
    auto done = detect_source_now(state, *id, source->algorithm, *next, false);
    if (!done) return std::unexpected(std::move(done.error()));
    return outcome_of(done->result);
  }
  if (source->detection) {
    // Undo and render snapshots share the record: change a copy of our own (a count of one,
    // read without ordering, does not prove that no other thread is still reading it).
    source->detection = std::make_shared<DetectionData>(*source->detection);
    // The whole set is assigned, since `next` already carries the unchanged values too.
    source->detection->params = *next;
  }
  raise_source_revisions(*source);
  SourceOutcome out;
  out.source = *id;
  out.redetected = false;
  return out;
}

// --- traced shift --------------------------------------------------------------------

using Pairs = std::vector<std::array<double, 2>>;

// A curve as read from the arguments or a file, before checking. A missing mask and an empty one
// differ: missing becomes one span over the whole curve, empty gives no spans at all.
struct Curve {
  Pairs points;
  std::optional<Pairs> mask;
};

// The two members of a traced-shift file, read as the arguments are.
std::expected<Curve, CommandError> read_curve_file(const ProjectState& state,
                                                   const std::string& path) {
  // Bytes that are not UTF-8 are text that is not JSON: the JSON reader
  // refuses them with its own message, like any other text it cannot read.
  const FileLimits limits{file_limits(FileKind::text).max_bytes, false};
  auto text = read_named_file(path, limits, state.file_access);
  if (!text) return std::unexpected(command_error_from_io(text.error()));
  json::TextReader reader(*text);
  auto value = reader.read<json::Value>();
  if (!value) return std::unexpected(command_error_from_json(value.error()));
  // Reading one value does not prove that the text ends there; `finish` refuses a file with
  // something left after it.
  if (auto end = reader.finish(); !end)
    return std::unexpected(command_error_from_json(end.error()));
  // Moves the member out of the parsed value, so each key can be asked for only once. A root that
  // is not an object, or a key that is absent, yields null.
  auto member = [&](const char* key) -> json::Value {
    if (!value->is_object() || !value->contains(key)) return json::Value();
    return std::move((*value)[key]);
  };
  Curve curve;
  auto points = json::read<Pairs>(member("traced_shift"));
  if (!points) return std::unexpected(command_error_from_json(points.error()));
  curve.points = std::move(*points);
  json::Value mask = member("mask");
  // An explicit null and an absent mask are treated alike; both leave `curve.mask` unset.
  if (!mask.is_null()) {
    auto spans = json::read<Pairs>(std::move(mask));
    if (!spans) return std::unexpected(command_error_from_json(spans.error()));
    curve.mask = std::move(*spans);
  }
  return curve;
}

// Accepts one point or more, all finite, with times that never go back. Equal neighbours pass,
// which permits a step: times 0, 1, 1, 2 are fine, while 0, 2, 1 fails at index 1 because 2 > 1.
std::expected<void, CommandError> check_points(const Pairs& points) {
  if (points.empty()) return std::unexpected(CommandError::failed("traced_shift has no points"));
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool finite = std::isfinite(points[i][0]) && std::isfinite(points[i][1]);
    if (!finite || (i + 1 < points.size() && points[i][0] > points[i + 1][0]))
      return std::unexpected(
          CommandError::failed("traced_shift points must be finite and in increasing time"));
  }
  return {};
}

std::vector<std::pair<double, double>> as_pairs(const Pairs& list) {
  std::vector<std::pair<double, double>> out;
  out.reserve(list.size());
  for (const auto& p : list) out.emplace_back(p[0], p[1]);
  return out;
}

// Builds and checks the complete shift before fetching the source to change, so a bad file or
// curve leaves the project as it was. An empty `shift` at the end means removal.
CommandOutcome<TracedShiftResult> handle_source_set_traced_shift(ProjectState& state,
                                                                 SetTracedShift args) {
  auto id = choose_source(state, args.source);
  if (!id) return std::unexpected(std::move(id.error()));
  std::optional<TracedShift> shift;
  // `clear` wins over everything else: points, mask and path are then not looked at.
  if (!args.clear) {
    Curve curve{std::move(args.traced_shift), std::move(args.mask)};
    // A path replaces the inline curve as a whole. An inline mask is dropped too, even when the
    // file has none.
    if (args.path) {
      auto read = read_curve_file(state, *args.path);
      if (!read) return std::unexpected(std::move(read.error()));
      curve = std::move(*read);
    }
    // Must precede the default span below, which calls `front` and `back` and so needs at least
    // one point.
    if (auto ok = check_points(curve.points); !ok) return std::unexpected(std::move(ok.error()));
    TracedShift s;
    s.points = as_pairs(curve.points);
    // Without a mask the span runs from the first to the last time: points at 0, 1.5 and 4 give
    // the single span 0 to 4.
    if (curve.mask)
      s.spans = as_pairs(*curve.mask);
    else
      s.spans = {{curve.points.front()[0], curve.points.back()[0]}};
    shift = std::move(s);
  }
  TracedShiftResult result;
  result.source = *id;
  // Counted now because `shift` is moved into the source further down. Removal reports zero for
  // both.
  result.points = shift ? shift->points.size() : 0;
  result.spans = shift ? shift->spans.size() : 0;
  auto source = require_source(state, *id);
  if (!source) return std::unexpected(std::move(source.error()));
  (*source)->traced_shift = std::move(shift);
  raise_source_revisions(**source);
  return result;
}

}  // namespace

namespace detail {

// The table has static storage, so it outlives the call that returns it.
CommandRows params_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_source_set_traced_shift>(
          "source.set_traced_shift",
          "Set a source's traced shift (round 3): a pitch shift curve in cents over time and the "
          "spans it applies to, which the renderer uses in place of the notes' own shift curves; "
          "time map, gain and engine are unchanged. `clear` removes it.",
          Effect::document),
      make_command<&handle_source_set_params>(
          "source.set_params",
          "Set Algorithm Inspector parameters. Parameters that change detection (Robust Pitch "
          "Curve, Transients, Sibilant Handling) redetect.",
          Effect::document),
  };
  // Checked while compiling, so a malformed row stops the build instead of surfacing when commands
  // are registered.
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_source
