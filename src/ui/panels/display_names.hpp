#pragma once
// The display names of the analysis and scale enumerations: each value's name
// as one capitalised word or several run together ("PercussivePitched",
// "TonalHigh", "NonScale"), for texts that show such a value without a label
// of its own.

#include <string_view>

#include "model/document/detection_records.hpp"
#include "model/music/algorithm.hpp"
#include "model/music/scale.hpp"

namespace nv::ui {

std::string_view algorithm_display_name(Algorithm a);
std::string_view playback_type_display_name(PlaybackType t);
std::string_view step_kind_display_name(DegreeKind k);

// Appends the display name to a text being formatted.
inline void append_display_name(std::string& text, std::string_view name) {
  text += name;
}

}  // namespace nv::ui
