// The edit commands: restoring aspects of notes, the shared note clipboard,
// and the JSON readings of notes and of a source's analysis.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/edit/cmd_edit.hpp"
#include "model/document/detection_data.hpp"

namespace nv {
namespace {

using test::answer;
using test::run;

// Moves the aspects under test away from their defaults, so that a restore that does too little or
// too much shows up. The assignment is changed too, because restoring must leave it alone.
NoteEdits everything_edited() {
  NoteEdits e;
  e.pitch_offset_cents = 50;
  e.pitch_manual = true;
  e.pitch_curve_scale = {20, 30};
  e.pitch_transition = TransitionShape{10};
  e.formant_cents = 40;
  e.formant_transition = TransitionShape{20};
  e.gain_db = -6;
  e.gain_manual = true;
  e.muted = true;
  e.amplitude_transition = TransitionShape{30};
  e.fade_in = Fade{0.25f, 0.0f};
  e.fade_out = Fade{0.5f, 1.0f};
  e.sibilant_balance_pct = 25;
  e.time.start_delta = 10;
  e.time.end_delta = -10;
  e.time.handles = {TimeHandle{50, 5}};
  e.time.attack_speed_pct = 40;
  e.time.manual = true;
  e.assignment.activated = false;
  return e;
}

// Each case states its expected result as a function that resets fields on a fully edited set.
// Comparing the whole set afterwards checks both sides at once: the aspect's fields are back to
// default, and the others still hold their edits.
TEST(EditRestore, EachAspectPutsBackOnlyItsOwnEdits) {
  struct Case {
    const char* aspect;
    std::function<void(NoteEdits&)> reset;
  };
  const std::vector<Case> cases = {
      {"pitch",
       [](NoteEdits& e) {
         // The full pitch aspect covers the centre, the curve scale and the transition. An empty
         // curve scale means 100 percent for both modulation and drift, not zero.
         e.pitch_offset_cents = 0;
         e.pitch_curve_scale = {};
         e.pitch_transition.reset();
         e.pitch_manual = false;
       }},
      {"pitch_centers",
       [](NoteEdits& e) {
         // The manual mark goes together with the offset it describes, while the curve scale and
         // the transition stay edited.
         e.pitch_offset_cents = 0;
         e.pitch_manual = false;
       }},
      {"modulation", [](NoteEdits& e) { e.pitch_curve_scale.modulation_pct = 100; }},
      {"drift", [](NoteEdits& e) { e.pitch_curve_scale.drift_pct = 100; }},
      {"pitch_transitions", [](NoteEdits& e) { e.pitch_transition.reset(); }},
      {"formants",
       [](NoteEdits& e) {
         e.formant_cents = 0;
         e.formant_transition.reset();
       }},
      {"formant_transitions", [](NoteEdits& e) { e.formant_transition.reset(); }},
      {"amplitude",
       [](NoteEdits& e) {
         // Muting counts as part of the amplitude and is lifted here as well, but the fades are
         // not: they have an aspect of their own and survive this one.
         e.gain_db = 0;
         e.gain_manual = false;
         e.muted = false;
         e.amplitude_transition.reset();
       }},
      {"amplitude_transitions", [](NoteEdits& e) { e.amplitude_transition.reset(); }},
      {"fades",
       [](NoteEdits& e) {
         e.fade_in.reset();
         e.fade_out.reset();
       }},
      {"sibilant_balance", [](NoteEdits& e) { e.sibilant_balance_pct = 0; }},
      {"unmute", [](NoteEdits& e) { e.muted = false; }},
      {"timing", [](NoteEdits& e) { e.time = TimeEdits{}; }},
      {"time_handles", [](NoteEdits& e) { e.time.handles.clear(); }},
      {"attack_speeds", [](NoteEdits& e) { e.time.attack_speed_pct = 0; }},
      {"all",
       [](NoteEdits& e) {
         // Even "all" keeps the assignment, so it is set aside before the edits are replaced and
         // put back afterwards. A deactivated note stays deactivated.
         const auto assignment = e.assignment;
         e = NoteEdits{};
         e.assignment = assignment;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    ProjectState st = new_project_state(48000);
    // Both notes get the same edits but only note 2 is selected, so note 1 serves as the control
    // that must come through unchanged.
    test::add_source(st, {{1, 0, 100}, {2, 200, 300}});
    test::note(st, 1).edits = everything_edited();
    test::note(st, 2).edits = everything_edited();
    st.document.selection = {2};
    NoteEdits expected = everything_edited();
    c.reset(expected);

    // No selector is passed, so the notes come from the document's selection, and the reply must
    // list note 2 alone.
    const auto r = answer(st, "edit.restore", json::Value{{"aspect", c.aspect}}.dump());
    EXPECT_EQ(r, json::Value::parse(R"({"changed": [2]})"));
    EXPECT_EQ(test::note(st, 2).edits, expected);
    EXPECT_EQ(test::note(st, 2).revision, 1u);
    EXPECT_EQ(test::note(st, 1).edits, everything_edited());
    EXPECT_EQ(st.undo_stack.size(), 1u);
  }
}

// This aspect reaches every note of both sources although the selector names only note 1. It also
// gives a note that began soft its soft separation back.
TEST(EditRestore, AllFileResetsEveryNoteAndSoftStartsComeBack) {
  ProjectState st = new_project_state(48000);
  test::add_source(st, {{1, 0, 100}, {2, 200, 300}});
  test::add_source(st, {{3, 0, 100}});
  for (std::uint64_t id : {1, 2, 3}) test::note(st, id).edits = everything_edited();
  test::note(st, 3).began_soft = true;
  const auto r = answer(st, "edit.restore", R"({"select": "ids:1", "aspect": "all_file"})");
  // The order follows time, not sources: notes 1 and 3 start at 0 in their sources and note 2 at
  // 200, so note 3 of the second source comes before note 2 of the first.
  EXPECT_EQ(r, json::Value::parse(R"({"changed": [1, 3, 2]})"));
  for (std::uint64_t id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(note_edits_are_neutral(test::note(st, id).edits) ||
                test::note(st, id).edits.assignment.activated == false);
    EXPECT_EQ(test::note(st, id).edits.assignment.activated, false);  // assignment stays
  }
  // Only note 3 was marked as having begun soft. Note 1 had no such mark and keeps no separation,
  // so the restore does not hand out soft starts to all notes.
  EXPECT_EQ(test::note(st, 3).separation_before, SeparationType::soft);
  EXPECT_EQ(test::note(st, 1).separation_before, SeparationType::none);
}

// A refusal must leave no trace: the edits, the revision and the undo stack are all checked.
// Aspect names are matched with their case, so "Pitch" is unknown, and a valid selector that finds
// no note is answered like an empty selection.
TEST(EditRestore, RefusalsLeaveTheNotesAsTheyWere) {
  struct Case {
    const char* args;
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"({"aspect": "Pitch", "select": "all"})", "invalid arguments: unknown aspect Pitch"},
      {R"({"aspect": "pitch"})", "no notes selected"},  // empty selection
      {R"({"aspect": "pitch", "select": "ids:99"})", "no notes selected"},
      {R"({"aspect": "pitch", "select": "ids:1,"})",
       "invalid arguments: bad selector clause 'ids:1,'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProjectState st = new_project_state(48000);
    test::add_source(st, {{1, 0, 100}});
    test::note(st, 1).edits = everything_edited();
    const auto r = run(st, "edit.restore", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), c.text);
    EXPECT_EQ(test::note(st, 1).edits, everything_edited());
    EXPECT_EQ(test::note(st, 1).revision, 0u);
    EXPECT_TRUE(st.undo_stack.empty());
  }
}

// The note clipboard lives outside the project state, which is what lets one project paste what
// another copied. It would also carry over from test to test, so it is cleared before and after
// each one.
class NoteClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { cmd_edit::detail::clear_note_clipboard(); }
  void TearDown() override { cmd_edit::detail::clear_note_clipboard(); }
};

// Two things come out of a copy: a JSON summary in the project's own clipboard field, and the
// notes themselves in the shared clipboard. The test reads the first and then pastes the second
// into another project.
TEST_F(NoteClipboardTest, CopyTakesTheNotesOfTheFirstNotesSourceOnly) {
  ProjectState st = new_project_state(48000);
  // The source is placed at sample 48000 of the timeline, so its first note sounds at 72000, well
  // after note 4 of the second source at 0.
  test::add_source(st, {{1, 24000, 48000}, {2, 96000, 120000}, {3, 200000, 210000}}, 48000);
  test::add_source(st, {{4, 0, 100}});  // on the timeline before source 1's notes
  // The edit moves the end of note 2 from 120000 to 144000. The copied range still ends at 120000
  // below, since it goes by the unedited spans.
  test::note(st, 2).edits.time.end_delta = 24000;
  st.document.sources[0].potential_notes.push_back(test::make_note({9, 0, 10}));

  const auto r = answer(st, "edit.copy", R"({"select": "ids:1,2,4"})");
  // The count and the list of ids cover all three chosen notes, while the start and end describe
  // only the part of the source that decides, here 0 to 100.
  EXPECT_EQ(r, (json::Value{{"copied", 3}}));
  // Note 4 comes first on the timeline, so its source decides.
  EXPECT_EQ(*st.clipboard, json::Value::parse(
                               R"({"source": 2, "start": 0, "end": 100, "beat": 0.0,
                                   "notes": [4, 1, 2]})"));

  // The source starts at beat 2 and note 1 lies 24000 samples, or one beat, into it, which gives
  // beat 3.0.
  answer(st, "edit.copy", R"({"select": "ids:1,2"})");
  // At 120 bpm a beat is 24000 samples; the source starts at beat 2 on the timeline.
  EXPECT_EQ(*st.clipboard, json::Value::parse(
                               R"({"source": 1, "start": 24000, "end": 120000, "beat": 3.0,
                                   "notes": [1, 2]})"));
  EXPECT_TRUE(st.undo_stack.empty());

  // This project has never copied anything, so the paste can only draw on the shared clipboard.
  // Being empty, it gives out its ids from 1.
  ProjectState other = new_project_state(48000);
  const auto pasted = answer(other, "edit.paste", R"({"position": 0})");
  EXPECT_EQ(pasted, json::Value::parse(R"({"source": 1, "track": 1, "followed_tempo": false})"));
  const Source& s = other.document.sources.at(0);
  ASSERT_EQ(s.notes.size(), 2u);
  EXPECT_EQ(s.notes[0].id, 1u);
  EXPECT_EQ(s.notes[1].id, 2u);
  EXPECT_EQ(s.notes[1].edits.time.end_delta, 24000);  // edits travel with the notes
  EXPECT_TRUE(s.potential_notes.empty());
  // The clip starts at 24000 within the source and runs for 96000 samples, up to 120000: exactly
  // the range that was copied.
  EXPECT_EQ(other.document.tracks.at(0).clips.at(0), (Clip{1, 0, 24000, 96000}));
  EXPECT_EQ(other.document.tracks.at(0).name, "take 1");
  EXPECT_EQ(other.source_audio.at(1), st.source_audio.at(1));  // shared, not copied
}

TEST_F(NoteClipboardTest, CopyRefusals) {
  ProjectState st = new_project_state(48000);
  // Without audio the source can hold notes but not be copied. The other cases fail earlier, on
  // the selection or the selector, so each message shows which check stopped the command.
  test::add_source(st, {{1, 0, 100}}, 0, /*with_audio=*/false);
  struct Case {
    const char* args;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"{}", "nothing selected"},
           {R"({"select": "ids:5"})", "nothing selected"},
           {R"({"select": "all"})", "no audio"},
           {R"({"select": "pitch:"})", "invalid arguments: bad selector clause 'pitch:'"}}) {
    SCOPED_TRACE(c.args);
    const auto r = run(st, "edit.copy", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), c.text);
    // No refused copy may leave a summary behind, and the paste after the loop confirms that the
    // shared clipboard stayed empty as well.
    EXPECT_FALSE(st.clipboard);
  }
  // In the array form null stands for no track given and 0 for the position.
  const auto paste = run(st, "edit.paste", "[null, 0]");
  ASSERT_FALSE(paste);
  EXPECT_EQ(to_string(paste.error()), "nothing copied");
}

