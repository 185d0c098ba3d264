// The scale commands that edit one degree, the tonic or the stretch, and
// build cyclic and equal-step scales.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "commands/families/scale/cmd_scale.hpp"
#include "commands/families/scale/scale_lock.hpp"
#include "model/music/scale.hpp"

namespace nv::cmd_scale {

namespace {

// Returning std::unexpected instead of a full result lets one helper serve functions with
// different value types, since it converts to any std::expected that has CommandError as its
// error.
std::unexpected<CommandError> invalid(std::string message) {
  return std::unexpected(CommandError::invalid_arguments(std::move(message)));
}

// The scale built by a generator refuses to be stored with a step that is not
// a number: the project could no longer be saved.
std::expected<void, CommandError> check_built_steps(const Scale& scale) {
  // The generator interval is not checked before building, so a NaN or infinite value that
  // cyclic_scale lets through is caught here. An empty step list passes, as all_of is true for it.
  const bool finite = std::all_of(scale.steps.begin(), scale.steps.end(),
                                  [](const ScaleStep& s) { return std::isfinite(s.cents); });
  if (!finite) return invalid("the scale's steps would not be finite numbers");
  return {};
}

std::expected<void, CommandError> check_period(double period_cents) {
  // Refuses 0, negative values, infinity and NaN; 1200 or 0.5 pass. The explicit isfinite is
  // needed because infinity is above 0.
  if (!(std::isfinite(period_cents) && period_cents > 0.0))
    return invalid("period_cents must be a finite number above 0");
  return {};
}

// 0 becomes 1, anything above the most degrees a scale holds becomes that.
std::size_t clamp_count(std::uint64_t count) {
  // The clamp runs in 64 bits before the cast. Casting first could wrap where size_t has 32 bits:
  // 4294967297 would become 1 instead of max_scale_steps.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(count, 1, max_scale_steps));
}

CommandOutcome<KeyedResult<"index", std::uint64_t>> handle_scale_set_degree(ProjectState& state,
                                                                            Degree args) {
  // Only pitch and kind fall under the scale lock, so a degree can still be renamed while the
  // scale is locked.
  if (args.cents || args.kind) {
    if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  }
  Scale& scale = state.document.scale;
  // A full copy, not a reference: reflect_scale_change needs the scale as it was, and the lines
  // below edit the live one in place.
  const Scale old = scale;
  // Tested before the first write, so a bad index leaves the document untouched; it also guards
  // the unchecked subscript on the next line.
  if (args.index >= scale.steps.size()) return invalid("no such degree");
  ScaleStep& step = scale.steps[args.index];
  if (args.name) step.name = std::move(*args.name);
  if (args.cents) step.cents = *args.cents;
  if (args.kind) step.kind = *args.kind;
  // Has to come after all the edits, so that it sees the finished scale next to the old copy.
  reflect_scale_change(state, old);
  return KeyedResult<"index", std::uint64_t>{args.index};
}

CommandOutcome<KeyedResult<"tonic", std::uint8_t>> handle_scale_set_tonic(ProjectState& state,
                                                                          Tonic args) {
  // Parsed before anything is stored, so a refused tonic changes neither the pitch class nor the
  // offset.
  auto t = parse_tonic_argument(args.tonic);
  if (!t) return std::unexpected(std::move(t.error()));
  state.document.scale.tonic = *t;
  state.document.scale.tonic_offset_cents = args.offset_cents;
  // Answers with the parsed pitch class, not the caller's text: "F#" comes back as 6.
  return KeyedResult<"tonic", std::uint8_t>{*t};
}

CommandOutcome<KeyedResult<"stretch", double>> handle_scale_stretch(ProjectState& state,
                                                                    Stretch args) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  Scale& scale = state.document.scale;
  // Taken before the curve is cleared, so the copy still holds the old curve as well as the old
  // constant stretch.
  const Scale old = scale;
  scale.stretch_cents_per_octave = args.cents_per_octave;
  // The constant stretch replaces the curve; without this the scale would keep both.
  scale.stretch_curve.clear();
  reflect_scale_change(state, old);
  return KeyedResult<"stretch", double>{args.cents_per_octave};
}

using StepsResult = KeyedResult<"steps", std::uint64_t>;

CommandOutcome<StepsResult> handle_scale_create_cyclic(ProjectState& state, Cyclic args) {
  // The period is checked first, so the builder gets a finite, positive one. The live scale is not
  // written until every check has passed, which means a failed command leaves the old scale in
  // place.
  if (auto p = check_period(args.period_cents); !p) return std::unexpected(std::move(p.error()));
  Scale& current = state.document.scale;
  auto scale = cyclic_scale("Cyclic", current.tonic, args.generator_cents, clamp_count(args.count),
                            args.period_cents);
  if (!scale) return invalid(scale.error().message);
  if (auto ok = check_built_steps(*scale); !ok) return std::unexpected(std::move(ok.error()));
  // Replaces the whole scale, not just its steps. Of the old one only the tonic's pitch class was
  // handed to the builder; stretch, curve and tonic offset take whatever values the built scale
  // has.
  current = std::move(*scale);
  // Reports the size of the scale now stored, which can differ from the requested count because of
  // the clamp.
  return StepsResult{current.steps.size()};
}

CommandOutcome<StepsResult> handle_scale_create_equal(ProjectState& state, Equal args) {
  // Same order as in handle_scale_create_cyclic: check the period, build aside, check the steps,
  // and only then replace the live scale.
  if (auto p = check_period(args.period_cents); !p) return std::unexpected(std::move(p.error()));
  Scale& current = state.document.scale;
  auto scale = equal_scale(std::to_string(args.steps) + " EDO", current.tonic,
                           clamp_count(args.steps), args.period_cents);
  if (!scale) return invalid(scale.error().message);
  if (auto ok = check_built_steps(*scale); !ok) return std::unexpected(std::move(ok.error()));
  current = std::move(*scale);
  return StepsResult{current.steps.size()};
}

}  // namespace

namespace detail {

CommandRows degree_rows() {
  // Static storage keeps the table alive after the return, so the CommandRows may refer to it. It
  // is constexpr so that the static_assert below can test the rows at compile time.
  static constexpr CommandSpec rows[] = {
      make_command<&handle_scale_set_degree>(
          "scale.set_degree",
          "Change one scale degree: its cents offset (Tuning Ruler) and kind (Mode Ruler: "
          "primary, secondary, ascending, descending, non_scale).",
          Effect::document),
      make_command<&handle_scale_set_tonic>(
          "scale.set_tonic",
          "Set the scale's tonic (pitch class or note name) and its offset in cents.",
          Effect::document),
      make_command<&handle_scale_stretch>(
          "scale.stretch",
          "Set the stretch tuning in cents per octave away from C4. This replaces a Stretch "
          "Tuning curve.",
          Effect::document),
      make_command<&handle_scale_create_cyclic>(
          "scale.create_cyclic",
          "Create a cyclic scale from a generator interval in cents stacked `count` times within "
          "a period.",
          Effect::document),
      make_command<&handle_scale_create_equal>(
          "scale.create_equal", "Create an equal division of a period (cents) into `steps` steps.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_scale
