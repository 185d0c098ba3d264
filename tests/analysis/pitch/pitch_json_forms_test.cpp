// The pitch stages' settings read at the edges of their two forms: arrays one
// element too long (valid or not), nested records given empty or faulty, the
// full key list of every record that refuses unknown keys, the tracker's
// enumeration forms, and the tracking record's keys, order and defaults
// against its table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/pitch/pitch_json.hpp"
#include "support/read_cases.hpp"
#include "support/settings_table.hpp"

namespace nv {
namespace {

// `n` copies of `element`, as a JSON array.
std::string array_of(int n, const char* element) {
  // The separator goes before every element but the first, so no trailing comma arises, and a
  // count of 0 gives a valid empty array.
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::string(element);
  return s + "]";
}

// The message lists keys in the record's own order, which is also the order of the array form, so
// moving a field changes this text. It holds 24 names: 21 numbers and then the three nested
// records.
const std::string track_keys =
    "expected one of `unvoiced_cost`, `jump_cost_per_semitone`, `jump_free_semitones`, "
    "`voicing_switch_cost`, `octave_down_bias`, `silence_db`, `noise_flatness`, `prior_weight`, "
    "`prior_voicing_weight`, `prior_near_semitones`, `prior_candidate_dip`, `prior_doubt_dip`, "
    "`prior_min_doubt`, `prior_voicing_midpoint`, `prior_candidate_confidence`, "
    "`prior_snap_semitones`, `prior_snap_blend`, `speech_max_sustained_share`, "
    "`speech_min_voiced_share`, `speech_steady_semitones`, `speech_steady_seconds`, `speech`, "
    "`fusion`, `octave`";

TEST(PitchSettingsForms, Tracking) {
  const std::string unknown = "unknown field `prior`, " + track_keys;
  // 21 numbers, then the three nested records.
  std::string numbers = array_of(21, "0.5");
  // Drops the closing bracket so that the nested records can be appended; each string below closes
  // the array again. The empty array among them shows that a nested record takes either form too.
  numbers.pop_back();
  const std::string twenty_four = numbers + ", {}, [], {}]";
  const std::string twenty_five = numbers + ", {}, [], {}, 1]";
  // An empty third entry means the read must succeed. The faults inside nested records come back
  // without the outer key, and an unknown nested key lists the keys of the inner record, not those
  // of the tracker.
  test::expect_reads<TrackConfig>({
      {"all twenty-four", twenty_four.c_str(), ""},
      {"twenty-five, all valid", twenty_five.c_str(),
       "invalid length 25, expected fewer elements in array"},
      {"unknown key", R"({"prior": 1})", unknown.c_str()},
      {"empty octave", R"({"octave": {}})", ""},
      {"nested fault alone", R"({"octave": {"enabled": 1}})",
       "invalid type: integer `1`, expected a boolean"},
      {"nested unknown key", R"({"speech": {"snap": 1}})",
       "unknown field `snap`, expected one of `snap_semitones`, `candidate_dip`, "
       "`voicing_midpoint`, `candidate_confidence`, `voicing_weight`"},
  });
  // A short array is not a fault: it fills the leading fields in order and leaves the rest at
  // their defaults, as the fourth field shows.
  const TrackConfig three = test::read_value<TrackConfig>("[0.1, 0.2, 0.3]");
  EXPECT_EQ(three.unvoiced_cost, 0.1f);
  EXPECT_EQ(three.jump_cost_per_semitone, 0.2f);
  EXPECT_EQ(three.jump_free_semitones, 0.3f);
  EXPECT_EQ(three.voicing_switch_cost, TrackConfig{}.voicing_switch_cost);
  // An empty nested object keeps the nested defaults; it doesn't switch the record off.
  EXPECT_TRUE(test::read_value<TrackConfig>(R"({"octave": {}})").octave.enabled);

  const json::Value tables = test::settings_tables();
  test::check_table<TrackConfig>(tables, "TrackConfig");
}

TEST(PitchSettingsForms, FusionSpeechAndTracker) {
  // Every element of the long array fits its field except the surplus twentieth, so the length is
  // the only fault that can be reported. Switches don't accept 0 or 1, and a null is refused
  // instead of standing for the default.
  test::expect_reads<FusionConfig>({
      {"twenty, all valid",
       "[true, true, 0.4, 0.009, true, 0.1, 0.05, 0.5, 0.7, 1.2, 1, 4, 0.1, false, -1, 0.33, 0, 0, "
       "false, 1]",
       "invalid length 20, expected fewer elements in array"},
      {"integer for a switch", R"({"enabled": 0})",
       "invalid type: integer `0`, expected a boolean"},
      {"null is not the default", R"({"guess_margin": null})",
       "invalid type: unit value, expected f32"},
      {"not a record", "3", "invalid type: integer `3`, expected struct FusionConfig"},
  });
  test::expect_reads<SpeechTune>({
      {"six elements", "[1, 2, 3, 4, 5, 6]", "invalid length 6, expected fewer elements in array"},
      {"not a record", R"("x")", "invalid type: string \"x\", expected struct SpeechTune"},
  });
  // The enumeration is written as its name, or as an object whose single member is the name and
  // holds null. The object must have exactly one member, and names are case-sensitive.
  test::expect_reads<PitchTracker>({
      {"by name", R"("swift_f0_only")", ""},
      {"one member holding null", R"({"swift_f0_only": null})", ""},
      {"content", R"({"swift_f0_only": 1})", "invalid type: integer `1`, expected unit"},
      {"empty object", "{}", "invalid value: map, expected map with a single key"},
      {"two members", R"({"yin_viterbi": null, "swift_f0_only": null})",
       "invalid value: map, expected map with a single key"},
      {"case", R"("Yin_viterbi")",
       "unknown variant `Yin_viterbi`, expected one of `yin_viterbi`, `swift_f0_prior`, "
       "`swift_f0_only`, `speech_prior_only`"},
      {"number", "3", "invalid type: integer `3`, expected string or map"},
  });
  // The table above checks only that this form is accepted; here the value it yields is checked.
  EXPECT_EQ(test::read_value<PitchTracker>(R"({"swift_f0_only": null})"),
            PitchTracker::swift_f0_only);
}

TEST(PitchSettingsForms, FramesNeuralOctaveDriftAndAssignment) {
  // The tenth, thirteenth and fifteenth fields are pairs.
  const char* eighteen =
      "0.0025, 0.0213, 55, 1760, 0.6, 6, 0.1, 0.0213, 4000, [2000, 8000], 1, 26, [100, 7600], "
      "12, [250, 3500], 0.00001, 4096, 0.6";
  // Adds one surplus number to a list that is valid by itself, so the same text serves both the
  // passing and the failing case.
  const std::string frames_nineteen = std::string("[") + eighteen + ", 1]";
  // Here the tenth element is a plain number where a pair belongs. Elements are read in order, so
  // this type fault is reported before the surplus nineteenth is noticed.
  const std::string frames_plain =
      "[0.0025, 0.0213, 55, 1760, 0.6, 6, 0.1, 0.0213, 4000, 2000, "
      "1, 26, 100, 12, 250, 0.00001, 4096, 0.6, 1]";
  // The joined temporary lives until the end of this whole statement, so its character pointer
  // stays valid while the cases are read.
  test::expect_reads<FrameConfig>({
      {"eighteen", (std::string("[") + eighteen + "]").c_str(), ""},
      {"nineteen, all valid", frames_nineteen.c_str(),
       "invalid length 19, expected fewer elements in array"},
      {"nineteen plain numbers", frames_plain.c_str(),
       "invalid type: integer `2000`, expected a tuple of size 2"},
      {"integer for f32", R"({"candidate_threshold": 1})", ""},
      {"unknown key", R"({"hop": 1})",
       "unknown field `hop`, expected one of `hop_seconds`, `yin_window_seconds`, `min_f0`, "
       "`max_f0`, `candidate_threshold`, `max_candidates`, `shortest_keep_dip`, "
       "`spectral_window_seconds`, `high_band_hz`, `flux_band_hz`, `yin_centre_correction`, "
       "`mel_bands`, `mel_range_hz`, `mfcc_count`, `formant_range_hz`, `mel_floor`, "
       "`progress_block_frames`, `yin_progress_share`"},
  });
  // One element sets the hop alone, and the next field keeps its default.
  EXPECT_EQ(test::read_value<FrameConfig>("[0.005]").yin_window_seconds,
            FrameConfig{}.yin_window_seconds);

  // The record has fifteen fields, so sixteen elements are one too many. An integer is accepted
  // for a floating-point field, but a key without its unit suffix is not matched to the closest
  // name.
  test::expect_reads<NeuralConfig>({
      {"sixteen",
       "[true, 4, 600, 0.0025, false, 100, 0.05, 0.5, false, 8, 40, 0.5, 8, true, 10, 1]",
       "invalid length 16, expected fewer elements in array"},
      {"integer cents", R"({"octave_check_cents": 600})", ""},
      {"null offset", R"({"time_offset_seconds": null})", "invalid type: unit value, expected f64"},
      {"unit dropped from the key", R"({"passes_poll": 10})",
       "unknown field `passes_poll`, expected one of `octave_check`, `octave_check_semitones`, "
       "`octave_check_cents`, `time_offset_seconds`, `octave_check_runs_only`, "
       "`octave_alt_cents`, `octave_alt_dip_margin`, `octave_alt_max_confidence`, "
       "`octave_alt_require_yin`, `octave_region_pad_frames`, `octave_region_merge_frames`, "
       "`octave_region_margin_seconds`, `parallel_pieces`, `passes_together`, "
       "`passes_poll_ms`"},
  });

  // Keys are matched letter by letter, so the spelling with the extra u is unknown, not an alias.
  test::expect_reads<OctaveContextConfig>({
      {"nine", "[true, 0.15, 50, 0.5, 0.5, 0.5, 60, true, 1]",
       "invalid length 9, expected fewer elements in array"},
      {"string switch", R"({"enabled": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"one letter off", R"({"neighbour_gap_seconds": 1})",
       "unknown field `neighbour_gap_seconds`, expected one of `enabled`, `max_run_seconds`, "
       "`octave_tolerance_cents`, `neighbor_gap_seconds`, `min_up_share`, `max_up_dip`, "
       "`up_tolerance_cents`, `in_speech`"},
  });
  // The first element is the switch, so this short array turns the step off and leaves its other
  // settings alone.
  const OctaveContextConfig off = test::read_value<OctaveContextConfig>("[false]");
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.max_run_seconds, OctaveContextConfig{}.max_run_seconds);