TEST_F(NoteClipboardTest, PasteGivesFreshIdsAndChecksTheRate) {
  ProjectState from = new_project_state(48000);
  test::add_source(from, {{1, 0, 100}, {2, 200, 300}});
  answer(from, "edit.copy", R"({"select": "all"})");

  // Copied at 48000 Hz, the notes are refused by a project at 44100 Hz, which gets neither a
  // source nor an undo step. The clipboard survives the refusal and serves the pastes below.
  ProjectState slow = new_project_state(44100);
  const auto r = run(slow, "edit.paste", R"({"position": 0})");
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()),
            "the notes were copied at 48000 Hz and this project runs at 44100 Hz");
  EXPECT_TRUE(slow.document.sources.empty());
  EXPECT_TRUE(slow.undo_stack.empty());

  // Into the same project: a second source whose notes get new ids.
  ProjectState& st = from;
  // Track 1 exists, so the paste adds a second clip to it and the number of tracks stays at one.
  const auto onto_existing = answer(st, "edit.paste", R"({"track": 1, "position": 5000})");
  EXPECT_EQ(onto_existing.at("track"), 1);
  EXPECT_EQ(st.document.tracks.size(), 1u);
  EXPECT_EQ(st.document.tracks[0].clips.size(), 2u);
  // No track 77 exists, and that is not an error: a new track is made with the next free id, 2,
  // and not with the number asked for.
  const auto onto_new = answer(st, "edit.paste", R"({"track": 77, "position": 9000})");
  EXPECT_EQ(onto_new, json::Value::parse(R"({"source": 3, "track": 2, "followed_tempo": false})"));
  std::vector<std::uint64_t> ids;
  for (const Source& s : st.document.sources)
    for (const Note& n : s.notes) ids.push_back(n.id);
  // Each paste gives its notes new ids: the originals keep 1 and 2, the first paste gets 3 and 4,
  // the second 5 and 6. Reused ids would make note lookups ambiguous.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
  // Only the two pastes are listed, because copying changes nothing that could be undone.
  EXPECT_EQ(project_state_undo_labels(st), (std::vector<std::string>{"edit.paste", "edit.paste"}));
}

