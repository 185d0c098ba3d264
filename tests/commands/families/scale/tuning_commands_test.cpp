// The scale lock, the notes-reflect pass, the degree-editing commands of the
// rulers and the stretch tuning commands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/scale/cmd_stretch.hpp"
#include "commands/families/scale/scale_lock.hpp"
#include "model/music/scale_catalogue.hpp"

namespace nv {
namespace {

using test::answer;
using test::run;

// Looks at positions alone; kinds and names are checked separately where they matter.
std::vector<double> cents_of(const Scale& s) {
  std::vector<double> out;
  for (const ScaleStep& step : s.steps) out.push_back(step.cents);
  return out;
}

Scale scale_of(std::vector<double> cents) {
  return scale_from_cents("Test", 0, cents);
}

// Returns a copy, so tests may edit their scale without touching the catalogue.
Scale major() {
  return *find_builtin_scale("Major");
}

// The lock guards degrees, kinds and stretch. Names and the notes-reflect mode do not change how
// anything sounds by themselves and remain editable.
TEST(ScaleLock, RefusesEveryDegreeAndStretchEditButNotNamesOrModes) {
  ProjectState st = new_project_state(48000);
  st.document.scale = major();
  // Gives the stretch commands something to lose: had one of them got through, the curve would no
  // longer have exactly one point.
  st.document.scale.stretch_curve = {{6000, 5}};
  answer(st, "scale.set_lock", R"({"on": true})");
  const Scale before = st.document.scale;
  // set_degree is listed twice because one command covers cents, kind and name, and the lock has
  // to look at which of them is given. Cents and kind are refused here; a name alone goes through
  // further down.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"scale.insert_interval", R"({"after": 99})"},  // out of range, still the lock's refusal
      {"scale.remove_interval", R"({"index": 1})"},
      {"scale.insert_chromatic", "{}"},
      {"scale.remove_non_scale", "{}"},
      {"scale.set_tonic_degree", R"({"index": 1})"},
      {"scale.round_to_equal_temperament", "{}"},
      {"scale.stretch_curve", R"({"points": []})"},
      {"scale.stretch_standard", "{}"},
      {"scale.stretch_reset", "{}"},
      {"scale.stretch", R"({"cents_per_octave": 3})"},
      {"scale.set_degree", R"({"index": 1, "cents": 150})"},
      {"scale.set_degree", R"({"index": 1, "kind": "non_scale"})"},
  };
  // All refusals run on the same project, so a change that slipped through one command would also
  // be noticed at the ones after it.
  for (const auto& [command, args] : refused) {
    SCOPED_TRACE(std::string(command) + " " + args);
    EXPECT_EQ(test::error_text(run(st, command, args)), "Tuning and Mode are locked");
    EXPECT_EQ(st.document.scale.steps.size(), before.steps.size());
    EXPECT_EQ(cents_of(st.document.scale), cents_of(before));
    EXPECT_EQ(st.document.scale.stretch_curve.size(), 1u);
  }
  answer(st, "scale.set_degree", R"({"index": 1, "name": "Re"})");
  EXPECT_EQ(st.document.scale.steps[1].name, "Re");
  answer(st, "scale.set_degree_names", R"({"preset": "number"})");
  answer(st, "scale.create_based_on", R"({"name": "Mine"})");
  answer(st, "scale.set_notes_reflect", R"({"mode": "tuning"})");
  answer(st, "scale.related");
  // create_based_on renames the scale in the project, which is also how the next checks recognise
  // that it was left alone.
  EXPECT_EQ(st.document.scale.name, "Mine");

