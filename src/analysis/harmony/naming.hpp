#pragma once
// Which semitone a note is called: the nearest one after the tuning offset,
// except inside an ambiguity band around the midpoint of two semitones, where
// the neighbour that belongs to the passage's pitch-class set wins. The set is
// given (the project scale) or inferred as the best-fitting major (and, when
// asked, harmonic minor) scale.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/harmony/harmony_config.hpp"

namespace nv {

using PitchClassSet = std::array<bool, 12>;  // index 0 is C

// Asks `name_note_semitones` to infer the set from the points.
struct InferPitchClassSet {};
using PitchClassSetChoice = std::variant<std::optional<PitchClassSet>, InferPitchClassSet>;

std::int32_t name_note_semitone(double pitch, double offset,
                                const std::optional<PitchClassSet>& set,
                                const NamingConfig& config);

std::optional<PitchClassSet> note_pitch_class_set(std::span<const std::pair<double, double>> points,
                                                  double offset, const NamingConfig& config);

std::vector<std::int32_t> name_note_semitones(std::span<const std::pair<double, double>> points,
                                              double offset, const PitchClassSetChoice& set,
                                              const NamingConfig& config);

}  // namespace nv
