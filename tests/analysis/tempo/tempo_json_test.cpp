// The JSON forms of the onset, beat, tempo and rhythm settings: defaults from
// both forms, the refused values with their exact texts (types, lengths,
// unknown keys, and the bounds on sizes and loops), null for an unlimited
// network tempo and for no model file, and what the writers put out.
#include "analysis/tempo/tempo_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "analysis/tempo/tempo_detect_args.hpp"
#include "support/read_cases.hpp"

namespace nv {
namespace {

// The decode functions take a parsed value, so literals pass through here first; error_of starts
// from the text itself instead.
json::Value parse(const std::string& text) {
  return json::Value::parse(text);
}

// Gives the read error for `text` as a T, with "ok" standing for an empty message, so that a value
// accepted by mistake shows up readably in a failed comparison. Each instance has the same plain
// signature, which lets the table in RefusedValues pick a type per row through a function pointer.
template <class T>
std::string error_of(const std::string& text) {
  const std::string m = test::read_message<T>(text);
  return m.empty() ? "ok" : m;
}

TEST(TempoJson, EmptyFormsGiveTheDefaults) {
  // A struct reads from an object by key or from an array by position, and with neither keys nor
  // elements each field has to keep its default.
  for (const char* empty : {"{}", "[]"}) {
    SCOPED_TRACE(empty);
    EXPECT_EQ(decode_tempo_config(parse(empty)).value(), TempoConfig{});
    EXPECT_EQ(decode_rhythm_config(parse(empty)).value(), RhythmConfig{});
    EXPECT_EQ(decode_onset_config(parse(empty)).value(), OnsetConfig{});
    // The expected value comes from a function here, not from a value-initialised struct as in the
    // neighbouring checks.
    EXPECT_EQ(decode_beat_level_config(parse(empty)).value(), default_beat_level_config());
    EXPECT_EQ(decode_neural_beat_config(parse(empty)).value(), NeuralBeatConfig{});
    EXPECT_EQ(decode_downbeat_config(parse(empty)).value(), DownbeatConfig{});
    EXPECT_EQ(decode_refine_config(parse(empty)).value(), RefineConfig{});
  }
  const TempoConfig d;
  // An unlimited tempo is infinity in memory and null in JSON; the null direction is checked in
  // PartialForms and Writers.
  EXPECT_TRUE(std::isinf(d.neural.max_bpm.value));
  EXPECT_EQ(d.selection_weights.size(), kTempoFeatureCount);
}

TEST(TempoJson, PartialForms) {
  // Elements fill the fields in declaration order: 60 goes to min_bpm, 180 to max_bpm, and
  // prior_bpm, the third field, keeps its default of 120.
  const TempoConfig pair = decode_tempo_config(parse("[60, 180]")).value();
  EXPECT_EQ(pair.min_bpm, 60.0);
  EXPECT_EQ(pair.max_bpm, 180.0);
  EXPECT_EQ(pair.prior_bpm, 120.0);

  // A nested object may be partial too: setting `enabled` must not reset the sibling list, which
  // stays 2, 3, 4.
  const TempoConfig level = decode_tempo_config(parse(R"({"level": {"enabled": true}})")).value();
  EXPECT_TRUE(level.level.enabled);
  EXPECT_EQ(level.level.thin_factors, (std::vector<std::uint64_t>{2, 3, 4}));

  // A list that is present but empty replaces the default 2, 3, 4; leaving the key out keeps it.
  const BeatLevelConfig empty_list =
      decode_beat_level_config(parse(R"({"thin_factors": []})")).value();
  EXPECT_TRUE(empty_list.thin_factors.empty());

  const DownbeatConfig weights = decode_downbeat_config(parse("[2, 0, 0.5]")).value();
  EXPECT_EQ(weights.onset_weight, 2.0);
  EXPECT_EQ(weights.low_weight, 0.0);
  EXPECT_EQ(weights.chroma_weight, 0.5);
  EXPECT_EQ(weights.steps_per_beat, 4u);

  const RefineConfig refine = decode_refine_config(parse("[false, 3]")).value();
  EXPECT_FALSE(refine.enabled);
  EXPECT_EQ(refine.min_beats, 3u);

  // Integers are accepted for floating point fields (200 and 1), and the partial `refine` object
  // keeps its default min_beats of 6. The opposite direction, a float for a count, is refused even
  // when it is whole, as the `3.0` row in RefusedValues shows.
  const NeuralBeatConfig neural =
      decode_neural_beat_config(parse(R"({"max_bpm": 200, "model_path": "/m.onnx", "threshold": 1,
                                          "refine": {"enabled": false}})"))
          .value();
  EXPECT_EQ(neural.max_bpm.value, 200.0);
  ASSERT_TRUE(neural.model_path.has_value());
  EXPECT_EQ(neural.model_path->path, std::filesystem::path("/m.onnx"));
  EXPECT_EQ(neural.threshold, 1.0f);
  EXPECT_FALSE(neural.refine.enabled);
  EXPECT_EQ(neural.refine.min_beats, 6u);

  // Null has a meaning for these two fields: no upper limit and no model file. For min_bpm of the
  // same struct it is a type error, see "neural null min" below.
  const NeuralBeatConfig open =
      decode_neural_beat_config(parse(R"({"max_bpm": null, "model_path": null})")).value();
  EXPECT_TRUE(std::isinf(open.max_bpm.value));
  EXPECT_FALSE(open.model_path.has_value());
  const NeuralBeatConfig empty_path =
      decode_neural_beat_config(parse(R"({"model_path": ""})")).value();
  EXPECT_TRUE(empty_path.model_path.has_value());

  const RhythmConfig rhythm = decode_rhythm_config(parse("[0.05]")).value();
  EXPECT_EQ(rhythm.min_interval_seconds, 0.05);
  // 4294967295 is the largest u32 and must still read; the "rhythm u32" row refuses the next
  // integer. The check on max_bpm shows that the whole object was accepted.
  EXPECT_EQ(decode_rhythm_config(parse(R"({"max_bpm": 180, "grid_denominator": 4294967295})"))
                .value()
                .max_bpm,
            180.0);
  const OnsetConfig onset = decode_onset_config(parse(R"({"k_at_0": 5})")).value();
  EXPECT_EQ(onset.k_at_0, 5.0f);
}

TEST(TempoJson, RefusedValues) {
  struct Case {
    const char* name;
    // Points at an error_of instance, so each row names the type its text is read as.
    std::string (*read)(const std::string&);
    const char* text;
    std::string message;
  };
  // The 24 field names in declaration order, as the unknown field message lists them. A field
  // added to TempoConfig changes this text and also the key count of 24 in Writers.
  const std::string tempo_keys =
      "`min_bpm`, `max_bpm`, `prior_bpm`, `prior_octaves`, `tightness`, `steady_tightness`, "
      "`steady_tolerance`, `beats_per_bar`, `min_onsets`, `mean_seconds`, `comb_weights`, "
      "`candidates`, `beat_offset_seconds`, `anchor_bonus`, `anchor_fraction`, `refine_range`, "
      "`refine_smooth_seconds`, `variant_ratios`, `promote_ratio`, `selection_weights`, "
      "`features`, `downbeat`, `neural`, `level`";
  // Texts are compared in full, so a change of wording, type name or bound shows here. A short
  // array names the length it needs, while a long one reports the first length that is too many: 8
  // for the seven fields of RefineConfig. Some rows also lean on defaults they do not set: the MiB
  // figures depend on the other table and block sizes, and "crossed clamp" needs a default
  // accent_ioi_max_seconds below 3.
  const Case cases[] = {
      {"comb two", error_of<TempoConfig>, R"({"comb_weights": [1, 2]})",
       "invalid length 2, expected an array of length 3"},
      {"comb four", error_of<TempoConfig>, R"({"comb_weights": [1, 2, 3, 4]})",
       "invalid length 4, expected fewer elements in array"},
      {"float count", error_of<TempoConfig>, R"({"beats_per_bar": 3.0})",
       "invalid type: floating point `3.0`, expected usize"},
      {"negative count", error_of<TempoConfig>, R"({"min_onsets": -1})",
       "invalid value: integer `-1`, expected usize"},
      {"null float", error_of<TempoConfig>, R"({"min_bpm": null})",
       "invalid type: unit value, expected f64"},
      {"case matters", error_of<TempoConfig>, R"({"Min_bpm": 50})",
       "unknown field `Min_bpm`, expected one of " + tempo_keys},
      {"text", error_of<TempoConfig>, R"("fast")",
       "invalid type: string \"fast\", expected struct TempoConfig"},
      {"neural null min", error_of<NeuralBeatConfig>, R"({"min_bpm": null})",
       "invalid type: unit value, expected f64"},
      {"model path number", error_of<NeuralBeatConfig>, R"({"model_path": 5})",
       "invalid type: integer `5`, expected path string"},
      {"refine null", error_of<NeuralBeatConfig>, R"({"refine": null})",
       "invalid type: unit value, expected struct RefineConfig"},
      {"peak radius float", error_of<NeuralBeatConfig>, R"({"peak_radius": 3.5})",
       "invalid type: floating point `3.5`, expected usize"},
      {"thin factor float", error_of<BeatLevelConfig>, R"({"thin_factors": [2, 1.5]})",
       "invalid type: floating point `1.5`, expected usize"},
      {"thin factors number", error_of<BeatLevelConfig>, R"({"thin_factors": 2})",
       "invalid type: integer `2`, expected a sequence"},
      {"refine eight", error_of<RefineConfig>, "[true, 6, 0.05, 0, 1, 0.03, 0.9, 1]",
       "invalid length 8, expected fewer elements in array"},
      {"steps float", error_of<DownbeatConfig>, R"({"steps_per_beat": 4.0})",
       "invalid type: floating point `4.0`, expected usize"},
      {"onset unknown", error_of<OnsetConfig>, R"({"median": 1})",
       "unknown field `median`, expected one of `median_seconds`, `k_at_0`, `k_at_100`, "
       "`floor_fraction`, `min_gap_seconds`"},
      {"onset six", error_of<OnsetConfig>, "[0.1, 4, 1.2, 0.06, 0.04, 1]",
       "invalid length 6, expected fewer elements in array"},
      {"rhythm phase float", error_of<RhythmConfig>, R"({"phase_bins": 48.0})",
       "invalid type: floating point `48.0`, expected usize"},
      {"rhythm u32", error_of<RhythmConfig>, R"({"grid_denominator": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"rhythm bool", error_of<RhythmConfig>, R"({"agree_fallback": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"rhythm neighbour key", error_of<RhythmConfig>, R"({"rhythm_for_melodic": true})",
       "unknown field `rhythm_for_melodic`, expected one of `min_interval_seconds`"},
      // Settings that reach sizes, loops and packed encodings.
      {"zero hop", error_of<BeatFeatureConfig>, R"({"hop_seconds": 0})",
       "invalid value: integer `0`, expected f64 from 0.0005 to 10"},
      {"negative window", error_of<BeatFeatureConfig>, R"({"window_seconds": -1})",
       "invalid value: integer `-1`, expected f64 from 0.0005 to 5"},
      {"zero accent classes", error_of<RhythmConfig>, R"({"accent_classes": 0})",
       "invalid value: integer `0`, expected usize from 1 to 255"},
      {"zero phase bins", error_of<RhythmConfig>, R"({"phase_bins": 0})",
       "invalid value: integer `0`, expected usize from 1 to 65536"},
      {"phase bins past 16 bits", error_of<RhythmConfig>, R"({"phase_bins": 65537})",
       "invalid value: integer `65537`, expected usize from 1 to 65536"},
      {"zero grid", error_of<RhythmConfig>, R"({"grid_denominator": 0})",
       "invalid value: integer `0`, expected u32 of at least 1"},
      {"phase moves", error_of<RhythmConfig>, R"({"phase_moves": 64})",
       "invalid value: integer `64`, expected usize of at most 63"},
      {"crossed clamp", error_of<RhythmConfig>, R"({"accent_ioi_min_seconds": 3})",
       "invalid value: accent_ioi_min_seconds above accent_ioi_max_seconds"},
      {"search tables", error_of<RhythmConfig>, R"({"phase_bins": 65536, "tempo_step": 0.001})",
       "invalid value: the search tables need 10471 MiB, expected at most 512 MiB (fewer "
       "tempos, phase_bins or accent_classes)"},
      {"trace memory", error_of<RhythmConfig>, R"({"block_events": 100000})",
       "invalid value: block_events times backtrack_group_blocks needs 2467 MiB of trace-back "
       "memory, expected at most 512 MiB"},
      {"zero tempo", error_of<TempoConfig>, R"({"min_bpm": 0})",
       "invalid value: integer `0`, expected f64 of at least 1"},
      {"mix frame", error_of<RhythmConfig>, R"({"mix_tracker_frame": 1000})",
       "invalid value: mix_tracker_frame 1000, expected a power of two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = c.read(c.text);
    // This row spells out just the first of the many expected keys, so it is compared as a prefix:
    // rfind from position 0 can match at index 0 alone. The choice hangs on the row's name, so
    // renaming the row means changing this string as well.
    if (std::string(c.name) == "rhythm neighbour key")
      EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
    else
      EXPECT_EQ(got, c.message);
  }
}

TEST(TempoJson, ArrayLengthLimits) {
  // The defaults in field order, and one element more.
  std::string rhythm = json::write_text(RhythmConfig{}, {.pretty = false}).value();
  // Rewrites the object as an array by dropping the keys, since the array form goes by position.
  // It needs the writer to put the keys in field order.
  std::string values = "[";
  // Each value runs from a colon to the next comma or closing brace, so `{"a":1,"b":true}` becomes
  // `[1,true,`. This holds while each field is a plain scalar; a list, a nested object or a string
  // with a comma or colon in it would be cut in the wrong place.
  for (std::size_t at = rhythm.find(':'); at != std::string::npos; at = rhythm.find(':', at + 1)) {
    const std::size_t end = rhythm.find_first_of(",}", at);
    values += rhythm.substr(at + 1, end - at - 1) + ",";
  }
  // `values` ends in a comma, so the extra 1 becomes element 64 after the 63 defaults.
  EXPECT_EQ(error_of<RhythmConfig>(values + "1]"),
            "invalid length 64, expected fewer elements in array");
  // Without the trailing comma the same text has exactly 63 elements and must read, which shows
  // that the refusal above came from the length and not from one of the values.
  EXPECT_EQ(error_of<RhythmConfig>(values.substr(0, values.size() - 1) + "]"), "ok");
  // Thirteen values that suit their fields, then one too many. The `{}` is a nested struct left at
  // its defaults, and the nulls sit where null is allowed, so the length is what gets refused.
  EXPECT_EQ(error_of<NeuralBeatConfig>("[true,3,0,1,0,0.0016,0.08,{},null,0,40,50,null,1]"),
            "invalid length 14, expected fewer elements in array");
}

TEST(TempoJson, Writers) {
  // One parent object collects the sections: each encode function stores its result under its own
  // key, here `onset`, `tempo`, `neural` and `rhythm`.
  json::Value detect = json::Value::object();
  ASSERT_TRUE(encode_onset_config(detect, OnsetConfig{}));
  // The long decimals are single precision fields widened to double: 0.06f prints as
  // 0.05999999865889549, while the double 0.1 stays short. The dump has its keys in alphabetical
  // order, not in field order.
  EXPECT_EQ(detect["onset"].dump(),
            R"({"floor_fraction":0.05999999865889549,"k_at_0":4.0,"k_at_100":1.2000000476837158,)"
            R"("median_seconds":0.1,"min_gap_seconds":0.04})");

  TempoConfig t;
  // Cleared lists must be written as `[]` and not left out, because a missing key would read back
  // as the default list.
  t.level.thin_factors.clear();
  t.variant_ratios.clear();
  // JSON has no NaN, so the writer puts null in its place and the array keeps its length of three.
  t.comb_weights[1] = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(encode_tempo_config(detect, t));
  const json::Value& tempo = detect["tempo"];
  EXPECT_TRUE(tempo["neural"]["max_bpm"].is_null());
  EXPECT_TRUE(tempo["neural"]["model_path"].is_null());
  EXPECT_EQ(tempo["level"]["thin_factors"].dump(), "[]");
  EXPECT_EQ(tempo["variant_ratios"].dump(), "[]");
  EXPECT_EQ(tempo["comb_weights"].dump(), "[1.0,null,0.25]");
  // One key for each name in the tempo_keys list of RefusedValues.
  EXPECT_EQ(tempo.size(), 24u);

  t.neural.max_bpm.value = 180.0;
  t.neural.model_path = ModelFilePath{"/models/beats.onnx"};
  ASSERT_TRUE(encode_neural_beat_config(detect, t.neural));
  EXPECT_EQ(detect["neural"]["max_bpm"], 180.0);
  EXPECT_EQ(detect["neural"]["model_path"], "/models/beats.onnx");

  // The byte 0xff never occurs in valid UTF-8, so this path cannot become a JSON string and the
  // error has to travel up from the nested neural settings.
  t.neural.model_path = ModelFilePath{std::string("/bad\xff")};
  // A fresh parent, since `detect` already holds a `tempo` section from above; the last check
  // needs to see that a failed encode adds no key.
  json::Value parent = json::Value::object();
  auto bad = encode_tempo_config(parent, t);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
  EXPECT_FALSE(parent.contains("tempo"));

  ASSERT_TRUE(encode_rhythm_config(detect, RhythmConfig{}));
  // The same 63 fields that make 64 the first refused length in ArrayLengthLimits.
  EXPECT_EQ(detect["rhythm"].size(), 63u);
  EXPECT_TRUE(detect["rhythm"]["grid_denominator"].is_number_unsigned());
}

TEST(TempoJson, RoundTrips) {
  // Several values differ from their defaults (max_bpm is otherwise infinite, model_path absent,
  // steps_per_beat 4), so a field lost by the writer or the reader breaks the equality.
  TempoConfig t;
  t.neural.max_bpm.value = 240.0;
  t.neural.model_path = ModelFilePath{"beats.onnx"};
  t.level.enabled = true;
  t.downbeat.steps_per_beat = 3;
  auto tree = json::write_value(t).value();
  EXPECT_EQ(json::read<TempoConfig>(std::move(tree)).value(), t);
  RhythmConfig r;
  r.agree_fallback = true;
  r.tempo_min_events = 8;
  auto rtree = json::write_value(r).value();
  EXPECT_EQ(json::read<RhythmConfig>(std::move(rtree)).value(), r);
  // Going through text also checks that the printed digits read back to the same numbers, which
  // the value tree above does not exercise.
  auto text = json::write_text(t).value();
  EXPECT_EQ(json::read_text<TempoConfig>(text).value(), t);
}

TEST(TempoDetectArgs, Forms) {
  using cmd_tempo::Detect;
  // Null counts as no arguments here, just like the two empty forms.
  for (const char* empty : {"{}", "[]", "null"})
    EXPECT_EQ(cmd_tempo::decode_tempo_detect_args(parse(empty)).value(), Detect{}) << empty;
  const Detect one = cmd_tempo::decode_tempo_detect_args(parse(R"({"sources": [3]})")).value();
  EXPECT_EQ(one.sources, (std::vector<std::uint32_t>{3}));
  // Null leaves `sources` unset, whereas the empty list in the next check gives a list that is set
  // and has no elements; the two must stay distinguishable.
  EXPECT_FALSE(cmd_tempo::decode_tempo_detect_args(parse(R"({"sources": null})")).value().sources);
  EXPECT_EQ(cmd_tempo::decode_tempo_detect_args(parse(R"({"sources": []})")).value().sources,
            std::vector<std::uint32_t>{});
  // Any text reads; the command refuses a name outside the six.
  const Detect sideways =
      cmd_tempo::decode_tempo_detect_args(parse(R"({"level": "sideways"})")).value();
  // The level keeps the text as given beside an optional parsed value, so an unknown name has its
  // text but no value.
  ASSERT_TRUE(sideways.level);
  EXPECT_EQ(sideways.level->text, "sideways");
  EXPECT_FALSE(sideways.level->value);
  // The JSON name is `double`, a C++ keyword, hence the enumerator `twice`.
  EXPECT_EQ(cmd_tempo::decode_tempo_detect_args(parse(R"({"level": "double"})")).value().level,
            json::Named<cmd_tempo::DetectLevel>::of(cmd_tempo::DetectLevel::twice));
  EXPECT_EQ(
      cmd_tempo::decode_tempo_detect_args(parse(R"({"start_sample": 48000})")).value().start_sample,
      48000.0);
  // The unknown key `other` is ignored here, unlike in the settings structs, which refuse unknown
  // keys.
  const Detect merged =
      cmd_tempo::decode_tempo_detect_args(parse(R"({"merge": true, "other": [1]})")).value();
  EXPECT_TRUE(merged.merge);
  const Detect pair = cmd_tempo::decode_tempo_detect_args(parse("[[1, 2], true]")).value();
  EXPECT_EQ(pair.sources, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(pair.merge);
  struct Case {
    const char* text;
    const char* message;
  };
  // `merge` refuses null although `sources` accepts it: a flag may be left out but not nulled. The
  // array row holds six acceptable values, null for optional fields and false for flags, before
  // the seventh that is refused.
  const Case cases[] = {
      {R"({"level": 2})", "invalid type: integer `2`, expected a string"},
      {R"({"merge": null})", "invalid type: unit value, expected a boolean"},
      {"[null, false, null, null, false, null, 1]",
       "invalid length 7, expected fewer elements in array"},
      {R"({"sources": [-1]})", "invalid value: integer `-1`, expected u32"},
      {R"({"sources": [4294967296]})", "invalid value: integer `4294967296`, expected u32"},
      {"5", "invalid type: integer `5`, expected struct Detect"},
  };
  for (const Case& c : cases) {
    auto r = cmd_tempo::decode_tempo_detect_args(parse(c.text));
    // Stops the test at a text that was wrongly accepted, because the next line reads the error,
    // which exists only after a failed decode.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace nv
