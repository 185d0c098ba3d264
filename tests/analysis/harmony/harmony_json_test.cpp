/*
 * Decodes small JSON texts into the harmony settings records and compares the outcome, or the
 * exact error message, with what is expected. A text first goes through parse, then to the decoder
 * of one record, which hands back a value or an error. Refused inputs sit in tables of cases,
 * while accepted ones are checked field by field or against a whole record. One test also sends
 * records through the writer and back, so that reader and writer have to agree.
 */
#include "analysis/harmony/harmony_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

json::Value parse(const std::string& text) {
  return json::Value::parse(text);
}

// Reduces a decoding to one string, "ok" on success and the message otherwise, so that a table row
// can hold it and an input that is wrongly accepted shows up as a plain text mismatch.
template <class T, class Read>
std::string error_of(Read read, const std::string& text) {
  auto r = read(parse(text));
  if (r) return "ok";
  return r.error().message;
}

TEST(HarmonyConfigJson, DefaultsAndPartialForms) {
  // No field is required: an object without keys and an array without elements both give the
  // defaults.
  for (const char* empty : {"{}", "[]"}) {
    auto c = decode_harmony_config(parse(empty));
    ASSERT_TRUE(c.has_value()) << empty;
    EXPECT_EQ(*c, HarmonyConfig{});
  }
  // Key names are matched with their case and unknown keys are passed over here, so the 9 under
  // "Alternatives" must not replace the 5.
  auto five = decode_harmony_config(parse(R"({"alternatives": 5, "Alternatives": 9, "x": null})"));
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->alternatives, 5u);
  // An array fills the fields by position and may stop early. The first position is step_beats,
  // and the integer 2 is accepted for a floating point field.
  auto step = decode_harmony_config(parse("[2]"));
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->step_beats, 2.0);
  // For chord_model null means no model, unlike features_path and use_audio below, where null is
  // refused. An empty nested object gives that record's defaults.
  auto model = decode_harmony_config(parse(R"({"chord_model": null, "chroma": {}})"));
  ASSERT_TRUE(model.has_value());
  EXPECT_FALSE(model->chord_model.has_value());
  EXPECT_EQ(model->chroma, ChromaConfig{});
}

