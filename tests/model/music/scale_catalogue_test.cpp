/*
 * Compares the built-in scales with a hand-listed table of names, groups, steps and periods, in a
 * fixed order. Further tests cover lookup by name, the group given to a name, and the search for
 * built-in scales that share the notes of a given one. The table's helpers turn semitone lists and
 * equal divisions into cents, so that all expectations use the same unit as the scales. Most
 * expected steps are rounded, so they are compared with a tolerance, and two values are also
 * checked exactly.
 */
#include "model/music/scale_catalogue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace nv {
namespace {

struct Entry {
  const char* name;
  const char* group;
  std::vector<double> cents;  // rounded to three decimals where computed
  // Also in cents. It is kept apart from the steps, which start at 0 and leave the period out.
  double period;
};

// Semitones to cents, so {0, 2, 4} becomes 0, 200, 400.
std::vector<double> semis(std::initializer_list<int> values) {
  std::vector<double> out;
  for (const int v : values) out.push_back(v * 100.0);
  return out;
}

// Divides the period into equal parts and lists the start of each one. With 24 parts of 1200 the
// steps are 0, 50, 100 and so on up to 1150; the period itself is not a step.
std::vector<double> equal(int count, double period) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(i * period / count);
  return out;
}

const char* const modes = "Major, minor and church modes";
const char* const pentatonic = "Pentatonic and blues";
const char* const symmetric = "Symmetric";
const char* const world = "World";
const char* const historical = "Historical temperaments";
const char* const equal_divisions = "Equal divisions";
// The ratio 3/1 in cents, 1200 * log2(3), rounded to nine decimals.
const double tritave = 1901.955000865;

