// The stretch tuning commands.

#include "commands/families/scale/cmd_stretch.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "commands/families/command_families.hpp"
#include "commands/families/scale/scale_lock.hpp"
#include "commands/runtime/command_results.hpp"

namespace nv::cmd_stretch {

namespace {

// Both coordinates must be finite. The curve command refuses a list with a bad handle, while
// normalize_stretch_points drops such a handle silently.
bool finite(const StretchPoint& p) {
  return std::isfinite(p.pitch_cents) && std::isfinite(p.stretch_cents);
}

// Stores the handles as the project scale's curve and lets the notes follow.
CommandOutcome<CurveResult> apply_stretch_curve(ProjectState& state,
                                                std::vector<StretchPoint> handles) {
  // The lock is tested here for both curve commands, before anything is stored, so a refusal
  // leaves the old curve in place.
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  // A full copy, taken before the change, because reflect_scale_change needs the scale as it was
  // beside the one now in the state.
  const Scale old = state.document.scale;
  state.document.scale.stretch_curve = std::move(handles);
  reflect_scale_change(state, old);
  const auto& curve = state.document.scale.stretch_curve;
  return CurveResult{curve, curve.size()};
}

CommandOutcome<CurveResult> handle_scale_stretch_curve(ProjectState& state, Curve args) {
  if (!std::all_of(args.points.begin(), args.points.end(), finite))
    return std::unexpected(CommandError::invalid_arguments("handles must be finite numbers"));
  const StretchDefaults limits = stretch_defaults();
  // The curve is normalized before it is stored, so the result can hold fewer handles than were
  // sent. The stretch per octave is not touched; only the reset clears it.
  return apply_stretch_curve(state, normalize_stretch_points(args.points, limits));
}

CommandOutcome<CurveResult> handle_scale_stretch_standard(ProjectState& state) {
  // Goes in without normalizing: the standard handles are already sorted, within the limits and at
  // least 1200 cents apart.
  return apply_stretch_curve(state, stretch_defaults().curve);
}

CommandOutcome<KeyedResult<"handles", std::uint64_t>> handle_scale_stretch_reset(
    ProjectState& state) {
  if (auto locked = scale_lock_refusal(state.document)) return std::unexpected(*locked);
  const Scale old = state.document.scale;
  // Both kinds of stretch are cleared before the single call that moves the notes, so the notes
  // follow one combined change.
  state.document.scale.stretch_curve.clear();
  state.document.scale.stretch_cents_per_octave = 0.0;
  reflect_scale_change(state, old);
  return KeyedResult<"handles", std::uint64_t>{0};
}

}  // namespace

StretchDefaults stretch_defaults() {
  StretchDefaults d;
  // Flat in the bass, sharp in the treble, level at C4.
  d.curve = {{2100, -30}, {3600, -12}, {4800, -5}, {6000, 0},
             {7200, 4},   {8400, 15},  {9600, 35}, {10800, 60}};
  return d;
}

std::vector<StretchPoint> normalize_stretch_points(std::span<const StretchPoint> points,
                                                   const StretchDefaults& limits) {
  std::vector<StretchPoint> clean;
  clean.reserve(points.size());
  for (StretchPoint p : points) {
    // Must come before the sort, since a NaN pitch would break the ordering that std::stable_sort
    // requires.
    if (!finite(p)) continue;
    // Clamping comes before the gap test because it can make pitches coincide: 12900 and 13000
    // both become 12700, and the one given first is kept.
    p.pitch_cents = std::clamp(p.pitch_cents, limits.min_pitch_cents, limits.max_pitch_cents);
    p.stretch_cents =
        std::clamp(p.stretch_cents, -limits.max_stretch_cents, limits.max_stretch_cents);
    clean.push_back(p);
  }
  std::stable_sort(clean.begin(), clean.end(), [](const StretchPoint& a, const StretchPoint& b) {
    return a.pitch_cents < b.pitch_cents;
  });
  std::vector<StretchPoint> kept;
  kept.reserve(clean.size());
  for (const StretchPoint& p : clean) {
    // The gap is measured from the last handle kept, not the last one seen. With a gap of 50,
    // pitches 6000, 6030, 6060 keep 6000 and 6060; a distance of exactly 50 is kept.
    if (!kept.empty() && p.pitch_cents - kept.back().pitch_cents < limits.min_gap_cents) continue;
    kept.push_back(p);
  }
  return kept;
}

CommandRows commands() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_scale_stretch_curve>(
          "scale.stretch_curve",
          "Set the Stretch Tuning curve from handles of pitch (cents above MIDI 0) and stretch "
          "(cents). Between two handles the stretch is linear and beyond the first and last it "
          "stays level. An empty list removes the curve.",
          Effect::document),
      make_command<&handle_scale_stretch_standard>(
          "scale.stretch_standard",
          "Standard Stretching: set the Stretch Tuning curve to a piano like curve, flat in the "
          "bass and sharp in the treble.",
          Effect::document),
      make_command<&handle_scale_stretch_reset>(
          "scale.stretch_reset",
          "Reset Stretching: remove the Stretch Tuning curve and the stretch per octave.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_stretch
