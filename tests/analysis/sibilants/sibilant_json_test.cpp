// The JSON forms of the sibilant settings: defaults, array and object
// forms, the exact reader messages, and that no JSON reaches the built-in
// models.

#include "analysis/sibilants/sibilant_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

json::Value parse(const char* text) {
  return json::Value::parse(text);
}

// Both empty forms must leave each setting at its default. The numbers are written out rather than
// taken from `default_sibilant_config()`, so a changed default fails here.
TEST(SibilantConfigJson, EmptyFormsGiveTheDefaults) {
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    auto c = decode_sibilant_config(parse(text));
    ASSERT_TRUE(c) << c.error().message;
    const SibilantConfig d = default_sibilant_config();
    EXPECT_EQ(c->threshold, 0.5f);
    // The outer parentheses are needed: without them the comma inside the braces would split the
    // macro's arguments.
    EXPECT_EQ(c->context_ms, (std::pair{30.0, 100.0}));
    EXPECT_EQ(c->edge_smooth_frames, 3u);
    EXPECT_TRUE(c->classifier);
    // The models have no short literal to compare with, so they are checked against a freshly
    // built default config.
    EXPECT_EQ(c->frame_model, d.frame_model);
    EXPECT_EQ(c->classifier_cfg.models, d.classifier_cfg.models);
    EXPECT_EQ(c->classifier_cfg.threshold, 0.35f);
    EXPECT_FALSE(c->shared_frontend);
  }
}

