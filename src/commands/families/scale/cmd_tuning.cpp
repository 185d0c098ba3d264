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
#include "platform/unicode_text.hpp"

namespace nv::cmd_tuning {

namespace {

using StepsResult = KeyedResult<"steps", std::uint64_t>;

// A candidate semitone counts as present when a step lies this close.
constexpr double kSemitonePresentCents = 1.0;
// Candidates stop this far below the period, so a period of 1200.0000001
// does not gain a degree at its own end.
constexpr double kPeriodEndCents = 0.000001;
// Rounded steps this close to the step kept before them are the same step.
constexpr double kSameStepCents = 1e-9;

// Lets a handler of any result type refuse with one return statement.
std::unexpected<CommandError> invalid(std::string message) {
  return std::unexpected(CommandError::invalid_arguments(std::move(message)));
}

// The shortest text that reads back to the same double: 100 is "100".
std::string shortest(double v) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
  // to_chars writes no terminating zero, hence the length from r.ptr.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

CommandOutcome<InsertResult> handle_scale_insert_interval(ProjectState& state, Insert args) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  Scale& scale = state.document.scale;
  const Scale old = scale;
  const std::size_t n = scale.steps.size();
  // Also refuses an empty scale, so the index below is in range.
  if (args.after >= n) return invalid("no such degree");
  const double lower = scale.steps[args.after].cents;
  // After the last degree the period is the upper bound. In a 1200 cent scale ending at 1100, the
  // default interval there is 1150.
  const double upper = args.after + 1 < n ? scale.steps[args.after + 1].cents : scale.period_cents;
  const double cents = args.cents.value_or((lower + upper) * 0.5);
  // Both bounds are strict, so the new degree cannot coincide with a neighbour and ascending order
  // is kept. The negated form turns down NaN as well.
  if (!(lower < cents && cents < upper))
    return invalid("the new interval must lie between " + shortest(lower) + " and " +
                   shortest(upper) + " cents");
  const std::size_t index = args.after + 1;
  // Inserting right after `after` keeps the steps sorted without a sort, and the result's index is
  // the new degree's position.
  scale.steps.insert(scale.steps.begin() + static_cast<std::ptrdiff_t>(index),
                     ScaleStep{cents, DegreeKind::primary, {}});
  reflect_scale_change(state, old);
  return InsertResult{cents, index};
}

CommandOutcome<StepsResult> handle_scale_remove_interval(ProjectState& state, Index args) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  Scale& scale = state.document.scale;
  const Scale old = scale;
  // Degree 0 is the tonic and has to stay; an index equal to the count is already past the end.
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
    // Looks in the old steps only, which is enough because candidates lie 100 cents apart. A fifth
    // at 701.955 is more than one cent from 700, so 700 is added beside it.
    const bool present = std::any_of(old.steps.begin(), old.steps.end(), [&](const ScaleStep& s) {
      return std::fabs(s.cents - c) < kSemitonePresentCents;
    });
    if (present) continue;
    scale.steps.push_back(ScaleStep{c, DegreeKind::non_scale, {}});
    ++added;
    // Past the most degrees a scale holds, stop (an enormous period).
    if (scale.steps.size() >= max_scale_steps) break;
  }
  // The new degrees were appended at the end, so the ascending order that the other commands build
  // on has to be restored.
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
  // The tonic itself may have been non_scale. From 0 (non_scale) and 200 (primary) only 200
  // remains, so a primary degree at 0 is put back in front; `removed` still reports 1.
  if (scale.steps.empty() || scale.steps.front().cents != 0.0)
    scale.steps.insert(scale.steps.begin(), ScaleStep{0.0, DegreeKind::primary, {}});
  reflect_scale_change(state, old);
  return KeyedResult<"removed", std::uint64_t>{removed};
}

CommandOutcome<TonicDegreeResult> handle_scale_set_tonic_degree(ProjectState& state, Index args) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  Scale& scale = state.document.scale;
  // Works on the scale in place and gives one failure for both causes, which is why the message
  // names the two of them.
  if (!scale_set_tonic_degree(scale, args.index))
    return invalid("no such degree, or the scale does not repeat");
  return TonicDegreeResult{scale.tonic, scale.tonic_offset_cents};
}

CommandOutcome<KeyedResult<"names", std::vector<std::string>>> handle_scale_set_degree_names(
    ProjectState& state, Names args) {
  // No lock test and no moving of notes here: only names change, while pitches and kinds stay.
  Scale& scale = state.document.scale;
  if (args.preset) {
    // The preset's text is kept even when it is not a known value, so the refusal can quote it. A
    // preset wins when names are given too.
    if (!args.preset->value) return invalid("no name preset " + args.preset->text);
    scale_set_degree_names(scale, args.preset->text);
  } else if (args.names) {
    // The shorter list decides. Three names for seven degrees rename the first three and leave the
    // other four; surplus names are ignored.
    const std::size_t n = std::min(scale.steps.size(), args.names->size());
    for (std::size_t i = 0; i < n; ++i) scale.steps[i].name = std::move((*args.names)[i]);
  } else {
    return invalid("give preset or names");
  }
  // Answers with the names of all degrees, read back after the change, including those left as
  // they were.
  std::vector<std::string> names;
  names.reserve(scale.steps.size());
  for (const ScaleStep& s : scale.steps) names.push_back(s.name);
  return KeyedResult<"names", std::vector<std::string>>{std::move(names)};
}

