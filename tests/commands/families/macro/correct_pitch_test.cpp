// The correct-pitch macro: the grid pitch of each note, the two percent laws,
// the kept drift, who takes part, the recording's tuning and the report of
// offsets a render would not apply.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/macro/cmd_macro.hpp"
#include "model/document/detection_data.hpp"

namespace nv {
namespace {

using test::add_source;
using test::answer;
using test::error_text;
using test::note;
using test::run;

// Builds one source with a note for each centre, in cents, where 6000 is a grid semitone. Ids
// count from 1 in the order of the list, and each note is 24000 samples (0.5 s) long and touches
// the next.
ProjectState with_centres(const std::vector<float>& centres) {
  ProjectState st = new_project_state(48000);
  std::vector<test::NoteSpec> specs;
  for (std::size_t i = 0; i < centres.size(); ++i)
    specs.push_back({i + 1, static_cast<std::int64_t>(i) * 24000,
                     static_cast<std::int64_t>(i + 1) * 24000, centres[i]});
  add_source(st, specs);
  return st;
}

TEST(CorrectPitch, LawsAndIntensityMoveCentresTowardTheGrid) {
  struct Case {
    const char* name;
    PercentLaw law;
    PitchNaming naming;
    std::string args;
    float centre;
    // The offset that moves the centre to its place: 6030 at 50 % is halfway to 6000, so -15.
    float offset;
    // What is left after drift_pct is held in 0 to 100 and taken from 100: 30 leaves 70, 120
    // leaves 0, and -5 leaves 100.
    float kept_drift;
  };
  const std::vector<Case> cases = {
      {"proportional half", PercentLaw::proportional, PitchNaming::offset, R"("intensity_pct": 50)",
       6030, -15, 100},
      {"below the grid", PercentLaw::proportional, PitchNaming::nearest, R"("intensity_pct": 50)",
       5970, 15, 100},
      {"above 100", PercentLaw::proportional, PitchNaming::nearest, R"("intensity_pct": 150)", 6030,
       -30, 100},
      {"below 0", PercentLaw::proportional, PitchNaming::nearest, R"("intensity_pct": -20)", 6030,
       0, 100},
      {"drift 30", PercentLaw::proportional, PitchNaming::nearest,
       R"("intensity_pct": 0, "drift_pct": 30)", 6030, 0, 70},
      {"drift above 100", PercentLaw::proportional, PitchNaming::nearest,
       R"("intensity_pct": 0, "drift_pct": 120)", 6030, 0, 0},
      {"drift below 0", PercentLaw::proportional, PitchNaming::nearest,
       R"("intensity_pct": 0, "drift_pct": -5)", 6030, 0, 100},
      {"tolerance full", PercentLaw::tolerance, PitchNaming::nearest, R"("intensity_pct": 100)",
       6040, -40, 100},
      {"tolerance none", PercentLaw::tolerance, PitchNaming::nearest,
       R"("intensity_pct": 0, "drift_pct": 100)", 6040, 0, 0},
      // v = 0.5: 20 cents above (K = 0.4) stays; 40 cents (K = 0.8) ends 32.5 above.
      {"tolerance inside", PercentLaw::tolerance, PitchNaming::nearest, R"("intensity_pct": 25)",
       6020, 0, 100},
      {"tolerance beyond", PercentLaw::tolerance, PitchNaming::nearest, R"("intensity_pct": 25)",
       6040, -7.5, 100},
      // Floor naming: 6080 is named 60 only once it is 28 cents past 6100... it
      // is not, so its grid pitch is the semitone below.
      {"floor", PercentLaw::proportional, PitchNaming::floor, R"("intensity_pct": 100)", 6060, -60,
       100},
      {"floor with margin", PercentLaw::proportional, PitchNaming::floor, R"("intensity_pct": 100)",
       6080, 20, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = with_centres({c.centre});
    st.macros.pitch_percent_law = c.law;
    st.document.prefs.pitch_naming = c.naming;
    // No case expects 11, so an offset left alone or added to would fail.
    note(st, 1).edits.pitch_offset_cents = 11.0f;  // replaced, not added to
    const json::Value r = answer(st, "macro.correct_pitch", "{" + c.args + "}");
    EXPECT_EQ(r.dump(), R"({"changed":[1]})");
    EXPECT_NEAR(note(st, 1).edits.pitch_offset_cents, c.offset, 1e-3);
    EXPECT_EQ(note(st, 1).edits.pitch_curve_scale.drift_pct, c.kept_drift);
    // The second run must give the same offset, because the macro starts from the analysed centre
    // and not from the edited pitch. Starting from the edited pitch, "proportional half" would go
    // from -15 to -22.5.
    answer(st, "macro.correct_pitch", "{" + c.args + "}");
    EXPECT_NEAR(note(st, 1).edits.pitch_offset_cents, c.offset, 1e-3);
    // The revision rises with each run, even when the second one writes the same values.
    EXPECT_EQ(note(st, 1).revision, 2u);
  }
}

// Notes 2 to 8 each differ from the plain note 1 in one respect, so the list of changed ids shows
// which conditions keep a note out.
TEST(CorrectPitch, OnlyEligiblePitchedNotesTakePart) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ProjectState st = with_centres({6030, 6030, 6030, 6030, 6030, 6030, 6030, nan});
  note(st, 2).edits.pitch_manual = true;
  note(st, 3).kind = NoteKind::potential;
  note(st, 4).kind = NoteKind::potential;
  // Activation has three states. Set to true it brings in a potential note, set to false it keeps
  // out an ordinary one (note 6), and unset it leaves the choice to the note's other properties.
  note(st, 4).edits.assignment.activated = true;
  note(st, 5).analysed.plausibility = 0.0f;
  note(st, 6).edits.assignment.activated = false;
  note(st, 7).kind = NoteKind::silent;
  note(st, 7).edits.muted = true;
  note(st, 2).edits.pitch_offset_cents = 5.0f;
  EXPECT_EQ(answer(st, "macro.correct_pitch", R"({"intensity_pct": 100})").dump(),
            R"({"changed":[1,4]})");
  EXPECT_EQ(note(st, 2).edits.pitch_offset_cents, 5.0f);
  // A note with a NaN centre has no grid pitch to move to. Its offset must stay 0 and not become
  // NaN.
  EXPECT_EQ(note(st, 8).edits.pitch_offset_cents, 0.0f);
  EXPECT_EQ(
      answer(st, "macro.correct_pitch", R"({"intensity_pct": 100, "include_manual": true})").dump(),
      R"({"changed":[1,2,4]})");
  // With include_manual the hand-set 5 is replaced by the full correction from 6030 to 6000.
  EXPECT_EQ(note(st, 2).edits.pitch_offset_cents, -30.0f);

  // The selection, when there is one; a select expression the resolver refuses.
  st.document.selection = {4};
  // Note 1 is still eligible, but without a select argument the selection limits the run to note
  // 4.
  EXPECT_EQ(answer(st, "macro.correct_pitch", R"({"intensity_pct": 100})").dump(),
            R"({"changed":[4]})");
  EXPECT_FALSE(run(st, "macro.correct_pitch", R"({"intensity_pct": 100, "select": "bogus:3"})"));
}

TEST(CorrectPitch, TheRecordingsTuningMovesTheTargets) {
  // Ten notes 20 cents sharp: the source's tuning offset is +20 cents.
  std::vector<float> centres;
  // The centres cycle through 6020, 6120 and 6220, so the notes differ in pitch but share the same
  // deviation from the grid.
  for (int i = 0; i < 10; ++i) centres.push_back(6020.0f + 100.0f * static_cast<float>(i % 3));
  struct Case {
    const char* tuning;
    float offset;
  };
  // The value is matched with its case: "Recording" is not refused, but gives the same -20 as
  // "reference". Only "recording" moves the target to 6020, which leaves note 1 where it is.
  for (const Case& c :
       std::vector<Case>{{"recording", 0.0f}, {"Recording", -20.0f}, {"reference", -20.0f}}) {
    SCOPED_TRACE(c.tuning);
    ProjectState st = with_centres(centres);
    st.document.prefs.pitch_naming = PitchNaming::nearest;
    Source& s = st.document.sources[0];
    s.detection = std::make_shared<DetectionData>();
    s.detection->sample_rate = 48000;
    for (Note& n : s.notes) n.analysed.energy = 1.0f;
    answer(st, "macro.correct_pitch",
           std::string(R"({"intensity_pct": 100, "tuning": ")") + c.tuning + "\"}");
    // The margin is wider than in the tests above, yet far below the 20 cents between the two
    // outcomes.
    EXPECT_NEAR(note(st, 1).edits.pitch_offset_cents, c.offset, 0.5);
  }
}

TEST(CorrectPitch, LeavesTheSnapModeAndReportsUnappliedOffsetsOnRequest) {
  ProjectState st = with_centres({6030});
  st.document.prefs.pitch_snap = PitchSnap::none;
  const json::Value r =
      answer(st, "macro.correct_pitch",
             R"({"intensity_pct": 100, "snap_to_chord_scale": true, "drift_pct": 150})");
  EXPECT_EQ(st.document.prefs.pitch_snap, PitchSnap::none);
  // The field is left out altogether here, while the run with quiet_bypass below must give it even
  // when its list is empty.
  EXPECT_FALSE(r.contains("offset_not_applied"));
  ASSERT_TRUE(st.document.applied_macros.correct_pitch);
  // The record keeps the percentage as it was asked for, 150, although the drift applied to notes
  // is held at 100.
  EXPECT_EQ(st.document.applied_macros.correct_pitch->drift_pct, 150.0);
  EXPECT_TRUE(st.document.applied_macros.correct_pitch->snap_to_chord_scale);

  st.render.resample.quiet_bypass = true;
  EXPECT_EQ(answer(st, "macro.correct_pitch", R"({"intensity_pct": 100})").dump(),
            R"({"changed":[1],"offset_not_applied":[]})");
}

}  // namespace
}  // namespace nv
