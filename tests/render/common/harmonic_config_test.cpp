// The harmonic settings record, its nested records and the resampling and
// partials records: JSON forms, defaults and the render-default derivation.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "render/common/harmonic_config_json.hpp"
#include "render/common/partial_config_json.hpp"
#include "render/common/render_config_json.hpp"
#include "render/common/resample_config_json.hpp"
#include "support/read_cases.hpp"

namespace nv::render {
namespace {

// Pins the JSON behaviour of the settings records: which forms read, the exact wording of a
// refusal, the defaults, and the shift curve worked out for rendering. Text goes through read_json
// when a test needs the record or the error object, and through read_error when only the message
// matters; encoded records are decoded again and compared whole. The tests share no state and can
// run in any order. Key counts, array positions and the key lists in messages follow the declared
// field order, so adding, moving or renaming a field changes expectations in several tests at
// once.
template <class T>
std::expected<T, json::JsonError> read_json(const std::string& text) {
  return json::read<T>(test::tree_of(text));
}

// Gives the message of a failed read. An empty message counts as success and becomes "<read>", so
// a text that reads against expectation shows up as a clear mismatch rather than as an empty
// string.
template <class T>
std::string read_error(const std::string& text) {
  const std::string m = test::read_message<T>(text);
  return m.empty() ? "<read>" : m;
}

TEST(HarmonicConfig, EmptyObjectAndArrayGiveRecordDefaults) {
  // An array fills fields by position and may stop early, so "[]" leaves as much at its default as
  // "{}" does.
  for (const char* text : {"{}", "[]"}) {
    auto c = read_json<HarmonicConfig>(text);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(*c, default_harmonic_config());
    EXPECT_EQ(c->deviation_by_shift.size(), 12u);
    EXPECT_EQ(c->tilt_per_octave, -2.366);
    EXPECT_EQ(c->envelope, EnvelopeEstimator{EnvelopeThreePoint{1.0}});
    EXPECT_TRUE(std::holds_alternative<AmplitudePreserveDeviation>(c->amplitude_rule));
    EXPECT_EQ(c->small_shift_resample, ResampleConfig{});
    EXPECT_EQ(c->run_choice_resample, ResampleConfig{});
  }
}

TEST(HarmonicConfig, ReaderCases) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  };
  // The rows fix several rules. A count must be an integer, so 64 reads and 64.0 does not. A key
  // unknown inside a variant, such as "extra", is ignored, while one at the top level is an error.
  // With two fields missing, the first is named: order_scale before fft_log2. 4294967296 is 2^32,
  // one more than a u32 holds. A variant without data takes its bare name or null as payload.
  const Case cases[] = {
      {R"({"block": 64})", nullptr},
      {R"({"block": 64.0})", "invalid type: floating point `64.0`, expected usize"},
      {R"({"block": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"residual": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"residual": null})", "invalid type: unit value, expected a boolean"},
      {R"({"deviation_by_shift": [[0]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"deviation_by_shift": [[0, 1, 2]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"deviation_by_shift": [0]})", "invalid type: integer `0`, expected a tuple of size 2"},
      {R"({"deviation_by_shift": 3})", "invalid type: integer `3`, expected a sequence"},
      {R"({"envelope": "cepstral"})", "invalid type: unit variant, expected struct variant"},
      {R"({"envelope": {"cepstral": [1, 3, 11]}})",
       "invalid type: sequence, expected struct variant"},
      {R"({"amplitude_rule": {"by_shift": [10, 20]}})",
       "invalid type: sequence, expected struct variant"},
      {R"({"envelope": {"cepstral": {"order_scale": 1, "iterations": 3}}})",
       "missing field `fft_log2`"},
      {R"({"envelope": {"cepstral": {"iterations": 3}}})", "missing field `order_scale`"},
      {R"({"envelope": {"true_envelope": {"order_scale": 0.5, "fft_log2": 11, "extra": "x"}}})",
       nullptr},
      {R"({"envelope": {"multi_frame_true": {"order_scale": 1, "order_floor_s": 0.01, "fft_log2": 4294967296}}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"amplitude_rule": {"by_shift": {"preserve_below_cents": 10}}})",
       "missing field `deviation_above_cents`"},
      {R"({"amplitude_rule": "by_shift"})", "invalid type: unit variant, expected struct variant"},
      {R"({"amplitude_rule": {"envelope": null}})", nullptr},
      {R"({"amplitude_rule": {"envelope": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"amplitude_rule": "shift"})",
       "unknown variant `shift`, expected one of `preserve_deviation`, `preserve_partials`, "
       "`envelope`, `by_shift`, `fitted`, `neighbor_interp`"},
      {R"({"neighbor_interp": {"drop_off_pitch": 1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"small_shift_resample": {"sinc_table_size": 4096.0}})",
       "invalid type: floating point `4096.0`, expected usize"},
  };
  for (const auto& c : cases) {
    auto r = read_json<HarmonicConfig>(c.json);
    // The streamed r.error() is evaluated only when the expectation fails, which is when r holds
    // an error. The other branch must test r itself before it asks for the message.
    if (c.error == nullptr)
      EXPECT_TRUE(r) << c.json << ": " << r.error().message;
    else
      EXPECT_EQ(r ? std::string("<read>") : r.error().message, c.error) << c.json;
  }
}

