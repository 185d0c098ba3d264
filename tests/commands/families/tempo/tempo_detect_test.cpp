// "tempo.detect": beats of one source or joint detection of several, the
// range filter, refusals, levels, bar 1 at the first downbeat, merging and
// the file tempo.

#include "commands/families/tempo/tempo_detect.hpp"

#include <gtest/gtest.h>

#include "tempo_test_support.hpp"

namespace nv {
namespace {

using test::ok;
using test::run;

class TempoDetect : public ::testing::Test {
 protected:
  ProjectState st = new_project_state(48000);
  std::uint32_t source = 0;
  void SetUp() override {
    // Beats every 24000 samples (120 bpm) from 12000 on, the clip at 4800.
    source = test::add_source(st, {}, 4800);
    test::give_beats(st, source, test::even_beats(12000, 24000, 5), {36000});
  }
};

TEST_F(TempoDetect, WritesTheProjectTempoWithBarOneAtTheFirstDownbeat) {
  st.document.host_context.tempo = true;
  const json::Value r = ok(st, "tempo.detect", "{}");
  EXPECT_EQ(r, json::Value({{"written", true},
                            {"bpm", 120.0},
                            {"median_bpm", 120.0},
                            {"beats", 5},
                            {"tracker", "onset"},
                            {"tracker_note", "stored"}}));
  const TempoMap& m = st.document.tempo;
  EXPECT_EQ(m.origin, TempoOrigin::detected);
  EXPECT_FALSE(m.free);
  EXPECT_FALSE(st.document.host_context.tempo);
  // The first downbeat (36000 + 4800) is beat 0; the beat before it is -1.
  EXPECT_DOUBLE_EQ(tempo_map_sample_to_beat(m, 40800), 0.0);
  EXPECT_DOUBLE_EQ(tempo_map_sample_to_beat(m, 16800), -1.0);
}

TEST_F(TempoDetect, KeepsTheBeatsOfTheRangeBothEndsIncluded) {
  const struct {
    const char* args;
    std::optional<std::uint64_t> beats;
  } cases[] = {
      {R"({"start_sample": 40800, "end_sample": 64800})", 2},
      {R"({"start_sample": 40801, "end_sample": 64800})", std::nullopt},
      {R"({"start_sample": 40800, "end_sample": 64799})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = run(st, "tempo.detect", c.args);
    if (c.beats) {
      ASSERT_TRUE(r) << test::error_text(r);
      EXPECT_EQ(r->at("beats"), *c.beats);
    } else {
      EXPECT_EQ(test::error_text(r), "the selection holds fewer than two beats");
    }
  }
}

TEST_F(TempoDetect, LevelsChangeTheBeatCount) {
  const struct {
    const char* level;
    std::uint64_t beats;
    double bpm;
  } cases[] = {{"half", 3, 60.0}, {"double", 9, 240.0}, {"triple", 13, 360.0}, {"third", 2, 40.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const json::Value r = ok(st, "tempo.detect", std::string(R"({"level": ")") + c.level + "\"}");
    EXPECT_EQ(r.at("beats"), c.beats);
    EXPECT_DOUBLE_EQ(r.at("bpm").get<double>(), c.bpm);
  }
  EXPECT_EQ(test::error_text(run(st, "tempo.detect", R"({"level": "quarter"})")),
            "invalid arguments: level must be half, double, two_thirds, three_halves, third or "
            "triple, not quarter");
  // A level that leaves one beat writes nothing.
  EXPECT_EQ(
      test::error_text(run(st, "tempo.detect",
                           R"({"level": "third", "start_sample": 40800, "end_sample": 64800})")),
      "the beats at this level are fewer than two");
}

TEST_F(TempoDetect, RefusesATempoOutsideTheRangeWithoutChangingAnything) {
  st.detect.tempo.max_bpm = 100.5;
  const TempoMap before = st.document.tempo;
  // The level is read only after the tempo was accepted.
  const json::Value r = ok(st, "tempo.detect", R"({"level": "quarter"})");
  EXPECT_EQ(r, json::Value({{"written", false},
                            {"reason", "the detected tempo 120.0 BPM is outside 50 to 100.5 BPM"},
                            {"median_bpm", 120.0},
                            {"beats", 5}}));
  EXPECT_EQ(st.document.tempo, before);
}

TEST_F(TempoDetect, MergesIntoTheOldTempoOutsideTheDetectedRange) {
  // Old map: 60 bpm from sample 0; old points at 0, the first detected beat
  // (16800), inside (40800) and after the last one (200000).
  st.document.tempo.points = {{0, 0}, {0.35, 16800}, {0.85, 40800}, {4.1, 200000}};
  const TempoMap old = st.document.tempo;
  ok(st, "tempo.detect", R"({"merge": true})");
  const TempoMap& m = st.document.tempo;
  std::vector<double> samples;
  for (const TempoPoint& p : m.points) samples.push_back(p.sample);
  EXPECT_EQ(samples, (std::vector<double>{0, 16800, 40800, 64800, 88800, 112800, 200000}));
  // Numbering holds before the range and runs on without a jump after it.
  EXPECT_DOUBLE_EQ(m.points[1].beat, 0.35);
  EXPECT_DOUBLE_EQ(m.points[5].beat, 4.35);
  EXPECT_DOUBLE_EQ(m.points[6].beat - m.points[5].beat,
                   4.1 - tempo_map_sample_to_beat(old, 112800));
}

TEST_F(TempoDetect, AssignToFileWritesTheFileTempoInFileSamples) {
  const TempoMap before = st.document.tempo;
  ok(st, "tempo.detect", R"({"assign_to_file": true})");
  EXPECT_EQ(st.document.tempo, before);
  const FileTempo& f = *find_source(st.document, source)->file_tempo;
  EXPECT_TRUE(f.confirmed);
  EXPECT_DOUBLE_EQ(tempo_map_sample_to_beat(f.map, 36000), 0.0);
  // With two sources the project tempo is written instead.
  EXPECT_EQ(
      test::error_text(run(st, "tempo.detect", R"({"sources": [77], "assign_to_file": true})")),
      "no tempo could be detected");
}

TEST_F(TempoDetect, FailsWithoutSourcesOrBeats) {
  EXPECT_EQ(test::error_text(run(st, "tempo.detect", R"({"sources": []})")),
            "there is no source to detect the tempo of");
  ProjectState empty = new_project_state(48000);
  EXPECT_EQ(test::error_text(run(empty, "tempo.detect", "{}")),
            "there is no source to detect the tempo of");
  // The first of several sources has no detection data.
  const std::uint32_t bare = test::add_source(st, {});
  EXPECT_EQ(test::error_text(run(
                st, "tempo.detect",
                "{\"sources\": [" + std::to_string(bare) + ", " + std::to_string(source) + "]}")),
            "no tempo could be detected");
}

// Joint detection sums the onset strength of the sources on the timeline:
// two sources of 10 s of clicks at 120 bpm, the second placed after the
// first, give beats over all 20 s.
TEST_F(TempoDetect, JointDetectionSumsOnsetStrengthOnTheTimeline) {
  ProjectState joint = new_project_state(48000);
  const std::uint32_t hop = 480;  // 100 frames a second
  std::vector<float> clicks(1000, 0.0f);
  for (std::size_t k = 10; k < clicks.size(); k += 50) clicks[k] = 1.0f;
  const std::uint32_t a = test::add_source(joint, {}, 0);
  const std::uint32_t b = test::add_source(joint, {}, 480000);
  test::give_beats(joint, a, {}, {}, "onset", clicks, hop);
  test::give_beats(joint, b, {}, {}, "onset", clicks, hop);
  // A clip far out must not size the curve (a frame per hop up to its end).
  find_source(joint.document, a)->length = 480000;
  joint.document.tracks.front().clips.push_back(Clip{a, std::int64_t{1} << 50, 0, 1000});
  const json::Value r = ok(joint, "tempo.detect", "{}");
  ASSERT_EQ(r.at("written"), true) << r.dump();
  EXPECT_NEAR(r.at("median_bpm").get<double>(), 120.0, 2.0);
  EXPECT_GT(joint.document.tempo.points.back().sample, 19.0 * 48000);
  EXPECT_EQ(r.at("tracker"), "onset");
  EXPECT_EQ(r.at("tracker_note"), "joint detection uses the onset tracker");
}

TEST_F(TempoDetect, ImportDecisionNeedsAMelodicMixedSource) {
  EXPECT_FALSE(cmd_tempo::maybe_detect_import_beats(st, source));
  EXPECT_FALSE(cmd_tempo::maybe_detect_import_beats(st, 99));
  st.detect.rhythm_for_melodic = true;
  st.detect.rhythm.mix_tracker_min_low_share = 0.5;
  find_source(st.document, source)->algorithm = Algorithm::melodic;
  // The fixture's audio is silent: its low share is 0, below the threshold.
  EXPECT_EQ(cmd_tempo::source_low_share(st, source), 0.0);
  EXPECT_FALSE(cmd_tempo::maybe_detect_import_beats(st, source));
  st.detect.rhythm.mix_tracker_min_low_share = 1e-300;
  EXPECT_FALSE(cmd_tempo::maybe_detect_import_beats(st, source));
}

}  // namespace
}  // namespace nv
