// The note commands: the per-note edits with their limits, separation types
// and fades, absolute and relative pitch, snapping to the pitch grid, and
// the deleted notes that select expressions no longer hand to them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/note/cmd_note.hpp"

namespace nv {
namespace {

using test::answer;
using test::error_text;
using test::note;
using test::run;

// Notes 1 and 2 touch at sample 1000, and a gap of 1000 samples precedes note 3. The selection
// holds note 1, so a command called without "select" works on that note alone.
ProjectState three_notes() {
  ProjectState st = new_project_state(48000);
  test::add_source(st, {{1, 0, 1000}, {2, 1000, 2000}, {3, 3000, 4000}});
  st.document.selection = {1};
  return st;
}

// Each row prepares the edits, runs one command and compares the whole NoteEdits with a copy that
// has just the expected change. A command that touches any further field therefore fails its row.
TEST(NoteEdits, EachRuleStoresItsValueWithinItsLimits) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    std::function<void(NoteEdits&)> before;
    std::function<void(NoteEdits&)> expected;
  };
  const auto none = [](NoteEdits&) {};
  // Relative values are added first and clamped afterwards: 2300 + 500 = 2800 is stored as 2400.
  // Gain stays within -96 and 24 dB and sets its manual flag in each gain row. The curve scales
  // start at 100, so -30 and +20 give 70 and 120. When just the drift is given, a modulation of
  // 250 already stored is still brought down to 200. A steepness of 0 removes the transition,
  // while -0.5 is kept as a real value.
  const std::vector<Case> cases = {
      {"formant clamped", "note.set_formant", R"({"value": 3000})", none,
       [](NoteEdits& e) { e.formant_cents = 2400; }},
      {"formant relative, clamped", "note.set_formant", R"({"value": 500, "relative": true})",
       [](NoteEdits& e) { e.formant_cents = 2300; }, [](NoteEdits& e) { e.formant_cents = 2400; }},
      {"formant relative", "note.set_formant", R"({"value": -500, "relative": true})",
       [](NoteEdits& e) { e.formant_cents = 300; }, [](NoteEdits& e) { e.formant_cents = -200; }},
      {"gain floor", "note.set_gain", R"({"value": -120})", none,
       [](NoteEdits& e) {
         e.gain_db = -96;
         e.gain_manual = true;
       }},
      {"gain ceiling", "note.set_gain", R"({"value": 30})", none,
       [](NoteEdits& e) {
         e.gain_db = 24;
         e.gain_manual = true;
       }},
      {"gain relative", "note.set_gain", R"({"value": -2, "relative": true})",
       [](NoteEdits& e) { e.gain_db = -4; },
       [](NoteEdits& e) {
         e.gain_db = -6;
         e.gain_manual = true;
       }},
      {"sibilant balance", "note.set_sibilant_balance", R"({"value": -130})", none,
       [](NoteEdits& e) { e.sibilant_balance_pct = -100; }},
      {"transition 0 removes", "note.set_pitch_transition", R"({"steepness_pct": 0})",
       [](NoteEdits& e) { e.pitch_transition = TransitionShape{40}; },
       [](NoteEdits& e) { e.pitch_transition.reset(); }},
      {"transition clamped", "note.set_formant_transition", R"({"steepness_pct": 150})", none,
       [](NoteEdits& e) { e.formant_transition = TransitionShape{100}; }},
      {"transition kept", "note.set_amplitude_transition", R"({"steepness_pct": -0.5})", none,
       [](NoteEdits& e) { e.amplitude_transition = TransitionShape{-0.5f}; }},
      {"curve scale clamps the value not given", "note.set_pitch_curve_scale",
       R"({"drift_pct": 50})", [](NoteEdits& e) { e.pitch_curve_scale.modulation_pct = 250; },
       [](NoteEdits& e) {
         e.pitch_curve_scale = {200, 50};
         e.pitch_manual = true;
       }},
      {"curve scale relative", "note.set_pitch_curve_scale",
       R"({"modulation_pct": -30, "drift_pct": 20, "relative": true})", none,
       [](NoteEdits& e) {
         e.pitch_curve_scale = {70, 120};
         e.pitch_manual = true;
       }},
      {"mute", "note.mute", R"({"muted": true})", none, [](NoteEdits& e) { e.muted = true; }},
      {"unmute", "note.mute", R"({"muted": false})", [](NoteEdits& e) { e.muted = true; },
       [](NoteEdits& e) { e.muted = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = three_notes();
    c.before(note(st, 1).edits);
    // The copy is taken after the preparation, so the expectation starts from the same edits as
    // the command.
    NoteEdits expected = note(st, 1).edits;
    c.expected(expected);
    EXPECT_EQ(answer(st, c.command, c.args), json::Value::parse(R"({"changed": [1]})"));
    EXPECT_EQ(note(st, 1).edits, expected);
    // One command raises the revision of the edited note once, and the unselected neighbour stays
    // at 0.
    EXPECT_EQ(note(st, 1).revision, 1u);
    EXPECT_EQ(note(st, 2).revision, 0u);
  }
}

// The flip is decided note by note: with note 2 muted beforehand, one call mutes note 1 and
// unmutes note 2 instead of giving both the same state.
TEST(NoteEdits, MuteWithoutAValueFlipsEachNote) {
  ProjectState st = three_notes();
  note(st, 2).edits.muted = true;
  answer(st, "note.mute", R"({"select": "ids:1,2"})");
  EXPECT_TRUE(note(st, 1).edits.muted);
  EXPECT_FALSE(note(st, 2).edits.muted);
}

TEST(NoteEdits, RefusalsAndEmptySelections) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // nullptr: succeeds
  };
  // The order of the checks shows in the rows. A bad kind is reported even though ids:99 selects
  // nothing, so arguments are judged before the selection. A pitch move of 0 counts as no move
  // given, alone or with an offset of 0. For deletion an empty selection is a success with nothing
  // changed, where the other commands here refuse. Arguments may also come as an array read by
  // position, so "[]" fails for its length and not for its type.
  const std::vector<Case> cases = {
      {"note.set_gain", R"({"select": "ids:99", "value": 1})", "no notes selected"},
      {"note.set_gain", R"({"select": "nonsense", "value": 1})",
       "invalid arguments: bad selector clause 'nonsense'"},
      {"note.set_separation_type", R"({"select": "ids:99", "kind": "Hard"})",
       "invalid arguments: bad kind Hard"},
      {"note.set_pitch", R"({"semitones": 0})",
       "invalid arguments: give name, cents, semitones or offset_cents"},
      {"note.set_pitch", R"({"semitones": 0, "offset_cents": 0})",
       "invalid arguments: give name, cents, semitones or offset_cents"},
      {"note.set_pitch", R"({"name": "H4"})", "invalid arguments: bad note name H4"},
      {"note.quantize_pitch", R"({"select": "ids:99"})", "no notes selected"},
      {"note.fade", R"({"select": "ids:99", "discard": true})", "no notes selected"},
      {"note.delete", R"({"select": "ids:99"})", nullptr},
      {"note.set_gain", "[]",
       "invalid arguments: note.set_gain: invalid length 1, expected struct Amount with 3 "
       "elements"},
      {"note.set_gain", R"({"value": "3"})",
       "invalid arguments: note.set_gain: invalid type: string \"3\", expected f32"},
      {"note.mute", "5",
       "invalid arguments: note.mute: invalid type: integer `5`, expected struct Mute"},
      {"note.fade", R"({"fade_in": {"length": 0.2}})",
       "invalid arguments: note.fade: missing field `curve`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    ProjectState st = three_notes();
    const Document before = st.document;
    const auto r = run(st, c.command, c.args);
    if (c.error) {
      EXPECT_EQ(error_text(r), c.error);
      // A refused command must not look like an edit: the revision stays at 0 and there is no undo
      // entry to step back through.
      EXPECT_EQ(st.document.sources.front().notes[0].revision, 0u);
      EXPECT_TRUE(st.undo_stack.empty());
    } else {
      // The fallback to a null value turns an unexpected error into a plain mismatch instead of an
      // access to a missing result.
      EXPECT_EQ(r.value_or(json::Value()), json::Value::parse(R"({"changed": []})"));
    }
  }
}

// Without a kind, soft and hard change places. With a kind, existing separations take it. A note
// that has none keeps none in both forms, because there is no boundary to give a type to.
TEST(NoteSeparationType, SetsOrTogglesOnlyExistingSeparations) {
  ProjectState st = three_notes();
  note(st, 2).separation_before = SeparationType::soft;
  note(st, 3).separation_before = SeparationType::hard;
  answer(st, "note.set_separation_type", R"({"select": "all"})");
  EXPECT_EQ(note(st, 1).separation_before, SeparationType::none);
  EXPECT_EQ(note(st, 2).separation_before, SeparationType::hard);
  EXPECT_EQ(note(st, 3).separation_before, SeparationType::soft);
  EXPECT_EQ(answer(st, "note.set_separation_type", R"({"select": "all", "kind": "hard"})"),
            json::Value::parse(R"({"changed": [1, 2, 3]})"));
  EXPECT_EQ(note(st, 1).separation_before, SeparationType::none);
  EXPECT_EQ(note(st, 3).separation_before, SeparationType::hard);
  // Note 1 kept its value through both commands, yet each one listed it as changed and raised its
  // revision.
  EXPECT_EQ(note(st, 1).revision, 2u);
}

// A fade at a boundary needs a hard separation there. A fade in concerns the one before the note
// itself, a fade out the one before the note that follows.
TEST(NoteFade, FadesHardenSoftSeparationsAndAZeroLengthRemovesTheFade) {
  ProjectState st = three_notes();
  note(st, 1).edits.fade_in = Fade{0.3f, 0.0f};
  note(st, 1).separation_before = SeparationType::soft;
  note(st, 2).separation_before = SeparationType::soft;
  answer(st, "note.fade", R"({"select": "ids:1", "fade_in": {"length": 0, "curve": 0}})");
  EXPECT_FALSE(note(st, 1).edits.fade_in);
  // Removing the fade with length 0 still hardens the boundary of the note.
  EXPECT_EQ(note(st, 1).separation_before, SeparationType::hard);
  // A fade in says nothing about the far end of note 1, so the separation before note 2 stays
  // soft.
  EXPECT_EQ(note(st, 2).separation_before, SeparationType::soft);

  // The fade out of note 1 hardens the unselected note after it; note 2,
  // itself selected, is raised once for its own edit and once as a follower.
  EXPECT_EQ(answer(st, "note.fade", R"({"select": "ids:1,2", "fade_out": [0.25, -0.5]})"),
            json::Value::parse(R"({"changed": [1, 2]})"));
  // The array form gives the length first and the curve second.
  EXPECT_EQ(note(st, 1).edits.fade_out, (Fade{0.25f, -0.5f}));
  EXPECT_EQ(note(st, 2).separation_before, SeparationType::hard);
  EXPECT_EQ(note(st, 2).revision, 2u);
  // Note 3 follows the selected note 2 but has no soft separation to harden, so it is left alone
  // and its revision does not move.
  EXPECT_EQ(note(st, 3).revision, 0u);

  // Discarding wins over a fade given in the same call: the fade in of 0.5 is not stored, and the
  // earlier fade out goes too.
  answer(st, "note.fade", R"({"select": "ids:1", "discard": true, "fade_in": [0.5, 0]})");
  EXPECT_FALSE(note(st, 1).edits.fade_in);
  EXPECT_FALSE(note(st, 1).edits.fade_out);
}

TEST(NoteSetPitch, AbsoluteTargetsAndRelativeMoves) {
  struct Case {
    const char* args;
    double reference_hz;
    float offset_before;
    float expected_offset;  // cents, from a centre of 6000
  };
  // A name follows the reference pitch: A4 at 442 Hz lies 1200 * log2(442 / 440) = 7.85 cents
  // above 6900, an offset of 907.85. A value in cents is absolute and ignores the reference. An
  // absolute target replaces the old offset and outranks semitones in the same call, so C4 gives 0
  // and not 200 or 235. Without a target, semitones and offset_cents are both added to what is
  // there: 35 + 200 = 235, and -100 + 30 = -70.
  const std::vector<Case> cases = {
      {R"({"name": "A4"})", 440.0, 0, 900},
      {R"({"name": "A4"})", 442.0, 0, 907.85f},
      {R"({"cents": 6900})", 442.0, 0, 900},
      {R"({"name": "C4", "semitones": 2})", 440.0, 35, 0},
      {R"({"semitones": 2})", 440.0, 35, 235},
      {R"({"semitones": -1, "offset_cents": 30})", 440.0, 0, -70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProjectState st = three_notes();
    st.document.reference_pitch = c.reference_hz;
    note(st, 1).edits.pitch_offset_cents = c.offset_before;
    answer(st, "note.set_pitch", c.args);
    // The offset is a float worked out through a logarithm for names, so it is compared within a
    // hundredth of a cent.
    EXPECT_NEAR(note(st, 1).edits.pitch_offset_cents, c.expected_offset, 0.01);
    EXPECT_TRUE(note(st, 1).edits.pitch_manual);
  }
}

// A note without a centre, or a move past the float range, would store a
// number that is not finite: such notes keep their pitch.
TEST(NoteSetPitch, NeverStoresANonFiniteOffset) {
  ProjectState st = three_notes();
  note(st, 2).analysed.centre_cents = std::numeric_limits<float>::quiet_NaN();
  // A float ends near 3.4e38. A move of 3e36 semitones is 3e38 cents, and added to the 3e38
  // already stored it would overflow to infinity.
  note(st, 1).edits.pitch_offset_cents = 3e38f;
  answer(st, "note.set_pitch", R"({"select": "ids:1", "semitones": 3e36})");
  EXPECT_EQ(note(st, 1).edits.pitch_offset_cents, 3e38f);
  // An absolute target is stored as its distance from the centre, which is not a number here, and
  // snapping needs the centre as well. Both commands have to skip the note.
  answer(st, "note.set_pitch", R"({"select": "ids:2", "name": "C4"})");
  answer(st, "note.quantize_pitch", R"({"select": "ids:2"})");
  EXPECT_EQ(note(st, 2).edits.pitch_offset_cents, 0.0f);
  // A skipped note must not be marked as edited by hand either.
  EXPECT_FALSE(note(st, 2).edits.pitch_manual);
}

// What snaps is the centre plus the offset, and the result goes back into the offset. The test
// therefore checks the sum of the two.
TEST(NoteQuantizePitch, SnapsUnderEachModeAndNaming) {
  struct Case {
    const char* name;
    PitchSnap snap;
    PitchNaming naming;
    float centre;
    float offset;
    bool keep_offset;
    float expected_pitch;
  };
  // The floor naming moves up to the next semitone once the pitch is within the tolerance of 28
  // cents below it: 6071 + 28 = 6099 stays at 6000, 6080 + 28 = 6108 goes to 6100. In the
  // keep-offset row the edited pitch is 6015 + 260 = 6275, which snaps to 6300, and the centre's
  // 15 cents above 6000 are added for 6315.
  const std::vector<Case> cases = {
      {"none leaves the pitch", PitchSnap::none, PitchNaming::floor, 6071, 0, false, 6071},
      {"floor below the margin", PitchSnap::chromatic, PitchNaming::floor, 6071, 0, false, 6000},
      {"floor past the margin", PitchSnap::chromatic, PitchNaming::floor, 6080, 0, false, 6100},
      {"nearest below half", PitchSnap::chromatic, PitchNaming::nearest, 6049, 0, false, 6000},
      {"nearest above half", PitchSnap::chromatic, PitchNaming::nearest, 6051, 0, false, 6100},
      {"the edited pitch snaps", PitchSnap::chromatic, PitchNaming::nearest, 6000, 240, false,
       6200},
      // The centre's own 15 cents from the grid come back on the snapped pitch.
      {"keep offset", PitchSnap::chromatic, PitchNaming::floor, 6015, 260, true, 6315},
      {"without keeping it", PitchSnap::chromatic, PitchNaming::floor, 6015, 260, false, 6300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = three_notes();
    st.document.prefs.pitch_snap = c.snap;
    st.document.prefs.pitch_naming = c.naming;
    // Set here because the floor rows depend on it: the step from 6000 to 6100 falls at 6072.
    st.macros.floor_tolerance_cents = 28.0;
    note(st, 1).analysed.centre_cents = c.centre;
    note(st, 1).edits.pitch_offset_cents = c.offset;
    const std::string args = c.keep_offset ? R"({"keep_offset": true})" : "{}";
    EXPECT_EQ(answer(st, "note.quantize_pitch", args), json::Value::parse(R"({"changed": [1]})"));
    EXPECT_NEAR(note(st, 1).analysed.centre_cents + note(st, 1).edits.pitch_offset_cents,
                c.expected_pitch, 0.01);
    // Holds for the row without snapping too: its pitch stays at 6071, but the note counts as
    // changed and manual.
    EXPECT_TRUE(note(st, 1).edits.pitch_manual);
    EXPECT_EQ(note(st, 1).revision, 1u);
  }
}

// The chord mode snaps to the tones of the chord sounding at the note's
// beat, and to the document scale where no chord sounds.
TEST(NoteQuantizePitch, ChordModeFollowsTheChordAtTheNote) {
  ProjectState st = new_project_state(48000);
  // Note 1 starts at beat 0, note 2 at beat 4 (120 bpm, 24000 samples a beat).
  test::add_source(st, {{1, 0, 1000, 6180}, {2, 96000, 97000, 6180}});
  st.document.prefs.pitch_snap = PitchSnap::chord;
  // The span covers beats 0 to 4 with its end excluded, so a note that starts exactly on beat 4 is
  // outside the chord. For note 1 at 6180 the chord tones nearby are C at 6000 and E at 6400, 180
  // and 220 cents away. The chromatic neighbour at 6200 is closer but not in the chord.
  st.document.chords.push_back(ChordSpan{0.0, 4.0, Chord{0, ChordQuality::major, {}}, {}});
  answer(st, "note.quantize_pitch", R"({"select": "all"})");
  EXPECT_NEAR(note(st, 1).edits.pitch_offset_cents, -180, 0.01);  // C, the nearest chord tone
  EXPECT_NEAR(note(st, 2).edits.pitch_offset_cents, 20, 0.01);    // D, chromatic scale
}

// Called directly, the function edits the notes and returns their ids but writes no undo step and
// no log entry. A caller that needs either must provide it.
TEST(NoteQuantizePitch, ThePlainFunctionTakesNoUndoSnapshot) {
  ProjectState st = three_notes();
  note(st, 1).analysed.centre_cents = 6030;
  const auto r = cmd_note::quantize_pitch(st, cmd_note::QuantizePitch{});
  ASSERT_TRUE(r) << to_string(r.error());
  EXPECT_EQ(r->value, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(st.undo_stack.empty());
  EXPECT_TRUE(st.command_log.empty());
  EXPECT_NEAR(note(st, 1).edits.pitch_offset_cents, -30, 0.01);
}

// Deletion keeps the note in its source, silent and muted, and takes its id out of the selection.
// The ids that remain keep their place, here just 2.
TEST(NoteDelete, DeletesMutesAndLeavesTheSelection) {
  ProjectState st = three_notes();
  st.document.selection = {3, 1, 2};
  EXPECT_EQ(answer(st, "note.delete", R"({"select": "ids:1,3"})"),
            json::Value::parse(R"({"changed": [1, 3]})"));
  EXPECT_EQ(note(st, 1).kind, NoteKind::silent);
  EXPECT_TRUE(note(st, 3).edits.muted);
  EXPECT_EQ(st.document.selection, std::vector<std::uint64_t>{2});
  // The count stays at 3, so code that walks the notes of a source must expect deleted ones among
  // them.
  EXPECT_EQ(st.document.sources.front().notes.size(), 3u);
}

// A deleted note stays in its source and in "all"; a note command reached
// through a select expression must not bring it back.
TEST(NoteDelete, DeletedNotesAreNotEditedThroughASelection) {
  ProjectState st = three_notes();
  answer(st, "note.delete", R"({"select": "ids:2"})");
  // A copy, so that the edits and the revision can be compared after the commands below have run.
  const Note deleted = note(st, 2);
  ASSERT_TRUE(run(st, "selection.all"));
  // Selecting everything does bring the deleted id back into the selection. The note commands have
  // to filter it out themselves.
  EXPECT_EQ(st.document.selection, (std::vector<std::uint64_t>{1, 2, 3}));
  // Unmuting is the critical case, since deletion itself works through the muted flag: note 2 must
  // be missing from "changed".
  EXPECT_EQ(answer(st, "note.mute", R"({"muted": false})"),
            json::Value::parse(R"({"changed": [1, 3]})"));
  answer(st, "note.set_gain", R"({"value": 6})");
  answer(st, "note.set_pitch", R"({"select": "all", "semitones": 1})");
  EXPECT_EQ(note(st, 2).edits, deleted.edits);
  EXPECT_EQ(note(st, 2).revision, deleted.revision);
  // When the filter leaves nothing, the command refuses just as it does for an id that does not
  // exist.
  EXPECT_EQ(error_text(run(st, "note.set_gain", R"({"select": "ids:2", "value": 1})")),
            "no notes selected");
}

}  // namespace
}  // namespace nv
