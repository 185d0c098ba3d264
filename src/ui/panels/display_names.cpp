/*
 * Turns enumeration values into fixed display texts by using each value as an index into a
 * constant table. The views returned refer to string literals and so stay valid for the whole run.
 */
#include "ui/panels/display_names.hpp"

#include <array>
#include <cstddef>

namespace nv::ui {

namespace {

// Indexed by each enumeration's declaration order.
constexpr std::array<std::string_view, 6> kAlgorithms{
    "Universal", "Percussive", "PercussivePitched", "Melodic", "PolySustain", "PolyDecay"};
constexpr std::array<std::string_view, 3> kPlaybackTypes{"Tonal", "TonalHigh", "Complex"};
constexpr std::array<std::string_view, 5> kStepKinds{"Primary", "Secondary", "Ascending",
                                                     "Descending", "NonScale"};

template <std::size_t N>
std::string_view lookup(const std::array<std::string_view, N>& table, std::size_t i) {
  // A value past the table gets its first name, so an enumerator added without a name would read
  // as "Universal", "Tonal" or "Primary".
  return i < N ? table[i] : table[0];
}

}  // namespace

std::string_view algorithm_display_name(Algorithm a) {
  return lookup(kAlgorithms, static_cast<std::size_t>(a));
}
std::string_view playback_type_display_name(PlaybackType t) {
  return lookup(kPlaybackTypes, static_cast<std::size_t>(t));
}
std::string_view step_kind_display_name(DegreeKind k) {
  return lookup(kStepKinds, static_cast<std::size_t>(k));
}

}  // namespace nv::ui
