// The tempo map commands: constant, mean, smoothed and linear tempo, bar 1,
// a dragged beat, free assignment, time signatures, Auto Stretch, the rhythm
// report and learning the host's tempo.

#include <gtest/gtest.h>

#include <limits>

#include "tempo_test_support.hpp"

namespace nv {
namespace {

using test::ok;
using test::run;
using P = std::vector<std::pair<double, double>>;

// The tests send tempo commands as JSON text to a new 48 kHz project and then compare the answer,
// the tempo map and sometimes the undo stack. The fixture holds the project in `st`, and `tempo()`
// reaches into its document, so a test can write map points directly before a command runs. `ok`
// is for commands that must succeed and hands back their JSON, while `run` keeps the error for the
// refusal checks. State carries over from one command to the next within a test, so the order of
// the calls matters. At 120 bpm one beat is 24000 samples, which most of the expected positions
// build on.
class TempoMapCommands : public ::testing::Test {
 protected:
  ProjectState st = new_project_state(48000);
  TempoMap& tempo() { return st.document.tempo; }
  // Beats 0..4 at 24000, 48000, 96000, 120000, 144000 samples: 120, 60, 120, 120 bpm.
  void uneven_map() { tempo().points = {{0, 0}, {1, 24000}, {2, 72000}, {3, 96000}, {4, 120000}}; }
};

TEST_F(TempoMapCommands, SetConstantTakesTenTo999AndKeepsBeatZeroInPlace) {
  // The map has no point on beat 0. Its place comes from the line between the two points: 96000
  // samples over 4 beats is 24000 a beat, so two beats after sample 0.
  tempo().points = {{-2, 0}, {2, 96000}};  // beat 0 at sample 48000
  st.document.host_context.tempo = true;
  const struct {
    const char* bpm;
    bool accepted;
  } cases[] = {{"10", true}, {"999", true}, {"9.99", false}, {"999.01", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpm);
    const auto r = run(st, "tempo.set_constant", std::string(R"({"bpm": )") + c.bpm + "}");
    EXPECT_EQ(bool(r), c.accepted) << test::error_text(r);
    if (!c.accepted) {
      EXPECT_EQ(test::error_text(r), "invalid arguments: bpm must be 10 to 999");
    }
  }
  // The refused values come last in the table, so the map must still show the accepted 999, with
  // beat 0 where it was at the start.
  EXPECT_EQ(test::points_of(tempo()), (P{{0, 48000}}));
  EXPECT_EQ(tempo().bpm, 999.0);
  EXPECT_FALSE(st.document.host_context.tempo);
}

TEST_F(TempoMapCommands, MakeConstantAnswersTheMeanOrTheOnePointsBpm) {
  // A map with one point has no stretch to average over, so the answer is the bpm stored with it.
  EXPECT_EQ(ok(st, "tempo.make_constant", "{}"), json::Value({{"bpm", 120.0}}));
  uneven_map();
  // The mean is taken over the whole span and not over the segments' tempi: 4 beats in 120000
  // samples is 30000 a beat, or 96 bpm.
  EXPECT_EQ(ok(st, "tempo.make_constant", "{}"), json::Value({{"bpm", 96.0}}));
  EXPECT_EQ(test::points_of(tempo()), (P{{0, 0}}));
}

TEST_F(TempoMapCommands, SmoothRadiusFollowsTheModeAndTheFirstSignature) {
  // Three beats to the bar make "bars" answer 6, twice the bar's length. The radii 2 and 1 belong
  // to the other modes.
  st.document.time_signatures.changes = {TimeSignature{0, 3, 4, false}};
  const struct {
    const char* mode;
    std::optional<std::uint32_t> radius;
  } cases[] = {{"bars", 6}, {"beats", 2}, {"between", 1}, {"Bars", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Smoothing rewrites the points, so the map is set again for the next mode to start from the
    // same input.
    uneven_map();
    const auto r = run(st, "tempo.smooth", std::string(R"({"mode": ")") + c.mode + "\"}");
    if (c.radius) {
      ASSERT_TRUE(r) << test::error_text(r);
      EXPECT_EQ(*r, json::Value({{"radius_beats", *c.radius}}));
    } else {
      EXPECT_EQ(test::error_text(r), std::string("invalid arguments: bad mode ") + c.mode);
    }
  }
}

TEST_F(TempoMapCommands, ReversedBeatRangesArePutInOrder) {
  for (const char* command : {"tempo.linear", "tempo.smooth"}) {
    SCOPED_TRACE(command);
    const std::string extra =
        std::string(command) == "tempo.smooth" ? R"("mode": "between", )" : "";
    uneven_map();
    ok(st, command, "{" + extra + R"("start_beat": 0, "end_beat": 4})");
    // This must be a copy, since the map is overwritten before the reversed range is tried.
    const TempoMap forward = tempo();
    uneven_map();
    ok(st, command, "{" + extra + R"("start_beat": 4, "end_beat": 0})");
    EXPECT_EQ(tempo(), forward);
    // Without this check the test would also pass if both runs had left the map alone.
    EXPECT_NE(test::points_of(forward),
              (P{{0, 0}, {1, 24000}, {2, 72000}, {3, 96000}, {4, 120000}}));
  }
}

TEST_F(TempoMapCommands, LinearWithoutInnerPointsChangesNothing) {
  uneven_map();
  const TempoMap before = tempo();
  // Beats 1 and 2 are neighbouring points, so nothing lies between them to be put on the line.
  // That is a success with an empty answer, not an error.
  EXPECT_EQ(ok(st, "tempo.linear", R"({"start_beat": 1, "end_beat": 2})"), json::Value::object());
  EXPECT_EQ(test::points_of(tempo()), test::points_of(before));
}

TEST_F(TempoMapCommands, BarOneDefaultsToTheEarliestClip) {
  const std::uint32_t a = test::add_source(st, {}, 96000);
  test::add_source(st, {}, 48000);
  // The clip at 48000 was added second, so the earliest position decides and not the order of
  // adding.
  EXPECT_EQ(ok(st, "tempo.set_bar_one", "{}"), json::Value({{"sample", 48000.0}}));
  EXPECT_DOUBLE_EQ(tempo_map_sample_to_beat(tempo(), 48000), 0.0);
  // With a source the file tempo is rebased at the position less the offset.
  ok(st, "tempo.set_bar_one", R"({"sample": 120000, "source": )" + std::to_string(a) + "}");
  // The clip of this source starts at 96000, so project sample 120000 is sample 24000 inside the
  // file.
  const TempoMap& file = find_source(st.document, a)->file_tempo->map;
  EXPECT_DOUBLE_EQ(tempo_map_sample_to_beat(file, 24000), 0.0);
  ProjectState empty = new_project_state(48000);
  EXPECT_EQ(ok(empty, "tempo.set_bar_one", "{}"), json::Value({{"sample", 0.0}}));
}

TEST_F(TempoMapCommands, SetBeatAddsAnAnchorToAOnePointMap) {
  EXPECT_EQ(ok(st, "tempo.set_beat", R"({"beat": 4, "sample": 100000})"),
            json::Value({{"points", 3}}));
  // The anchor sits 64 beats after the beat that was set, at the sample it had under the old 120
  // bpm. Without it, one moved beat would leave nothing to hold the later beats in place.
  EXPECT_EQ(test::points_of(tempo()), (P{{0, 0}, {4, 100000}, {68, 68 * 24000.0}}));
  ProjectState other = new_project_state(48000);
  // Beat 0 already has a point, which is moved, so the anchor is the one point added and the count
  // is 2 instead of 3.
  EXPECT_EQ(ok(other, "tempo.set_beat", R"({"beat": 0, "sample": 1000})"),
            json::Value({{"points", 2}}));
  EXPECT_EQ(other.document.tempo.origin, TempoOrigin::user);
}

TEST_F(TempoMapCommands, SetBeatCannotPassItsNeighbours) {
  uneven_map();
  const TempoMap before = tempo();
  // Beat 3 is at 96000, so 100000 would put beat 2 behind it. The refusal must leave neither a
  // changed map nor an undo step.
  const auto r = run(st, "tempo.set_beat", R"({"beat": 2, "sample": 100000})");
  EXPECT_EQ(test::error_text(r), "invalid arguments: a beat cannot pass its neighbours");
  EXPECT_EQ(tempo(), before);
  EXPECT_TRUE(st.undo_stack.empty());
}

TEST_F(TempoMapCommands, FreeRangesOfAFileTempoAreClearedTogether) {
  const std::uint32_t s = test::add_source(st, {});
  const std::string src = std::to_string(s);
  EXPECT_EQ(ok(st, "tempo.free", R"({"on": true, "source": )" + src + R"(, "from_beat": 8})"),
            json::Value({{"free", true}, {"ranges", 1}}));
  ok(st, "tempo.free", R"({"on": true, "source": )" + src + "}");
  // The second call gives no `from_beat` and adds a range beside the one from beat 8. Switching
  // off below then drops both at once.
  EXPECT_EQ(find_source(st.document, s)->file_tempo->free.size(), 2u);
  EXPECT_EQ(ok(st, "tempo.free", R"({"on": false, "source": )" + src + "}"),
            json::Value({{"free", false}, {"ranges", 0}}));
  // Without a source the project's map is meant. It carries a single flag, so the answer has no
  // count of ranges even though a beat is given.
  EXPECT_EQ(ok(st, "tempo.free", R"({"on": true, "from_beat": 3})"), json::Value({{"free", true}}));
  EXPECT_TRUE(tempo().free);
  EXPECT_EQ(test::error_text(run(st, "tempo.free", R"({"on": true, "source": 99})")),
            "invalid arguments: no source 99");
}

TEST_F(TempoMapCommands, TimeSignaturesFollowTheRules) {
  st.document.host_context.meter = true;
  const struct {
    const char* args;
    bool accepted;
  } cases[] = {{"[1, 7, 8]", true},   {"[1, 3, 6]", false},  {"[1, 0, 4]", false},
               {"[1, 65, 4]", false}, {"[2, 64, 64]", true}, {"[-3, 1, 1]", true},
               {"[3, 4, 128]", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = run(st, "tempo.set_time_signature", c.args);
    EXPECT_EQ(bool(r), c.accepted) << test::error_text(r);
    if (!c.accepted) {
      EXPECT_EQ(test::error_text(r), "invalid arguments: bad time signature");
    }
  }
  // Three accepted signatures at different places join the entry that was there from the start.
  // The four refused ones add nothing.
  EXPECT_EQ(st.document.time_signatures.changes.size(), 4u);
  EXPECT_FALSE(st.document.host_context.meter);
}

TEST_F(TempoMapCommands, AutoStretchMovesDetectedBeatsOntoTheProjectBeats) {
  // Clip at 4800: the source's beats at 0, 26000, 50000 (project 4800, 30800,
  // 54800) move onto the project beats 0, 1, 2 at 120 bpm (0, 24000, 48000).
  const std::uint32_t s = test::add_source(
      st, {{.id = 1, .start = 0, .end = 13000}, {.id = 2, .start = 26000, .end = 26010}}, 4800);
  test::give_beats(st, s, {0, 26000, 50000});
  EXPECT_EQ(ok(st, "tempo.auto_stretch", "[" + std::to_string(s) + "]"),
            json::Value({{"beats", 3}}));
  const Note& a = test::note(st, 1);
  // The first beat goes from project sample 4800 to 0 and the note's start with it.
  EXPECT_EQ(a.edits.time.start_delta, -4800);
  // Source sample 13000 is half way from 0 to 26000, so it lands at 12000, half way to project
  // beat 1. Unedited, the end was at 4800 + 13000 = 17800, which gives -5800.
  EXPECT_EQ(a.edits.time.end_delta, 12000 - 4800 - 13000);  // half way to the second beat
  EXPECT_EQ(a.revision, 1u);
  // The short note keeps a millisecond.
  const EditedSpan b = note_edited_span(test::note(st, 2));
  // The note is 10 samples long and the stretch here is one to one (24000 onto 24000), so the
  // least length of 48000 / 1000 = 48 decides.
  EXPECT_EQ(b.end - b.start, 48);
  ProjectState none = new_project_state(48000);
  const std::uint32_t t = test::add_source(none, {});
  test::give_beats(none, t, {});
  EXPECT_EQ(test::error_text(run(none, "tempo.auto_stretch", "[" + std::to_string(t) + "]")),
            "the source has no detected beats");
  // An unknown source id gets the same message as a source whose list of beats is empty.
  EXPECT_EQ(test::error_text(run(none, "tempo.auto_stretch", "[77]")),
            "the source has no detected beats");
}

TEST_F(TempoMapCommands, LearnRefusesNoChangesAndTempiOfZeroOrBelow) {
  const struct {
    const char* args;
    const char* error;
  } cases[] = {{R"({"changes": []})", "invalid arguments: no tempo changes to learn"},
               {R"({"changes": [[0, 120], [96000, 0]]})",
                "invalid arguments: a tempo change needs a tempo above 0 BPM"},
               {R"({"changes": [[0, -90]]})",
                "invalid arguments: a tempo change needs a tempo above 0 BPM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const TempoMap before = tempo();
    // One bad entry refuses the whole list: the valid change at 0 in the second case must not
    // reach the map.
    EXPECT_EQ(test::error_text(run(st, "tempo.learn", c.args)), c.error);
    EXPECT_EQ(tempo(), before);
  }
  st.document.host_context.tempo = true;
  const json::Value r =
      ok(st, "tempo.learn", R"({"changes": [[96000, 60], [0, 120]], "stretch": true})");
  EXPECT_EQ(r.at("stretched"), json::Value::array());
  EXPECT_EQ(r.at("points"), tempo().points.size());
  // The changes were given out of order. Put in order, 120 bpm holds from 0 to 96000, which is 4
  // beats of 24000 samples.
  EXPECT_DOUBLE_EQ(tempo_map_beat_to_sample(tempo(), 4), 96000);
  EXPECT_FALSE(st.document.host_context.tempo);
}

TEST_F(TempoMapCommands, LearnStretchesOnlyTransferredSources) {
  const std::uint32_t a = test::add_source(st, {{.id = 1, .start = 0, .end = 1000}});
  const std::uint32_t b = test::add_source(st, {{.id = 2, .start = 0, .end = 1000}});
  const std::uint32_t c = test::add_source(st, {{.id = 3, .start = 0, .end = 1000}});
  test::give_beats(st, a, {0, 20000, 40000});
  test::give_beats(st, b, {0, 20000, 40000});
  find_source(st.document, a)->transfer_host_start = 0;
  find_source(st.document, c)->transfer_host_start = 0;  // no beats: passed over
  const json::Value r = ok(st, "tempo.learn", R"({"changes": [[0, 120]], "stretch": true})");
  // Both conditions are needed: the second source has beats but no transfer position, the third a
  // position but no beats.
  EXPECT_EQ(r.at("stretched"), json::Value::array({a}));
  EXPECT_EQ(test::note(st, 2).revision, 0u);
}

TEST_F(TempoMapCommands, RhythmReportsEverySourceAndReadsNothingIn) {
  const std::uint32_t s = test::add_source(st, {{.id = 1, .start = 0, .end = 1000}});
  const TempoMap before = tempo();
  const json::Value r = ok(st, "tempo.rhythm", "{}");
  ASSERT_EQ(r.at("sources").size(), 1u);
  EXPECT_EQ(r.at("sources")[0].at("source"), s);
  EXPECT_EQ(tempo(), before);
  EXPECT_TRUE(st.undo_stack.empty());
  // The field is `sources`. A misspelt name is refused rather than ignored, which would have
  // reported on everything.
  EXPECT_EQ(test::error_text(run(st, "tempo.rhythm", R"({"source": 1})")),
            "invalid arguments: tempo.rhythm: unknown field `source`, expected `sources`");
}

}  // namespace
}  // namespace nv
