// The note inspector: the summary's texts, the knobs and the attack slider
// to their commands, the empty state, and the tuner's dial.
#include "ui/panels/note_inspector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "commands/runtime/project_state.hpp"
#include "ui/panels/tuner.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// Checks how a note is described, how the inspector's controls turn into commands, and how the
// tuner draws its deviation. The builders below make a project with one source and one track, and
// the tests choose notes, meter and selection. Commands are collected but not executed, so the
// document stays as the test built it, and later gestures still start from the original values.
Note note(std::uint64_t id, std::int64_t s0, std::int64_t s1, float cents) {
  Note n;
  n.id = id;
  n.span = {s0, s1};
  n.analysed.centre_cents = cents;
  return n;
}

// 120 bpm at 48 kHz: a quarter note is 24 000 samples.
ProjectState project(std::vector<Note> notes) {
  ProjectState p = new_project_state(48000);
  Source s;
  s.id = 1;
  s.notes = std::move(notes);
  p.document.sources.push_back(std::move(s));
  Track t;
  t.id = 1;
  // The clip reaches to 10 000 000, far past the last note used here, which ends at sample 240
  // 000. Its zero offsets let a note's own samples be read as song positions.
  t.clips.push_back(Clip{1, 0, 0, 10'000'000});
  p.document.tracks.push_back(t);
  return p;
}