TEST_F(NoteClipboardTest, AutoStretchKeepsBeatPositionsUnderTheNewTempo) {
  ProjectState from = new_project_state(48000);  // 120 bpm: 24000 samples a beat
  test::add_source(from, {{1, 0, 24000}, {2, 48000, 72000}});
  answer(from, "edit.copy", R"({"select": "all"})");

  ProjectState to = new_project_state(48000);
  to.document.tempo = tempo_map_constant(60.0, 48000);  // 48000 samples a beat
  to.transport.auto_stretch = true;
  // The notes cover beats 0 to 1 and 2 to 3. At 48000 samples a beat that becomes 0 to 48000 and
  // 96000 to 144000. These spans are counted within the source, so the paste position does not
  // shift them.
  const auto r = answer(to, "edit.paste", R"({"position": 48000})");
  EXPECT_EQ(r.at("followed_tempo"), true);
  const Source& s = to.document.sources.at(0);
  EXPECT_EQ(note_edited_span(s.notes[0]), (EditedSpan{0, 48000}));
  EXPECT_EQ(note_edited_span(s.notes[1]), (EditedSpan{96000, 144000}));
  // Stretching is stored as a time edit on the pasted notes, and so counts as one revision.
  EXPECT_EQ(s.notes[0].revision, 1u);

  // Under a much faster tempo the notes would shrink below 1 ms (48 samples)
  // and overlap: each keeps the minimum length and starts where the last ends.
  ProjectState quick_from = new_project_state(48000);
  test::add_source(quick_from, {{1, 0, 24000}, {2, 24000, 36000}});
  answer(quick_from, "edit.copy", R"({"select": "all"})");
  ProjectState quick = new_project_state(48000);
  // By beats alone the notes would be 0 to 24 and 24 to 36. The first is widened to 48 samples, so
  // the second has to start at 48 and, widened in its turn, ends at 96.
  quick.document.tempo = tempo_map_constant(120000.0, 48000);  // 24 samples a beat
  quick.transport.auto_stretch = true;
  answer(quick, "edit.paste", "[null, 0]");
  const Source& q = quick.document.sources.at(0);
  EXPECT_EQ(note_edited_span(q.notes[0]), (EditedSpan{0, 48}));
  EXPECT_EQ(note_edited_span(q.notes[1]), (EditedSpan{48, 96}));

  // At the same tempo nothing moves.
  ProjectState same = new_project_state(48000);
  // Stretching is switched on here, yet the reply says the tempo was not followed, as the copied
  // notes and this project share the same tempo.
  same.transport.auto_stretch = true;
  EXPECT_EQ(answer(same, "edit.paste", "[null, 0]").at("followed_tempo"), false);
}

