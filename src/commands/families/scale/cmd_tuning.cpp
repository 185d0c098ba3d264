// The tuning, mode and scale ruler commands. Every command that moves
// degrees tests the lock first, copies the scale, tests its arguments, then
// changes the scale and lets the notes follow (reflect_scale_change), so a
// refused command leaves the scale as it was.

#include "commands/families/scale/cmd_tuning.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/families/scale/scale_lock.hpp"

namespace nv::cmd_tuning {

namespace {

using StepsResult = KeyedResult<"steps", std::uint64_t>;

// A candidate semitone counts as present when a step lies this close.
constexpr double kSemitonePresentCents = 1.0;
// Candidates stop this far below the period, so a period of 1200.0000001
// does not gain a degree at its own end.
constexpr double kPeriodEndCents = 0.000001;
std::unexpected<CommandError> invalid(std::string message) {
  return std::unexpected(CommandError::invalid_arguments(std::move(message)));
}

// The shortest text that reads back to the same double: 100 is "100".
std::string shortest(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

CommandOutcome<InsertResult> handle_scale_insert_interval(ProjectState& state, Insert args) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  Scale& scale = state.document.scale;
  const Scale old = scale;
  const std::size_t n = scale.steps.size();
  if (args.after >= n) return invalid("no such degree");
  const double lower = scale.steps[args.after].cents;
  const double upper = args.after + 1 < n ? scale.steps[args.after + 1].cents : scale.period_cents;
  const double cents = args.cents.value_or((lower + upper) * 0.5);
  if (!(lower < cents && cents < upper))
    return invalid("the new interval must lie between " + shortest(lower) + " and " +
                   shortest(upper) + " cents");
  const std::size_t index = args.after + 1;
  scale.steps.insert(scale.steps.begin() + static_cast<std::ptrdiff_t>(index),
                     ScaleStep{cents, DegreeKind::primary, {}});
  reflect_scale_change(state, old);
  return InsertResult{cents, index};
}

CommandOutcome<StepsResult> handle_scale_remove_interval(ProjectState& state, Index args) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  Scale& scale = state.document.scale;
  const Scale old = scale;
  if (args.index == 0 || args.index >= scale.steps.size())
    return invalid("give a degree above the tonic");
  scale.steps.erase(scale.steps.begin() + static_cast<std::ptrdiff_t>(args.index));
  reflect_scale_change(state, old);
  return StepsResult{scale.steps.size()};
}

CommandOutcome<KeyedResult<"added", std::uint64_t>> handle_scale_insert_chromatic(
    ProjectState& state) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  Scale& scale = state.document.scale;
  const Scale old = scale;
  std::uint64_t added = 0;
  // A period of 0 or less, or not a number, yields no candidate.
  for (double c = 0.0; c < scale.period_cents - kPeriodEndCents; c += 100.0) {
    const bool present = std::any_of(old.steps.begin(), old.steps.end(), [&](const ScaleStep& s) {
      return std::fabs(s.cents - c) < kSemitonePresentCents;
    });
    if (present) continue;
    scale.steps.push_back(ScaleStep{c, DegreeKind::non_scale, {}});
    ++added;
    // Past the most degrees a scale holds, stop (an enormous period).
    if (scale.steps.size() >= max_scale_steps) break;
  }
  std::stable_sort(scale.steps.begin(), scale.steps.end(),
                   [](const ScaleStep& a, const ScaleStep& b) { return a.cents < b.cents; });
  reflect_scale_change(state, old);
  return KeyedResult<"added", std::uint64_t>{added};
}

CommandOutcome<KeyedResult<"removed", std::uint64_t>> handle_scale_remove_non_scale(
    ProjectState& state) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  Scale& scale = state.document.scale;
  const Scale old = scale;
  const auto removed = std::erase_if(
      scale.steps, [](const ScaleStep& s) { return s.kind == DegreeKind::non_scale; });
  if (scale.steps.empty() || scale.steps.front().cents != 0.0)
    scale.steps.insert(scale.steps.begin(), ScaleStep{0.0, DegreeKind::primary, {}});
  reflect_scale_change(state, old);
  return KeyedResult<"removed", std::uint64_t>{removed};
}

}  // namespace

CommandRows commands() {
  static constexpr CommandSpec own[] = {
      make_command<&handle_scale_insert_interval>(
          "scale.insert_interval",
          "Tuning Ruler: insert an interval after degree `after` at `cents` (default halfway to "
          "the next degree).",
          Effect::document),
      make_command<&handle_scale_remove_interval>(
          "scale.remove_interval",
          "Tuning Ruler: remove the degree at `index` (the tonic cannot be removed).",
          Effect::document),
      make_command<&handle_scale_insert_chromatic>(
          "scale.insert_chromatic",
          "Tuning Ruler: insert every missing equal tempered semitone of the period as a non "
          "scale interval.",
          Effect::document),
      make_command<&handle_scale_remove_non_scale>(
          "scale.remove_non_scale", "Tuning Ruler: remove every degree whose kind is non_scale.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(own));
  // The tonic degree, degree names, rounding, new scales, the lock, the
  // notes-reflect mode and the related scales are compiled in
  // cmd_tuning_modes.cpp; the family's rows are joined once.
  static const CommandTable rows = join_command_rows({own, detail::mode_rows()});
  return rows;
}

}  // namespace nv::cmd_tuning
