// Splitting and joining notes: where a separation may go, how the analysis
// and edits are shared out between the parts, trill points, and merging
// neighbours of one source.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "model/document/detection_data.hpp"

namespace nv {
namespace {

using test::answer;
using test::error_text;
using test::note;
using test::run;

// Stands for an unvoiced frame in a pitch curve, and for an unknown value in the energy of a note.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One source on a grid of `hop` samples (120 without detection data).
ProjectState with_hop(const std::vector<test::NoteSpec>& notes, std::uint32_t hop = 0) {
  ProjectState st = new_project_state(48000);
  test::add_source(st, notes);
  if (hop != 0) {
    st.document.sources.front().detection = std::make_shared<DetectionData>();
    st.document.sources.front().detection->hop = hop;
  }
  return st;
}

std::string separate_at(std::uint64_t id, std::int64_t position) {
  return "{\"note\": " + std::to_string(id) + ", \"position\": " + std::to_string(position) + "}";
}

// The first and last hop of the note are closed to a cut, borders included. With a hop of 120 and
// a note from 1000 to 5000, the positions 1121 to 4879 are allowed.
TEST(NoteSeparate, ThePositionMustLieMoreThanOneHopInside) {
  struct Case {
    std::int64_t position;
    bool ok;
  };
  for (const Case c : {Case{1120, false}, Case{1121, true}, Case{4879, true}, Case{4880, false}}) {
    SCOPED_TRACE(c.position);
    ProjectState st = with_hop({{1, 1000, 5000}});
    const auto r = run(st, "note.separate", separate_at(1, c.position));
    if (c.ok) {
      EXPECT_TRUE(r) << error_text(r);
    } else {
      EXPECT_EQ(error_text(r), "invalid arguments: separation position must be inside the note");
      // A refusal uses up no id: the next note created would still be number 2.
      EXPECT_EQ(st.document.next_note_id, 2u);
    }
  }
}

TEST(NoteSeparate, NoteAndPositionComeBeforeSeconds) {
  struct Case {
    const char* args;
    const char* answer_or_error;
  };
  // With note and position present, seconds is ignored. Without a position the note is ignored
  // instead: 0.08 s splits note 2 although note 1 was named. The left part keeps its id and the
  // right one takes the next free id, 3. A negative id already fails while the arguments are read,
  // so it gets another message than the unknown note 7.
  const std::vector<Case> cases = {
      {R"({"note": 1, "position": 1500, "seconds": 0.08})", R"({"left": 1, "right": 3})"},
      {R"({"note": 1, "seconds": 0.08})", R"({"left": 2, "right": 3})"},
      {R"({"seconds": 0.05})", "invalid arguments: no note contains 0.05 s"},
      {R"({"note": 1})", "invalid arguments: give note and position, or seconds"},
      {R"({"note": 7, "position": 1500})", "invalid arguments: no note 7"},
      {R"({"note": -1, "position": 1500})",
       "invalid arguments: note.separate: invalid value: integer `-1`, expected u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Note 2 holds 0.08 s (3840 samples); 0.05 s (2400) lies in the gap.
    ProjectState st = with_hop({{1, 1000, 2000}, {2, 3000, 5000}});
    const auto r = run(st, "note.separate", c.args);
    if (r)
      EXPECT_EQ(*r, json::Value::parse(c.answer_or_error));
    else
      EXPECT_EQ(error_text(r), c.answer_or_error);
  }
}

// The outer edges of the note keep their edits and the new inner edges start clean, so the two
// parts still meet where the cut was made.
TEST(NoteSeparate, SharesTheAnalysisAndEditsBetweenThePartsAndRecentresThem) {
  // Frames of 100 samples from frame 10: the curve is flat, then 100 cents higher.
  ProjectState st = with_hop({{1, 1000, 3000, 6000}}, 100);
  Note& n = note(st, 1);
  n.analysed.frame_start = 10;
  n.analysed.curve.assign(20, 0.0f);
  // The step sits at frame index 5, exactly where the cut at 1550 divides the frames: 1550 / 100
  // rounds down to frame 15, and the note begins at frame 10.
  for (std::size_t i = 5; i < 20; ++i) n.analysed.curve[i] = 100.0f;
  n.analysed.drift = n.analysed.curve;
  n.analysed.sibilants = {{1100, 1200}, {1500, 1600}, {2000, 2100}};
  n.analysed.onset = 1200;
  n.edits.pitch_offset_cents = 50;
  n.edits.time = TimeEdits{.start_delta = 30, .end_delta = -40, .handles = {{1800, 5}}};
  n.edits.fade_in = Fade{0.2f, 0};
  n.edits.fade_out = Fade{0.3f, 0};
  n.revision = 4;

  EXPECT_EQ(answer(st, "note.separate", R"({"note": 1, "position": 1550})"),
            json::Value::parse(R"({"left": 1, "right": 2})"));
  const Note& l = st.document.sources.front().notes[0];
  const Note& r = st.document.sources.front().notes[1];
  EXPECT_EQ(l.span, (SampleSpan{1000, 1550}));
  EXPECT_EQ(r.span, (SampleSpan{1550, 3000}));
  EXPECT_EQ(l.analysed.curve.size(), 5u);
  EXPECT_EQ(r.analysed.curve.size(), 15u);
  EXPECT_EQ(r.analysed.frame_start, 15u);
  // The right part's centre moved up to its curve; its edited pitch stayed.
  EXPECT_EQ(l.analysed.centre_cents, 6000.0f);
  EXPECT_EQ(r.analysed.centre_cents, 6100.0f);
  // The curve is relative to the centre. Raising the centre by 100 takes 100 from each value of
  // the curve and of the drift, and the sounding pitch stays the same.
  EXPECT_EQ(r.analysed.curve.front(), 0.0f);
  EXPECT_EQ(r.analysed.drift.front(), 0.0f);
  // The old edited pitch was 6000 + 50. Against the new centre of 6100 this needs an offset of
  // -50.
  EXPECT_EQ(r.analysed.centre_cents + r.edits.pitch_offset_cents, 6050.0f);
  EXPECT_EQ(l.edits.pitch_offset_cents, 50.0f);
  // The sibilant from 1500 to 1600 straddles the cut and is given whole to both parts, not trimmed
  // at 1550.
  EXPECT_EQ(l.analysed.sibilants, (std::vector<SampleSpan>{{1100, 1200}, {1500, 1600}}));
  EXPECT_EQ(r.analysed.sibilants, (std::vector<SampleSpan>{{1500, 1600}, {2000, 2100}}));
  EXPECT_EQ(l.analysed.onset, 1200);
  // The onset at 1200 lies left of the cut, so the right part has none.
  EXPECT_FALSE(r.analysed.onset);
  EXPECT_EQ(l.edits.time.start_delta, 30);
  EXPECT_EQ(l.edits.time.end_delta, 0);
  EXPECT_EQ(r.edits.time.start_delta, 0);
  EXPECT_EQ(r.edits.time.end_delta, -40);
  // Handles are not shared out by position: both parts carry the full list.
  EXPECT_EQ(r.edits.time.handles, l.edits.time.handles);
  EXPECT_TRUE(l.edits.fade_in && !l.edits.fade_out);
  EXPECT_TRUE(!r.edits.fade_in && r.edits.fade_out);
  // The left part is the edited old note and goes from 4 to 5, while the right one is new and
  // starts at 0.
  EXPECT_EQ(l.revision, 5u);
  EXPECT_EQ(r.revision, 0u);
  EXPECT_EQ(r.separation_before, SeparationType::soft);
  EXPECT_TRUE(r.began_soft);
  EXPECT_EQ(st.document.next_note_id, 3u);

  // A hard cut is not marked as begun soft, unlike the default cut above.
  answer(st, "note.separate", R"({"note": 2, "position": 2000, "hard": true})");
  EXPECT_EQ(note(st, 3).separation_before, SeparationType::hard);
  EXPECT_FALSE(note(st, 3).began_soft);
}

// A stored hop of 0 would put every frame at sample 0 and divide by zero.
TEST(NoteSeparate, RefusesASourceWithoutAnAnalysisGrid) {
  ProjectState st = with_hop({{1, 1000, 5000}, {2, 5000, 6000}});
  // Freshly made detection data has a hop of 0, which replaces the fallback of 120 used when there
  // is none.
  st.document.sources.front().detection = std::make_shared<DetectionData>();
  EXPECT_EQ(error_text(run(st, "note.separate", separate_at(1, 3000))),
            "invalid arguments: source 1 has an analysis hop of 0");
  EXPECT_EQ(error_text(run(st, "note.merge", R"({"select": "all"})")),
            "invalid arguments: source 1 has an analysis hop of 0");
  // Both commands refuse before they touch the notes.
  EXPECT_EQ(st.document.sources.front().notes.size(), 2u);
}

// A reversal is a swing to the other side of the drift by more than 30 cents, and the note is cut
// where the new side begins. After a cut the next reversal must keep a minimum distance, which
// lies above 5 and at most at 9 frames.
TEST(NoteSeparateAsTrills, SplitsAtEveryReversalFarEnoughApart) {
  struct Case {
    const char* name;
    std::vector<float> curve;
    std::vector<std::int64_t> starts;  // of the parts after the first
  };
  // Builds a curve from pairs of frame count and value. The counts of each row add up to 36
  // frames, the 3600 samples of the note at a hop of 100.
  auto wave = [](std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> v;
    for (auto [count, value] : runs) v.insert(v.end(), static_cast<std::size_t>(count), value);
    return v;
  };
  // Starts are the start of the note plus 100 samples a frame. In the unvoiced row the first swing
  // is cut at frame 15, where the voice returns on the other side, and not at frame 12 where it
  // stops.
  const std::vector<Case> cases = {
      {"within 30 cents of the drift", wave({{12, 25}, {12, -25}, {12, 25}}), {}},
      {"reversals 12 frames apart",
       wave({{12, 50}, {12, -50}, {12, 50}}),
       {1200 + 1200, 1200 + 2400}},
      // The turn back after 5 frames comes too soon; the next, 9 frames after
      // the first, counts.
      {"a turn too soon",
       wave({{12, 50}, {5, -50}, {4, 50}, {15, -50}}),
       {1200 + 1200, 1200 + 2100}},
      {"unvoiced frames are passed over",
       wave({{12, 50}, {3, kNaN}, {12, -50}, {9, 50}}),
       {1200 + 1500, 1200 + 2700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = with_hop({{1, 1200, 1200 + 3600}}, 100);
    note(st, 1).analysed.frame_start = 12;
    note(st, 1).analysed.curve = c.curve;
    const auto r = answer(st, "note.separate_as_trills", R"({"select": "all"})");
    const NoteList& notes = st.document.sources.front().notes;
    // Must hold before the loop below indexes the parts.
    ASSERT_EQ(notes.size(), c.starts.size() + 1);
    std::vector<std::uint64_t> created;
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      EXPECT_EQ(notes[i + 1].span.start, c.starts[i]);
      created.push_back(notes[i + 1].id);
    }
    // The answer names the new notes in time order. The first part keeps the old id and is not
    // listed.
    EXPECT_EQ(r, (json::Value{{"created", created}}));
  }
}

// The merged note takes its opening edits from the first note and its closing edits from the last,
// and its curve is one run over all three notes and the gaps between them.
TEST(NoteMerge, JoinsAdjacentNotesIntoTheFirst) {
  ProjectState st =
      with_hop({{1, 0, 1000, 6000}, {2, 1420, 2000, 6200}, {3, 2030, 3000, 6000}}, 120);
  Note& a = note(st, 1);
  a.analysed.curve.assign(8, 0.0f);
  a.analysed.energy = kNaN;
  a.analysed.peak = 0.5f;
  a.edits.fade_in = Fade{0.1f, 0};
  Note& b = note(st, 2);
  b.analysed.curve.assign(4, 0.0f);
  b.analysed.energy = 0.3f;
  b.analysed.peak = 0.2f;
  Note& c = note(st, 3);
  c.analysed.curve.assign(8, 0.0f);
  c.edits.fade_out = Fade{0.4f, 0};
  c.edits.time.end_delta = -25;

  EXPECT_EQ(answer(st, "note.merge", R"({"select": "all"})"),
            json::Value::parse(R"({"merged": 1})"));
  ASSERT_EQ(st.document.sources.front().notes.size(), 1u);
  const Note& m = note(st, 1);
  // A gap of 3.5 hops gets 3 unvoiced frames, one of a quarter hop none.
  ASSERT_EQ(m.analysed.curve.size(), 8u + 3u + 4u + 8u);
  EXPECT_TRUE(std::isnan(m.analysed.curve[8]) && std::isnan(m.analysed.curve[10]));
  EXPECT_FALSE(std::isnan(m.analysed.curve[11]));
  // Note 2 sat 200 cents above; its frames carry that difference.
  EXPECT_EQ(m.analysed.curve[11] - m.analysed.curve[0], 200.0f);
  EXPECT_EQ(m.span, (SampleSpan{0, 3000}));
  EXPECT_EQ(m.edits.fade_in, (Fade{0.1f, 0}));
  EXPECT_EQ(m.edits.fade_out, (Fade{0.4f, 0}));
  EXPECT_EQ(m.edits.time.end_delta, -25);
  // The unknown energy of note 1 must not spread: the known 0.3 is used. The peak is the largest
  // of the parts.
  EXPECT_EQ(m.analysed.energy, 0.3f);
  EXPECT_EQ(m.analysed.peak, 0.5f);
  EXPECT_EQ(m.revision, 1u);
}

// Adjacent means neighbours in the note list of one source. The gap of 100 samples between notes
// does not matter, but note 2 missing between 1 and 3 does.
TEST(NoteMerge, Refusals) {
  struct Case {
    const char* select;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"ids:1", "invalid arguments: select at least two adjacent notes"},
      {"ids:1,3", "invalid arguments: notes to merge must be adjacent in one source"},
      {"ids:1,4", "invalid arguments: notes to merge must be adjacent in one source"},
      {"ids:3,5", "invalid arguments: notes to merge lie too far apart in their source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    ProjectState st = with_hop({{1, 0, 100}, {2, 200, 300}, {3, 400, 500}});
    // Note 4 in another source; note 3's neighbour 5 lies at the far end of 64 bits.
    test::add_source(st, {{4, 100, 200}});
    // Filling the gap from 500 to this note with unvoiced frames at a hop of 120 would take about
    // 7.7e16 of them, so the command has to refuse before it allocates the curve.
    st.document.sources.front().notes.push_back(
        test::make_note({5, std::numeric_limits<std::int64_t>::max() - 10,
                         std::numeric_limits<std::int64_t>::max()}));
    const std::string args = std::string("{\"select\": \"") + c.select + "\"}";
    EXPECT_EQ(error_text(run(st, "note.merge", args)), c.error);
    // The three notes and the distant one are all still there, so nothing was joined halfway.
    EXPECT_EQ(st.document.sources.front().notes.size(), 4u);
  }
}

}  // namespace
}  // namespace nv
