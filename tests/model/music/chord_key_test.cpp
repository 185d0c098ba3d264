/*
 * Pins the text and pitch behaviour of chords and keys, mostly through tables whose rows pair an
 * input with the expected result. Text is read into a root, quality and optional bass, or into a
 * tonic and mode. The same values are then printed, round-tripped and turned into pitch classes,
 * tones and scales. Pitch classes run from 0 for C to 11 for B, scale steps are in cents and chord
 * tones are in semitones. The tests share no state, so they can run in any order.
 */
#include "model/music/chord_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nv {
namespace {

using Q = ChordQuality;

// Stores root and bass exactly as given, without reducing them modulo 12, so cases can pass 13 or
// 14 to check that the functions under test do the wrapping.
Chord chord(std::uint8_t root, Q quality, std::optional<std::uint8_t> bass = std::nullopt) {
  return Chord{root, quality, bass};
}

// The parser returns the pitch class together with the text it did not consume, which lets callers
// go on to read a suffix. At most one accidental is taken, so "C##" gives 1 and leaves "#".
// Accidentals wrap round the octave: "Cb" is 0 - 1, giving 11, and "B#" is 11 + 1, giving 0.
TEST(PitchClassNames, ReadSharpsAndFlats) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::uint8_t, std::string_view>> expected;
  };
  const Case cases[] = {
      {"C", std::pair{std::uint8_t{0}, std::string_view{}}},
      {"Bb", std::pair{std::uint8_t{10}, std::string_view{}}},
      {"bb", std::pair{std::uint8_t{10}, std::string_view{}}},
      {"Cb", std::pair{std::uint8_t{11}, std::string_view{}}},
      {"B#", std::pair{std::uint8_t{0}, std::string_view{}}},
      {"E#", std::pair{std::uint8_t{5}, std::string_view{}}},
      {"Fb", std::pair{std::uint8_t{4}, std::string_view{}}},
      {"g#m7", std::pair{std::uint8_t{8}, std::string_view{"m7"}}},
      {"C##", std::pair{std::uint8_t{1}, std::string_view{"#"}}},
      {"A minor", std::pair{std::uint8_t{9}, std::string_view{" minor"}}},
      {"DB", std::pair{std::uint8_t{2}, std::string_view{"B"}}},  // only a lower-case b is flat
      {"H", std::nullopt},
      {"", std::nullopt},
      {" C", std::nullopt},
      {"#", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_pitch_class(c.text), c.expected);
  }
  // The printers name sharps only, modulo 12.
  const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // Running to 23 covers a second octave of inputs. For example, 13 must print as "C#", and that
  // name reads back as 1, which is 13 % 12.
  for (int pc = 0; pc < 24; ++pc) {
    SCOPED_TRACE(pc);
    EXPECT_EQ(pitch_class_name(static_cast<std::uint8_t>(pc)), names[pc % 12]);
    const auto back = parse_pitch_class(pitch_class_name(static_cast<std::uint8_t>(pc)));
    // The assertion leaves the test on an empty result, so the dereference below is not reached
    // without a value.
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, pc % 12);
  }
}