// Starts count from 1 and lengths from 0. The length 31200 is 1.3 quarters: one beat leaves 7200
// samples, one sixteenth of 6000 leaves 1200, and that fifth of a sixteenth reads 20, as a
// sixteenth has 100 ticks. The start 234 000 is 9.75 quarters: two bars of four, one beat and
// three sixteenths, so 3.2.4. In 6/8 the eight quarters of 192 000 make one bar of six and two
// beats.
TEST(NoteSummary, PositionStartAndLengthInBarsBeatsSixteenthsAndTicks) {
  struct Case {
    const char* name;
    std::int64_t start, length;
    std::uint32_t numerator, denominator;
    const char* position;
    const char* start_text;
    const char* length_text;
  } cases[] = {
      {"first beat, a quarter long", 0, 24000, 4, 4, "bar 1, beat 1", "1.1.1", "0.1.0.00"},
      {"1.3 quarter notes", 0, 31200, 4, 4, "bar 1, beat 1", "1.1.1", "0.1.1.20"},
      {"6/8: bars count six quarter notes", 0, 192000, 6, 8, "bar 1, beat 1", "1.1.1", "1.2.0.00"},
      {"bar 3, beat 2, fourth sixteenth", 24000 * 9 + 18000, 6000, 4, 4, "bar 3, beat 2", "3.2.4",
       "0.0.1.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState p = project({note(1, c.start, c.start + c.length, 6900)});
    p.document.time_signatures.changes = {TimeSignature{0, c.numerator, c.denominator}};
    auto s = note_summary(p, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->position, c.position);
    EXPECT_EQ(s->start, c.start_text);
    EXPECT_EQ(s->length, c.length_text);
    // 6900 cents is 69 semitones, A4 at 440 Hz.
    EXPECT_EQ(s->name, "A4");
    EXPECT_NEAR(s->frequency_hz, 440.0, 1e-9);
  }
  ProjectState p = project({note(1, 0, 100, 6012)});
  p.document.prefs.pitch_naming = PitchNaming::nearest;
  // The nearest semitone to 6012 cents is 6000, which leaves 12.
  EXPECT_FLOAT_EQ(note_summary(p, 1)->deviation_cents, 12);
  // An id that no note has gives no summary.
  EXPECT_FALSE(note_summary(p, 7));
  // Ids that no source holds are skipped.
  p.document.selection = {9, 1};
  ASSERT_EQ(selected_notes(p.document).size(), 1u);
  EXPECT_EQ(selected_notes(p.document)[0]->id, 1u);
}

struct Inspector {
  Headless h;
  std::vector<CommandCall> calls;
  // Takes the project as const: a gesture can reach a test only through the collected calls.
  void run(const ProjectState& p, const Script& s) {
    h.run(s.frames(), [&](Ui& ui) {
      Ui pane = ui.child(Rect{{0, 0}, {300, 760}}, "inspector", Layout::top_down());
      draw_note_inspector(pane, p, InspectorMetrics{}, h.palette(), calls);
    });
  }
};

TEST(NoteInspector, EmptySelectionShowsPlaceholdersAndSendsNothing) {
  // The project does have a note, so the placeholders depend on the selection and not on an empty
  // document.
  ProjectState p = project({note(1, 0, 24000, 6900)});
  Inspector in;
  in.run(p, Script{});
  const ShapeList& s = *in.h.last().shapes;
  for (const char* t : {"--", "-- Hz", "no note", "No note selected"}) {
    EXPECT_NE(s.find_text(t), nullptr) << t;
  }
  const AccessNode* pitch = in.h.last().node("Pitch offset");
  ASSERT_NE(pitch, nullptr);
  EXPECT_FALSE(pitch->enabled);
  const AccessNode* attack = in.h.last().node("Attack Speed (%)");
  ASSERT_NE(attack, nullptr);
  EXPECT_FALSE(attack->enabled);
  // The same gesture resets these controls when notes are selected; disabled, they must ignore it.
  in.run(p, Script{}.double_click(pitch->rect.center()).double_click(attack->rect.center()));
  EXPECT_TRUE(in.calls.empty());
}

TEST(NoteInspector, KnobsAndSliderEditTheSelection) {
  Note a = note(1, 0, 24000, 6900);
  // Only the first note carries edits, none of them zero, so the values sent show which note the
  // controls read.
  a.edits.pitch_offset_cents = 50;
  a.edits.gain_db = -6;
  a.edits.time.attack_speed_pct = 25;
  Note b = note(2, 48000, 72000, 7000);
  ProjectState p = project({a, b, note(3, 96000, 120000, 7100), note(4, 144000, 150000, 7200)});
  p.document.selection = {1, 2, 3, 4};
  Inspector in;
  in.run(p, Script{});
  EXPECT_NE(in.h.last().shapes->find_text("bar 1, beat 1 (4 notes)"), nullptr);
  const AccessNode* pitch = in.h.last().node("Pitch offset");
  const AccessNode* gain = in.h.last().node("Amplitude");
  const AccessNode* attack = in.h.last().node("Attack Speed (%)");
  ASSERT_TRUE(pitch && gain && attack);
  EXPECT_TRUE(pitch->enabled);
  // A reset of the relative Pitch knob sends the change of the first note's
  // offset; the absolute Amplitude knob sends the value.
  in.run(p, Script{}.double_click(pitch->rect.center()));
  in.run(p, Script{}.double_click(gain->rect.center()));
  in.run(p, Script{}.double_click(attack->rect.center()));
  ASSERT_EQ(in.calls.size(), 3u);
  EXPECT_EQ(in.calls[0].name, "note.set_pitch");
  // From an offset of 50 back to 0 is a change of -50. Sent as a change, it can shift all four
  // selected notes by the same amount and keep their differences.
  EXPECT_EQ(in.calls[0].args.dump(), R"({"offset_cents":-50.0,"select":"selected"})");
  EXPECT_EQ(in.calls[1].name, "note.set_gain");
  // Here the target itself, 0 dB, and not the +6 that lies between it and the first note's -6.
  EXPECT_EQ(in.calls[1].args.dump(), R"({"select":"selected","value":0.0})");
  EXPECT_EQ(in.calls[2].name, "note.set_attack_speed");
  EXPECT_EQ(in.calls[2].args.dump(), R"({"select":"selected","value":0.0})");
  // Mute asks for the opposite of the first note's state.
  const AccessNode* mute = in.h.last().node("Note Off");
  ASSERT_NE(mute, nullptr);
  in.calls.clear();
  in.run(p, Script{}.click(mute->rect.center()));
  ASSERT_EQ(in.calls.size(), 1u);
  EXPECT_EQ(in.calls[0].args.dump(), R"({"muted":true,"select":"selected"})");
}

TEST(Tuner, NeedleNumberAndScale) {
  const EditorPalette& pal = dark_palette();
  TunerDial dial;
  // The dial covers 50 cents to either side over 70 degrees, 1.4 degrees per cent. So -25 gives
  // -35, while 80 is held at the end of the scale, 70.
  EXPECT_FLOAT_EQ(tuner_angle(dial, 80), 70);
  EXPECT_FLOAT_EQ(tuner_angle(dial, -25), -35);
  struct Case {
    bool has;
    float cents;
    const char* number;
    std::optional<Color> colour;
  } cases[] = {{true, 80, "+80", pal[20]},
               {true, -5, "-5", pal[19]},
               {true, 0, "+0", pal[19]},
               {true, 12.5f, "+12.5", pal[20]},
               {false, 0, "--", std::nullopt}};
  for (const auto& c : cases) {
    Headless h;
    h.run(Script{}.frames(), [&](Ui& ui) {
      Ui area = ui.child(Rect{{0, 0}, {232, 104}}, "t", Layout::top_down());
      draw_tuner(area, {232, 104}, c.has, c.cents, dial, pal);
    });
    const ShapeList& s = *h.last().shapes;
    const Shape* number = s.find_text(c.number);
    ASSERT_NE(number, nullptr) << c.number;
    EXPECT_NE(s.find_text("CENTS"), nullptr);
    EXPECT_NE(s.find_text("-50"), nullptr);
    int needles = 0;
    // The needle is recognised by its stroke width of 2.5, so that width must stay unique among
    // the dial's paths.
    for (const Shape* l : s.of_kind(ShapeKind::Path)) needles += l->stroke.width == 2.5f ? 1 : 0;
    EXPECT_EQ(needles, c.has ? 1 : 0);
    if (c.colour) {
      EXPECT_EQ(number->fill, *c.colour) << c.number;
    }
    // The accessible label repeats the number as drawn, sign included, or says that there is no
    // note.
    const AccessNode* n = h.last().node(c.has ? std::string("Tuning ") + c.number + " cents"
                                              : std::string("Tuning: no note"));
    EXPECT_NE(n, nullptr) << c.number;
  }
}

}  // namespace
}  // namespace nv::ui
