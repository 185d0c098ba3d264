// The JSON forms of the boundary settings: defaults, the nested records,
// the exact reader messages, and that no JSON reaches the tree model or the
// run-time slots.

#include "analysis/notes/boundary/boundary_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

// Every text passed to this helper is well-formed JSON, so a case that fails to read was refused
// by the decoder and not by the JSON parser.
json::Value parse(const char* text) {
  return json::Value::parse(text);
}

// A record may be written as a keyed object or as a positional array, and in both forms a field
// that is left out keeps its default. The two empty forms are the extreme of that rule and must
// agree on every field checked here.
TEST(BoundaryConfigJson, EmptyFormsGiveTheRecordDefaults) {
  const BoundaryConfig d = default_boundary_config();
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    auto c = decode_boundary_config(parse(text));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->scorer, BoundaryScorer::trees);
    EXPECT_EQ(c->threshold, 0.45f);
    EXPECT_EQ(c->min_gap_seconds, 0.08);
    EXPECT_EQ(c->v3.max_offset_ms, 25.0f);
    EXPECT_EQ(c->seq, SeqFeatureConfig{});
    // The tree model has no JSON key, so the decoder itself has to fill it in. It is therefore
    // compared with the built-in configuration instead of with literals.
    EXPECT_EQ(c->tree_roots, d.tree_roots);
    EXPECT_EQ(c->tree_nodes, d.tree_nodes);
    EXPECT_FALSE(c->posteriors);
    EXPECT_FALSE(c->v4_extras);
  }
  // Two sets of defaults exist side by side: the base configuration holds a threshold of 0.55,
  // while an empty JSON form gives 0.45. Using one in place of the other would shift detection for
  // settings that leave the threshold out.
  EXPECT_EQ(boundary_config_base().threshold, 0.55f);
}