  // A scale from keys leaves a locked scale alone.
  EXPECT_FALSE(replace_scale_honouring_lock(st.document, chromatic_scale()));
  EXPECT_EQ(st.document.scale.name, "Mine");
  answer(st, "scale.set_lock", "[false]");
  // The result tells whether the scale was replaced, so a caller can notice that the lock held it
  // back.
  EXPECT_TRUE(replace_scale_honouring_lock(st.document, chromatic_scale()));
  EXPECT_EQ(st.document.scale.name, "Chromatic");
}

TEST(TuningCommands, InsertAndRemoveIntervals) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;  // or the error text
    std::vector<double> cents_after;
  };
  // The expected lists are built from the chromatic scale by plain vector edits, independent of
  // the commands being tested.
  const std::vector<double> chromatic = cents_of(chromatic_scale());
  std::vector<double> with_50 = chromatic;
  with_50.insert(with_50.begin() + 1, 50.0);
  std::vector<double> with_1150 = chromatic;
  // After the last degree the upper neighbour is the period: halfway between 1100 and 1200 lies
  // 1150.
  with_1150.push_back(1150.0);
  std::vector<double> without_3 = chromatic;
  without_3.erase(without_3.begin() + 3);
  // Without cents the new degree goes to the middle of the gap, (0 + 100) / 2 = 50 after the
  // tonic. Given cents must lie strictly inside: 0 and 100 are both refused there. The twelve
  // degrees are numbered 0 to 11, so 12 does not exist, and the tonic at index 0 cannot be
  // removed.
  for (const Case& c : std::vector<Case>{
           {"scale.insert_interval", R"({"after": 0})", R"({"cents":50.0,"index":1})", with_50},
           {"scale.insert_interval", R"({"after": 11})", R"({"cents":1150.0,"index":12})",
            with_1150},
           {"scale.insert_interval", R"({"after": 0, "cents": 100})",
            "invalid arguments: the new interval must lie between 0 and 100 cents", chromatic},
           {"scale.insert_interval", R"({"after": 0, "cents": 0})",
            "invalid arguments: the new interval must lie between 0 and 100 cents", chromatic},
           {"scale.insert_interval", R"({"after": 11, "cents": 1200})",
            "invalid arguments: the new interval must lie between 1100 and 1200 cents", chromatic},
           {"scale.insert_interval",
            R"({"after": 3, "cents": 350.5})",
            R"({"cents":350.5,"index":4})",
            {0, 100, 200, 300, 350.5, 400, 500, 600, 700, 800, 900, 1000, 1100}},
           {"scale.insert_interval", R"({"after": 12})", "invalid arguments: no such degree",
            chromatic},
           {"scale.remove_interval", R"({"index": 3})", R"({"steps":11})", without_3},
           {"scale.remove_interval", R"({"index": 0})",
            "invalid arguments: give a degree above the tonic", chromatic},
           {"scale.remove_interval", R"({"index": 12})",
            "invalid arguments: give a degree above the tonic", chromatic},
       }) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    ProjectState st = new_project_state(48000);
    auto r = run(st, c.command, c.args);
    EXPECT_EQ(r ? r->dump() : test::error_text(r), c.answer);
    // For a refusal this compares with the untouched chromatic scale, so an error must leave the
    // degrees as they were.
    EXPECT_EQ(cents_of(st.document.scale), c.cents_after);
  }
}

TEST(TuningCommands, ChromaticDegreesComeAndGo) {
  ProjectState st = new_project_state(48000);
  st.document.scale = major();
  st.document.scale.steps[1].cents = 199.5;  // still counts as the semitone 200 being there
  // Major lacks the semitones 100, 300, 600, 800 and 1000, hence five. The degree at 199.5 counts
  // as 200 and keeps its own cents.
  EXPECT_EQ(answer(st, "scale.insert_chromatic").dump(), R"({"added":5})");
  EXPECT_EQ(cents_of(st.document.scale),
            (std::vector<double>{0, 100, 199.5, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}));
  // Filled-in degrees are marked non-scale, so the mode stays the same and remove_non_scale can
  // take exactly these out again.
  EXPECT_EQ(st.document.scale.steps[1].kind, DegreeKind::non_scale);
  EXPECT_EQ(st.document.scale.steps[2].kind, DegreeKind::primary);
  // A second run finds all semitones present and adds nothing.
  EXPECT_EQ(answer(st, "scale.insert_chromatic").dump(), R"({"added":0})");
  EXPECT_EQ(answer(st, "scale.remove_non_scale").dump(), R"({"removed":5})");
  EXPECT_EQ(st.document.scale.steps.size(), 7u);

  // A non-scale tonic is replaced by a primary one at 0 cents.
  st.document.scale = scale_of({0, 300, 700});
  st.document.scale.steps[0].kind = DegreeKind::non_scale;
  st.document.scale.steps[0].name = "T";
  // The count covers what was taken out, not the difference in size: one degree goes, a new tonic
  // comes in, and the scale still has three.
  EXPECT_EQ(answer(st, "scale.remove_non_scale").dump(), R"({"removed":1})");
  EXPECT_EQ(cents_of(st.document.scale), (std::vector<double>{0, 300, 700}));
  EXPECT_EQ(st.document.scale.steps[0].kind, DegreeKind::primary);
  // The old name "T" is gone, which shows that the tonic is a new degree and not the old one with
  // its kind changed.
  EXPECT_EQ(st.document.scale.steps[0].name, "");
  // Nothing but non-scale degrees leaves one primary tonic.
  for (ScaleStep& s : st.document.scale.steps) s.kind = DegreeKind::non_scale;
  EXPECT_EQ(answer(st, "scale.remove_non_scale").dump(), R"({"removed":3})");
  EXPECT_EQ(cents_of(st.document.scale), (std::vector<double>{0}));

  // A period of 0 has no semitones to add; an enormous one stops at the
  // most degrees a scale holds.
  st.document.scale = scale_of({0});
  st.document.scale.period_cents = 0;
  EXPECT_EQ(answer(st, "scale.insert_chromatic").dump(), R"({"added":0})");
  // At 100 cents each this period would ask for 10,000,000,000,000 degrees, so without the limit
  // the command would run out of time or memory.
  st.document.scale.period_cents = 1e15;
  answer(st, "scale.insert_chromatic");
  EXPECT_EQ(st.document.scale.steps.size(), max_scale_steps);
}

