#pragma once
// The rule by which a note's pitch centre is named: the semitone its blob on
// the canvas is assigned to. Pure functions; safe on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nv {

enum class PitchNaming : std::uint8_t {
  floor = 0,    // the semitone at or below the centre plus 28 cents
  nearest = 1,  // the nearest semitone
  offset = 2,   // nearest, after the source's tuning offset is removed
};

inline constexpr std::array<std::string_view, 3> pitch_naming_names{"floor", "nearest", "offset"};

std::string_view pitch_naming_name(PitchNaming naming);
// Exact match of one of the three names.
std::optional<PitchNaming> pitch_naming_from_name(std::string_view name);

// The margin of the floor rule in cents: a centre is named by the semitone
// below it until it lies 72 cents (100 - 28) or more above it.
inline constexpr double pitch_naming_floor_margin_cents = 28.0;

// The named semitone in cents: offset + 100 k, where k is the floor of
// (centre - offset + 28) / 100 under the floor rule and (centre - offset) / 100
// rounded half away from zero under the other two.
double named_semitone(PitchNaming naming, double centre_cents, double offset_cents);

// The same with a floor margin of `margin_cents` in place of 28; the nearest
// rules ignore it.
double named_semitone_with_margin(PitchNaming naming, double centre_cents, double offset_cents,
                                  double margin_cents);

}  // namespace nv
