// The Tempo Editor's commands: shapes, copy and paste, single beats, the
// beat grid, another project's tempo, bar lines and compensating signatures.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "model/storage/project_archive.hpp"
#include "tempo_test_support.hpp"

namespace nv {
namespace {

using test::ok;
using test::run;
using P = std::vector<std::pair<double, double>>;

class TempoEdit : public ::testing::Test {
 protected:
  ProjectState st = new_project_state(48000);
  // Looks the map up in the current state on each call, so it still fits after a test assigns a
  // new state. Tests that compare before and after must take a copy, not this reference.
  TempoMap& tempo() { return st.document.tempo; }
};

TEST_F(TempoEdit, ShapeWorksOnTheSelectionEitherWayRound) {
  ok(st, "tempo.shape", R"({"shape": "hill", "start_beat": 0, "end_beat": 8, "delta_bpm": 40})");
  const TempoMap forward = tempo();
  // The second shape has to start from the same flat 120 bpm, otherwise it would be added on top
  // of the first hill.
  st = new_project_state(48000);
  // The middle of the selection is beat 4, the start of a one-beat segment with a single tempo, so
  // the reported value is about 158.5 bpm and not the full 160 of the hilltop.
  const json::Value r = ok(st, "tempo.shape",
                           R"({"shape": "hill", "start_beat": 8, "end_beat": 0, "delta_bpm": 40})");
  EXPECT_EQ(tempo(), forward);
  EXPECT_EQ(r.at("points"), tempo().points.size());
  // The segment from beat 4 to 5 has its middle at u = 4.5 / 8 of the hill.
  EXPECT_DOUBLE_EQ(r.at("bpm_at_middle").get<double>(),
                   120.0 + 40.0 * (1.0 - std::cos(2.0 * M_PI * 4.5 / 8.0)) / 2.0);
}

TEST_F(TempoEdit, ShapeHoldsTempiWithinTheLimitsAndRefusesWhatIsNotFinite) {
  ok(st, "tempo.shape",
     R"({"shape": "plateau", "start_beat": 0, "end_beat": 4, "delta_bpm": -500})");
  // 120 minus 500 would be negative, so the plateau is held at the lower limit of 10 bpm. Beat
  // 5.5, behind the selection, keeps its old tempo although its sample position has moved.
  EXPECT_DOUBLE_EQ(tempo_map_bpm_at_sample(tempo(), tempo_map_beat_to_sample(tempo(), 2.5)), 10.0);
  EXPECT_DOUBLE_EQ(tempo_map_bpm_at_sample(tempo(), tempo_map_beat_to_sample(tempo(), 5.5)), 120.0);
  const TempoMap before = tempo();
  // A null error means that only the refusal is checked and not its wording.
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"shape": "wave", "start_beat": -1e15, "end_beat": 1e15, "delta_bpm": 5})", nullptr},
      {R"({"shape": "raise", "start_beat": 0, "end_beat": 1e300, "delta_bpm": 5})", nullptr},
      {R"({"shape": "hill", "start_beat": 0, "end_beat": 4, "delta_bpm": 5, "source": 9})",
       "invalid arguments: no source 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = run(st, "tempo.shape", c.args);
    ASSERT_FALSE(r);
    if (c.error) {
      EXPECT_EQ(test::error_text(r), c.error);
    }
    // A refused shape must leave no partly written map behind.
    EXPECT_EQ(tempo(), before);
  }
}