  // The second element of the array form is the filter's name, so the long array carries a string
  // there to be valid up to its surplus fourteenth element. The name slope_gate is a value of
  // kind, not a key, and is refused when used as one.
  test::expect_reads<DriftConfig>({
      {"fourteen", R"([2.5, "smoother", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1])",
       "invalid length 14, expected fewer elements in array"},
      {"unknown filter", R"({"kind": "lowpass"})",
       "unknown variant `lowpass`, expected one of `butterworth`, `smoother`, `stable_only`, "
       "`stable_butterworth`, `laplace`, `slope_gate`"},
      {"unknown key", R"({"slope_gate": 5})",
       "unknown field `slope_gate`, expected one of `cutoff_hz`, `kind`, `time_constant_seconds`, "
       "`gate_fade_seconds`, `edge_taper_seconds`, `laplace_tau_seconds`, `laplace_gain`, "
       "`laplace_reach_seconds`, `trust_cents`, `lead_in_seconds`, `lead_in_cents`, "
       "`slope_gate_cents_per_second`, `slope_window_seconds`"},
  });
  // Giving only the cutoff keeps the default filter; the following two checks set one key each by
  // name, the last with an integer for a floating-point field.
  const DriftConfig cutoff = test::read_value<DriftConfig>("[3.0]");
  EXPECT_EQ(cutoff.cutoff_hz, 3.0);
  EXPECT_EQ(cutoff.kind, DriftFilter::butterworth);
  EXPECT_EQ(test::read_value<DriftConfig>(R"({"kind": "laplace"})").kind, DriftFilter::laplace);
  EXPECT_EQ(test::read_value<DriftConfig>(R"({"cutoff_hz": 2})").cutoff_hz, 2.0);

  // A negative count is an invalid value, not an invalid type: the integer is of the right kind
  // but outside the unsigned range.
  test::expect_reads<AssignConfig>({
      {"negative count", R"({"harmonics": -8})", "invalid value: integer `-8`, expected usize"},
      {"trailing s", R"({"tail_hold_dbs": 1})",
       "unknown field `tail_hold_dbs`, expected one of `tail_hold_db`, `min_tail_seconds`, "
       "`window`, `step_seconds`, `edge_share`, `harmonics`, `sub_threshold_db`, "
       "`odd_threshold_db`, `min_hz`, `progress_batch_notes`"},
  });
  // Unlike the counts, this floating-point setting takes a negative number.
  EXPECT_EQ(test::read_value<AssignConfig>(R"({"sub_threshold_db": -40})").sub_threshold_db,
            -40.0f);
  const AssignConfig tail = test::read_value<AssignConfig>("[3]");
  EXPECT_EQ(tail.tail_hold_db, 3.0f);
  EXPECT_EQ(tail.window, AssignConfig{}.window);
}

}  // namespace
}  // namespace nv