TEST(KeyNames, Read) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::uint8_t, KeyMode>> expected;
  };
  using M = KeyMode;
  // Blanks around the name and before the mode are dropped, and an absent mode means major. The
  // whole remainder must match a mode word, so "C maj7" fails although "maj" is accepted.
  // Lower-casing makes "CM" minor here, whereas a chord symbol reads "CM" as major. The overlong
  // blank before "C" is a separate literal because a hex escape takes every hex digit that follows
  // it, and "C" is one.
  const Case cases[] = {
      {" f# Minor ", std::pair{std::uint8_t{6}, M::minor}},
      {"C", std::pair{std::uint8_t{0}, M::major}},
      {"Eb aeolian", std::pair{std::uint8_t{3}, M::minor}},
      {"CM", std::pair{std::uint8_t{0}, M::minor}},  // the rest is compared in lower case
      {"D-", std::pair{std::uint8_t{2}, M::minor}},
      {"Bb MAJ", std::pair{std::uint8_t{10}, M::major}},
      {"G ionian", std::pair{std::uint8_t{7}, M::major}},
      {"A min", std::pair{std::uint8_t{9}, M::minor}},
      {"D dorian", std::pair{std::uint8_t{2}, M::dorian}},
      {"E Phrygian", std::pair{std::uint8_t{4}, M::phrygian}},
      {"F lydian", std::pair{std::uint8_t{5}, M::lydian}},
      {"G mixolydian", std::pair{std::uint8_t{7}, M::mixolydian}},
      {"B locrian", std::pair{std::uint8_t{11}, M::locrian}},
      {"C open", std::pair{std::uint8_t{0}, M::open}},
      {"\u00A0Ab\u3000minor\t\r\n", std::pair{std::uint8_t{8}, M::minor}},  // Unicode blanks
      {"C ionian mode", std::nullopt},
      {"C maj7", std::nullopt},
      {"H minor", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"C\u00A0\u00A0", std::pair{std::uint8_t{0}, M::major}},
      {"\xC0\xA0"
       "C",
       std::nullopt},  // an overlong blank is not white space
      {"C\xC0\xA0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_key_name(c.text), c.expected);
  }
}

TEST(ChordSymbols, ReadSpellings) {
  struct Case {
    const char* text;
    std::optional<Chord> expected;
  };
  // Unlike key names, chord symbols are matched with case and blanks intact: "CM7" is a major
  // seventh, while "CMAJ7" and "C maj7" are refused. The suffix up to the slash must match as a
  // whole, so "Cmin7" and "Cminor" are read but "Cminor7" is not. A slash must be followed by a
  // readable note, otherwise the entire symbol is refused rather than losing its bass.
  const Case cases[] = {
      {"Am7", chord(9, Q::minor7)},
      {"C", chord(0, Q::major)},
      {"Abm", chord(8, Q::minor)},
      {"F#m7b5", chord(6, Q::half_diminished7)},
      {"Dsus4/A", chord(2, Q::sus4, 9)},
      {"C/E", chord(0, Q::major, 4)},
      {"C/G7", chord(0, Q::major, 7)},  // what follows the bass note is ignored
      {"C/Bb", chord(0, Q::major, 10)},
      {"CM", chord(0, Q::major)},
      {"Cmaj", chord(0, Q::major)},
      {"CMaj", chord(0, Q::major)},
      {"Cmajor", chord(0, Q::major)},
      {"CMajor", chord(0, Q::major)},
      {"C-", chord(0, Q::minor)},
      {"Cmi", chord(0, Q::minor)},
      {"Cmin", chord(0, Q::minor)},
      {"CMin", chord(0, Q::minor)},
      {"Cminor", chord(0, Q::minor)},
      {"CMinor", chord(0, Q::minor)},
      {"Co", chord(0, Q::diminished)},
      {"C\u00B0", chord(0, Q::diminished)},
      {"C+", chord(0, Q::augmented)},
      {"C-6", chord(0, Q::minor6)},
      {"Cmin6", chord(0, Q::minor6)},
      {"Cdom7", chord(0, Q::dominant7)},
      {"CM7", chord(0, Q::major7)},
      {"C\u0394", chord(0, Q::major7)},
      {"CMaj7", chord(0, Q::major7)},
      {"C-7", chord(0, Q::minor7)},
      {"Cmi7", chord(0, Q::minor7)},
      {"Cmin7", chord(0, Q::minor7)},
      {"C\u00F8", chord(0, Q::half_diminished7)},
      {"Cm7-5", chord(0, Q::half_diminished7)},
      {"Co7", chord(0, Q::diminished7)},
      {"C\u00B07", chord(0, Q::diminished7)},
      {"C\u00F87", std::nullopt},
      {"C\u03947", std::nullopt},
      {"C/", std::nullopt},
      {"C/H", std::nullopt},
      {"C maj7", std::nullopt},
      {"C /E", std::nullopt},
      {"C5", std::nullopt},  // the styled printer's "5" is not read back
      {"Cminor7", std::nullopt},
      {"CMAJ7", std::nullopt},
      {"", std::nullopt},
      {"/E", std::nullopt},
      {"Xm", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_chord_symbol(c.text), c.expected);
  }
}