TEST_F(TempoEdit, CopyAndPasteTheTempoOfWholeBeats) {
  // Pasting before any copy is an error, unlike pasting a clipboard that was filled with no beats,
  // which succeeds further down and changes nothing.
  EXPECT_EQ(test::error_text(run(st, "tempo.paste", R"({"beat": 0})")),
            "no tempo segment was copied");
  tempo().points = {{0, 0}, {1, 24000}, {2, 72000}, {3, 96000}};  // 120, 60, 120 bpm
  // The selection is widened to whole beats: 0.5 goes down to 0 and 2.5 up to 3, which gives beats
  // 0, 1 and 2 with one tempo each.
  EXPECT_EQ(ok(st, "tempo.copy", "[0.5, 2.5]"), json::Value({{"beats", 3}}));
  EXPECT_EQ(*st.tempo_clipboard, (std::vector<double>{120, 60, 120}));
  // Copying does not touch the document and so leaves no undo step.
  EXPECT_TRUE(st.undo_stack.empty());
  // Reversed, the same beats; empty after rounding, an empty clipboard.
  EXPECT_EQ(ok(st, "tempo.copy", "[2.5, 0.5]"), json::Value({{"beats", 3}}));
  // Turned round, this is 1.0 to 1.2 and widens to beat 1 alone.
  EXPECT_EQ(ok(st, "tempo.copy", "[1.2, 1.0]"), json::Value({{"beats", 1}}));
  EXPECT_EQ(ok(st, "tempo.copy", "[1, 1]"), json::Value({{"beats", 0}}));
  const TempoMap before = tempo();
  EXPECT_EQ(ok(st, "tempo.paste", "[5]"), json::Value({{"beats", 0}}));
  EXPECT_EQ(tempo(), before);
  ok(st, "tempo.copy", "[1, 2]");
  // The target goes down to the start of its beat, 2.7 to 2. Had it gone up to 3, beat 2.5 would
  // still have its old 120 bpm.
  EXPECT_EQ(ok(st, "tempo.paste", "[2.7]"), json::Value({{"beats", 1}}));
  EXPECT_DOUBLE_EQ(tempo_map_bpm_at_sample(tempo(), tempo_map_beat_to_sample(tempo(), 2.5)), 60.0);
}

TEST_F(TempoEdit, CopyIsBoundedByTheDocument) {
  test::add_source(st, {}, 0);  // a clip of 480000 samples: 20 beats at 120 bpm
  // Both ends are cut to the extent of the document, here beats 0 to 20. Without this bound the
  // clipboard would need one entry for each of about 2e15 beats.
  EXPECT_EQ(ok(st, "tempo.copy", "[-1e15, 1e15]"), json::Value({{"beats", 20}}));
  EXPECT_EQ(ok(st, "tempo.copy", "[4, 1e15]"), json::Value({{"beats", 16}}));
}

TEST_F(TempoEdit, InsertAndRemoveRenumberTheLaterBeats) {
  tempo().points = {{0, 0}, {1, 24000}, {2, 48000}};
  // The new beat takes number 2 and the old beat 2 at 48000 becomes 3.
  EXPECT_EQ(ok(st, "tempo.insert_beat", R"({"sample": 36000})"), json::Value({{"points", 4}}));
  EXPECT_EQ(test::points_of(tempo()), (P{{0, 0}, {1, 24000}, {2, 36000}, {3, 48000}}));
  // A beat in front of the first takes over number 0, and the others all move up by one.
  ok(st, "tempo.insert_beat", R"({"sample": -100})");
  EXPECT_EQ(tempo().points.front(), (TempoPoint{0, -100}));
  EXPECT_EQ(tempo().points.back().beat, 4);
  // Sample 30000 is equally far from the beats at 24000 and 36000. The earlier one goes, and the
  // later beats close the gap in the numbering.
  EXPECT_EQ(ok(st, "tempo.remove_beat", R"({"sample": 30000})"), json::Value({{"points", 4}}));
  EXPECT_EQ(test::points_of(tempo()), (P{{0, -100}, {1, 0}, {2, 36000}, {3, 48000}}));
  tempo().points = {{0, 0}, {1, 24000}};
  EXPECT_EQ(test::error_text(run(st, "tempo.remove_beat", "[0]")),
            "the tempo needs at least two beats");
  EXPECT_EQ(tempo().points.size(), 2u);
}

TEST_F(TempoEdit, ShiftMovesBeatNumbersNotSamples) {
  tempo().points = {{0, 0}, {1, 24000}};
  EXPECT_EQ(ok(st, "tempo.shift_beats", "[-2]"), json::Value({{"beats", -2}}));
  EXPECT_EQ(test::points_of(tempo()), (P{{-2, 0}, {-1, 24000}}));
  // With a source, its file tempo moves; the project map stays.
  const std::uint32_t s = test::add_source(st, {});
  // The source had no file tempo yet, so the shift starts from the default with its first beat at
  // 0 and stores the result.
  ok(st, "tempo.shift_beats", "[3, " + std::to_string(s) + "]");
  EXPECT_EQ(find_source(st.document, s)->file_tempo->map.points.front().beat, 3.0);
  EXPECT_EQ(tempo().points.front().beat, -2.0);
}

