// File tempo and tempo assignment: the default file tempo, regions, free
// assignment finalized, copying tempo between the song and a file, the ARA
// options, the tempo the editor draws, and the host's musical context.

#include "commands/families/tempo/tempo_assign.hpp"

#include <gtest/gtest.h>

#include "tempo_test_support.hpp"

namespace nv {
namespace {

using test::ok;
using test::run;
using P = std::vector<std::pair<double, double>>;

class TempoAssign : public ::testing::Test {
 protected:
  // At 48000 samples a second a beat at 120 bpm is 24000 samples long, which is the spacing behind
  // most numbers below.
  ProjectState st = new_project_state(48000);
  std::uint32_t source = 0;
  std::string src;
  void SetUp() override {
    // The clip does not start at 0 on purpose: a file sample is the timeline sample minus 9600, so
    // a command that mixes up the two scales gives visibly wrong points.
    source = test::add_source(st, {}, 9600);  // timeline offset 9600
    src = std::to_string(source);
  }
  // Dereferences both the source and its optional file tempo, so it may be called only after a
  // command or the test itself has stored one. The reference leads into the document, which lets
  // tests overwrite the stored map directly.
  FileTempo& file() { return *find_source(st.document, source)->file_tempo; }
  // The sample is a timeline position, not a file position. The extra text is spliced in just
  // before the closing brace, so it must begin with a comma.
  json::Value region(const std::string& action, double sample, std::string extra = "") {
    return ok(st, "tempo.region",
              R"({"source": )" + src + R"(, "action": ")" + action + R"(", "sample": )" +
                  std::to_string(sample) + extra + "}");
  }
};

TEST_F(TempoAssign, TheDefaultFileTempoComesFromTheBeatsOr120) {
  // Without detected beats the map has a single point, beat 0 at file sample 0.
  EXPECT_EQ(test::points_of(source_file_tempo_or_default(st, source)->map), (P{{0, 0}}));
  EXPECT_FALSE(find_source(st.document, source)->file_tempo);  // nothing stored
  test::give_beats(st, source, {1000, 25000, 49000});
  const auto made = source_file_tempo_or_default(st, source);
  EXPECT_EQ(test::points_of(made->map), (P{{0, 1000}, {1, 25000}, {2, 49000}}));
  // A map made from beats still gets exactly one region, from file sample 0 with one sub beat per
  // quarter note.
  EXPECT_EQ(made->regions, (std::vector<TempoRegion>{{0.0, 1}}));
  EXPECT_FALSE(made->confirmed);
  EXPECT_FALSE(source_file_tempo_or_default(st, 42));
}

TEST_F(TempoAssign, RegionsAreAddedRemovedAndSubdivided) {
  // Timeline 57600 minus the offset gives file sample 48000. The count of 2 includes the region
  // that starts at 0.
  EXPECT_EQ(region("add", 9600 + 48000), json::Value({{"regions", 2}}));
  // File sample 60000 lies inside the region that starts at 48000, so that region gets the new
  // subdivision and its start does not move.
  region("subdivision", 9600 + 60000, R"(, "subdivision": 3)");
  EXPECT_EQ(file().regions, (std::vector<TempoRegion>{{0, 1}, {48000, 3}}));
  region("add", 9600 + 96000);  // takes the subdivision of the region it splits
  region("add", 0);             // a negative file position starts at 0, after the first region
  EXPECT_EQ(file().regions, (std::vector<TempoRegion>{{0, 1}, {0, 1}, {48000, 3}, {96000, 3}}));
  region("subdivision", 0);  // before every start: the first region... and no value means 1
  // Two boundaries equally near (48000 and 96000 around 72000): the earlier goes.
  region("remove", 9600 + 72000);
  // Only the boundary at 48000 is gone. The region from 96000 keeps its 3, and the stretch before
  // it falls to the preceding region with subdivision 1.
  EXPECT_EQ(file().regions, (std::vector<TempoRegion>{{0, 1}, {0, 1}, {96000, 3}}));
  // Each text continues the JSON after the source number, hence the leading comma and the closing
  // brace. 33 and 0 are the nearest values outside the accepted range.
  const struct {
    std::string args;
    const char* error;
  } cases[] = {
      {R"(, "action": "subdivision", "sample": 0, "subdivision": 33})",
       "invalid arguments: a subdivision is 1 to 32 sub beats per quarter note"},
      {R"(, "action": "subdivision", "sample": 0, "subdivision": 0})",
       "invalid arguments: a subdivision is 1 to 32 sub beats per quarter note"},
      {R"(, "action": "split", "sample": 0})", "invalid arguments: bad region action split"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(test::error_text(run(st, "tempo.region", R"({"source": )" + src + c.args)), c.error);
  }
  // With one region left there is no boundary, since the start of the first region does not count
  // as one.
  file().regions.resize(1);
  EXPECT_EQ(test::error_text(run(st, "tempo.region",
                                 R"({"source": )" + src + R"(, "action": "remove", "sample": 0})")),
            "there is no region boundary to remove");
  EXPECT_EQ(
      test::error_text(run(st, "tempo.region", R"({"source": 5, "action": "add", "sample": 0})")),
      "invalid arguments: no source 5");
}

TEST_F(TempoAssign, FinalizeFreeNumbersEveryRangeAndClearsTheFlag) {
  ok(st, "tempo.free", R"({"on": true, "source": )" + src + "}");
  // Finalizing counts the beats instead of rounding their numbers: 1.7 becomes 1 and 5.0 becomes
  // 2, while the samples stay where they are.
  file().map.points = {{0.2, 0}, {1.7, 24000}, {5.0, 48000}};
  EXPECT_EQ(ok(st, "tempo.finalize_free", "[" + src + "]"), json::Value({{"finalized", 1}}));
  EXPECT_EQ(test::points_of(file().map), (P{{0, 0}, {1, 24000}, {2, 48000}}));
  EXPECT_FALSE(file().map.free);
  EXPECT_TRUE(file().free.empty());
  // The flag and the free ranges were cleared by the first call, so a second call finds nothing to
  // finalize and still succeeds.
  EXPECT_EQ(ok(st, "tempo.finalize_free", "[" + src + "]"), json::Value({{"finalized", 0}}));
}

TEST_F(TempoAssign, SongAndFileTempoMoveByTheTimelineOffset) {
  st.document.tempo.points = {{0, 9600}, {4, 105600}};  // 120 bpm from the clip's start
  EXPECT_EQ(ok(st, "tempo.copy_song_to_file", "[" + src + "]"), json::Value({{"file_bpm", 120.0}}));
  // Copying to the file subtracts the offset from each point: 9600 becomes 0 and 105600 becomes
  // 96000. Beat numbers are kept.
  EXPECT_EQ(test::points_of(file().map), (P{{0, 0}, {4, 96000}}));
  EXPECT_TRUE(file().confirmed);
  // Four beats over 192000 samples are 48000 samples each, or 60 bpm. Applying this to the project
  // adds the offset back, so 192000 ends up at 201600.
  file().map.points = {{0, 0}, {4, 192000}};
  EXPECT_EQ(ok(st, "tempo.apply_file_to_project", "[" + src + "]"),
            json::Value({{"song_bpm", 60.0}}));
  EXPECT_EQ(test::points_of(st.document.tempo), (P{{0, 9600}, {4, 201600}}));
}

TEST_F(TempoAssign, AraOptions) {
  // The song starts at 120 bpm and the file at 60, so the two results show which way the tempo
  // moved: not at all, file to song, song to file, and a constant tempo taken from the file.
  const struct {
    const char* option;
    double song_bpm;
    double file_bpm;
  } cases[] = {{"confirm_file", 120, 60},
               {"assign_file", 60, 60},
               {"apply_project", 120, 120},
               {"apply_constant", 60, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Both tempi are set anew in each round, because the options overwrite them and a later case
    // would otherwise start from the result of an earlier one.
    st.document.tempo = TempoMap{};
    FileTempo f = file_tempo_from_map(TempoMap{});
    f.map.points = {{0, 0}, {2, 96000}};
    find_source(st.document, source)->file_tempo = f;
    EXPECT_EQ(
        ok(st, "tempo.ara_option", R"({"source": )" + src + R"(, "option": ")" + c.option + "\"}"),
        json::Value({{"song_bpm", c.song_bpm}, {"file_bpm", c.file_bpm}}));
    // All four options confirm the file tempo, including the one that changes neither tempo.
    EXPECT_TRUE(file().confirmed);
  }
  EXPECT_EQ(
      test::error_text(run(st, "tempo.ara_option", R"({"source": )" + src + R"(, "option": "x"})")),
      "invalid arguments: bad ARA tempo option x");
}

TEST_F(TempoAssign, TheDrawnTempoNeverWaitsForTheBeatAnalysis) {
  // The cell stays empty until the sender delivers, which lets the test look at the drawn tempo
  // before and after the beats arrive.
  auto [cell, sender] = BeatsCell::pending();
  auto d = std::make_shared<DetectionData>();
  d->beats = cell;
  // The source shares this detection object with the local pointer, so beats received through one
  // are seen through the other.
  find_source(st.document, source)->detection = d;
  // Pending beats: the default is drawn at once, placed on the timeline.
  EXPECT_EQ(test::points_of(view_tempo_map(st, true)), (P{{0, 9600}}));
  Beats b;
  b.beats = {0, 12000, 24000};
  sender.send(b);
  ASSERT_TRUE(detection_beats(*d));  // received: the cell is filled
  // The beats are file samples and are drawn 9600 later, so 12000 appears at 21600.
  EXPECT_EQ(test::points_of(view_tempo_map(st, true)), (P{{0, 9600}, {1, 21600}, {2, 33600}}));
  EXPECT_EQ(view_tempo_map(st, false), st.document.tempo);
  EXPECT_EQ(current_source_id(st), source);
  EXPECT_FALSE(current_source_id(new_project_state(48000)));
}

// --- the host's musical context ----------------------------------------------------------

class HostContext : public ::testing::Test {
 protected:
  ProjectState st = new_project_state(48000);
  json::Value set(const std::string& args) { return ok(st, "tempo.set_host_context", args); }
};

TEST_F(HostContext, AnEmptyContextOnlyClearsTheFlags) {
  // All four flags start set, so the empty context has something to clear and the first call
  // counts as a change.
  st.document.host_context = {true, true, true, true};
  const Document before = st.document;
  EXPECT_EQ(
      set("{}"),
      json::Value({{"tempo_source", "norvane-vantone"},
                   {"bpm", 120.0},
                   {"host_context",
                    {{"tempo", false}, {"meter", false}, {"chords", false}, {"keys", false}}}}));
  EXPECT_EQ(st.undo_stack.size(), 1u);  // the flags changed
  EXPECT_TRUE(st.modified);
  // The same context again changes nothing: no undo step.
  set("{}");
  EXPECT_EQ(st.undo_stack.size(), 1u);
  ASSERT_TRUE(run(st, "edit.undo"));
  EXPECT_EQ(st.document.host_context, before.host_context);
}

TEST_F(HostContext, TempoEntriesBecomeTheTempoMap) {
  const struct {
    const char* name;
    std::string args;
    P points;
    double bpm;
  } cases[] = {
      {"constant", R"({"tempo_entries": [[0, 0], [2, 4]]})", {{0, 0}}, 120},
      {"offset",
       R"({"tempo_entries": [[0, 0], [2, 4]], "offset_seconds": 1.5})",
       {{0, -72000}},
       120},
      {"changing, seconds going backwards dropped",
       R"({"tempo_entries": [[0, 0], [2, 4], [3, 3], [4, 6], [4, 7]]})",
       {{0, 0}, {4, 96000}, {6, 192000}},
       60},
  };
  // The cases share one state: each context has to replace the map left by the one before. The
  // offset case moves beat 0 back by 1.5 times 48000, or 72000 samples. In the changing case [3,
  // 3] and [4, 7] leave no point, and the reported bpm is that of the last segment: two quarters
  // in two seconds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value r = set(c.args);
    EXPECT_EQ(r.at("tempo_source"), "host");
    EXPECT_EQ(test::points_of(st.document.tempo), c.points);
    EXPECT_EQ(st.document.tempo.bpm, c.bpm);
    EXPECT_EQ(st.document.tempo.origin, TempoOrigin::host);
  }
  const TempoMap before = st.document.tempo;
  // One entry spans no time and gives no tempo, so the host is no longer named as the source, but
  // the map it wrote earlier stays.
  EXPECT_EQ(set(R"({"tempo_entries": [[5, 0]]})").at("tempo_source"), "norvane-vantone");
  EXPECT_EQ(st.document.tempo, before);
}

// The entries arrive out of order. The last two, with a numerator of 0 and a denominator of 6,
// leave no signature.
TEST_F(HostContext, BarSignaturesBecomeTimeSignatures) {
  set(R"({"bar_signatures": [[8, 3, 4], [0, 4, 4], [9, 6, 8], [10, 0, 4], [12, 7, 6]]})");
  // 3/4 at quarter 8 is bar 2; 6/8 one quarter later falls into bar 2 too and wins.
  EXPECT_EQ(st.document.time_signatures.changes,
            (std::vector<TimeSignature>{{0, 4, 4, false}, {2, 6, 8, false}}));
  EXPECT_TRUE(st.document.host_context.meter);
}

TEST_F(HostContext, ChordsAndKeysSpanToTheNextEntry) {
  set(R"({"chords": [{"quarter": 4, "chord": {"root": 7, "quality": "major"}}, {"quarter": 0,
          "chord": {"root": 0, "quality": "minor"}}, {"quarter": 6}],
          "keys": [{"quarter": 0, "tonic": 14, "mode": "minor"}], "last_span_beats": 2})");
  const auto& chords = st.document.chords;
  // Entries are put in order of their quarter before they are joined into spans. The third has no
  // chord, so it ends the span before it and adds none itself.
  ASSERT_EQ(chords.size(), 2u);
  EXPECT_EQ(chords[0].start_beat, 0);
  EXPECT_EQ(chords[0].end_beat, 4);
  EXPECT_EQ(chords[1].end_beat, 6);  // the gap at 6 ends it
  ASSERT_EQ(st.document.keys.size(), 1u);
  // Tonics wrap at twelve: 14 becomes 2.
  EXPECT_EQ(st.document.keys[0].tonic, 2);
  // No key follows, so the length comes from the last span of 2 beats.
  EXPECT_EQ(st.document.keys[0].end_beat, 2);
  EXPECT_EQ(st.document.scale.tonic, 2);
  // Locked: the key track is replaced, the scale is not.
  st.document.prefs.scale_locked = true;
  const std::uint8_t tonic = st.document.scale.tonic;
  set(R"({"keys": [{"quarter": 0, "tonic": 5, "mode": "major"}]})");
  EXPECT_EQ(st.document.keys[0].tonic, 5);
  EXPECT_EQ(st.document.scale.tonic, tonic);
}

}  // namespace
}  // namespace nv
