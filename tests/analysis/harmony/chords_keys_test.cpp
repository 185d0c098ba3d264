/*
 * Checks the path from notes to chord spans and key spans, with expected values worked out by
 * hand. The note tests build notes in samples, pass them with one constant tempo map and read back
 * spans in beats. The path decoder, the key profiles, the key table and the chord fit are also
 * called directly on small hand-made scores, so a failure there points at one stage. Several tests
 * pin down which candidate wins a tie, because evidence that is flat or absent is decided by
 * candidate order alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/harmony/chords.hpp"
#include "analysis/harmony/harmony_fixtures.hpp"
#include "analysis/harmony/keys.hpp"

namespace nv {
namespace {

using test::harmony_note;
using test::refs;

constexpr std::uint32_t kRate = 48000;
// At 60 bpm one beat is one second of samples.
const TempoMap kTempo = tempo_map_constant(60.0, kRate);

Chord chord(std::uint8_t root, ChordQuality q) {
  return Chord{root, q, std::nullopt};
}

TEST(ChordsFromNotes, TriadAndItsAlternatives) {
  const std::vector<Note> notes{harmony_note(0, kRate, 6000), harmony_note(0, kRate, 6400),
                                harmony_note(0, kRate, 6700)};
  ChromaVector x{};
  x[0] = x[4] = x[7] = 1.0;
  // The score is a cosine in which the template's root weighs 1.2 and its other tones 1. The dot
  // product is 1.2 + 1 + 1 = 3.2, and the lengths are sqrt(3) for the evidence and sqrt(1.44 + 1 +
  // 1) = sqrt(3.44) for the template, which gives about 0.996.
  EXPECT_NEAR(chord_template_score(x, chord(0, ChordQuality::major)),
              3.2 / (std::sqrt(3.0) * std::sqrt(3.44)), 1e-12);

  const auto spans = detect_chords_from_notes(refs(notes), kTempo, 0, HarmonyConfig{});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].chord, chord(0, ChordQuality::major));
  EXPECT_EQ(spans[0].start_beat, 0.0);
  EXPECT_EQ(spans[0].end_beat, 1.0);
  const std::vector<Chord> alternatives{chord(0, ChordQuality::major6),
                                        chord(0, ChordQuality::dominant7),
                                        chord(0, ChordQuality::major7)};
  // The comparison covers order as well as content. Each alternative is the sounding triad plus
  // one tone the notes lack, and the chosen chord itself is not repeated among them.
  EXPECT_EQ(spans[0].alternatives, alternatives);

  HarmonyConfig none;
  none.alternatives = 0;
  EXPECT_TRUE(detect_chords_from_notes(refs(notes), kTempo, 0, none)[0].alternatives.empty());
}

TEST(ChordsFromNotes, MergesEqualStepsAndLeavesGapsForQuietOnes) {
  // C major over beats 0-2, a near-silent beat, C major again over beat 3.
  std::vector<Note> notes;
  for (float c : {6000.0f, 6400.0f, 6700.0f}) {
    notes.push_back(harmony_note(0, 2 * kRate, c));
    notes.push_back(harmony_note(3 * kRate, 4 * kRate, c));
  }
  // This quiet C is the only note in beat 2. That beat gets no span, so the same chord on either
  // side stays as two spans instead of merging across the gap.
  notes.push_back(harmony_note(2 * kRate, 3 * kRate, 6000.0f, 1e-6f));
  const auto spans = detect_chords_from_notes(refs(notes), kTempo, 0, HarmonyConfig{});
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].end_beat, 2.0);
  EXPECT_EQ(spans[1].start_beat, 3.0);
}

TEST(ChordsFromNotes, WhichNotesCount) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(Note&);
    bool counts;
  };
  const Case cases[] = {
      {"active", [](Note&) {}, true},
      {"muted", [](Note& n) { n.edits.muted = true; }, false},
      {"potential", [](Note& n) { n.kind = NoteKind::potential; }, false},
      {"potential activated",
       [](Note& n) {
         n.kind = NoteKind::potential;
         // An explicit activation overrides the note's kind in both directions. Left untouched,
         // the kind decides: an active note counts and a potential one does not.
         n.edits.assignment.activated = true;
       },
       true},
      {"active deactivated", [](Note& n) { n.edits.assignment.activated = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Note n = harmony_note(0, kRate, 6000);
    c.edit(n);
    EXPECT_EQ(note_counts_for_harmony(n), c.counts);
  }
  // -50 cents rounds away from zero to semitone -1: pitch class 11.
  Note low = harmony_note(0, kRate, -50.0f);
  // In C++ the remainder of -1 by 12 is -1, so the class has to be lifted by 12 to land in 0 to
  // 11.
  EXPECT_EQ(note_pitch_class(low), 11);
}

TEST(ChordsFromNotes, AllMutedStillSpansTheRange) {
  std::vector<Note> notes{harmony_note(0, kRate, 6000), harmony_note(kRate, 2 * kRate, 6400)};
  for (Note& n : notes) n.edits.muted = true;
  const auto spans = detect_chords_from_notes(refs(notes), kTempo, 0, HarmonyConfig{});
  ASSERT_EQ(spans.size(), 1u);
  // Muted notes still set the range of two beats but give no evidence. With the candidates level,
  // the path ends on the last one, root 11 with the last quality, while the alternatives are
  // listed from the front of the candidate order.
  EXPECT_EQ(spans[0].chord, chord(11, ChordQuality::minor_major7));
  EXPECT_EQ(spans[0].end_beat, 2.0);
  const std::vector<Chord> alternatives{chord(0, ChordQuality::major),
                                        chord(0, ChordQuality::minor),
                                        chord(0, ChordQuality::diminished)};
  EXPECT_EQ(spans[0].alternatives, alternatives);
  // Without any notes there is no range to cover, so not even a tie-break chord comes out.
  EXPECT_TRUE(detect_chords_from_notes({}, kTempo, 0, HarmonyConfig{}).empty());
}

// A path scores the sum of its states' scores less the penalty for each switch. In the short dip,
// staying in state 0 gives 2 + 1 + 2 = 5, while visiting state 1 gives 2 + 1.5 + 2 - 2 = 3.5. In
// the staying tie, both ways into state 1 total 6: 1 + 5 and 2 - 1 + 5.
TEST(SwitchPath, StayingWinsTiesAndTheLastFinalStateWins) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> scores;
    double penalty;
    std::vector<std::size_t> path;
  };
  const Case cases[] = {
      {"single step, last of equals", {{1.0, 3.0, 3.0}}, 0.5, {2}},
      {"a short dip is not worth two switches", {{2, 0}, {1, 1.5}, {2, 0}}, 1.0, {0, 0, 0}},
      {"a lasting change is", {{2, 0}, {0, 2}, {0, 2}}, 1.0, {0, 1, 1}},
      {"no penalty follows every step", {{2, 0}, {1, 1.5}, {2, 0}}, 0.0, {0, 1, 0}},
      {"staying ties with switching: it stays", {{2, 1}, {0, 5}}, 1.0, {1, 1}},
      {"a switch comes from the first of equal best states", {{3, 3, 0}, {0, 0, 10}}, 1.0, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_switch_path(c.scores, c.penalty), c.path);
  }
  EXPECT_TRUE(decode_switch_path({}, 1.0).empty());

  // More states than 16 bits can number, staying on and switching from a
  // state above 65535.
  std::vector<std::vector<double>> wide(3, std::vector<double>(70000, 0.0));
  wide[0][69999] = 10.0;
  EXPECT_EQ(decode_switch_path(wide, 100.0), (std::vector<std::size_t>{69999, 69999, 69999}));
  // State 3 now wins with 10 - 1 + 200 = 209, and its way back must name state 69999. Cut to 16
  // bits, that number would read 4463 and the path would start in the wrong state.
  wide[1][3] = 200.0;
  EXPECT_EQ(decode_switch_path(wide, 1.0), (std::vector<std::size_t>{69999, 3, 3}));
}

ChromaVector rotated(const ChromaVector& profile, int tonic) {
  ChromaVector out;
  // Moves the profile's first entry to the tonic. The second modulo is needed because c - tonic
  // can be negative: for tonic 7 and class 0, -7 becomes 5.
  for (int c = 0; c < 12; ++c) out[c] = profile[((c - tonic) % 12 + 12) % 12];
  return out;
}

TEST(Keys, ProfileCorrelationAndChurchModeTies) {
  const ChromaVector major = key_mode_profile(KeyProfile::krumhansl, KeyMode::major);
  EXPECT_NEAR(key_profile_correlation(rotated(major, 7), major, 7), 1.0, 1e-12);
  ChromaVector flat;
  flat.fill(1.0);
  // Flat evidence has no spread around its mean, so the correlation would be zero over zero. The
  // result must be exactly 0, not NaN, or the tie-breaks below would not hold.
  EXPECT_EQ(key_profile_correlation(flat, major, 3), 0.0);

  // Flat evidence: every candidate scores 0 and the last one wins.
  HarmonyConfig config;
  auto spans = decode_keys(0.0, {flat}, false, config, KeyExtra{});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].tonic, 11);
  EXPECT_EQ(spans[0].mode, KeyMode::minor);

  // Church modes on the parent scale read the same weights as C major, so C
  // major evidence ends on the last of the tied candidates: B locrian.
  struct Tie {
    int tonic;
    KeyMode mode;
  };
  for (Tie t : {Tie{2, KeyMode::dorian}, Tie{4, KeyMode::phrygian}, Tie{5, KeyMode::lydian},
                Tie{7, KeyMode::mixolydian}, Tie{11, KeyMode::locrian}}) {
    EXPECT_NEAR(
        key_profile_correlation(major, key_mode_profile(KeyProfile::krumhansl, t.mode), t.tonic),
        1.0, 1e-12);
  }
  spans = decode_keys(0.0, {major, major}, true, config, KeyExtra{});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].tonic, 11);
  EXPECT_EQ(spans[0].mode, KeyMode::locrian);
}

TEST(Keys, WindowsMergeIntoSpans) {
  const ChromaVector major = key_mode_profile(KeyProfile::krumhansl, KeyMode::major);
  HarmonyConfig config;
  // Three windows of 4 beats from beat 8 cover 8-12, 12-16 and 16-20. The first two merge into C
  // major, and G major's better match in the third outweighs the penalty of 0.1.
  config.key_window_beats = 4.0;
  config.key_change_penalty = 0.1;
  const auto spans = decode_keys(8.0, {major, major, rotated(major, 7)}, false, config, KeyExtra{});
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].tonic, 0);
  EXPECT_EQ(spans[0].start_beat, 8.0);
  EXPECT_EQ(spans[0].end_beat, 16.0);
  EXPECT_EQ(spans[1].tonic, 7);
  EXPECT_EQ(spans[1].end_beat, 20.0);
}

TEST(Keys, MelodyInAMinorFromNotes) {
  // A natural-minor melody that dwells on A, C and E.
  const float line[] = {6900, 7200, 7600, 7400, 7200, 7100, 6900, 6700, 6900, 7200, 7600, 6900};
  std::vector<Note> notes;
  for (std::size_t i = 0; i < std::size(line); ++i)
    notes.push_back(harmony_note(static_cast<std::int64_t>(i) * kRate,
                                 static_cast<std::int64_t>(i + 1) * kRate, line[i]));
  // A minor and C major share every pitch in this line, so only the time spent on each can
  // separate them: A sounds for 4 of the 12 beats, C for 3 and E for 2.
  const auto spans = detect_keys_from_notes(refs(notes), kTempo, 0, false, HarmonyConfig{});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].tonic, 9);
  EXPECT_EQ(spans[0].mode, KeyMode::minor);
}

TEST(Keys, MelodicNotesLessTheirTuningOffset) {
  // The A minor melody 45 cents sharp: by its raw centres half its notes round
  // up a semitone; less the source's offset it is A minor again.
  const float line[] = {6900, 7200, 7600, 7400, 7200, 7100, 6900, 6700, 6900, 7200, 7600, 6900};
  std::vector<Note> notes;
  for (std::size_t i = 0; i < std::size(line); ++i)
    notes.push_back(harmony_note(static_cast<std::int64_t>(i) * kRate,
                                 static_cast<std::int64_t>(i + 1) * kRate, line[i] + 45.0f));
  const auto spans =
      detect_keys_for_melodic_notes(refs(notes), 45.0, 440.0, kRate, false, HarmonyConfig{});
  ASSERT_EQ(spans.size(), 1u);  // 12 s of notes in one 30 s window
  EXPECT_EQ(spans[0].tonic, 9);
  EXPECT_EQ(spans[0].mode, KeyMode::minor);
  // This call takes a sample rate and no tempo map, so the span is measured in seconds. It keeps
  // the full window length although the last note ends at 12.
  EXPECT_EQ(spans[0].end_beat - spans[0].start_beat, 30.0);
}

TEST(Keys, BuiltInKeyTable) {
  const KeyTableConfig t = default_key_table_config();
  ASSERT_EQ(t.log_prob.size(), kKeyTableSize);
  EXPECT_EQ(t.weight, 0.8);
  struct Entry {
    // Rows are keys and columns are chords, both numbered as twice the root plus one for minor, so
    // 14 is G major and 19 is A minor. Entry (10, 0), a C chord in F major, equals (0, 14), a G
    // chord in C major, since both are the chord on the fifth degree.
    std::size_t row, column;
    double value;
  };
  // C major and C minor rows, and their transpositions.
  const Entry entries[] = {{0, 0, -1.2481076378464078},   {0, 10, -1.844175666905436},
                           {0, 19, -2.057319594348034},   {0, 14, -2.0737681794456755},
                           {1, 1, -0.8421753499646822},   {1, 11, -1.699792987859653},
                           {14, 14, -1.2481076378464078}, {10, 0, -2.0737681794456755}};
  for (const Entry& e : entries) EXPECT_EQ(t.log_prob[e.row * 24 + e.column], e.value);
  // Every column is a distribution over the 24 keys.
  for (std::size_t c = 0; c < 24; ++c) {
    double sum = 0.0;
    for (std::size_t k = 0; k < 24; ++k) sum += std::exp(t.log_prob[k * 24 + c]);
    EXPECT_NEAR(sum, 1.0, 1e-6) << c;
  }
}

TEST(Keys, ChordFit) {
  ChordPath path;
  path.candidates = {chord(0, ChordQuality::major), chord(7, ChordQuality::major),
                     chord(0, ChordQuality::sus4)};
  // The path holds indices into the candidates, so the frames read C, G, Csus4, C.
  path.path = {0, 1, 2, 0};
  const std::vector<std::size_t> all{0, 1, 2, 3};
  HarmonyConfig config;
  // Table term: mean over the major and minor frames only.
  const double table = (2 * -1.2481076378464078 + -2.0737681794456755) / 3.0;
  EXPECT_NEAR(key_chord_fit(path, 0, KeyMode::major, all, config), 0.8 * table, 1e-12);
  EXPECT_EQ(key_chord_fit(path, 0, KeyMode::major, {}, config), 0.0);
  // A church mode gets no chord fit, whatever the frames hold.
  EXPECT_EQ(key_chord_fit(path, 2, KeyMode::dorian, all, config), 0.0);

  // With the table's weight at zero the diatonic term takes over. The two C frames add log 1.02
  // each, the G frame log 0.82 and the sus4 frame 0, but here the sus4 frame still counts in the
  // divisor of 4.
  config.key_table.weight = 0.0;
  const double diatonic = (2 * std::log(1.02) + std::log(0.82) + 0.0) / 4.0;
  EXPECT_NEAR(key_chord_fit(path, 0, KeyMode::major, all, config), 0.2 * diatonic, 1e-12);
  EXPECT_EQ(diatonic_chord_weight(9, KeyMode::minor, chord(5, ChordQuality::major)), 0.7);
  // Even the mode's own tonic triad weighs 0.
  EXPECT_EQ(diatonic_chord_weight(9, KeyMode::dorian, chord(9, ChordQuality::minor)), 0.0);
}

}  // namespace
}  // namespace nv