CommandOutcome<StepsResult> handle_scale_round_to_equal_temperament(ProjectState& state) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  Scale& scale = state.document.scale;
  const Scale old = scale;
  std::vector<ScaleStep> kept;
  kept.reserve(scale.steps.size());
  for (ScaleStep& s : scale.steps) {
    s.cents = 100.0 * std::round(s.cents / 100.0);  // halves away from zero
    // Comparing with the last kept step is enough because rounding keeps ascending steps in order.
    // Degrees at 90 and 110 both become 100: the first stays with its name and kind, the second is
    // dropped.
    if (!kept.empty() && std::fabs(s.cents - kept.back().cents) <= kSameStepCents) continue;
    kept.push_back(std::move(s));
  }
  // Kept steps were moved out of the old list, so it must be replaced as a whole before anything
  // reads it.
  scale.steps = std::move(kept);
  scale.stretch_cents_per_octave = 0.0;
  scale.stretch_curve.clear();
  // The offset goes together with the stretch, as either would shift the rounded degrees off the
  // equal tempered semitones.
  scale.tonic_offset_cents = 0.0;
  reflect_scale_change(state, old);
  return StepsResult{scale.steps.size()};
}

CommandOutcome<KeyedResult<"scale", std::string>> handle_scale_create_based_on(ProjectState& state,
                                                                               Based args) {
  // The view points into args.name, so the document and the result each take their own string from
  // it.
  const std::string_view name = trim_unicode_space(args.name);
  if (name.empty()) return invalid("name the new scale");
  // Only the name changes: the current scale is renamed in place, and no second scale is stored.
  state.document.scale.name = std::string(name);
  return KeyedResult<"scale", std::string>{std::string(name)};
}

CommandOutcome<KeyedResult<"locked", bool>> handle_scale_set_lock(ProjectState& state, Lock args) {
  // Set without testing the lock, since otherwise a locked scale could never be unlocked.
  state.document.prefs.scale_locked = args.on;
  return KeyedResult<"locked", bool>{args.on};
}

CommandOutcome<KeyedResult<"mode", std::string>> handle_scale_set_notes_reflect(ProjectState& state,
                                                                                Reflect args) {
  if (!args.mode.value) return invalid("bad mode " + args.mode.text);
  // The preference is kept as text, so it is stored only after the mode has been recognised. It is
  // copied here first because the next line moves the text away.
  state.document.prefs.notes_reflect = args.mode.text;
  return KeyedResult<"mode", std::string>{std::move(args.mode.text)};
}

CommandOutcome<std::vector<BuiltinScaleMatch>> handle_scale_related(ProjectState& state) {
  return matching_builtin_scales(state.document.scale);
}

}  // namespace

CommandRows commands() {
  // Static, so the rows remain valid after the return. All the commands here change the document
  // except scale.related, which only reads the scale and is marked Effect::view.
  static constexpr CommandSpec rows[] = {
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
      make_command<&handle_scale_set_tonic_degree>(
          "scale.set_tonic_degree",
          "Mode Ruler Set as Tonic and Tuning Ruler Set as Tuning Root: make degree `index` the "
          "first degree, moving the tonic to its pitch.",
          Effect::document),
      make_command<&handle_scale_set_degree_names>(
          "scale.set_degree_names",
          "Mode Ruler Set Mode Degree Names: a `preset` (roman, solfege, indian, number) or free "
          "text `names`, one per degree.",
          Effect::document),
      make_command<&handle_scale_round_to_equal_temperament>(
          "scale.round_to_equal_temperament",
          "Tuning Ruler: round every degree to the nearest equal tempered semitone and clear the "
          "stretch.",
          Effect::document),
      make_command<&handle_scale_create_based_on>(
          "scale.create_based_on",
          "Tuning Ruler Create New Scale Based On: name a copy of the current scale; the degrees "
          "stay.",
          Effect::document),
      make_command<&handle_scale_set_lock>(
          "scale.set_lock",
          "Mode Ruler Lock Tuning and Mode: while on, commands that edit degrees, intervals or "
          "the stretch refuse to run.",
          Effect::document),
      make_command<&handle_scale_set_notes_reflect>(
          "scale.set_notes_reflect",
          "Scale Ruler Notes Reflect Scale Changes: none, tuning, or tuning_and_mode.",
          Effect::document),
      make_command<&handle_scale_related>(
          "scale.related",
          "Scale Ruler: the library scales that hold the same notes as the current scale (other "
          "modes), as name and tonic.",
          Effect::view),
  };
  // Checked while compiling, so a badly formed row stops the build instead of failing at run time.
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_tuning