TEST(EditReadNotes, RowsFollowTheSelectionOrTimelineOrder) {
  ProjectState st = new_project_state(48000);
  // Note 1 has the lower id but starts later. With nothing selected the rows therefore come as 2
  // and 1, and only the selection further down puts note 1 first.
  test::add_source(st, {{1, 1000, 2000, 6100.0f}, {2, 0, 500, 6900.0f}});
  test::note(st, 1).edits.pitch_offset_cents = 50.0f;  // 61.5 rounds away from zero: D4
  test::note(st, 1).edits.fade_in = Fade{0.1f, 0.0f};
  test::note(st, 1).analysed.sibilants = {SampleSpan{1100, 1200}};

  const json::Value all = answer(st, "edit.read_notes");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].at("id"), 2);
  EXPECT_EQ(all[1].at("id"), 1);

  st.document.selection = {1, 2};
  const json::Value sel = answer(st, "edit.read_notes");
  EXPECT_EQ(sel[0].at("id"), 1);
  EXPECT_EQ(answer(st, "edit.read_notes", R"({"select": "ids:2"})").size(), 1u);

  const json::Value& row = sel[0];
  const json::Value expected = json::Value::parse(R"({
      "id": 1, "source": 1, "kind": "active", "start": 1000, "end": 2000,
      "edited_start": 1000, "edited_end": 2000, "onset": 1000, "offset": 2000,
      "edited_onset": 1000, "edited_offset": 2000, "centre_cents": 6100.0,
      "edited_centre_cents": 6150.0, "name": "D4", "energy": 0.0,
      "separation_before": "none", "sibilants": [{"start": 1100, "end": 1200}]})");
  // Going key by key lets a failure name the field that differs. The row's size is checked as
  // well, to catch fields that were not expected; the one extra is "edits".
  for (const auto& [key, value] : expected.items()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(row.at(key), value);
  }
  const json::Value& edits = row.at("edits");
  // The length is stored as a float, and 0.1 widened to a double prints with these digits, so the
  // expected text must carry them too.
  EXPECT_EQ(edits.at("fade_in"),
            json::Value::parse(R"({"curve": 0.0, "length": 0.10000000149011612})"));
  // An edit that was not made is written as null and keeps its key, so readers can count on the
  // same set of fields in each row.
  EXPECT_EQ(edits.at("fade_out"), nullptr);
  EXPECT_EQ(edits.at("pitch_curve_scale"),
            json::Value::parse(R"({"modulation_pct": 100.0, "drift_pct": 100.0})"));
  EXPECT_EQ(edits.at("time").at("handles"), json::Value::array());
  EXPECT_EQ(edits.size(), 15u);
  EXPECT_EQ(row.size(), expected.size() + 1);

  const auto bad = run(st, "edit.read_notes", R"({"select": "nope"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()), "invalid arguments: bad selector clause 'nope'");
}

