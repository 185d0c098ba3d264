// Display names: every value of the three enumerations, in declaration order,
// one word without spaces or underscores.
#include "ui/panels/display_names.hpp"

#include <gtest/gtest.h>

namespace nv::ui {
namespace {

// Checks the display names of the three enumerations against one table, then that each is free of
// spaces and underscores.
TEST(DisplayNames, EveryValueInDeclarationOrder) {
  struct Case {
    // The table keeps views and compares them only after it is complete, so the names returned
    // must outlive the calls that gave them.
    std::string_view shown, expected;
  } cases[] = {
      {algorithm_display_name(Algorithm::universal), "Universal"},
      {algorithm_display_name(Algorithm::percussive), "Percussive"},
      {algorithm_display_name(Algorithm::percussive_pitched), "PercussivePitched"},
      {algorithm_display_name(Algorithm::melodic), "Melodic"},
      {algorithm_display_name(Algorithm::poly_sustain), "PolySustain"},
      {algorithm_display_name(Algorithm::poly_decay), "PolyDecay"},
      {playback_type_display_name(PlaybackType::tonal), "Tonal"},
      {playback_type_display_name(PlaybackType::tonal_high), "TonalHigh"},
      {playback_type_display_name(PlaybackType::complex), "Complex"},
      {step_kind_display_name(DegreeKind::primary), "Primary"},
      {step_kind_display_name(DegreeKind::secondary), "Secondary"},
      {step_kind_display_name(DegreeKind::ascending), "Ascending"},
      {step_kind_display_name(DegreeKind::descending), "Descending"},
      {step_kind_display_name(DegreeKind::non_scale), "NonScale"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, c.expected);
    // find_first_of looks for either character, not for the pair, so a name with just a space or
    // just an underscore fails.
    EXPECT_EQ(c.shown.find_first_of(" _"), std::string_view::npos);
  }
}

}  // namespace
}  // namespace nv::ui