TEST(HarmonicConfig, UnknownKeyListsAllKeysInDeclaredOrder) {
  const std::string e = read_error<HarmonicConfig>(R"({"Window_periods": 4})");
  // With start position 0, rfind can match only at the beginning, so a result of 0 means that the
  // message starts with this text.
  EXPECT_EQ(e.rfind("unknown field `Window_periods`, expected one of `window_periods`, "
                    "`tonal_high_window_periods`, `envelope_window_periods`, ",
                    0),
            0u)
      << e;
  EXPECT_NE(e.find("`run_extend_min_correlation`, `run_extend_max_periods`"), std::string::npos);
  std::size_t keys = 0;
  // Counts the separators between listed keys. The unknown key is followed by "`, expected", which
  // doesn't match the pattern, so 80 separators stand for 81 keys.
  for (std::size_t p = e.find("`, `"); p != std::string::npos; p = e.find("`, `", p + 1)) ++keys;
  EXPECT_EQ(keys + 1, 81u);  // the key list, less the unknown key itself
}

TEST(HarmonicConfig, ArrayFormAndShiftPointOrder) {
  // Three elements set the first three declared fields, and the rest keep their defaults.
  auto three = read_json<HarmonicConfig>("[5, 7, 2]");
  ASSERT_TRUE(three);
  HarmonicConfig expected;
  expected.window_periods = 5.0;
  expected.tonal_high_window_periods = 7.0;
  expected.envelope_window_periods = 2.0;
  EXPECT_EQ(*three, expected);

  // The defaults in declared order, then one element too many.
  auto object = encode_harmonic_config(default_harmonic_config());
  ASSERT_TRUE(object);
  json::Value array = json::Value::array();
  // The fold over the comma operator visits the field descriptors from left to right, so the array
  // gets the values in declared order, whatever order the object keeps its keys in.
  json::apply_fields(
      [&](const auto&... f) { (array.push_back((*object)[std::string(f.key)]), ...); },
      json::record_desc<HarmonicConfig>.fields);
  // Reads a copy, because the array itself is extended below to 82 elements, one more than the 81
  // fields.
  auto all = json::read<HarmonicConfig>(json::Value(array));
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(*all, default_harmonic_config());
  array.push_back(0);
  EXPECT_EQ(read_error<HarmonicConfig>(array.dump()),
            "invalid length 82, expected fewer elements in array");

  // The points come back in the order given, 100 before -100: reading doesn't sort them. An
  // explicit empty list replaces the twelve default points, unlike a missing key.
  auto pairs = read_json<HarmonicConfig>(R"({"deviation_by_shift": [[100, 0.5], [-100, 2]]})");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->deviation_by_shift, (ShiftPoints{{100.0, 0.5}, {-100.0, 2.0}}));
  auto empty = read_json<HarmonicConfig>(R"({"deviation_by_shift": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->deviation_by_shift.empty());
}

TEST(HarmonicConfig, WrittenFormReadsBackEqual) {
  for (const HarmonicConfig& c : {default_harmonic_config(), render_default_harmonic_config()}) {
    auto v = encode_harmonic_config(c);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), 81u);
    EXPECT_TRUE((*v)["residual_harmonic"]["small_ramp"].is_null());
    // Decoding takes over the tree, so the checks on the written form have to come before this
    // line.
    auto back = decode_harmonic_config(std::move(*v));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c);
  }
}