TEST(EditReadAnalysis, SummarisesTheDetectionOfTheChosenSource) {
  ProjectState st = new_project_state(48000);
  struct Refusal {
    const char* args;
    const char* text;
  };
  // The assertion inside returns from the lambda only, so a failed refusal does not end the test.
  // The trace names the arguments, as all calls share these lines.
  const auto refuse = [&](const Refusal& c) {
    SCOPED_TRACE(c.args);
    const auto r = run(st, "edit.read_analysis", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), c.text);
  };
  refuse({"{}", "no source in the document"});
  test::add_source(st, {{1, 0, 100}, {2, 100, 200}});
  refuse({"{}", "not detected"});
  refuse({R"({"source": 9})", "invalid arguments: no source"});

  auto d = std::make_shared<DetectionData>();
  // The number of frames reported is the length of this pitch list.
  d->pitch.assign(40, 220.0f);
  d->hop = 256;
  d->tracker = "classic";
  d->events = {Event{10, 1.0f}, Event{20, 0.5f}};
  d->sibilants = {SampleSpan{5, 9}};
  st.document.sources[0].detection = d;
  // The source is given by position here and left out further down; both must give the same
  // summary, since the document has just one source.
  const json::Value v = answer(st, "edit.read_analysis", "[1]");
  EXPECT_EQ(v.at("source"), 1);
  EXPECT_EQ(v.at("algorithm"), "universal");
  EXPECT_TRUE(v.at("params").is_object());
  EXPECT_EQ(v.at("tracker"), "classic");
  EXPECT_EQ(v.at("frames"), 40);
  EXPECT_EQ(v.at("hop"), 256);
  EXPECT_EQ(v.at("events"), 2);
  EXPECT_EQ(v.at("sibilants"), json::Value::parse(R"([{"start": 5, "end": 9}])"));
  // The notes are counted in the source, as the detection data set up here holds none.
  EXPECT_EQ(v.at("notes"), 2);
  EXPECT_EQ(v.at("beats"), nullptr);  // no beat analysis
  EXPECT_EQ(v.at("beat_tracker"), nullptr);
  EXPECT_EQ(v.at("beat_tracker_note"), nullptr);
  EXPECT_EQ(answer(st, "edit.read_analysis"), v);

  Beats beats;
  beats.beats = {0, 24000, 48000};
  beats.tracker = "onset";
  // The source holds this same object, so the beats become visible to the next reading without any
  // command. The beat fields then change from null to values, with the three beats given as a
  // count.
  d->beats = BeatsCell(beats);
  const json::Value with_beats = answer(st, "edit.read_analysis");
  EXPECT_EQ(with_beats.at("beats"), 3);
  EXPECT_EQ(with_beats.at("beat_tracker"), "onset");
  EXPECT_EQ(with_beats.at("beat_tracker_note"), "");
}

}  // namespace
}  // namespace nv