// The order is part of the expectation, since entries are matched with the built-in scales by
// index. A scale inserted in the middle needs its entry at the same position here.
const std::vector<Entry>& catalogue() {
  static const std::vector<Entry> entries{
      {"Major", modes, semis({0, 2, 4, 5, 7, 9, 11}), 1200},
      {"Natural Minor", modes, semis({0, 2, 3, 5, 7, 8, 10}), 1200},
      {"Harmonic Minor", modes, semis({0, 2, 3, 5, 7, 8, 11}), 1200},
      {"Melodic Minor", modes, semis({0, 2, 3, 5, 7, 8, 9, 10, 11}), 1200},
      {"Dorian", modes, semis({0, 2, 3, 5, 7, 9, 10}), 1200},
      {"Phrygian", modes, semis({0, 1, 3, 5, 7, 8, 10}), 1200},
      {"Lydian", modes, semis({0, 2, 4, 6, 7, 9, 11}), 1200},
      {"Mixolydian", modes, semis({0, 2, 4, 5, 7, 9, 10}), 1200},
      {"Locrian", modes, semis({0, 1, 3, 5, 6, 8, 10}), 1200},
      {"Major Pentatonic", pentatonic, semis({0, 2, 4, 7, 9}), 1200},
      {"Minor Pentatonic", pentatonic, semis({0, 3, 5, 7, 10}), 1200},
      {"Blues", pentatonic, semis({0, 3, 5, 6, 7, 10}), 1200},
      {"Whole Tone", symmetric, semis({0, 2, 4, 6, 8, 10}), 1200},
      {"Diminished (half whole)", symmetric, semis({0, 1, 3, 4, 6, 7, 9, 10}), 1200},
      {"Hijaz", world, semis({0, 1, 4, 5, 7, 8, 10}), 1200},
      {"Hirajoshi", world, semis({0, 2, 3, 7, 8}), 1200},
      {"In Sen", world, semis({0, 1, 5, 7, 10}), 1200},
      {"Double Harmonic", world, semis({0, 1, 4, 5, 7, 8, 11}), 1200},
      {"Hungarian Minor", world, semis({0, 2, 3, 6, 7, 8, 11}), 1200},
      {"Bhairav", world, semis({0, 1, 4, 5, 7, 8, 11}), 1200},
      {"Chromatic", historical, semis({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 1200},
      {"Pythagorean",
       historical,
       {0, 113.685, 203.910, 294.135, 407.820, 498.045, 611.730, 701.955, 815.640, 905.865, 996.090,
        1109.775},
       1200},
      {"Just Intonation (5 limit)",
       historical,
       {0, 111.731, 203.910, 315.641, 386.314, 498.045, 590.224, 701.955, 813.686, 884.359,
        1017.596, 1088.269},
       1200},
      {"Quarter Comma Meantone",
       historical,
       {0, 76.049, 193.157, 310.265, 386.314, 503.422, 579.471, 696.578, 772.627, 889.735, 1006.843,
        1082.892},
       1200},
      {"Third Comma Meantone",
       historical,
       {0, 63.504, 189.572, 315.641, 379.145, 505.214, 568.717, 694.786, 758.290, 884.359, 1010.428,
        1073.931},
       1200},
      {"Sixth Comma Meantone",
       historical,
       {0, 88.594, 196.741, 304.888, 393.482, 501.629, 590.224, 698.371, 786.965, 895.112, 1003.259,
        1091.853},
       1200},
      {"Werckmeister III",
       historical,
       {0, 90.225, 192.18, 294.135, 390.225, 498.045, 588.27, 696.09, 792.18, 888.27, 996.09,
        1092.18},
       1200},
      {"Kirnberger III",
       historical,
       {0, 90.225, 193.157, 294.135, 386.314, 498.045, 590.224, 696.578, 792.18, 889.735, 996.09,
        1088.269},
       1200},
      {"Vallotti",
       historical,
       {0, 94.135, 196.09, 298.045, 392.18, 501.955, 592.18, 698.045, 796.09, 894.135, 1000,
        1090.225},
       1200},
      {"Young",
       historical,
       {0, 93.9, 195.8, 297.8, 391.7, 499.9, 591.9, 697.9, 795.8, 893.8, 997.8, 1091.8},
       1200},
      {"19 EDO", equal_divisions, equal(19, 1200), 1200},
      {"24 EDO (quarter tones)", equal_divisions, equal(24, 1200), 1200},
      {"31 EDO", equal_divisions, equal(31, 1200), 1200},
      {"53 EDO (Turkish commas)", equal_divisions, equal(53, 1200), 1200},
      {"Bohlen Pierce", equal_divisions, equal(13, tritave), tritave},
  };
  return entries;
}

TEST(BuiltinScales, TheThirtyFiveEntriesInOrder) {
  const std::vector<Scale> scales = builtin_scales();
  const auto& expected = catalogue();
  // Both sizes are checked against the constant before the loop, which indexes the two lists
  // together.
  ASSERT_EQ(scales.size(), builtin_scale_count);
  ASSERT_EQ(expected.size(), builtin_scale_count);
  for (std::size_t i = 0; i < scales.size(); ++i) {
    const Scale& s = scales[i];
    const Entry& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(s.name, e.name);
    EXPECT_EQ(builtin_scale_group(s.name), e.group);
    EXPECT_EQ(s.tonic, 0);
    EXPECT_EQ(s.tonic_offset_cents, 0);
    EXPECT_EQ(s.stretch_cents_per_octave, 0);
    EXPECT_TRUE(s.stretch_curve.empty());
    EXPECT_FALSE(s.non_cyclic);
    // Computed values are listed to three decimals.
    EXPECT_NEAR(s.period_cents, e.period, 5e-4);
    ASSERT_EQ(s.steps.size(), e.cents.size());
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(s.steps[k].cents, e.cents[k], 5e-4);
      EXPECT_TRUE(s.steps[k].name.empty());
      // Melodic Minor is left out because its upper steps differ between rising and falling. Its
      // kinds have a test of their own.
      if (s.name != "Melodic Minor") {
        EXPECT_EQ(s.steps[k].kind, DegreeKind::primary);
      }
    }
  }
  // The stored steps are the exact results, not the rounded table values.
  EXPECT_EQ(scales[21].steps[7].cents, 1200.0 * std::log2(1.5));
  EXPECT_EQ(scales.back().period_cents, 1200.0 * std::log2(3.0));
}

TEST(BuiltinScales, MelodicMinorRisesAndFalls) {
  const auto melodic = find_builtin_scale("Melodic Minor");
  ASSERT_TRUE(melodic);
  using K = DegreeKind;
  // Matches the steps 0, 2, 3, 5, 7, 8, 9, 10, 11 in semitones. The first five are shared, 8 and
  // 10 belong to the way down, and 9 and 11 to the way up.
  const std::vector<K> expected{K::primary,    K::primary,   K::primary,    K::primary,  K::primary,
                                K::descending, K::ascending, K::descending, K::ascending};
  std::vector<K> kinds;
  for (const ScaleStep& s : melodic->steps) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, expected);
}

