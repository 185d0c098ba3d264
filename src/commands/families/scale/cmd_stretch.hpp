#pragma once
// The stretch tuning curve of the project scale (the family table
// `cmd_stretch::commands`): handles set by hand, the standard piano-like
// curve, and the reset. Each honours the scale lock and lets the notes on
// the scale's degrees follow the change.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "model/document/json_forms.hpp"

namespace nv::cmd_stretch {

// The limits of a handle and the standard curve.
struct StretchDefaults {
  std::vector<StretchPoint> curve;
  double max_stretch_cents = 100.0;  // a handle's stretch lies within -100 to +100
  double min_pitch_cents = 0.0;      // MIDI note 0
  double max_pitch_cents = 12700.0;  // MIDI note 127
  double min_gap_cents = 50.0;       // two kept handles lie at least this far apart
};

StretchDefaults stretch_defaults();

// Finite handles only, clamped to the limits, sorted by pitch (stable), each
// kept only at least the minimum gap above the last one kept.
std::vector<StretchPoint> normalize_stretch_points(std::span<const StretchPoint> points,
                                                   const StretchDefaults& limits);

struct Curve {
  std::vector<StretchPoint> points;
};

constexpr auto json_record(json::Tag<Curve>) {
  return json::record<Curve>(
      {.name = "Curve", .null_as_empty = true},
      json::field("points", &Curve::points,
                  {.presence = json::required,
                   .description = "The handles; they are sorted by pitch, clamped to the limits "
                                  "and merged when closer than the minimum gap."}));
}

// "scale.stretch_curve" and "scale.stretch_standard": the curve stored.
struct CurveResult {
  std::vector<StretchPoint> curve;
  std::uint64_t handles = 0;
};

constexpr auto json_record(json::Tag<CurveResult>) {
  return json::record<CurveResult>(
      {.name = "CurveResult"},
      json::field("curve", &CurveResult::curve,
                  {.presence = json::required, .description = "The stored handles in order."}),
      json::field("handles", &CurveResult::handles, {.presence = json::required}));
}

}  // namespace nv::cmd_stretch