TEST(HarmonyConfigJson, RefusedValues) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The messages are compared in full, so their wording is part of what is tested. Null appears in
  // them as "unit value".
  const Case cases[] = {
      {R"({"alternatives": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"features_path": null})", "invalid type: unit value, expected a string"},
      {R"({"use_audio": null})", "invalid type: unit value, expected a boolean"},
      {"7", "invalid type: integer `7`, expected struct HarmonyConfig"},
      // Sizes that reach allocations and loops are bounded where they are read.
      {R"({"step_beats": 0})", "invalid value: integer `0`, expected f64 of at least 0.125"},
      {R"({"chroma": {"hop_seconds": 0}})",
       "invalid value: integer `0`, expected f64 of at least 0.001"},
      {R"({"chroma": {"window_seconds": 60}})",
       "invalid value: integer `60`, expected f64 of at most 5"},
      // Mends: no audio chord quality, and a chord model without weights
      // for every class are refused. (A key table of any length is read; one
      // of another length than 576 takes no part in key scores.)
      {R"({"audio_qualities": []})", "invalid length 0, expected a sequence of at least 1 item"},
      {R"({"chord_model": {"weights": [], "bias": [1.0], "kind_is_minor": [true]}})",
       "invalid length 0, expected weights and kinds for each of the 1 classes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_harmony_config(parse(c.text));
    // Has to stop the test on an unexpected success, because error() may not be called on a result
    // that holds a value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(HarmonyConfigJson, WriterGivesEveryKeyAndReadsBack) {
  auto written = encode_harmony_config(HarmonyConfig{});
  ASSERT_TRUE(written.has_value());
  // Counts the top-level keys, including those of unset fields such as the null chord_model. A new
  // key in the writer changes this number.
  EXPECT_EQ(written->size(), 33u);
  EXPECT_TRUE((*written)["chord_model"].is_null());
  EXPECT_EQ((*written)["features_path"], "");
  EXPECT_EQ((*written)["key_profile"], "krumhansl");
  EXPECT_EQ((*written)["audio_qualities"], parse(R"(["major", "minor"])"));
  EXPECT_EQ((*written)["key_table"]["log_prob"].size(), 576u);
  // The written value is moved into the decoder, so the checks on its keys have to come before
  // this.
  auto back = decode_harmony_config(std::move(*written));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, HarmonyConfig{});

  // Sets fields of different shapes away from their defaults: an enumeration, an optional nested
  // record, a list and a float. With default values a reader that ignored them would still pass.
  HarmonyConfig odd;
  odd.key_profile = KeyProfile::temperley;
  // One class throughout: one row of weights, one bias and one kind. The lengths must agree, since
  // the decoder refuses a model whose lists do not cover each class.
  odd.chord_model = ChordModel{{{0.5f}}, {1.0f}, {true}};
  odd.audio_qualities = {ChordQuality::minor};
  odd.snap_min_confidence = 0.3f;
  auto again = decode_harmony_config(std::move(*encode_harmony_config(odd)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, odd);
}

TEST(HarmonyRecordsJson, ChromaNamingKeyTableOneVoice) {
  // The chroma record passes over the unknown key "colour", whatever its value; the naming record
  // refuses the same key in the table below.
  auto chroma = decode_chroma_config(parse(R"({"hop_seconds": 0.05, "colour": [1, 2]})"));
  ASSERT_TRUE(chroma.has_value());
  EXPECT_EQ(chroma->hop_seconds, 0.05);
  // One element sets window_seconds, and hop_seconds keeps its default.
  auto first = decode_chroma_config(parse("[0.5]"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->window_seconds, 0.5);
  EXPECT_EQ(first->hop_seconds, 0.0929);

  auto naming = decode_naming_config(parse("[40, 60, 45, 3, true]"));
  ASSERT_TRUE(naming.has_value());
  EXPECT_EQ(naming->min_pitch_classes, 3u);
  EXPECT_TRUE(naming->harmonic_minor);

  // Position 0 is the weight. The absent log_prob falls back to the built-in table and is not left
  // empty.
  auto table = decode_key_table_config(parse("[0.5]"));
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->weight, 0.5);
  EXPECT_EQ(table->log_prob, builtin_key_table());

  // The first two of four fields are given, so 1.0 and 0.1 are the defaults of the others.
  auto voice = decode_one_voice_harmony(parse("[false, 0.5]"));
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(*voice, (OneVoiceHarmony{false, 0.5, 1.0, 0.1}));

  struct Case {
    const char* what;
    std::string message;
    std::string expected;
  };
  // Types are strict: 1 does not pass for a boolean, nor 6.0 for a count although it is whole. An
  // array longer than the record is refused with its full length in the message.
  const Case cases[] = {
      {"naming unknown key", error_of<NamingConfig>(decode_naming_config, R"({"colour": 1})"),
       "unknown field `colour`, expected one of `band_low_cents`, `band_high_cents`, "
       "`distance_cap_cents`, `min_pitch_classes`, `harmonic_minor`"},
      {"naming bool", error_of<NamingConfig>(decode_naming_config, "[40, 60, 45, 3, 1]"),
       "invalid type: integer `1`, expected a boolean"},
      {"naming count", error_of<NamingConfig>(decode_naming_config, R"({"min_pitch_classes": -2})"),
       "invalid value: integer `-2`, expected usize"},
      {"chroma harmonics", error_of<ChromaConfig>(decode_chroma_config, R"({"harmonics": 6.0})"),
       "invalid type: floating point `6.0`, expected usize"},
      {"chroma length",
       error_of<ChromaConfig>(decode_chroma_config, "[1,1,1,1,1,1,1,1,1,1,1,1,1,1]"),
       "invalid length 14, expected fewer elements in array"},
      {"one voice enabled",
       error_of<OneVoiceHarmony>(decode_one_voice_harmony, R"({"enabled": 0})"),
       "invalid type: integer `0`, expected a boolean"},
      {"one voice length",
       error_of<OneVoiceHarmony>(decode_one_voice_harmony, "[true, 1, 1, 1, 1]"),
       "invalid length 5, expected fewer elements in array"},
      {"table weight", error_of<KeyTableConfig>(decode_key_table_config, R"({"weight": null})"),
       "invalid type: unit value, expected f64"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected) << c.what;
}

TEST(HarmonyRecordsJson, ChordKeyModeAndHostKeys) {
  // Two layers: the outer result tells whether decoding worked, the inner optional whether there
  // is a chord. Null is a success without a chord, hence the double dereference further down.
  auto none = decode_optional_chord(parse("null"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto slash = decode_optional_chord(parse(R"({"root": 9, "quality": "minor", "bass": 0})"));
  ASSERT_TRUE(slash.has_value());
  EXPECT_EQ(**slash, (Chord{9, ChordQuality::minor, 0}));
  // A mode can be written as a one-key object with null as well as a plain string; the host keys
  // below use both forms.
  auto dorian = decode_key_mode(parse(R"({"dorian": null})"));
  ASSERT_TRUE(dorian.has_value());
  EXPECT_EQ(*dorian, KeyMode::dorian);

  // Object and array forms may be mixed within one list, and the extra key "x" is passed over.
  auto keys = decode_host_keys(parse(R"([{"quarter": 0, "tonic": 9, "mode": "minor", "x": 1},
                                          [4, 2, {"dorian": null}]])"));
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0], (HostKey{0.0, 9, KeyMode::minor}));
  EXPECT_EQ((*keys)[1], (HostKey{4.0, 2, KeyMode::dorian}));

  struct Case {
    const char* text;
    const char* message;
  };
  // A host key has no defaults to fall back on: a missing field is an error, and the array form
  // needs exactly three elements. Mode names are matched with their case, so "Major" is refused.
  const Case cases[] = {
      {R"([{"tonic": 9, "mode": "minor"}])", "missing field `quarter`"},
      {R"([{"quarter": 0, "tonic": 9}])", "missing field `mode`"},
      {"[[0, 9]]", "invalid length 2, expected struct HostKey with 3 elements"},
      {R"([[0, 9, "minor", 1]])", "invalid length 4, expected fewer elements in array"},
      {R"([{"quarter": 0, "tonic": 256, "mode": "minor"}])",
       "invalid value: integer `256`, expected u8"},
      {"[5]", "invalid type: integer `5`, expected struct HostKey"},
      {R"([{"quarter": 0, "tonic": 1, "mode": "Major"}])",
       "unknown variant `Major`, expected one of `major`, `minor`, `dorian`, `phrygian`, "
       "`lydian`, `mixolydian`, `locrian`, `open`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_host_keys(parse(c.text));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(HarmonyRecordsJson, TuningOffsetRecord) {
  // Here "none" is one of the estimator's named values, not a missing setting.
  auto none = decode_tuning_offset_config(parse(R"({"estimator": "none"})"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->estimator, TuningEstimator::none);
  auto bad = decode_tuning_offset_config(parse(R"({"estimator": "median"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "unknown variant `median`, expected one of `circular_mean`, `frame_circular_mean`, "
            "`center_histogram`, `scale_fit`, `class_peaks`, `none`");
  // An unknown key is an error in this record, as it is for naming.
  auto unknown = decode_tuning_offset_config(parse(R"({"sigma": 1})"));
  ASSERT_FALSE(unknown.has_value());
}

}  // namespace
}  // namespace nv
