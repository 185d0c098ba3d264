/*
 * Checks how the pitch settings are read from and written to JSON, and the exact wording when a
 * read is refused. Reading fills a record from an object by key or from an array by position, and
 * whatever the text leaves out keeps its default. Refusals are compared as whole messages, so a
 * reworded error fails here. One test follows frame settings past the reader into the size
 * calculation, which applies the range checks, and the last sends changed records through writing
 * and reading.
 */
#include "analysis/pitch/pitch_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/read_cases.hpp"

namespace nv {
namespace {

// The message of a failed read, or "ok".
template <class T>
std::string message(const std::string& text) {
  // The helper reports success as an empty message. Turning it into a word makes an unexpected
  // success readable when a table below shows the mismatch.
  const std::string m = test::read_message<T>(text);
  return m.empty() ? "ok" : m;
}

// Expected values are written out instead of being taken from a default-constructed record, so a
// changed default fails here even though reader and record would still agree.
TEST(PitchSettingsJson, EmptyFormsGiveTheDefaults) {
  for (const char* empty : {"{}", "[]"}) {
    SCOPED_TRACE(empty);
    const FrameConfig f = test::read_value<FrameConfig>(empty);
    EXPECT_EQ(f.hop_seconds, 0.0025);
    EXPECT_EQ(f.mel_bands, 26u);
    EXPECT_EQ(f.progress_block_frames, 4096u);
    const TrackConfig t = test::read_value<TrackConfig>(empty);
    EXPECT_EQ(t.unvoiced_cost, 0.32f);
    // The nested records must get their defaults as well, although the text doesn't mention them.
    EXPECT_EQ(t.speech.voicing_weight, 4.0f);
    EXPECT_TRUE(t.fusion.replace_yin);
    EXPECT_EQ(t.octave.up_tolerance_cents, 60.0);
    EXPECT_EQ(test::read_value<NeuralConfig>(empty).passes_poll_ms, 10u);
    EXPECT_EQ(test::read_value<DriftConfig>(empty).kind, DriftFilter::butterworth);
    EXPECT_EQ(test::read_value<DriftConfig>(empty).slope_gate_cents_per_second, 1e9);
    EXPECT_EQ(test::read_value<AssignConfig>(empty).window, 4096u);
    EXPECT_EQ(test::read_value<OctaveContextConfig>(empty).max_run_seconds, 0.15);
  }
}

// Each array stops early, and the field after its last element is checked in several cases to show
// that filling ends there: three frame values leave max_f0 at 1760.
TEST(PitchSettingsJson, ArrayFormsFillInOrder) {
  const FrameConfig f = test::read_value<FrameConfig>("[0.005, 0.03, 80]");
  EXPECT_EQ(f.hop_seconds, 0.005);
  EXPECT_EQ(f.yin_window_seconds, 0.03);
  EXPECT_EQ(f.min_f0, 80.0);
  EXPECT_EQ(f.max_f0, 1760.0);
  const FusionConfig fusion = test::read_value<FusionConfig>("[false, false]");
  EXPECT_FALSE(fusion.enabled);
  EXPECT_FALSE(fusion.speech_only);
  // Two elements were given, so the third switch must still hold its default, true, and not follow
  // the two before it.
  EXPECT_TRUE(fusion.replace_yin);
  const NeuralConfig neural = test::read_value<NeuralConfig>("[false, 12]");
  EXPECT_FALSE(neural.octave_check);
  EXPECT_EQ(neural.octave_check_semitones, 12.0);
  // An enumeration inside an array is read by name, the same as under a key.
  EXPECT_EQ(test::read_value<DriftConfig>(R"([3.0, "smoother"])").kind, DriftFilter::smoother);
  EXPECT_EQ(test::read_value<AssignConfig>("[3, 0.1, 2048]").window, 2048u);
  EXPECT_EQ(test::read_value<OctaveContextConfig>("[true, 1]").max_run_seconds, 1.0);
  // In the object form a single key sets its field wherever that field stands in the record.
  EXPECT_EQ(test::read_value<TrackConfig>(R"({"prior_weight": 1})").prior_weight, 1.0f);
  EXPECT_EQ(test::read_value<SpeechTune>(R"({"snap_semitones": 2})").snap_semitones, 2.0f);
  // The object form of an enumeration, a name holding null, also works where the enumeration is a
  // field of a record.
  EXPECT_EQ(test::read_value<DriftConfig>(R"({"kind": {"laplace": null}})").kind,
            DriftFilter::laplace);
  EXPECT_EQ(test::read_value<PitchTracker>(R"("yin_viterbi")"), PitchTracker::yin_viterbi);
}

TEST(PitchSettingsJson, RefusedForms) {
  struct Case {
    const char* what;
    std::string message;
    std::string expected;
  };
  // The reads run while this table is built, so the loop below only compares text. A whole number
  // written as 6.0 is still refused for a count. Some limits belong to the reader itself: a poll
  // of 1001 ms exceeds 1000 and 257 harmonics exceed 256. The unknown tracker key is compared by
  // its first 64 characters only, which end inside the second listed name.
  const Case cases[] = {
      {"tuple too short", message<FrameConfig>(R"({"flux_band_hz": [1]})"),
       "invalid length 1, expected a tuple of size 2"},
      {"tuple too long", message<FrameConfig>(R"({"flux_band_hz": [1, 2, 3]})"),
       "invalid length 3, expected fewer elements in array"},
      {"tuple not an array", message<FrameConfig>(R"({"flux_band_hz": 5})"),
       "invalid type: integer `5`, expected a tuple of size 2"},
      {"count as float", message<FrameConfig>(R"({"max_candidates": 6.0})"),
       "invalid type: floating point `6.0`, expected usize"},
      {"negative count", message<FrameConfig>(R"({"max_candidates": -1})"),
       "invalid value: integer `-1`, expected usize"},
      {"null float", message<FrameConfig>(R"({"hop_seconds": null})"),
       "invalid type: unit value, expected f64"},
      {"not a record", message<FrameConfig>("true"),
       "invalid type: boolean `true`, expected struct FrameConfig"},
      {"track unknown key", message<TrackConfig>(R"({"prior": 1})").substr(0, 64),
       "unknown field `prior`, expected one of `unvoiced_cost`, `jump_co"},
      {"track null", message<TrackConfig>(R"({"prior_weight": null})"),
       "invalid type: unit value, expected f32"},
      {"track string", message<TrackConfig>(R"({"silence_db": "40"})"),
       "invalid type: string \"40\", expected f32"},
      {"speech unknown key", message<SpeechTune>(R"({"snap": 1})"),
       "unknown field `snap`, expected one of `snap_semitones`, `candidate_dip`, "
       "`voicing_midpoint`, `candidate_confidence`, `voicing_weight`"},
      {"tracker", message<PitchTracker>(R"("crepe")"),
       "unknown variant `crepe`, expected one of `yin_viterbi`, `swift_f0_prior`, "
       "`swift_f0_only`, `speech_prior_only`"},
      {"neural pieces", message<NeuralConfig>(R"({"parallel_pieces": 8.0})"),
       "invalid type: floating point `8.0`, expected usize"},
      {"neural poll", message<NeuralConfig>(R"({"passes_poll_ms": -1})"),
       "invalid value: integer `-1`, expected u64"},
      // A poll that would keep the detection (and its stop) waiting.
      {"neural slow poll", message<NeuralConfig>(R"({"passes_poll_ms": 1001})"),
       "invalid value: integer `1001`, expected u64 of at most 1000"},
      {"assign harmonics", message<AssignConfig>(R"({"harmonics": 257})"),
       "invalid value: integer `257`, expected usize of at most 256"},
      {"neural bool", message<NeuralConfig>(R"({"octave_check": 1})"),
       "invalid type: integer `1`, expected a boolean"},
      {"octave bool", message<OctaveContextConfig>(R"({"max_up_dip": true})"),
       "invalid type: boolean `true`, expected f64"},
      {"drift kind", message<DriftConfig>(R"({"kind": "Laplace"})"),
       "unknown variant `Laplace`, expected one of `butterworth`, `smoother`, `stable_only`, "
       "`stable_butterworth`, `laplace`, `slope_gate`"},
      {"drift kind content", message<DriftConfig>(R"({"kind": {"laplace": 1}})"),
       "invalid type: integer `1`, expected unit"},
      {"drift string", message<DriftConfig>(R"({"cutoff_hz": "2.5"})"),
       "invalid type: string \"2.5\", expected f64"},
      {"assign window", message<AssignConfig>(R"({"window": 4096.0})"),
       "invalid type: floating point `4096.0`, expected usize"},
      {"assign length", message<AssignConfig>("[1,1,1,1,1,1,1,1,1,1,1]"),
       "invalid length 11, expected fewer elements in array"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the label tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected) << c.what;
}

TEST(PitchSettingsJson, FrameSettingsAreReadAsTheyStandAndRefusedByTheAnalysis) {
  // The reader compares nothing and holds no count to a range; the analysis
  // refuses what it cannot run with, at the source's own rate.
  struct Case {
    const char* text;
    const char* analysis_error;  // nullptr: the analysis runs
  };
  // The refused cases name the field, its limits and the value given. The accepted ones show what
  // is not checked: a lowest pitch above the highest, a reversed band, and zero for two of the
  // counts.
  const std::vector<Case> cases = {
      {R"({"max_candidates": 0})", "frames.max_candidates must lie between 1 and 65527, not 0"},
      {R"({"mel_bands": 0})", "frames.mel_bands must lie between 1 and 1024, not 0"},
      {R"({"mel_bands": 5000})", "frames.mel_bands must lie between 1 and 1024, not 5000"},
      {R"({"min_f0": 0})", "frames.min_f0 must be a positive number of Hz, not 0"},
      {R"({"min_f0": 900, "max_f0": 100})", nullptr},
      {R"({"mfcc_count": 0, "progress_block_frames": 0})", nullptr},
      {R"({"flux_band_hz": [8000, 2000]})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = json::read_text<FrameConfig>(c.text);
    // Every text must pass the reader, including those the analysis refuses, because a refusal at
    // this point would mean the range check had moved into the reader.
    ASSERT_TRUE(read.has_value()) << read.error().text();
    auto sizes = frame_sizes(*read, 48000, 48000);
    if (c.analysis_error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so the error is not
      // touched on success.
      EXPECT_TRUE(sizes.has_value()) << sizes.error().message;
    } else {
      // Must stop the test here, since the next line reads an error that exists only on failure.
      ASSERT_FALSE(sizes.has_value());
      EXPECT_EQ(sizes.error().message, c.analysis_error);
    }
  }
}

// Changes one field of the tracker itself and one in each of two nested records, so the trip
// covers nesting too. A value lost in writing would come back as the default and show up wherever
// the two differ.
TEST(PitchSettingsJson, WrittenRecordsReadBack) {
  TrackConfig t;
  // This and the fusion margin are exact in binary, so the equality checks don't hinge on how many
  // digits the writer prints.
  t.prior_snap_semitones = 0.75f;
  t.octave.in_speech = false;
  t.fusion.guess_margin = 0.5f;
  auto text = json::write_text(t);
  ASSERT_TRUE(text.has_value());
  auto back = json::read_text<TrackConfig>(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->prior_snap_semitones, 0.75f);
  EXPECT_FALSE(back->octave.in_speech);
  EXPECT_EQ(back->fusion.guess_margin, 0.5f);

  FrameConfig f;
  // Covers the pair fields, which are written as a nested array of two and must come back in the
  // same order.
  f.flux_band_hz = {1000.0, 9000.0};
  auto frame_back = json::read_text<FrameConfig>(*json::write_text(f));
  ASSERT_TRUE(frame_back.has_value());
  EXPECT_EQ(frame_back->flux_band_hz, f.flux_band_hz);
}

}  // namespace
}  // namespace nv
