/*
 * Pins down the JSON form of the render settings: what is read, what is written and the wording of
 * the errors. Two sets of defaults meet here. A key left out takes the value from
 * default_render_config(), while a key given as an empty object takes the defaults of that
 * record's own type. Objects are read by key and arrays by position, in the field order that the
 * unknown-field message lists. Decoding returns either a value or an error with a message, so the
 * tests check for success before they use the value.
 */
#include <gtest/gtest.h>

#include "render/common/render_config_json.hpp"

namespace nv::render {
namespace {

json::Value parse(const char* text) {
  return json::Value::parse(text);
}

// These values are what an empty form means for a render. Some differ on purpose from the member
// defaults of the records, such as matched against stepped marks, so changing either side changes
// how existing forms are read.
TEST(RenderConfig, RenderDefaultsDifferFromReaderDefaultsWhereTheyShould) {
  const RenderConfig c = default_render_config();
  EXPECT_EQ(c.tonal_engine, RenderEngine::harmonic);
  EXPECT_FALSE(c.psola_correction);
  EXPECT_EQ(c.small_shift.engine, RenderEngine::resample);
  EXPECT_EQ(c.psola.marks, PsolaMarks::matched);
  EXPECT_TRUE(c.psola.interpolate_period);
  EXPECT_EQ(c.psola.down_grain, DownGrain::input_period);
  EXPECT_FALSE(c.repair.level_match);
  EXPECT_FALSE(c.repair.f0_repair);
  EXPECT_FALSE(c.repair.f0_period_fold);
  EXPECT_EQ(c.editing_mix, 0.0f);
  EXPECT_EQ(c.timemap.attack_end_shift.size(), 5u);
  EXPECT_TRUE(std::is_sorted(c.timemap.attack_end_shift.begin(), c.timemap.attack_end_shift.end()));
  EXPECT_EQ(c.repair.f0_median_window_seconds, 0.1f);
  EXPECT_TRUE(std::holds_alternative<AmplitudeFitted>(c.psola_correction_cfg.rule));
  // The same resample settings are held in three places, and changing the default of one alone
  // fails here.
  EXPECT_EQ(c.resample, c.harmonic.small_shift_resample);
  EXPECT_EQ(c.resample, c.harmonic.run_choice_resample);
  EXPECT_TRUE(c.harmonic.small_shift_ramp);
  EXPECT_TRUE(c.partials.enabled);
  EXPECT_EQ(c.harmonic.deviation_by_shift.size(), 10u);
  // A record read from {} keeps its own defaults.
  EXPECT_EQ(PsolaConfig{}.marks, PsolaMarks::stepped);
  // The engine is optional, and a bare record has none, whereas the render default above is
  // resample.
  EXPECT_FALSE(SmallShiftConfig{}.engine);
}

TEST(RenderConfig, EmptyFormsReadAsTheRenderDefaultsAndTheWriterRoundTrips) {
  // The object gives no keys and the array no positions, so both leave the whole config at its
  // defaults.
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    auto c = decode_render_config(parse(text));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(*c, default_render_config());
  }
  // The edits below move fields away from their defaults. A field that the writer dropped would
  // come back as its default and break the comparison.
  RenderConfig changed = default_render_config();
  changed.psola_correction = true;
  changed.tonal_engine = RenderEngine::auto_;
  changed.psola_correction_cfg.rule = AmplitudeByShift{30.0, 80.0};
  // No engine has to survive as no engine; if the writer left the key out of a record it otherwise
  // filled, this would rest on the record default.
  changed.small_shift.engine.reset();
  // An empty list must be written as an empty list, since leaving out the whole timemap would
  // bring the five default entries back.
  changed.timemap.attack_end_shift.clear();
  // Set to a value other than the default so that its loss is visible: the form does not carry it,
  // and it reads back as 0.
  changed.editing_mix = 0.5f;
  auto written = encode_render_config(changed);
  ASSERT_TRUE(written);
  auto back = decode_render_config(*written);
  ASSERT_TRUE(back) << back.error().message;
  changed.editing_mix = 0.0f;  // not part of the form
  EXPECT_EQ(*back, changed);
}

TEST(RenderConfig, WrittenKeysAreSortedAndLeaveOutTheEditingMix) {
  auto v = encode_render_config(default_render_config());
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  // Keys are collected in the order the written object yields them, so the comparison below covers
  // their order as well as their names.
  for (auto& [k, _] : v->items()) keys.push_back(k);
  const std::vector<std::string> want{
      "gain",    "harmonic", "partials",         "pitch",
      "preview", "psola",    "psola_correction", "psola_correction_cfg",
      "regions", "repair",   "resample",         "small_shift",
      "sound",   "timemap",  "tonal_engine"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ((*v)["small_shift"]["engine"], "resample");
  EXPECT_EQ((*v)["psola"]["marks"], "matched");
  // The field is a 32-bit float, and 0.1f widened to double is 0.10000000149011612. Comparing with
  // 0.1 would fail.
  EXPECT_EQ((*v)["repair"]["f0_median_window_seconds"].get<double>(), 0.10000000149011612);
}

// One row of the reader table. A row with a check must decode; a row without one must fail, and if
// it gives no error text either, the failure is tested but not its wording.
struct ReadCase {
  const char* name;
  const char* text;
  std::function<void(const RenderConfig&)> check;  // when the read succeeds
  const char* error = nullptr;                     // the message when it fails
};

TEST(RenderConfig, ReaderCases) {
  // A row should fail for one reason only. The array of sixteen, for example, fills the fifteen
  // known positions with readable values, false for psola_correction and "psola" for tonal_engine,
  // so that its length is what gets refused.
  const std::vector<ReadCase> cases{
      {"present empty psola object takes the record defaults", R"({"psola": {}})",
       [](const RenderConfig& c) {
         // Naming psola, even with nothing inside, swaps the render default of matched for the
         // record's stepped.
         EXPECT_EQ(c.psola.marks, PsolaMarks::stepped);
         EXPECT_FALSE(c.psola.interpolate_period);
       }},
      {"present empty harmonic object takes the record defaults", R"({"harmonic": {}})",
       [](const RenderConfig& c) {
         EXPECT_EQ(c.harmonic, default_harmonic_config());
         // Keeps the check before it meaningful: if the two sets of harmonic defaults were equal,
         // it could not tell which one had been read.
         EXPECT_NE(c.harmonic, default_render_config().harmonic);
       }},
      {"present empty small_shift has no engine", R"({"small_shift": {}})",
       [](const RenderConfig& c) { EXPECT_FALSE(c.small_shift.engine); }},
      {"small_shift by position", R"({"small_shift": [null, 50]})",
       [](const RenderConfig& c) {
         // The null in first place leaves the engine unset, 50 in second place is the cents, and
         // pitch_share, which is not given, takes 1.0.
         EXPECT_FALSE(c.small_shift.engine);
         EXPECT_EQ(c.small_shift.cents, 50.0);
         EXPECT_EQ(c.small_shift.pitch_share, 1.0);
       }},
      {"tonal engine auto", R"({"tonal_engine": "auto"})",
       [](const RenderConfig& c) { EXPECT_EQ(c.tonal_engine, RenderEngine::auto_); }},
      {"four array elements", R"([{}, {}, {}, true])",
       [](const RenderConfig& c) {
         // The fourth position is psola_correction. The third, psola, is present and empty and so
         // takes its record defaults, while small_shift lies past the end of the array and keeps
         // the render default.
         EXPECT_TRUE(c.psola_correction);
         EXPECT_EQ(c.psola.marks, PsolaMarks::stepped);
         EXPECT_EQ(c.small_shift.engine, RenderEngine::resample);
       }},
      {"marks as a one-key object", R"({"psola": {"marks": {"epoch": null}}})",
       [](const RenderConfig& c) { EXPECT_EQ(c.psola.marks, PsolaMarks::epoch); }},
      {"by_shift rule skips extra keys",
       R"({"psola_correction_cfg": {"rule": {"by_shift": {"preserve_below_cents": 30,
           "deviation_above_cents": 80, "other": 1}}}})",
       [](const RenderConfig& c) {
         // The outer parentheses are needed: without them the macro would split its arguments at
         // the comma inside the braces. The key "other" is skipped here, although an unknown key
         // at the top level is an error.
         EXPECT_EQ(c.psola_correction_cfg.rule, (AmplitudeRule{AmplitudeByShift{30.0, 80.0}}));
       }},
      {"min_f0 is a 32-bit float", R"({"psola": {"min_f0": 50.1}})",
       [](const RenderConfig& c) { EXPECT_EQ(c.psola.min_f0, 50.1f); }},
      {"an empty attack end shift list", R"({"timemap": {"attack_end_shift": []}})",
       [](const RenderConfig& c) { EXPECT_TRUE(c.timemap.attack_end_shift.empty()); }},
      {"tail profile read whole",
       R"({"sound": {"tail_harmonic_edit": {"start_db": [-6, -12, -18, -24], "slope_db_per_partial": -1.5}}})",
       [](const RenderConfig& c) {
         // Parenthesised for the same reason, the commas in the braced value.
         EXPECT_EQ(c.sound.tail_harmonic_edit, (TailProfile{{-6, -12, -18, -24}, -1.5f}));
       }},
      {"editing_mix is no key", R"({"editing_mix": 0})", nullptr,
       "unknown field `editing_mix`, expected one of `timemap`, `pitch`, `psola`, "
       "`psola_correction`, `psola_correction_cfg`, `harmonic`, `tonal_engine`, `small_shift`, "
       "`resample`, `repair`, `partials`, `gain`, `regions`, `sound`, `preview`"},
      {"psola_correction null", R"({"psola_correction": null})", nullptr,
       "invalid type: unit value, expected a boolean"},
      {"sixteen elements", "[{},{},{},false,{},{},\"psola\",{},{},{},{},{},{},{},{},{}]", nullptr,
       "invalid length 16, expected fewer elements in array"},
      {"unknown engine", R"({"small_shift": {"engine": "PSOLA"}})", nullptr,
       "unknown variant `PSOLA`, expected one of `auto`, `psola`, `harmonic`, `resample`"},
      {"count given as a float", R"({"repair": {"f0_period_fold_max_multiple": 4.0}})", nullptr,
       "invalid type: floating point `4.0`, expected usize"},
      {"count given negative", R"({"repair": {"f0_period_fold_max_multiple": -1}})", nullptr,
       "invalid value: integer `-1`, expected usize"},
      {"tail profile without its fields", R"({"sound": {"tail_harmonic_edit": {}}})", nullptr,
       "missing field `start_db`"},
      {"tail profile of one element", R"({"sound": {"tail_harmonic_edit": [[1, 2, 3, 4]]}})",
       nullptr, "invalid length 1, expected struct TailProfile with 2 elements"},
      {"start_db of three", R"({"sound": {"tail_harmonic_edit": [[1, 2, 3], -1]}})", nullptr,
       "invalid length 3, expected an array of length 4"},
      {"by_shift without its content", R"({"psola_correction_cfg": {"rule": "by_shift"}})", nullptr,
       nullptr},
      {"down grain with two keys", R"({"psola": {"down_grain": {"capped": null, "x": null}}})",
       nullptr, nullptr},
      {"zero unvoiced hop", R"({"psola": {"unvoiced_hop_seconds": 0}})", nullptr, nullptr},
      {"negative min_f0", R"({"psola": {"min_f0": -5}})", nullptr, nullptr},
      {"crossed attack bounds", R"({"timemap": {"attack_min_seconds": 0.1}})", nullptr, nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_render_config(parse(c.text));
    // An empty std::function tests false, which is how rows built with nullptr are told apart.
    if (c.check) {
      // A failed ASSERT leaves the whole test, so later rows do not run. It has to be an ASSERT,
      // because the next line dereferences the result.
      ASSERT_TRUE(r) << r.error().message;
      c.check(*r);
    } else {
      ASSERT_FALSE(r);
      if (c.error != nullptr) {
        EXPECT_EQ(r.error().message, c.error);
      }
    }
  }
}