TEST(TuningCommands, TonicDegreeNamesRoundingAndRenaming) {
  ProjectState st = new_project_state(48000);
  st.document.scale = major();
  EXPECT_EQ(answer(st, "scale.set_tonic_degree", R"({"index": 0})").dump(),
            R"({"tonic":0,"tonic_offset_cents":0.0})");
  EXPECT_EQ(answer(st, "scale.set_tonic_degree", R"({"index": 1})").dump(),
            R"({"tonic":2,"tonic_offset_cents":0.0})");
  // Major on its second degree: 200 is subtracted from 0, 200, 400, 500, 700, 900 and 1100, and
  // the old tonic, now at -200, wraps round the period to 1000. The result is Dorian, and the
  // project's tonic moves from 0 to 2.
  EXPECT_EQ(cents_of(st.document.scale), (std::vector<double>{0, 200, 300, 500, 700, 900, 1000}));
  // Turning the scale round needs a period to wrap at, so even an existing degree is refused when
  // the scale does not repeat.
  st.document.scale.non_cyclic = true;
  EXPECT_EQ(test::error_text(run(st, "scale.set_tonic_degree", R"({"index": 1})")),
            "invalid arguments: no such degree, or the scale does not repeat");

  struct Names {
    std::size_t steps;
    const char* args;
    const char* answer;
  };
  // Solfege falls back to numbers when the scale has 4 steps instead of 7, and the Roman numerals
  // stop at XII and go on in digits. A preset wins over a list of names. A short list is filled up
  // with blanks and a long one is cut. Preset names are matched with their case, and a null counts
  // as not given.
  for (const Names& c : std::vector<Names>{
           {7, R"({"preset": "solfege"})", R"(["Do","Re","Mi","Fa","Sol","La","Si"])"},
           {7, R"({"preset": "indian"})", R"(["Sa","Re","Ga","Ma","Pa","Dha","Ni"])"},
           {4, R"({"preset": "solfege"})", R"(["1","2","3","4"])"},
           {14, R"({"preset": "roman", "names": ["x"]})",
            R"(["I","II","III","IV","V","VI","VII","VIII","IX","X","XI","XII","13","14"])"},
           {7, R"({"names": ["a", "b"]})", R"(["a","b","","","","",""])"},
           {2, R"([null, ["a", "b", "c"]])", R"(["a","b"])"},
           {7, R"({"preset": "Roman"})", "invalid arguments: no name preset Roman"},
           {7, R"({"names": null})", "invalid arguments: give preset or names"},
       }) {
    SCOPED_TRACE(c.args);
    // The names have to fit the number of degrees, so each case sets up a scale of its own size.
    st.document.scale = *equal_scale("E", 0, c.steps, 1200);
    auto r = run(st, "scale.set_degree_names", c.args);
    EXPECT_EQ(r ? r->at("names").dump() : test::error_text(r), c.answer);
  }

  struct Round {
    std::vector<double> in;
    std::vector<double> out;
  };
  // Halves round away from zero: 150 becomes 200 and -150 becomes -200, while 1049.9 falls to
  // 1000. In the second case 90 and 110 both land on 100 and become one degree, so a scale can
  // come out shorter than it went in.
  for (const Round& c : std::vector<Round>{{{0, 150, 260}, {0, 200, 300}},
                                           {{0, 90, 110}, {0, 100}},
                                           {{0, -150, 1049.9}, {0, -200, 1000}}}) {
    st.document.scale = scale_of(c.in);
    // Rounding the steps alone would not give equal temperament, since stretch and tonic offset
    // also shift the pitches. All of them are set here so that the checks can see them cleared.
    st.document.scale.stretch_cents_per_octave = 4;
    st.document.scale.stretch_curve = {{6000, 3}};
    st.document.scale.tonic_offset_cents = 12;
    const auto r = answer(st, "scale.round_to_equal_temperament");
    EXPECT_EQ(r.at("steps"), c.out.size());
    EXPECT_EQ(cents_of(st.document.scale), c.out);
    EXPECT_EQ(st.document.scale.stretch_cents_per_octave, 0.0);
    EXPECT_TRUE(st.document.scale.stretch_curve.empty());
    EXPECT_EQ(st.document.scale.tonic_offset_cents, 0.0);
  }

  // Trimming covers the no-break space as well as the ordinary blank, and the blank inside the
  // name stays.
  EXPECT_EQ(answer(st, "scale.create_based_on", R"({"name": "\u00a0 My Scale "})").dump(),
            R"({"scale":"My Scale"})");
  EXPECT_EQ(test::error_text(run(st, "scale.create_based_on", R"({"name": "  \t"})")),
            "invalid arguments: name the new scale");
  EXPECT_EQ(test::error_text(run(st, "scale.set_notes_reflect", R"({"mode": "Tuning"})")),
            "invalid arguments: bad mode Tuning");
  // The refused value was not stored; the project still has the mode it started with.
  EXPECT_EQ(st.document.prefs.notes_reflect, "none");
}

