#pragma once
// The built-in scale catalogue: 35 named scales and temperaments in a fixed
// order (church modes, pentatonic and blues, symmetric, world scales,
// historical temperaments, equal divisions), every entry on tonic C.
//
// Nothing is cached: each call builds the catalogue anew, so the functions
// are thread safe and keep only what they return. Not real-time safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/music/scale.hpp"

namespace nv {

inline constexpr std::size_t builtin_scale_count = 35;

// A built-in scale that, placed on `tonic`, shares a scale's pitch classes.
struct BuiltinScaleMatch {
  std::string name;
  std::uint8_t tonic = 0;
  friend bool operator==(const BuiltinScaleMatch&, const BuiltinScaleMatch&) = default;
};

// The 35 entries in catalogue order, as new values owned by the caller.
std::vector<Scale> builtin_scales();
// A copy of the entry whose name equals `name` with ASCII letters folded;
// nothing trimmed.
std::optional<Scale> find_builtin_scale(std::string_view name);
// The group title of a name; names outside the catalogue count as
// "Historical temperaments" unless they hold "EDO".
std::string_view builtin_scale_group(std::string_view name);
// Built-in scales of up to 11 steps in a 1200-cent period that, on some tonic,
// have the scale's pitch-class set: catalogue order, then ascending tonic; the
// scale itself (same name and tonic) is left out. Empty when the scale lies off
// the semitone grid.
std::vector<BuiltinScaleMatch> matching_builtin_scales(const Scale& scale);

}  // namespace nv