TEST(HarmonicConfig, RenderDefaultsDifferInEightKeys) {
  const HarmonicConfig base = default_harmonic_config();
  const HarmonicConfig r = render_default_harmonic_config();
  EXPECT_EQ(r.envelope, EnvelopeEstimator{(EnvelopeMultiFrameTrue{1.0, 0.03, 12})});
  EXPECT_TRUE(std::holds_alternative<AmplitudeFitted>(r.amplitude_rule));
  EXPECT_EQ(r.multi_frame_span_s, 30.0);
  EXPECT_EQ(r.multi_frame_hop_s, 30.0);
  EXPECT_EQ(r.compensation_down, 0.0);
  EXPECT_EQ(r.tilt_per_octave, 0.0);
  EXPECT_TRUE(r.small_shift_ramp);
  // The points at -110 and 110 lie on straight lines that meet at value 1 at zero cents. From -200
  // (0.0) up to 0, -110 is 90 of 200 cents along: 0.45. From 0 down to 200 (0.4), 110 gives 1 -
  // 110 * 0.6 / 200, about 0.67.
  const ShiftPoints ten{{-1200.0, 0.0},
                        {-500.0, 0.0},
                        {-200.0, 0.0},
                        {-110.0, 0.45},
                        {-75.0, 1.0},
                        {75.0, 1.0},
                        {110.0, 1 + 110 * (0.4 - 1) / 200},
                        {200.0, 0.4},
                        {500.0, 0.4},
                        {1200.0, 1.0}};
  EXPECT_EQ(r.deviation_by_shift, ten);
  // The comparison is exact to the last bit: 0.67 is a different double, so a rearranged formula
  // that rounds differently fails here.
  EXPECT_EQ(r.deviation_by_shift[6].second, 0.6699999999999999);
  EXPECT_EQ(r.deviation_by_shift[3].second, 90.0 / 200.0);

  // Every other key keeps the record default.
  HarmonicConfig back = r;
  // Only the eight keys checked above are put back. A ninth difference, in a field this test never
  // names, makes the comparison of whole records fail.
  back.envelope = base.envelope;
  back.amplitude_rule = base.amplitude_rule;
  back.multi_frame_span_s = base.multi_frame_span_s;
  back.multi_frame_hop_s = base.multi_frame_hop_s;
  back.compensation_down = base.compensation_down;
  back.tilt_per_octave = base.tilt_per_octave;
  back.small_shift_ramp = base.small_shift_ramp;
  back.deviation_by_shift = base.deviation_by_shift;
  EXPECT_EQ(back, base);
}

TEST(HarmonicConfig, InTheRenderSection) {
  // Without the key the render default; an empty object the record defaults.
  auto absent = decode_render_config(json::Value::object());
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(absent->harmonic, render_default_harmonic_config());
  // An empty section is not the same as none: it switches the tilt from 0 back to -2.366 and turns
  // the small shift ramp off.
  auto empty = decode_render_config(json::Value{{"harmonic", json::Value::object()}});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->harmonic, default_harmonic_config());
  EXPECT_EQ(empty->harmonic.tilt_per_octave, -2.366);
  EXPECT_FALSE(empty->harmonic.small_shift_ramp);
  EXPECT_EQ(absent->resample, ResampleConfig{});
  EXPECT_EQ(absent->partials, PartialConfig{});
}

TEST(HarmonicConfig, DeriveShiftPoints) {
  struct Case {
    const char* name;
    ShiftPoints points;
    bool blend;
    // Distances in cents, applied on both sides of zero. The inner points get the value 1.0, the
    // outer ones the value that the given curve has there.
    double inner, outer;
    ShiftPoints expected;
  };
  // In the single point case the curve is 0.5 everywhere, so -20 and 20 get 0.5, and the given
  // point at 0, inside the ramp, is gone. With outer 0 the two outer points are -0.0 and 0.0,
  // which compare equal and leave one point, its value 0.0 read from the flat curve. An empty
  // curve gets no ramp points even with blending on.
  const Case cases[] = {
      {"no blend copies", {{0, 1}, {100, 2}}, false, 75, 110, {{0, 1}, {100, 2}}},
      {"empty stays empty", {}, true, 75, 110, {}},
      {"single point reads flat",
       {{0, 0.5}},
       true,
       10,
       20,
       {{-20, 0.5}, {-10, 1.0}, {10, 1.0}, {20, 0.5}}},
      {"equal cents keep the first",
       {{-20, 3}, {20, 4}},
       true,
       10,
       20,
       {{-20, 3}, {-10, 1.0}, {10, 1.0}, {20, 4}}},
      {"outer inside inner",
       {{-100, 0}, {100, 0}},
       true,
       50,
       0,
       {{-100, 0}, {-50, 1.0}, {-0.0, 0.0}, {50, 1.0}, {100, 0}}},
  };
  for (const auto& c : cases) {
    HarmonicOverrides o;
    o.shift_points = c.points;
    o.blend_shift_points = c.blend;
    o.ramp_inner_cents = c.inner;
    o.ramp_outer_cents = c.outer;
    EXPECT_EQ(derive_shift_points(o), c.expected) << c.name;
  }
}