TEST(TuningCommands, RelatedScalesShareThePitchClasses) {
  ProjectState st = new_project_state(48000);
  st.document.scale = major();
  const json::Value related = answer(st, "scale.related");
  ASSERT_TRUE(related.is_array());
  bool dorian_on_d = false;
  for (const json::Value& r : related) {
    // The scale the project already uses must not be offered as its own relative.
    EXPECT_FALSE(r.at("name") == "Major" && r.at("tonic") == 0);
    // D Dorian has the pitch classes 2, 4, 5, 7, 9, 11 and 0, the same set as C Major, which makes
    // it a sure member of the list.
    dorian_on_d |= r.at("name") == "Dorian" && r.at("tonic") == 2;
  }
  EXPECT_TRUE(dorian_on_d);
  // The degrees stay the same and just the name changes. Major on C now appears, so the exclusion
  // goes by the name and not by the degrees alone.
  st.document.scale.name = "Other";
  bool major_on_c = false;
  for (const json::Value& r : answer(st, "scale.related"))
    major_on_c |= r.at("name") == "Major" && r.at("tonic") == 0;
  EXPECT_TRUE(major_on_c);
  // A non-scale degree off the grid does not matter; a primary one does.
  st.document.scale.steps.push_back({150, DegreeKind::non_scale, {}});
  EXPECT_FALSE(answer(st, "scale.related").empty());
  st.document.scale.steps.back().kind = DegreeKind::primary;
  // A primary degree at 150 cents has no semitone pitch class, so no scale can share the set and
  // the answer is an empty array.
  EXPECT_EQ(answer(st, "scale.related"), json::Value::array());
}

// --- the notes-reflect pass ---------------------------------------------------------

struct ReflectCase {
  const char* name;
  const char* mode;
  float centre;         // of the one note, cents
  const char* command;  // run on the chromatic scale
  const char* args;
  float offset_after;  // the note's pitch offset afterwards
  // Tells an untouched note from an edited one, which an offset of 0 could not: 0 means that the
  // pass left the note alone, 1 that it changed it once.
  std::uint64_t revision_after;
};