TEST(ChordSymbols, PrintedSymbolsReadBack) {
  // Casting the index to a quality relies on the enumerators being contiguous from 0 and on the
  // count matching them.
  for (std::size_t q = 0; q < chord_quality_count; ++q) {
    // Roots stay below 12 because printing loses the octave: a root of 13 prints as "C#" and reads
    // back as 1. When the root reaches 7 it equals the bass, which covers a slash chord over its
    // own root.
    for (std::uint8_t root = 0; root < 12; ++root) {
      for (const std::optional<std::uint8_t> bass :
           {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{7}}) {
        const Chord c = chord(root, static_cast<Q>(q), bass);
        const std::string text = chord_symbol(c);
        SCOPED_TRACE(text);
        // Both searches give npos when there is no "b", and the same index when the first "b"
        // starts "b5". In "F#m7b5" both give 4, while a root spelled "Bb" in "Bbm7b5" would give 1
        // and 4.
        EXPECT_EQ(text.find('b'), text.find("b5"));  // no flat note names
        EXPECT_EQ(parse_chord_symbol(text), c);
      }
    }
  }
}

TEST(ChordSymbols, Print) {
  struct Case {
    Chord chord;
    const char* plain;
  };
  // Root and bass are both wrapped before naming: root 10 with bass 14 prints "A#9/D", since 14 %
  // 12 is 2.
  const Case cases[] = {
      {chord(0, Q::major), "C"},
      {chord(9, Q::minor7), "Am7"},
      {chord(6, Q::half_diminished7), "F#m7b5"},
      {chord(0, Q::major, 4), "C/E"},
      {chord(2, Q::sus4, 9), "Dsus4/A"},
      {chord(13, Q::major), "C#"},  // stored values are named modulo 12
      {chord(0, Q::major, 2), "C/D"},
      {chord(10, Q::dominant9, 14), "A#9/D"},
      {chord(3, Q::minor_major7), "D#mmaj7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(chord_symbol(c.chord), c.plain);
    // A default style must change nothing, so the styled printer agrees with the plain one, slash
    // bass included.
    EXPECT_EQ(chord_symbol_styled(c.chord, ChordStyle{}), c.plain);
  }
}

TEST(ChordSymbols, PrintStyled) {
  struct Case {
    const char* name;
    Chord chord;
    ChordStyle style;
    const char* expected;
  };
  // With expanded off, the quality is reduced to its underlying triad before the suffix is chosen.
  const ChordStyle triads{.slash = true, .expanded = false, .less_thirds = false};
  const ChordStyle fifths{.slash = true, .expanded = true, .less_thirds = true};
  // Reduction comes before the third is dropped. A dominant seventh on C first becomes a major
  // triad and then prints "C5", while the expanded style above leaves it as "C7".
  const ChordStyle triad_fifths{.slash = true, .expanded = false, .less_thirds = true};
  const ChordStyle no_slash{.slash = false, .expanded = true, .less_thirds = false};
  // Dropping the third turns plain major and minor triads into "5"; a diminished triad keeps its
  // "dim" suffix. Suspended and augmented chords are already triads, so reduction leaves them
  // alone.
  const Case cases[] = {
      {"dominant seventh as triad", chord(0, Q::dominant7), triads, "C"},
      {"half-diminished as triad", chord(11, Q::half_diminished7), triads, "Bdim"},
      {"minor-major seventh as triad", chord(0, Q::minor_major7), triads, "Cm"},
      {"sixth as triad", chord(0, Q::major6), triads, "C"},
      {"minor sixth as triad", chord(0, Q::minor6), triads, "Cm"},
      {"diminished seventh as triad", chord(0, Q::diminished7), triads, "Cdim"},
      {"ninth as triad", chord(0, Q::dominant9), triads, "C"},
      {"sus4 stays", chord(0, Q::sus4), triads, "Csus4"},
      {"augmented stays", chord(0, Q::augmented), triads, "Caug"},
      {"major without third", chord(0, Q::major), fifths, "C5"},
      {"minor without third", chord(0, Q::minor), fifths, "C5"},
      {"seventh keeps its suffix without thirds", chord(0, Q::dominant7), fifths, "C7"},
      {"seventh as triad without third", chord(0, Q::dominant7), triad_fifths, "C5"},
      {"diminished without third", chord(0, Q::diminished), fifths, "Cdim"},
      {"slash off drops the bass", chord(0, Q::major, 4), no_slash, "C"},
      {"slash on keeps the bass", chord(0, Q::minor7, 4), triads, "Cm/E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chord_symbol_styled(c.chord, c.style), c.expected);
  }
}

TEST(ChordPitchMaterial, PitchClassesAndTones) {
  struct Case {
    const char* name;
    Chord chord;
    // Order matters in this comparison: classes start at the root and rise from it, and a bass
    // outside the chord comes last.
    std::vector<std::uint8_t> classes;
    double reference;
    std::vector<double> tones;
  };
  // The root is the first note of its class at or above the reference, and the other chord tones
  // are stacked above it. With A minor over C and reference 60, the root is 69 and the tones above
  // are 72 and 76. The bass goes to the nearest note of its class strictly below the root, here
  // 60; C over C therefore gets 48, not a second 60.
  const Case cases[] = {
      {"C major", chord(0, Q::major), {0, 4, 7}, 60, {60, 64, 67}},
      {"C over D appends the bass", chord(0, Q::major, 2), {0, 4, 7, 2}, 60, {50, 60, 64, 67}},
      {"C over E keeps three tones", chord(0, Q::major, 4), {0, 4, 7}, 60, {52, 60, 64, 67}},
      {"A minor over C", chord(9, Q::minor, 0), {9, 0, 4}, 60, {60, 69, 72, 76}},
      {"C over C", chord(0, Q::major, 0), {0, 4, 7}, 60, {48, 60, 64, 67}},
      {"a fractional reference", chord(0, Q::major), {0, 4, 7}, 59.5, {60, 64, 67}},
      {"ninth inside the octave",
       chord(7, Q::dominant9),
       {7, 9, 11, 2, 5},
       60,
       {67, 69, 71, 74, 77}},
      {"root above 11 wraps", chord(14, Q::minor), {2, 5, 9}, 60, {62, 65, 69}},
      {"bass above 11 names its pitch class",
       chord(0, Q::major, 16),
       {0, 4, 7},
       60,
       {52, 60, 64, 67}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chord_pitch_classes(c.chord), c.classes);
    EXPECT_EQ(chord_tone_semitones(c.chord, c.reference), c.tones);
  }
}

// Holds just the values the scale assertions compare, and the defaulted equality lets whole
// vectors of steps be checked at once.
struct StepView {
  double cents;
  DegreeKind kind;
  friend bool operator==(const StepView&, const StepView&) = default;
};

// Keeps the order of the scale's steps, so comparing the result checks their sorting as well as
// their values.
std::vector<StepView> steps_of(const Scale& scale) {
  std::vector<StepView> out;
  for (const ScaleStep& s : scale.steps) out.push_back({s.cents, s.kind});
  return out;
}

TEST(ChordPitchMaterial, ChordScale) {
  using K = DegreeKind;
  const KeySpan c_major{.start_beat = 0, .end_beat = 4, .tonic = 0, .mode = KeyMode::major};
  const KeySpan open{.start_beat = 0, .end_beat = 4, .tonic = 5, .mode = KeyMode::open};

  // Cents are measured from the chord root, not the key's tonic. The chord classes 9, 0, 4 and 7
  // become primary steps at 0, 300, 700 and 1000. The remaining notes of C major, 11, 2 and 5,
  // fill in as secondary steps at 200, 500 and 800.
  const Scale with_key = chord_scale(chord(9, Q::minor7), c_major);
  EXPECT_EQ(with_key.name, "Am7 chord scale");
  EXPECT_EQ(with_key.tonic, 9);
  EXPECT_EQ(with_key.period_cents, 1200);
  EXPECT_FALSE(with_key.non_cyclic);
  EXPECT_EQ(steps_of(with_key), (std::vector<StepView>{{0, K::primary},
                                                       {200, K::secondary},
                                                       {300, K::primary},
                                                       {500, K::secondary},
                                                       {700, K::primary},
                                                       {800, K::secondary},
                                                       {1000, K::primary}}));

  const Scale alone = chord_scale(chord(9, Q::minor7), std::nullopt);
  EXPECT_EQ(steps_of(alone),
            (std::vector<StepView>{
                {0, K::primary}, {300, K::primary}, {700, K::primary}, {1000, K::primary}}));

  const Scale everything = chord_scale(chord(9, Q::minor7), open);
  // Stops the test on a wrong size, so the loop below cannot index past the end of the steps.
  ASSERT_EQ(everything.steps.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(everything.steps[i].cents, 100.0 * i);

  // A slash bass outside the chord becomes a primary step.
  const Scale slash = chord_scale(chord(0, Q::major, 2), std::nullopt);
  EXPECT_EQ(slash.name, "C/D chord scale");
  // The bass is sorted into place at 200, between the root and the third, unlike in the pitch
  // class list, where it is appended at the end.
  EXPECT_EQ(steps_of(slash),
            (std::vector<StepView>{
                {0, K::primary}, {200, K::primary}, {400, K::primary}, {700, K::primary}}));
}

TEST(ChordPitchMaterial, KeyScale) {
  struct Case {
    KeySpan key;
    const char* name;
    std::vector<double> cents;
  };
  // Cents count from the key's own tonic, so every row starts at 0 whatever the tonic is. Dorian
  // on 2 and minor on 9 differ in just one step, 900 against 800.
  const Case cases[] = {
      {{.tonic = 2, .mode = KeyMode::dorian}, "Dorian", {0, 200, 300, 500, 700, 900, 1000}},
      {{.tonic = 9, .mode = KeyMode::minor}, "Minor", {0, 200, 300, 500, 700, 800, 1000}},
      {{.tonic = 4, .mode = KeyMode::phrygian}, "Phrygian", {0, 100, 300, 500, 700, 800, 1000}},
      {{.tonic = 11, .mode = KeyMode::locrian}, "Locrian", {0, 100, 300, 500, 600, 800, 1000}},
      {{.tonic = 0, .mode = KeyMode::open},
       "Open",
       {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scale s = key_scale(c.key);
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.tonic, c.key.tonic);
    std::vector<double> cents;
    for (const ScaleStep& step : s.steps) {
      cents.push_back(step.cents);
      // Without a chord to favour, all key steps are primary, in contrast to the chord scale's
      // secondary fill-in notes.
      EXPECT_EQ(step.kind, DegreeKind::primary);
    }
    EXPECT_EQ(cents, c.cents);
  }
}

TEST(HarmonyNameTables, ReadBackAndRefuseOthers) {
  for (std::size_t i = 0; i < chord_quality_count; ++i) {
    const auto q = static_cast<Q>(i);
    EXPECT_EQ(chord_quality_from_name(chord_quality_name(q)), q);
  }
  for (std::size_t i = 0; i < key_mode_count; ++i) {
    const auto m = static_cast<KeyMode>(i);
    EXPECT_EQ(key_mode_from_name(key_mode_name(m)), m);
  }
  // The round trips above would still pass if a name changed in both directions at once, so these
  // lines fix literal spellings.
  EXPECT_EQ(chord_quality_name(Q::half_diminished7), "half_diminished7");
  EXPECT_EQ(key_mode_display_name(KeyMode::mixolydian), "Mixolydian");
  EXPECT_FALSE(chord_quality_from_name("Major"));
  // The table accepts a mode's own name and not its synonyms: "ionian" is refused here, though the
  // key name parser reads "G ionian" as major.
  EXPECT_FALSE(key_mode_from_name("ionian"));
}

}  // namespace
}  // namespace nv