TEST(HarmonicConfig, NeighborInterpForms) {
  auto two = read_json<NeighborInterpConfig>("[1, 1]");
  ASSERT_TRUE(two);
  NeighborInterpConfig expected;
  expected.compensation_up = 1.0;
  expected.compensation_down = 1.0;
  EXPECT_EQ(*two, expected);
  // The booleans stand where the record has boolean fields, so the first nine elements all read
  // and the tenth brings out the length error.
  EXPECT_EQ(read_error<NeighborInterpConfig>("[0,0,0,0,0,false,0,false,false,0]"),
            "invalid length 10, expected fewer elements in array");
  // Of the two faults, the bad value of max_gain is reported, not the unknown key after it.
  EXPECT_EQ(read_error<NeighborInterpConfig>(R"({"max_gain": "big", "zz": 1})"),
            "invalid type: string \"big\", expected f64");
  EXPECT_EQ(read_error<NeighborInterpConfig>(R"({"ramp": 3})"),
            "unknown field `ramp`, expected one of `compensation_up`, `compensation_down`, "
            "`ramp_start_cents`, `ramp_end_cents`, `max_gain`, `follow_formants_and_ramp`, "
            "`fitted_beyond_cents`, `fitted_cap_above_band`, `drop_off_pitch`");
  EXPECT_EQ(debug_text(NeighborInterpConfig{}).rfind("NeighborInterpConfig {", 0), 0u);
}

TEST(ResampleConfig, ReaderCases) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"{}", nullptr},
      {"[]", nullptr},
      {R"({"sinc_table_size": 0})", nullptr},
      {R"({"sinc_table_size": 4096.0})", "invalid type: floating point `4096.0`, expected usize"},
      {R"({"sinc_table_size": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"sinc_half_width": 16.0})", "invalid type: floating point `16.0`, expected usize"},
      {R"({"hold_schedule_bias": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"bypass_cents": null})", "invalid type: unit value, expected f64"},
      {R"({"resample": {}})", nullptr /* checked below */},
  };
  for (const auto& c : cases) {
    // Passes over the last row, whose long message is checked by its start and one later key
    // below. A new row containing "resample" anywhere in its JSON would be skipped as well.
    if (std::string(c.json).find("resample") != std::string::npos) continue;
    auto r = read_json<ResampleConfig>(c.json);
    if (c.error == nullptr)
      EXPECT_TRUE(r) << c.json << ": " << r.error().message;
    else
      EXPECT_EQ(r ? std::string("<read>") : r.error().message, c.error) << c.json;
  }
  const std::string e = read_error<ResampleConfig>(R"({"resample": {}})");
  EXPECT_EQ(e.rfind("unknown field `resample`, expected one of `bypass_cents`, ", 0), 0u) << e;
  EXPECT_NE(e.find("`hold_release_local_voiced_whole_periods`"), std::string::npos);

  // The expected record sets only quiet_bypass, so the 3 given for event_search_periods has to
  // equal its default.
  auto quiet = read_json<ResampleConfig>(R"({"quiet_bypass": true, "event_search_periods": 3})");
  ASSERT_TRUE(quiet);
  ResampleConfig expected;
  expected.quiet_bypass = true;
  EXPECT_EQ(*quiet, expected);

  std::string long_array = "[";
  // Builds 59 zeros, one more than the 58 keys. Just the failure is checked, not the message, as
  // boolean fields such as hold_schedule_bias refuse a 0 too.
  for (int i = 0; i < 59; ++i) long_array += i ? ",0" : "0";
  long_array += "]";
  EXPECT_FALSE(read_json<ResampleConfig>(long_array));
  auto written = json::write_value(ResampleConfig{});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 58u);
}

TEST(PartialConfig, FormsAndDefaults) {
  for (const char* text : {"{}", "[]"}) {
    auto c = read_json<PartialConfig>(text);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, PartialConfig{});
  }
  EXPECT_EQ(read_error<PartialConfig>(R"({"rule": "Grains"})"),
            "unknown variant `Grains`, expected `grains` or `fine_structure`");
  EXPECT_EQ(read_error<PartialConfig>(R"({"tail_partials": 12.0})"),
            "invalid type: floating point `12.0`, expected usize");
  // The first four elements suit their fields, the fourth being the boolean enabled; the fifth
  // field is a number and refuses true.
  EXPECT_EQ(read_error<PartialConfig>(R"(["grains", 1, 1, true, true])"),
            "invalid type: boolean `true`, expected f64");
  auto four = read_json<PartialConfig>(R"(["grains", 1, 2, false])");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->rule, PartialRule::grains);
  EXPECT_FALSE(four->enabled);
  EXPECT_EQ(four->window_seconds, 0.0427);
  auto v = json::write_value(PartialConfig{});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 22u);
  // This is 0.35 in single precision widened to double, so a comparison with the double 0.35 would
  // fail.
  EXPECT_EQ((*v)["cut_band"].get<double>(), 0.3499999940395355);
  EXPECT_EQ((*v)["rule"], "fine_structure");
}

}  // namespace
}  // namespace nv::render