TEST(NotesReflect, NotesOnADegreeFollowIt) {
  // The pass compares the degrees before and after the command. A note within 5 cents of an old
  // degree, the limit included, is shifted by as much as that degree moved: with degree 4 going
  // from 400 to 386.314, the note at 402 gets -13.686 and stays 2 cents above. When the degree is
  // lost, "tuning_and_mode" moves the note onto the nearest one left: 500 is 98 cents away and 300
  // is 102, so the offset is 98 and the old distance of 2 is dropped.
  for (const ReflectCase& c : std::vector<ReflectCase>{
           // 12 cents per octave: C5 (7200) moves up 12 cents, a note 3 above it too.
           {"tuning follows the stretch", "tuning", 7203, "scale.stretch",
            R"({"cents_per_octave": 12})", 12, 1},
           {"a note below its degree keeps its distance", "tuning", 7197, "scale.stretch",
            R"({"cents_per_octave": -12})", -12, 1},
           {"more than 5 cents from every degree", "tuning", 7206, "scale.stretch",
            R"({"cents_per_octave": 12})", 0, 0},
           {"5 cents from a degree is within the window", "tuning", 7205, "scale.stretch",
            R"({"cents_per_octave": 12})", 12, 1},
           {"mode none moves nothing", "none", 7203, "scale.stretch", R"({"cents_per_octave": 12})",
            0, 0},
           {"an unknown stored mode acts as none", "Tuning", 7203, "scale.stretch",
            R"({"cents_per_octave": 12})", 0, 0},
           {"the standard curve raises 8400 by 15", "tuning", 8400, "scale.stretch_standard", "{}",
            15, 1},
           {"a moved degree carries its notes", "tuning", 402, "scale.set_degree",
            R"({"index": 4, "cents": 386.314})", -13.686f, 1},
           {"a removed degree: tuning leaves the note", "tuning", 402, "scale.remove_interval",
            R"({"index": 4})", 0, 0},
           {"a removed degree: tuning and mode snap to the nearest", "tuning_and_mode", 402,
            "scale.remove_interval", R"({"index": 4})", 98, 1},
           {"an inserted degree keeps the others paired by cents", "tuning", 402,
            "scale.insert_interval", R"({"after": 0})", 0, 0},
           {"a degree turned non-scale: tuning keeps the pitch", "tuning", 402, "scale.set_degree",
            R"({"index": 4, "kind": "non_scale"})", 0, 0},
           {"a degree turned non-scale: tuning and mode snap away", "tuning_and_mode", 402,
            "scale.set_degree", R"({"index": 4, "kind": "non_scale"})", 98, 1},
       }) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    test::add_source(st, {{.id = 1, .start = 0, .end = 4800, .centre_cents = c.centre}});
    // Written straight into the preferences, because set_notes_reflect would refuse the unknown
    // mode "Tuning" that one of the cases needs.
    st.document.prefs.notes_reflect = c.mode;
    answer(st, c.command, c.args);
    const Note& n = test::note(st, 1);
    // Offsets are single-precision floats computed from logarithmic pitches, so they are compared
    // within a thousandth of a cent.
    EXPECT_NEAR(n.edits.pitch_offset_cents, c.offset_after, 1e-3);
    EXPECT_EQ(n.revision, c.revision_after);
  }
}

TEST(NotesReflect, OnlyScaleDegreesAndTheReferencePitchCount) {
  ProjectState st = new_project_state(48000);
  // At 442 Hz every degree sits 7.85 cents above the 440 Hz grid.
  st.document.reference_pitch = 442.0;
  // The same shift in cents that the pass has to add to the degrees, 1200 * log2(442 / 440).
  const float r = static_cast<float>(1200.0 * std::log2(442.0 / 440.0));
  // Note 1 lies 3 cents above C5 as tuned to 442 Hz and should follow it. Note 2 would be within
  // the window of C5 at 440 Hz, so it would move by mistake if the reference pitch were ignored.
  test::add_source(st, {{.id = 1, .start = 0, .end = 4800, .centre_cents = 7203.0f + r},
                        {.id = 2, .start = 4800, .end = 9600, .centre_cents = 7197.0f},
                        {.id = 3, .start = 9600, .end = 14400, .centre_cents = 6102.0f}});
  st.document.scale.steps[1].kind = DegreeKind::non_scale;  // the degree of note 3
  st.document.prefs.notes_reflect = "tuning";
  answer(st, "scale.stretch", R"({"cents_per_octave": 12})");
  EXPECT_NEAR(test::note(st, 1).edits.pitch_offset_cents, 12.0f, 1e-3);
  EXPECT_EQ(test::note(st, 2).revision, 0u);  // 3 below C5 at 440 Hz, 10.85 at 442
  EXPECT_EQ(test::note(st, 3).revision, 0u);  // near a non-scale degree only
}