TEST(RenderConfig, WriterWidensSinglePrecisionAndWritesRulesByName) {
  RenderConfig c = default_render_config();
  c.psola.min_f0 = 50.1f;
  auto v = encode_render_config(c);
  ASSERT_TRUE(v);
  // The float nearest to 50.1 is 50.099998474121094, and the writer passes that value on without
  // rounding it back to 50.1.
  EXPECT_EQ((*v)["psola"]["min_f0"].get<double>(), 50.099998474121094);
  // A rule without settings is written as its bare name, not as an object with one key.
  EXPECT_EQ((*v)["psola_correction_cfg"]["rule"], "fitted");
  EXPECT_EQ((*v)["pitch"]["transition"], "fixed");
  // Counts go out as unsigned integers. The count fields in the reader cases refuse both 4.0 and
  // -1, so the number type matters as well as the value.
  EXPECT_TRUE((*v)["sound"]["tail_partials"].is_number_unsigned());
}

TEST(RenderConfig, PreviewRecordAndMarkNames) {
  // The names in field order, which is also the order for arrays: [100] sets pitch_cents.
  const char* keys =
      "`pitch_cents`, `formant_cents`, `tempo_stretch`, `synth_harmonics`, `synth_fade_seconds`, "
      "`sibilance_ramp_seconds`";
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  // The record has six fields, so a seventh element is refused, while a shorter array is fine. A
  // count written as 6.0 is refused although it is a whole number.
  for (const Case& c : std::vector<Case>{
           {"{}", ""},
           {"[]", ""},
           {"[100]", ""},
           {"[1, 2, 3, 4, 5, 6, 7]", "invalid length 7, expected fewer elements in array"},
           {R"({"synth_harmonics": 6.0})", "invalid type: floating point `6.0`, expected usize"},
           {R"({"synth_harmonics": -2})", "invalid value: integer `-2`, expected usize"},
           {R"({"tempo_stretch": 1, "pitch_cents": -300})", ""},
           {"3", "invalid type: integer `3`, expected struct PreviewConfig"},
       }) {
    SCOPED_TRACE(c.text);
    auto r = decode_preview_config(parse(c.text));
    // Success is turned into an empty string, so one comparison covers rows that read and rows
    // that fail.
    EXPECT_EQ(r ? std::string() : r.error().message, c.error);
  }
  // The key pitch_cents is known and pitch is not: a key has to match in full, and one good key
  // does not excuse another.
  auto unknown = decode_preview_config(parse(R"({"pitch_cents": 100, "pitch": 1})"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, std::string("unknown field `pitch`, expected one of ") + keys);
  EXPECT_EQ(decode_preview_config(parse("{}")).value(), PreviewConfig{});
  // The numbers are spelled out because a comparison with PreviewConfig{} alone would follow any
  // change to the defaults. The parentheses keep the macro from splitting at the commas.
  EXPECT_EQ(decode_preview_config(parse("[]")).value(),
            (PreviewConfig{300, 300, 1.25, 6, 0.005, 0.005}));
  EXPECT_EQ(decode_preview_config(parse("[100]")).value().pitch_cents, 100.0f);
  EXPECT_EQ(decode_preview_config(parse("[100]")).value().synth_harmonics, 6u);
  // Read as they stand: a tone of no harmonics (it plays nothing), and a
  // shortest transition above the longest (both bounds are then the shortest).
  EXPECT_EQ(decode_preview_config(parse(R"({"synth_harmonics": 0})")).value().synth_harmonics, 0u);
  const auto reversed = decode_render_config(
      parse(R"({"pitch": {"min_transition_seconds": 0.5, "max_transition_seconds": 0.1}})"));
  ASSERT_TRUE(reversed.has_value()) << reversed.error().message;
  EXPECT_EQ(reversed->pitch.min_transition_seconds, 0.5);
  EXPECT_EQ(reversed->pitch.max_transition_seconds, 0.1);

  // A mark name may be a string or an object with that name as its single key and null as its
  // value. Names are case-sensitive.
  for (const Case& c : std::vector<Case>{
           {R"("epoch")", ""},
           {R"({"epoch": null})", ""},
           {R"({"epoch": 1})", "invalid type: integer `1`, expected unit"},
           {R"({"epoch": null, "matched": null})",
            "invalid value: map, expected map with a single key"},
           {R"("Epoch")", "unknown variant `Epoch`, expected one of `stepped`, `epoch`, `matched`"},
           {"2", "invalid type: integer `2`, expected string or map"},
       }) {
    SCOPED_TRACE(c.text);
    auto r = decode_psola_marks(parse(c.text));
    EXPECT_EQ(r ? std::string() : r.error().message, c.error);
  }
  // The table shows that the object form reads; this shows that it reads as the right mode.
  EXPECT_EQ(decode_psola_marks(parse(R"({"epoch": null})")).value(), PsolaMarks::epoch);
}

TEST(RenderConfig, SettingsThatWouldBreakARenderAreRefused) {
  // Each text sets one value out of range. The tests for zero and for negative numbers are
  // separate rows because a limit may admit one and not the other.
  for (const char* text :
       {R"({"sound": {"window_seconds": 0}})", R"({"sound": {"window_seconds": -0.04}})",
        R"({"sound": {"dynamics_frame_seconds": 0}})",
        R"({"psola_correction_cfg": {"max_gain_db": -1}})",
        R"({"psola_correction_cfg": {"reference_rate": 0}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_render_config(parse(text)));
  }
  // Zero is the lowest gain limit accepted. It also shows that an object holding only max_gain_db
  // can be read, so the -1 above is refused for its value.
  EXPECT_TRUE(decode_render_config(parse(R"({"psola_correction_cfg": {"max_gain_db": 0}})")));
}

}  // namespace
}  // namespace nv::render