// Messages are compared as whole strings, so a new, renamed or reordered field also changes the
// expected key lists below.
TEST(BoundaryConfigJson, ReaderCases) {
  struct Case {
    const char* name;
    const char* json;
    std::string message;  // empty: reads
  };
  // Tuples need their exact length, so a pair of one element fails, while a record's array may
  // stop early and only fails when it is too long. The record has 21 fields, so the 22-element row
  // is valid up to its last value. Window limits are worded in two ways: a single number is
  // reported as a floating point value, a number inside a tuple by its key.
  const Case cases[] = {
      {"scorer by name", R"({"scorer": "sequence_v4"})", ""},
      {"scorer as a one-key object", R"({"scorer": {"sequence_v4": null}})", ""},
      {"unknown scorer", R"({"scorer": "forest"})",
       "unknown variant `forest`, expected one of `trees`, `sequence`, `sequence_v3`, "
       "`sequence_v4`"},
      {"pair of one", R"({"level_far_ms": [20]})", "invalid length 1, expected a tuple of size 2"},
      {"pair of three", R"({"level_far_ms": [20, 150, 300]})",
       "invalid length 3, expected fewer elements in array"},
      {"triple of two", R"({"env_ms": [15, 30]})", "invalid length 2, expected a tuple of size 3"},
      {"threshold from an integer", R"({"threshold": 1})", ""},
      {"bool from a number", R"({"share_frontend": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"tree model has no key", R"({"tree_roots": []})",
       "unknown field `tree_roots`, expected one of `scorer`, `seq`, `v3`, `v4`, "
       "`share_frontend`, `parallel_frames`, `threshold`, `min_gap_seconds`, `level_far_ms`, "
       "`level_near_ms`, `period_far_ms`, `short_ms`, `jump_ms`, `smooth_ms`, "
       "`flux_percentile`, `env_ms`, `env_context_ms`, `env_percentile`, `formant_ms`, "
       "`voicing_ms`, `mfcc_delta_ms`"},
      {"22 elements",
       "[\"trees\",{},{},{},true,true,0.45,0.08,[20,150],25,[30,100],30,[50,100],"
       "[40,200],90,[15,30,60],[20,100],90,30,30,30,1]",
       "invalid length 22, expected fewer elements in array"},
      {"four elements", R"(["sequence", {}, [10], {}])", ""},
      {"v4 field", R"({"v4": {"presence_threshold": 0.2}})", ""},
      {"v4 unknown field", R"({"v4": {"presence": 0.2}})",
       "unknown field `presence`, expected one of `offset_threshold`, `presence_threshold`, "
       "`presence_end`, `min_note_seconds`, `offset_min_gap_seconds`"},
      {"v3 of two elements", R"({"v3": [10, 20]})",
       "invalid length 2, expected fewer elements in array"},
      {"v3 unknown key", R"({"v3": {"offset": 1}})",
       "unknown field `offset`, expected `max_offset_ms`"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct BoundaryConfig"},
      {"short window past its limit", R"({"short_ms": 1e9})",
       "invalid value: floating point `1000000000.0`, expected f64 of at most 5000"},
      {"far window past its limit", R"({"level_far_ms": [20, 6000]})",
       "invalid value: `level_far_ms` holds 6000, expected at most 5000"},
      {"cepstral window past its limit", R"({"env_ms": [15, 30, 1e12]})",
       "invalid value: `env_ms` holds 1e+12, expected at most 5000"},
      {"sequence window past its limit", R"({"seq": {"dip_window_ms": 1e7}})",
       "invalid value: floating point `10000000.0`, expected f64 of at most 5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_boundary_config(parse(c.json));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message;
    } else {
      // The fatal check leaves the test before error() is called on a result that holds a value.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // Array elements map to scorer, seq, v3 and v4 in that order, so the inner [10] is itself a
  // positional v3 record with max_offset_ms 10. The threshold comes later in the order and keeps
  // 0.45. Both texts read from here on already passed in the table, so the results are used
  // without a check.
  auto four = decode_boundary_config(parse(R"(["sequence", {}, [10], {}])"));
  EXPECT_EQ(four->scorer, BoundaryScorer::sequence);
  EXPECT_EQ(four->v3.max_offset_ms, 10.0f);
  EXPECT_EQ(four->threshold, 0.45f);
  // A partly filled nested object replaces only the key it names; its other fields keep their own
  // defaults.
  auto v4 = decode_boundary_config(parse(R"({"v4": {"presence_threshold": 0.2}})"));
  EXPECT_EQ(v4->v4.presence_threshold, 0.2f);
  EXPECT_EQ(v4->v4.presence_end, 0.5f);
  EXPECT_EQ(v4->v4.offset_min_gap_seconds, 0.06);
}

TEST(SeqFeatureConfigJson, ReaderCases) {
  struct Case {
    const char* name;
    const char* json;
    std::string message;  // empty: reads
  };
  // A count accepts only integers, so 26.0 is refused although it is whole, while a float field
  // accepts the integer 6. This record has 18 fields, which makes the nineteenth element the
  // surplus one.
  const Case cases[] = {
      {"five elements", "[30, [100, 3000], 20, [50, 8000], 10]", ""},
      {"second element a number", "[30, 100]",
       "invalid type: integer `100`, expected a tuple of size 2"},
      {"mel bands as a float", R"({"mel_bands": 26.0})",
       "invalid type: floating point `26.0`, expected usize"},
      {"mel bands negative", R"({"mel_bands": -1})", "invalid value: integer `-1`, expected usize"},
      {"mel bands beyond the loop limit", R"({"mel_bands": 100000})",
       "invalid value: integer `100000`, expected usize of at most 1024"},
      {"event rise from an integer", R"({"event_rise_db": 6})", ""},
      {"nineteen elements",
       "[40,[200,4000],26,[100,7600],30,3500,400,30,30,40,300,80,6,25,70,3,60,1,0]",
       "invalid length 19, expected fewer elements in array"},
      {"a frame analysis key", R"({"hop_seconds": 0.01})",
       "unknown field `hop_seconds`, expected one of `envelope_ms`, `envelope_band_hz`, "
       "`mel_bands`, `mel_range_hz`, `formant_half_ms`, `formant_max_hz`, `dip_window_ms`, "
       "`periodicity_ms`, `glide_half_ms`, `glide_smooth_ms`, `glide_min_cents_per_second`, "
       "`step_ms`, `event_rise_db`, `event_rise_ms`, `event_step_cents`, `event_envelope_db`, "
       "`event_gap_ms`, `event_cap_seconds`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_seq_feature_config(parse(c.json));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // The fifth element lands on formant_half_ms. The dip window is the seventh field, past the end
  // of the array, and stays at 400.
  auto five = decode_seq_feature_config(parse("[30, [100, 3000], 20, [50, 8000], 10]"));
  EXPECT_EQ(five->mel_bands, 20u);
  EXPECT_EQ(five->formant_half_ms, 10.0);
  EXPECT_EQ(five->dip_window_ms, 400.0);
}

}  // namespace
}  // namespace nv