// --- stretch tuning ------------------------------------------------------------------

TEST(StretchCommands, HandlesAreCleanedAsTheyAreStored) {
  struct Case {
    const char* name;
    const char* points;
    const char* curve;
  };
  // Handles are held to 0 to 12700 cents in pitch and -100 to 100 in stretch, come out sorted by
  // pitch, and must lie at least 50 cents apart. The gap is measured from the last handle kept:
  // 6030 falls to 6000, but 6060 is 60 away from 6000 and stays. Of two handles at the same pitch
  // the one given first survives, so sorting must keep their order.
  for (
      const Case& c : std::vector<Case>{
          {"closer than 50 drops the later", "[[6000, 10], [6030, 20]]",
           R"([{"pitch_cents":6000.0,"stretch_cents":10.0}])"},
          {"exactly 50 apart keeps both", "[[6000, 10], [6050, 20]]",
           R"([{"pitch_cents":6000.0,"stretch_cents":10.0},{"pitch_cents":6050.0,"stretch_cents":20.0}])"},
          {"the gap counts from the last kept", "[[6000, 1], [6030, 2], [6060, 3]]",
           R"([{"pitch_cents":6000.0,"stretch_cents":1.0},{"pitch_cents":6060.0,"stretch_cents":3.0}])"},
          {"clamped to the limits", "[[13000, 150], [-100, -200]]",
           R"([{"pitch_cents":0.0,"stretch_cents":-100.0},{"pitch_cents":12700.0,"stretch_cents":100.0}])"},
          {"sorted by pitch", "[[8000, 5], [4000, -5]]",
           R"([{"pitch_cents":4000.0,"stretch_cents":-5.0},{"pitch_cents":8000.0,"stretch_cents":5.0}])"},
          {"the same pitch keeps the first given", "[[5000, 7], [5000, -7]]",
           R"([{"pitch_cents":5000.0,"stretch_cents":7.0}])"},
          {"an empty list removes the curve", "[]", "[]"},
      }) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    // Set beforehand to show that storing a curve does not touch the even stretch per octave.
    st.document.scale.stretch_cents_per_octave = 2;
    const auto r =
        answer(st, "scale.stretch_curve", std::string(R"({"points": )") + c.points + "}");
    EXPECT_EQ(r.at("curve").dump(), c.curve);
    // Ties the reply to the project: the count reported is the number of handles actually stored.
    EXPECT_EQ(r.at("handles"), st.document.scale.stretch_curve.size());
    EXPECT_EQ(st.document.scale.stretch_cents_per_octave, 2.0);  // the curve leaves it
  }
  // Non-finite handles cannot arrive as JSON; the cleaning drops them.
  const double nan = std::nan("");
  // A NaN pitch compares false with any number, so it could neither be sorted nor measured against
  // its neighbours and has to go before that.
  const std::vector<StretchPoint> raw{{nan, 1}, {6000, 2}};
  EXPECT_EQ(cmd_stretch::normalize_stretch_points(raw, cmd_stretch::stretch_defaults()).size(), 1u);
}

TEST(StretchCommands, StandardAndReset) {
  ProjectState st = new_project_state(48000);
  // A handle at 100 cents, so that the next check shows the standard curve replacing the old one:
  // 8 handles, not 9.
  answer(st, "scale.stretch_curve", R"({"points": [[100, 1]]})");
  const auto standard = answer(st, "scale.stretch_standard", "null");
  EXPECT_EQ(standard.at("handles"), 8);
  EXPECT_EQ(standard.at("curve").at(7).dump(), R"({"pitch_cents":10800.0,"stretch_cents":60.0})");
  answer(st, "scale.stretch", R"({"cents_per_octave": 1.5})");
  // The two kinds of stretch are not symmetrical: setting an amount per octave drops the curve,
  // while storing a curve keeps the amount.
  EXPECT_TRUE(st.document.scale.stretch_curve.empty());
  EXPECT_EQ(answer(st, "scale.stretch_reset", "null").dump(), R"({"handles":0})");
  // The 1.5 set just before is gone, so the reset covers the amount per octave as well as the
  // curve.
  EXPECT_EQ(st.document.scale.stretch_cents_per_octave, 0.0);
  EXPECT_TRUE(st.document.scale.stretch_curve.empty());
}

}  // namespace
}  // namespace nv
