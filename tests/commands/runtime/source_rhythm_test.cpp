/*
 * Checks how the notes of one source become timed events, a rhythm estimate, anchor positions and
 * a tempo map. The tests build a fresh project at 48000 samples per second, add a source with
 * notes given as id, start and end in samples, and adjust notes or the clip position before
 * calling the function under test. Events and beat lines are expected in seconds from the source's
 * sample 0, anchors and tempo points in timeline samples, so the clip position is added to the
 * latter two.
 */
#include "commands/runtime/source_rhythm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "commands/command_fixture.hpp"
#include "model/document/detection_data.hpp"

namespace nv {
namespace {

using test::add_source;
using test::NoteSpec;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

ProjectState fresh() {
  return new_project_state(48000);
}

// Hands out a reference into the project, so an assignment through it changes the stored note that
// the functions under test read.
Note& source_note(ProjectState& st, std::uint64_t id) {
  return test::note(st, id);
}

TEST(SourceRhythm, EventsComeFromSoundingPitchedNotesSortedByOnset) {
  ProjectState st = fresh();
  const std::uint32_t src = add_source(st,
                                       {{1, 96000, 120000},
                                        {2, 48000, 72000},
                                        {3, 48000, 60000},
                                        {4, 144000, 168000},
                                        {5, 168000, 192000},
                                        {6, 192000, 216000},
                                        {7, 216000, 240000}},
                                       48000);
  source_note(st, 4).edits.assignment.activated = false;  // switched off
  source_note(st, 5).kind = NoteKind::potential;          // not switched on
  source_note(st, 6).analysed.plausibility = 0.0f;        // unpitched
  source_note(st, 7).kind = NoteKind::potential;          // switched on
  source_note(st, 7).edits.assignment.activated = true;
  // Zero energy on note 1 and NaN on note 3 must both come out as the floor weight 1e-6, while the
  // 0.25 of note 2 passes through unchanged.
  source_note(st, 1).analysed.energy = 0.0f;
  source_note(st, 2).analysed.energy = 0.25f;
  source_note(st, 3).analysed.energy = std::numeric_limits<float>::quiet_NaN();

  const SourceNoteEvents e = source_note_events(st, src);
  // Notes 2 and 3 share an onset and keep their stored order; the clip's
  // position does not count: seconds are from the source's sample 0.
  EXPECT_EQ(e.note_ids, (std::vector<std::uint64_t>{2, 3, 1, 7}));
  // Fatal on purpose: the indexing below would read past the end of a shorter vector.
  ASSERT_EQ(e.events.size(), 4u);
  EXPECT_DOUBLE_EQ(e.events[0].onset, 1.0);
  EXPECT_DOUBLE_EQ(e.events[2].onset, 2.0);
  EXPECT_DOUBLE_EQ(e.events[0].weight, 0.25);
  EXPECT_DOUBLE_EQ(e.events[1].weight, static_cast<double>(1e-6f));
  EXPECT_DOUBLE_EQ(e.events[2].weight, static_cast<double>(1e-6f));
  // Durations are span length over sample rate: (72000 - 48000) / 48000 = 0.5 for note 2 and
  // (60000 - 48000) / 48000 = 0.25 for note 3.
  EXPECT_DOUBLE_EQ(e.events[0].duration, 0.5);
  EXPECT_DOUBLE_EQ(e.events[1].duration, 0.25);

  // An id that belongs to no source gives empty results and an unreliable estimate instead of an
  // error.
  const SourceNoteEvents none = source_note_events(st, 99);
  EXPECT_TRUE(none.events.empty());
  EXPECT_TRUE(none.note_ids.empty());
  const SourceRhythm r = source_rhythm(st, 99);
  EXPECT_TRUE(r.note_ids.empty());
  EXPECT_TRUE(r.estimate.positions.empty());
  EXPECT_FALSE(r.estimate.reliable);
}

TEST(SourceRhythm, AnchorsFollowTheirOrderOfPreference) {
  ProjectState st = fresh();
  const std::uint32_t src = add_source(st, {{1, 1000, 50000}}, 48000);
  Note& n = source_note(st, 1);
  // Three unpitched frames come first, so the first pitched one has index 3. With frame_start 100
  // that is frame 103, and at a hop of 256 it lies at source sample 26368.
  n.analysed.curve = {std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::quiet_NaN(), 12.0f, 3.0f};
  n.analysed.frame_start = 100;
  struct Case {
    const char* name;
    std::optional<std::int64_t> assigned, start_point, onset;
    bool detection;
    std::int64_t span_start;
    QuantizeAnchor anchor;
    double expected;  // timeline samples, clip at 48000
  };
  // The audible start takes the assigned point, then the analysed start point, then the onset,
  // then the span start. The onset anchor ignores the assigned point: with no onset it gives 1000
  // + 48000 = 49000. Results stay within the span, so an onset of 90000 is cut to the note's end,
  // 50000, and a voiced frame at 26368 is raised to a span start of 30000.
  const std::vector<Case> cases = {
      {"span start", {}, {}, {}, false, 1000, QuantizeAnchor::audible_start, 49000},
      {"onset", {}, {}, 2000, false, 1000, QuantizeAnchor::audible_start, 50000},
      {"start point", {}, 3000, 2000, false, 1000, QuantizeAnchor::audible_start, 51000},
      {"assigned", 4000, 3000, 2000, false, 1000, QuantizeAnchor::audible_start, 52000},
      {"onset anchor", 4000, 3000, 2000, false, 1000, QuantizeAnchor::onset, 50000},
      {"onset clamped", {}, {}, 90000, false, 1000, QuantizeAnchor::onset, 98000},
      {"no onset", 4000, {}, {}, false, 1000, QuantizeAnchor::onset, 49000},
      {"voiced", 4000, {}, {}, true, 1000, QuantizeAnchor::voiced, 48000 + 256 * 103},
      {"vowel", 4000, {}, {}, true, 1000, QuantizeAnchor::vowel, 48000 + 256 * 103},
      {"voiced below span", {}, {}, {}, true, 30000, QuantizeAnchor::voiced, 78000},
      {"voiced without data", 4000, {}, {}, false, 1000, QuantizeAnchor::voiced, 52000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All the inputs are written anew for each case because the cases share one note and one
    // source; a value left over from the case before could win the preference.
    n.edits.assignment.starting_point = c.assigned;
    n.analysed.start_point = c.start_point;
    n.analysed.onset = c.onset;
    n.span.start = c.span_start;
    Source& s = st.document.sources[0];
    if (c.detection) {
      s.detection = std::make_shared<DetectionData>();
      s.detection->hop = 256;
    } else {
      s.detection.reset();
    }
    EXPECT_DOUBLE_EQ(note_anchor_position(st, src, n, c.anchor), c.expected);
  }
  // A note without a single pitched frame falls back on the audible start.
  n.analysed.curve = {std::numeric_limits<float>::quiet_NaN()};
  n.edits.assignment.starting_point = 4000;
  EXPECT_DOUBLE_EQ(note_anchor_position(st, src, n, QuantizeAnchor::voiced), 52000);
}

TEST(SourceRhythm, ProjectBeatsReachOneBeatBeyondTheNotes) {
  struct Case {
    const char* name;
    std::int64_t position;
    std::vector<double> beats;
  };
  // Events from 1.1 s to a last end of 2.0 s on the 120 bpm map: beats 1
  // (floor(2.2) - 1) through 5 (ceil(4.0) + 1). A clip at 0.25 s moves the
  // notes on the timeline, and the beats are read back in source seconds.
  const std::vector<Case> cases = {
      {"at the timeline start", 0, {0.5, 1.0, 1.5, 2.0, 2.5}},
      {"clip at 0.25 s", 12000, {0.25, 0.75, 1.25, 1.75, 2.25, 2.75}},
  };
  // For the second case the clip adds 0.25 s, so the events run from 1.35 s to 2.25 s, or beats
  // 2.7 to 4.5. That gives beats floor(2.7) - 1 = 1 through ceil(4.5) + 1 = 6, at 0.5 to 3.0 s on
  // the timeline and 0.25 to 2.75 s in the source.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = fresh();
    const std::uint32_t src =
        add_source(st, {{1, 52800, 60000}, {2, 72000, 84000}, {3, 84000, 96000}}, c.position);
    const SourceRhythm r = source_rhythm_on_project_beats(st, src);
    EXPECT_EQ(r.note_ids, (std::vector<std::uint64_t>{1, 2, 3}));
    ASSERT_EQ(r.estimate.lines.size(), c.beats.size());
    for (std::size_t i = 0; i < c.beats.size(); ++i)
      EXPECT_NEAR(r.estimate.lines[i], c.beats[i], 1e-12);
    ASSERT_EQ(r.estimate.positions.size(), 3u);
  }
}

TEST(SourceRhythm, NotesBeyondEveryBeatWalkGiveTheEmptyEstimate) {
  ProjectState st = fresh();
  // Half the maximum is far beyond a usable beat range, yet leaves room to add the note's length
  // without signed overflow.
  const std::int64_t far = std::numeric_limits<std::int64_t>::max() / 2;
  const std::uint32_t src = add_source(st, {{1, 0, 1000}, {2, far, far + 1000}});
  const SourceRhythm r = source_rhythm_on_project_beats(st, src);
  // The ids are still reported although the estimate is empty, so callers cannot assume that
  // positions has one entry per id.
  EXPECT_EQ(r.note_ids, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(r.estimate.lines.empty());
  EXPECT_TRUE(r.estimate.positions.empty());
}

TEST(SourceRhythm, SteadyNotesGiveTheirOwnRhythmWithTheirIds) {
  ProjectState st = fresh();
  std::vector<NoteSpec> notes;
  // Stored out of time order: the ids follow the events, not the list.
  for (std::uint64_t i = 0; i < 24; ++i) {
    // 7 and 24 share no factor, so k takes each value from 0 to 23 once, in the order 0, 7, 14,
    // 21, 4 and so on. Onsets are 24000 samples apart, half a second, which makes 120 beats per
    // minute.
    const std::uint64_t k = (i * 7) % 24;
    notes.push_back({k + 1, static_cast<std::int64_t>(k) * 24000 + 4800,
                     static_cast<std::int64_t>(k) * 24000 + 20000});
  }
  const std::uint32_t src = add_source(st, notes);
  const SourceRhythm r = source_rhythm(st, src);
  ASSERT_EQ(r.note_ids.size(), 24u);
  for (std::uint64_t k = 0; k < 24; ++k) EXPECT_EQ(r.note_ids[k], k + 1);
  ASSERT_EQ(r.estimate.positions.size(), 24u);
  EXPECT_TRUE(r.estimate.reliable);
  EXPECT_NEAR(r.estimate.median_bpm, 120.0, 2.4);  // the search's tempo steps
  // Every event sits on a beat line 0.1 s past each half second.
  for (const NotePosition& p : r.estimate.positions) EXPECT_NEAR(p.deviation, 0.0, 1e-3);
}

TEST(SourceRhythm, FileTempoRunsThroughTheBeatsOnTheTimeline) {
  struct Case {
    const char* name;
    std::int64_t position;
    std::vector<double> beats;
    std::optional<std::vector<std::int64_t>> samples;
  };
  // Beats become samples as clip position plus seconds times 48000. Half a sample must round to 1,
  // where rounding to even would give 0. Fewer than two beats, or two equal ones, give no map, and
  // a NaN beat lands on sample 0.
  const std::vector<Case> cases = {
      {"two beats", 0, {0.0, 0.5}, std::vector<std::int64_t>{0, 24000}},
      {"clip at one second",
       48000,
       {0.0, 0.5, 1.0},
       std::vector<std::int64_t>{48000, 72000, 96000}},
      {"rounded halves away", 0, {0.5 / 48000, 1.5 / 48000}, std::vector<std::int64_t>{1, 2}},
      {"one beat", 0, {0.5}, std::nullopt},
      {"no beats", 0, {}, std::nullopt},
      {"not ascending", 0, {0.5, 0.5}, std::nullopt},
      {"not a number", 0, {nan, 1.0}, std::vector<std::int64_t>{0, 48000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = fresh();
    const std::uint32_t src = add_source(st, {}, c.position);
    RhythmEstimate e;
    e.lines = c.beats;
    const std::optional<TempoMap> map = file_tempo_from_beats(st, src, e);
    // Presence must match before going on, since the expected samples are dereferenced below
    // whenever a map exists.
    ASSERT_EQ(map.has_value(), c.samples.has_value());
    if (!map) continue;
    EXPECT_EQ(map->origin, TempoOrigin::detected);
    ASSERT_EQ(map->points.size(), c.samples->size());
    for (std::size_t i = 0; i < map->points.size(); ++i) {
      // Beats are numbered from 0 by their index in the estimate, whatever their time.
      EXPECT_DOUBLE_EQ(map->points[i].beat, static_cast<double>(i));
      EXPECT_DOUBLE_EQ(map->points[i].sample, static_cast<double>((*c.samples)[i]));
    }
  }
}

}  // namespace
}  // namespace nv
