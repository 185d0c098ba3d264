/*
 * Builds a fixed list of scales from literal tables and small generators, and answers questions
 * about it. The builders turn semitones, cents, frequency ratios, stacked fifths or equal
 * divisions into a Scale on tonic 0, and builtin_scales appends the results in order. The name
 * lookup and the pitch-class match each rebuild that list and walk it from the front. The group
 * lookup builds nothing: it goes by the name alone, with its own table and rules, so a new or
 * renamed entry has to be kept in step there by hand.
 */
#include "model/music/scale_catalogue.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "math/signal.hpp"

namespace nv {

namespace {

constexpr std::string_view group_modes = "Major, minor and church modes";
constexpr std::string_view group_pentatonic = "Pentatonic and blues";
constexpr std::string_view group_symmetric = "Symmetric";
constexpr std::string_view group_world = "World";
constexpr std::string_view group_equal = "Equal divisions";
constexpr std::string_view group_historical = "Historical temperaments";

Scale semitones(std::string name, std::initializer_list<std::int32_t> values) {
  return scale_from_semitones(std::move(name), 0, std::span(values.begin(), values.size()));
}

Scale cents(std::string name, std::initializer_list<double> values) {
  return scale_from_cents(std::move(name), 0, std::span(values.begin(), values.size()));
}

// The twelve fifths from E-flat up to G-sharp, each fifth narrowed by
// `comma_fraction` of a syntonic comma (81/80), folded into the octave.
Scale fifth_chain(std::string name, double comma_fraction) {
  // With 3/2 at about 701.955 cents and 81/80 at about 21.506, a fraction of 1/4 gives a fifth of
  // about 696.578 cents; 0.0 leaves the fifth pure.
  const double fifth = ratio_to_cents(3.0 / 2.0) - comma_fraction * ratio_to_cents(81.0 / 80.0);
  std::vector<double> values;
  for (int k = -3; k <= 8; ++k) {
    // std::fmod keeps the sign of its first argument, so the links below zero need the added
    // octave: for k = -3 with a pure fifth, -2105.865 becomes -905.865 and then 294.135. The link
    // k = 0 yields the tonic at 0.
    double v = std::fmod(k * fifth, 1200.0);
    if (v < 0.0) v += 1200.0;
    values.push_back(v);
  }
  // The chain runs by fifths (0, 702, 204, 906 and so on), so the pitches must be sorted to climb
  // from the tonic through the octave.
  std::sort(values.begin(), values.end());
  return scale_from_cents(std::move(name), 0, values);
}

Scale ratios(std::string name, std::initializer_list<std::pair<double, double>> values) {
  std::vector<double> out;
  // The pairs hold doubles, so 45 / 32 gives 1.40625; integers would truncate it to 1.
  for (const auto& [n, d] : values) out.push_back(ratio_to_cents(n / d));
  return scale_from_cents(std::move(name), 0, out);
}

Scale equal(std::string name, std::size_t count, double period) {
  // The counts here are far below max_scale_steps, so the constructor cannot refuse.
  return *equal_scale(std::move(name), 0, count, period);
}

// Only A to Z are folded, without any locale; other bytes must match exactly. Lengths are compared
// first because the loop indexes both views by the size of `a`.
bool equal_folding_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<Scale> builtin_scales() {
  std::vector<Scale> out;
  out.reserve(builtin_scale_count);
  out.push_back(semitones("Major", {0, 2, 4, 5, 7, 9, 11}));
  out.push_back(semitones("Natural Minor", {0, 2, 3, 5, 7, 8, 10}));
  out.push_back(semitones("Harmonic Minor", {0, 2, 3, 5, 7, 8, 11}));
  // One list holds both forms of the scale, so the sixth appears as 8 and 9 and the seventh as 10
  // and 11. The indices below count positions in this list: inserting or removing a value before
  // them would mark the wrong degrees.
  Scale melodic = semitones("Melodic Minor", {0, 2, 3, 5, 7, 8, 9, 10, 11});
  // The lowered sixth and seventh fall, the raised ones rise.
  melodic.steps[5].kind = DegreeKind::descending;
  melodic.steps[6].kind = DegreeKind::ascending;
  melodic.steps[7].kind = DegreeKind::descending;
  melodic.steps[8].kind = DegreeKind::ascending;
  out.push_back(std::move(melodic));
  out.push_back(semitones("Dorian", {0, 2, 3, 5, 7, 9, 10}));
  out.push_back(semitones("Phrygian", {0, 1, 3, 5, 7, 8, 10}));
  out.push_back(semitones("Lydian", {0, 2, 4, 6, 7, 9, 11}));
  out.push_back(semitones("Mixolydian", {0, 2, 4, 5, 7, 9, 10}));
  out.push_back(semitones("Locrian", {0, 1, 3, 5, 6, 8, 10}));
  out.push_back(semitones("Major Pentatonic", {0, 2, 4, 7, 9}));
  out.push_back(semitones("Minor Pentatonic", {0, 3, 5, 7, 10}));
  out.push_back(semitones("Blues", {0, 3, 5, 6, 7, 10}));
  out.push_back(semitones("Whole Tone", {0, 2, 4, 6, 8, 10}));
  out.push_back(semitones("Diminished (half whole)", {0, 1, 3, 4, 6, 7, 9, 10}));
  out.push_back(semitones("Hijaz", {0, 1, 4, 5, 7, 8, 10}));
  out.push_back(semitones("Hirajoshi", {0, 2, 3, 7, 8}));
  out.push_back(semitones("In Sen", {0, 1, 5, 7, 10}));
  out.push_back(semitones("Double Harmonic", {0, 1, 4, 5, 7, 8, 11}));
  out.push_back(semitones("Hungarian Minor", {0, 2, 3, 6, 7, 8, 11}));
  out.push_back(semitones("Bhairav", {0, 1, 4, 5, 7, 8, 11}));
  out.push_back(chromatic_scale());
  out.push_back(fifth_chain("Pythagorean", 0.0));
  out.push_back(ratios("Just Intonation (5 limit)", {{1, 1},
                                                     {16, 15},
                                                     {9, 8},
                                                     {6, 5},
                                                     {5, 4},
                                                     {4, 3},
                                                     {45, 32},
                                                     {3, 2},
                                                     {8, 5},
                                                     {5, 3},
                                                     {9, 5},
                                                     {15, 8}}));
  out.push_back(fifth_chain("Quarter Comma Meantone", 1.0 / 4.0));
  out.push_back(fifth_chain("Third Comma Meantone", 1.0 / 3.0));
  out.push_back(fifth_chain("Sixth Comma Meantone", 1.0 / 6.0));
  out.push_back(cents("Werckmeister III", {0, 90.225, 192.18, 294.135, 390.225, 498.045, 588.27,
                                           696.09, 792.18, 888.27, 996.09, 1092.18}));
  out.push_back(cents("Kirnberger III", {0, 90.225, 193.157, 294.135, 386.314, 498.045, 590.224,
                                         696.578, 792.18, 889.735, 996.09, 1088.269}));
  out.push_back(cents("Vallotti", {0, 94.135, 196.09, 298.045, 392.18, 501.955, 592.18, 698.045,
                                   796.09, 894.135, 1000, 1090.225}));
  out.push_back(cents(
      "Young", {0, 93.9, 195.8, 297.8, 391.7, 499.9, 591.9, 697.9, 795.8, 893.8, 997.8, 1091.8}));
  out.push_back(equal("19 EDO", 19, 1200.0));
  out.push_back(equal("24 EDO (quarter tones)", 24, 1200.0));
  out.push_back(equal("31 EDO", 31, 1200.0));
  out.push_back(equal("53 EDO (Turkish commas)", 53, 1200.0));
  // Thirteen steps of the tritave, 3/1.
  out.push_back(equal("Bohlen Pierce", 13, ratio_to_cents(3.0)));
  return out;
}

std::optional<Scale> find_builtin_scale(std::string_view name) {
  for (Scale& scale : builtin_scales()) {
    // The temporary vector lives as long as the loop and has no other user, so the match can be
    // moved out of it instead of copied.
    if (equal_folding_ascii(scale.name, name)) return std::move(scale);
  }
  return std::nullopt;
}

std::string_view builtin_scale_group(std::string_view name) {
  struct Entry {
    std::string_view name;
    std::string_view group;
  };
  // These are the first twenty names of builtin_scales. Unlike in find_builtin_scale, the
  // comparison is case sensitive. The returned view refers to a string literal, so it stays valid
  // after the call.
  static constexpr std::array<Entry, 20> named{{
      {"Major", group_modes},
      {"Natural Minor", group_modes},
      {"Harmonic Minor", group_modes},
      {"Melodic Minor", group_modes},
      {"Dorian", group_modes},
      {"Phrygian", group_modes},
      {"Lydian", group_modes},
      {"Mixolydian", group_modes},
      {"Locrian", group_modes},
      {"Major Pentatonic", group_pentatonic},
      {"Minor Pentatonic", group_pentatonic},
      {"Blues", group_pentatonic},
      {"Whole Tone", group_symmetric},
      {"Diminished (half whole)", group_symmetric},
      {"Hijaz", group_world},
      {"Hirajoshi", group_world},
      {"In Sen", group_world},
      {"Double Harmonic", group_world},
      {"Hungarian Minor", group_world},
      {"Bhairav", group_world},
  }};
  for (const Entry& e : named) {
    if (e.name == name) return e.group;
  }
  // The test looks for the letters anywhere in the name, which covers "19 EDO" and "53 EDO
  // (Turkish commas)" alike; Bohlen Pierce lacks them and is named outright.
  if (name.find("EDO") != std::string_view::npos || name == "Bohlen Pierce") return group_equal;
  return group_historical;
}

std::vector<BuiltinScaleMatch> matching_builtin_scales(const Scale& scale) {
  std::vector<BuiltinScaleMatch> out;
  const auto mine = scale_pitch_classes(scale.steps, scale.tonic);
  if (!mine) return out;
  for (const Scale& candidate : builtin_scales()) {
    // Exact comparison on purpose: only the entries built on the 1200-cent
    // octave with fewer than twelve steps take part.
    if (candidate.period_cents != 1200.0 || candidate.steps.size() > 11) continue;
    // Every tonic is tried, so one candidate can match several times: the whole-tone set comes
    // back on six tonics. C major, for instance, finds Dorian on t = 2, since 2, 4, 5, 7, 9, 11
    // and 0 are the same seven pitch classes.
    for (std::uint8_t t = 0; t < 12; ++t) {
      const auto theirs = scale_pitch_classes(candidate.steps, t);
      if (!theirs || *theirs != *mine) continue;
      // Only the same name on the same tonic is skipped. Double Harmonic and Bhairav hold
      // identical steps, so each still reports the other on its own tonic.
      if (candidate.name == scale.name && t == scale.tonic) continue;
      out.push_back(BuiltinScaleMatch{candidate.name, t});
    }
  }
  return out;
}

}  // namespace nv