TEST_F(TempoEdit, ImportProjectScalesSamplesToThisRate) {
  test::TempFolder dir;
  Document other = new_document(44100);
  other.tempo.sample_rate = 44100;
  // Four beats over 88200 samples are 120 bpm at 44100. Scaled by 48000 / 44100 the last point
  // lands on 96000, so the tempo stays the same at the new rate.
  other.tempo.points = {{0, 0}, {4, 88200}};
  other.time_signatures.changes = {TimeSignature{0, 3, 4, false}, TimeSignature{2, 5, 8, true}};
  const auto bytes = write_project(other);
  ASSERT_TRUE(bytes);
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the import reads it.
  std::ofstream(dir / "other.nvp", std::ios::binary) << *bytes;
  const std::string path = (dir / "other.nvp").string();
  EXPECT_EQ(ok(st, "tempo.import_project", json::Value{{"path", path}}.dump()),
            json::Value({{"points", 2}}));
  ASSERT_EQ(tempo().points.size(), 2u);
  EXPECT_EQ(tempo().points[1].beat, 4.0);
  EXPECT_DOUBLE_EQ(tempo().points[1].sample, 96000.0);
  EXPECT_EQ(tempo().sample_rate, 48000u);
  EXPECT_EQ(st.document.time_signatures, other.time_signatures);
  std::ofstream(dir / "broken.nvp") << "not a zip";
  const TempoMap before = tempo();
  EXPECT_FALSE(
      run(st, "tempo.import_project", json::Value{{"path", (dir / "broken.nvp").string()}}.dump()));
  EXPECT_FALSE(
      run(st, "tempo.import_project", json::Value{{"path", (dir / "none.nvp").string()}}.dump()));
  EXPECT_EQ(tempo(), before);
}

TEST_F(TempoEdit, BarLinesAndCompensatingSignatures) {
  TimeSignatureMap& sigs = st.document.time_signatures;
  EXPECT_EQ(test::error_text(run(st, "tempo.remove_time_signature", "[0]")),
            "no time signature change at bar 0 that can be deleted");
  // The line at the start of bar 3 moves one beat later: bar 2 grows to 5/4 and bar 3 shrinks to
  // 3/4. Together they still have eight beats, and a 4/4 change at bar 4 keeps everything after it
  // in place.
  EXPECT_EQ(ok(st, "tempo.move_bar_line", "[3, 1]"), json::Value({{"changes", 4}}));
  EXPECT_EQ(sigs.changes[1], (TimeSignature{2, 5, 4, false}));
  EXPECT_EQ(sigs.changes[2], (TimeSignature{3, 3, 4, true}));
  EXPECT_EQ(sigs.changes[3], (TimeSignature{4, 4, 4, true}));
  // Keeping a compensating signature turns it into an ordinary one, so doing it twice fails.
  EXPECT_EQ(ok(st, "tempo.keep_time_signature", "[3]"), json::Value::object());
  EXPECT_FALSE(sigs.changes[2].auto_);
  EXPECT_EQ(test::error_text(run(st, "tempo.keep_time_signature", "[3]")),
            "bar 3 has no compensating time signature");
  EXPECT_EQ(ok(st, "tempo.remove_time_signature", "[4]"), json::Value({{"changes", 3}}));
  // Bar 3 has three beats by now, so moving its line by 3 would leave none. The smallest bar
  // number checks that looking for the bar before it does not overflow.
  const struct {
    std::string args;
    const char* error;
  } cases[] = {
      {"[3, 3]", "a bar cannot be shorter than one beat"},
      {"[0, 1]",
       "the line needs a bar before it, and the bars on both sides need the same denominator"},
      {"[" + std::to_string(std::numeric_limits<std::int32_t>::min()) + ", 1]",
       "the line needs a bar before it, and the bars on both sides need the same denominator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const TimeSignatureMap before = sigs;
    EXPECT_EQ(test::error_text(run(st, "tempo.move_bar_line", c.args)), c.error);
    EXPECT_EQ(sigs, before);
  }
  // The last bar has no bar after it to keep in place.
  const std::string last = std::to_string(std::numeric_limits<std::int32_t>::max());
  ASSERT_TRUE(run(st, "tempo.move_bar_line", "[" + last + ", 1]"));
  // The change at the highest bar number is the last one. A compensating change one bar later
  // would overflow the number.
  EXPECT_EQ(sigs.changes.back().bar, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace nv
