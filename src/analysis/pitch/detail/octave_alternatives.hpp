#pragma once
// The step of find_potential_notes that turns one note's evidence into its
// potential notes, kept apart so that its thresholds can be checked on exact
// values.

#include <cstdint>
#include <vector>

#include "analysis/pitch/potential_notes.hpp"

namespace nv::detail {

// Appends the octave-down alternative, then the octave-up one, each when its
// evidence passes its threshold.
void append_octave_alternatives(const Note& note, const OctaveEvidence& evidence,
                                const AssignConfig& config, std::uint64_t& id_counter,
                                std::vector<Note>& out);

}  // namespace nv::detail