// Each input is refused, and its whole message is compared, so a reworded message or a changed
// limit fails here.
TEST(SibilantConfigJson, ReaderMessages) {
  struct Case {
    const char* name;
    const char* json;
    std::string message;
  };
  // The 26 keys stand in the same order as the elements of the array form, so the 27-element case
  // below has one good value for each and a single extra. `frame_model` is not among them: it
  // cannot be set from JSON.
  const std::string keys =
      "`threshold`, `unvoiced_only`, `context_ms`, `voicing_ms`, `slope_ms`, `flux_percentile`, "
      "`loud_ms`, `orphan_ratio`, `edge_refine`, `edge_ratio`, `edge_hysteresis`, "
      "`merge_gap_s`, `edge_min_s`, `edge_search_s`, `edge_window_s`, `edge_hop_s`, "
      "`edge_half_level`, `edge_smooth_frames`, `edge_side_s`, `edge_drop_unconfirmed`, "
      "`breath_min_s`, `breath_max_share`, `classifier`, `classifier_cfg`, `start_at_end_s`, "
      "`parallel_frames`";
  // Integers are accepted for float settings, so `"edge_hop_s": 0` gets past the type check and
  // fails on its range. The message still quotes the value as it stood in the JSON, as integer
  // `0`. `message` is a string and not a pointer because one entry is joined from `keys` at run
  // time.
  const Case cases[] = {
      {"pair of one", R"({"context_ms": [20]})", "invalid length 1, expected a tuple of size 2"},
      {"pair of three", R"({"context_ms": [20, 80, 100]})",
       "invalid length 3, expected fewer elements in array"},
      {"bool from a number", R"({"classifier": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"key with its case", R"({"Threshold": 0.5})",
       "unknown field `Threshold`, expected one of " + keys},
      {"27 elements",
       "[0.5,true,[30,100],100,50,90,[50,150],1,true,0.3,0.05,0.03,0.03,0.02,"
       "0.02,0.005,true,3,0.06,true,0.15,0.5,true,{},0,true,1]",
       "invalid length 27, expected fewer elements in array"},
      {"negative count", R"({"edge_smooth_frames": -1})",
       "invalid value: integer `-1`, expected usize"},
      {"fractional count", R"({"edge_smooth_frames": 2.5})",
       "invalid type: floating point `2.5`, expected usize"},
      {"not a record", "3", "invalid type: integer `3`, expected struct SibilantConfig"},
      {"edge hop below a millisecond", R"({"edge_hop_s": 0})",
       "invalid value: integer `0`, expected f64 from 0.001 to 1"},
      {"edge window past a second", R"({"edge_window_s": 2})",
       "invalid value: integer `2`, expected f64 of at most 1"},
      {"smoothing past its limit", R"({"edge_smooth_frames": 5000})",
       "invalid value: integer `5000`, expected usize of at most 1001"},
      {"loudness window past its limit", R"({"loud_ms": [50, 1e9]})",
       "invalid value: `loud_ms` holds 1e+09, expected at most 5000"},
      {"classifier message passed on", R"({"classifier_cfg": {"model": 0}})",
       "unknown field `model`, expected one of `threshold`, `bridge_s`, `min_s`, "
       "`constraint_edge_s`, `constraint_orphan_s`, `edge_search_s`, `edge_min_score`, "
       "`change_half_s`, `dip_window_s`, `posterior_offsets_s`, `curve_offsets_s`, "
       "`level_window_s`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_sibilant_config(parse(c.json));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Reads a few settings, writes the whole config as a tree and reads that tree again. Settings that
// were not given must keep their defaults on the way.
TEST(SibilantConfigJson, ValuesReadAndWrittenBack) {
  auto c = decode_sibilant_config(
      parse(R"({"threshold": 0.1, "context_ms": [20, 80], "classifier": false,
                "edge_smooth_frames": 2})"));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->threshold, 0.1f);
  EXPECT_EQ(c->context_ms, (std::pair{20.0, 80.0}));
  EXPECT_FALSE(c->classifier);
  // Neither the outer `threshold` of 0.1 nor switching the classifier off reaches the classifier's
  // own settings, which keep their 0.35.
  EXPECT_EQ(c->classifier_cfg.threshold, 0.35f);
  auto tree = encode_sibilant_config(*c);
  ASSERT_TRUE(tree) << tree.error().message;
  // The setting is a 32-bit float and is written widened to a double without rounding, so 0.1
  // comes out as 0.10000000149011612. Reading that back gives exactly the same float, which the
  // last check relies on.
  EXPECT_EQ((*tree)["threshold"].get<double>(), 0.10000000149011612);
  EXPECT_EQ((*tree)["edge_ratio"].get<double>(), 0.30000001192092896);
  EXPECT_EQ((*tree)["edge_hysteresis"].get<double>(), 0.05000000074505806);
  // One entry for each of the 26 keys the reader knows, those still at their defaults included.
  EXPECT_EQ(tree->size(), 26u);
  EXPECT_FALSE(tree->contains("frame_model"));
  // The tree is moved from here, so all checks on its contents have to come before this line.
  auto again = decode_sibilant_config(std::move(*tree));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->context_ms, c->context_ms);
  EXPECT_EQ(again->threshold, c->threshold);
}

TEST(ClassifierConfigJson, ReaderCases) {
  struct Case {
    const char* name;
    const char* json;
    std::string message;  // empty: reads
  };
  // The array form is read element by element, and the first fault wins. Thirteen ones stop at the
  // tenth, where an array of four is due, before their number matters; with the right kinds in all
  // twelve places, the reader gets as far as the thirteenth and reports the length.
  const Case cases[] = {
      {"threshold from an integer", R"({"threshold": 1})", ""},
      {"three numbers in order", "[0.4, 0.03, 0.05]", ""},
      {"thirteen numbers fail at the tenth", "[1,1,1,1,1,1,1,1,1,1,1,1,1]",
       "invalid type: integer `1`, expected an array of length 4"},
      {"all twelve and one more",
       "[0.35,0.02,0.03,0.04,0.2,0.03,0.2,0.01,0.1,[-0.04,-0.02,0.02,0.04],"
       "[-0.02,-0.01,0,0.01,0.02],0.1,1]",
       "invalid length 13, expected fewer elements in array"},
      {"posterior offsets too short", R"({"posterior_offsets_s": [0.1, 0.2, 0.3]})",
       "invalid length 3, expected an array of length 4"},
      {"curve offsets too long", R"({"curve_offsets_s": [0, 0, 0, 0, 0, 0]})",
       "invalid length 6, expected fewer elements in array"},
      {"curve offsets with integers", R"({"curve_offsets_s": [-1, -0.5, 0, 0.5, 1]})", ""},
      {"bool for a float", R"({"edge_min_score": true})",
       "invalid type: boolean `true`, expected f32"},
      {"not a record", R"("x")", "invalid type: string \"x\", expected struct ClassifierConfig"},
  };
  const ClassifierConfig d = default_classifier_config();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_classifier_config(parse(c.json));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      // Whatever settings the JSON gives, the models stay the built-in ones.
      EXPECT_EQ(r->models, d.models);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // This text and the one for `curve` below also stand in the table above, where a failed read
  // ends the test, so both results hold a value when they are used here.
  auto three = decode_classifier_config(parse("[0.4, 0.03, 0.05]"));
  EXPECT_EQ(three->threshold, 0.4f);
  // The elements follow the key order `threshold`, `bridge_s`, `min_s`, so the third number, 0.05,
  // lands in `min_s`. The fourth, `constraint_edge_s`, was not given and keeps its default of
  // 0.04.
  EXPECT_EQ(three->min_s, 0.05);
  EXPECT_EQ(three->constraint_edge_s, 0.04);
  auto curve = decode_classifier_config(parse(R"({"curve_offsets_s": [-1, -0.5, 0, 0.5, 1]})"));
  EXPECT_EQ(curve->curve_offsets_s, (std::array{-1.0, -0.5, 0.0, 0.5, 1.0}));
}

// A mode is read from its bare name or from an object with the name as its key and null as its
// value. Names are matched with their case, and a value other than null is refused.
TEST(SibilantsModeJson, NamesAndMessages) {
  EXPECT_EQ(decode_sibilants_mode(parse(R"("rule")")).value(), SibilantsMode::rule);
  EXPECT_EQ(decode_sibilants_mode(parse(R"({"learned": null})")).value(), SibilantsMode::learned);
  EXPECT_EQ(decode_sibilants_mode(parse(R"("Rule")")).error().message,
            "unknown variant `Rule`, expected `rule` or `learned`");
  EXPECT_EQ(decode_sibilants_mode(parse(R"({"rule": 1})")).error().message,
            "invalid type: integer `1`, expected unit");
}

}  // namespace
}  // namespace nv