TEST(BuiltinScales, FindByName) {
  struct Case {
    const char* name;
    const char* found;  // nullptr: nothing
  };
  // Letter case is ignored, but the whole name has to match: a shortened name finds nothing, and
  // blanks at either end, including a no-break space, are not trimmed.
  const Case cases[] = {
      {"major", "Major"},   {"MAJOR", "Major"},
      {"mAjOr", "Major"},   {"bohlen pierce", "Bohlen Pierce"},
      {"19 edo", "19 EDO"}, {"Major ", nullptr},
      {"Majo", nullptr},    {" Major", nullptr},
      {"", nullptr},        {"Dorian\u00A0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = find_builtin_scale(c.name);
    // Checks found and not found in one go, and being fatal it leaves only expected matches for
    // the name check.
    ASSERT_EQ(found.has_value(), c.found != nullptr);
    if (found) {
      EXPECT_EQ(found->name, c.found);
    }
  }
}

TEST(BuiltinScales, GroupOfAnyName) {
  struct Case {
    const char* name;
    const char* group;
  };
  // A name that is not recognised falls into the historical group, even an empty one. "My 17 EDO"
  // is in no catalogue yet counts as an equal division, while "17 edo" does not, so the capital
  // letters matter.
  const Case cases[] = {
      {"Chromatic", historical},
      {"major", historical},  // the group names are matched exactly
      {"Not a scale", historical},
      {"", historical},
      {"Young", historical},
      {"19 EDO", equal_divisions},
      {"My 17 EDO", equal_divisions},
      {"17 edo", historical},
      {"Bohlen Pierce", equal_divisions},
      {"Blues", pentatonic},
      {"Bhairav", world},
      {"Whole Tone", symmetric},
      {"Locrian", modes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(builtin_scale_group(c.name), c.group);
  }
}

TEST(BuiltinScales, RelatedScales) {
  using M = BuiltinScaleMatch;
  Scale renamed_major = *find_builtin_scale("Major");
  renamed_major.name = "Mine";
  Scale quarter = *find_builtin_scale("Major");
  // Appended after the step at 1100, so the steps are no longer in rising order. At 50 cents it
  // lies between two semitones, and this one step is enough to leave the scale without matches.
  quarter.steps.push_back(ScaleStep{50, DegreeKind::primary, ""});
  Scale quarter_outside = quarter;
  // Copied after the extra step was added, so the two scales differ only in the kind of that step.
  // Marked as non-scale it is ignored, and the matches of Major come back.
  quarter_outside.steps.back().kind = DegreeKind::non_scale;
  Scale g_major = *find_builtin_scale("Major");
  // Moves the expected tonics up by 7, modulo 12: Natural Minor goes from 9 to 4, and Locrian from
  // 11 to 18, which wraps to 6.
  g_major.tonic = 7;

  struct Case {
    const char* name;
    Scale scale;
    std::vector<M> expected;
  };
  // The number in a match is the tonic at which the built-in scale has the same notes. Hungarian
  // Minor from 5 gives 5, 7, 8, 11, 0, 1, 4, which are the notes of Double Harmonic. A scale is
  // not listed as its own match at its own tonic, but Whole Tone is listed at its other five, and
  // a renamed Major does find "Major" at 0. The chromatic scale gives an empty list.
  const Case cases[] = {
      {"Major",
       *find_builtin_scale("Major"),
       {{"Natural Minor", 9},
        {"Dorian", 2},
        {"Phrygian", 4},
        {"Lydian", 5},
        {"Mixolydian", 7},
        {"Locrian", 11}}},
      {"the same steps under another name",
       renamed_major,
       {{"Major", 0},
        {"Natural Minor", 9},
        {"Dorian", 2},
        {"Phrygian", 4},
        {"Lydian", 5},
        {"Mixolydian", 7},
        {"Locrian", 11}}},
      {"G major",
       g_major,
       {{"Natural Minor", 4},
        {"Dorian", 9},
        {"Phrygian", 11},
        {"Lydian", 0},
        {"Mixolydian", 2},
        {"Locrian", 6}}},
      {"Major Pentatonic", *find_builtin_scale("Major Pentatonic"), {{"Minor Pentatonic", 9}}},
      {"Whole Tone",
       *find_builtin_scale("Whole Tone"),
       {{"Whole Tone", 2},
        {"Whole Tone", 4},
        {"Whole Tone", 6},
        {"Whole Tone", 8},
        {"Whole Tone", 10}}},
      {"Diminished",
       *find_builtin_scale("Diminished (half whole)"),
       {{"Diminished (half whole)", 3},
        {"Diminished (half whole)", 6},
        {"Diminished (half whole)", 9}}},
      {"Double Harmonic",
       *find_builtin_scale("Double Harmonic"),
       {{"Hungarian Minor", 5}, {"Bhairav", 0}}},
      {"a step at 50 cents", quarter, {}},
      {"the same step marked non-scale",
       quarter_outside,
       {{"Natural Minor", 9},
        {"Dorian", 2},
        {"Phrygian", 4},
        {"Lydian", 5},
        {"Mixolydian", 7},
        {"Locrian", 11}}},
      {"chromatic", chromatic_scale(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole lists, so the order counts too: matches follow the catalogue, and repeats of
    // one scale go by rising tonic.
    EXPECT_EQ(matching_builtin_scales(c.scale), c.expected);
  }
}

}  // namespace
}  // namespace nv
