#pragma once
// The steps of find_potential_notes kept apart so that they can be checked
// on exact values: the powers of its windows, and the turning of one note's
// evidence into its potential notes.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/pitch/potential_notes.hpp"

namespace nv::detail {

// |sum_n windowed[n] e^(-2 pi i n cycles[k])|^2 for every k, to out[k].
void powers_at(std::span<const double> windowed, std::span<const double> cycles,
               std::span<double> out);

// powers_at of three windows at once, each with its own frequencies: the
// same bits as a call for each, however the windows are grouped.
void powers_at_group(const std::array<std::span<const double>, 3>& windowed,
                     const std::array<std::span<const double>, 3>& cycles,
                     const std::array<std::span<double>, 3>& out);

// Appends the octave-down alternative, then the octave-up one, each when its
// evidence passes its threshold.
void append_octave_alternatives(const Note& note, const OctaveEvidence& evidence,
                                const AssignConfig& config, std::uint64_t& id_counter,
                                std::vector<Note>& out);

}  // namespace nv::detail
