/*
 * Pins how the note detection settings travel between JSON and their records: which defaults fill
 * a gap, which forms are refused and with what wording, and what the writers put out. Text goes
 * through a reader to a record or an error, and records go back through a writer to a tree or text
 * that is compared or read again. The later tests build on the smaller records and end at
 * DetectConfig, which nests them, and at the fingerprint taken from it. The tests share no state,
 * so they can run in any order.
 */
#include "analysis/notes/notes_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/read_cases.hpp"

namespace nv {
namespace {

// Settings are read from value trees (the overlays are merged as trees).
template <class T>
std::string read_error(const char* text) {
  // An empty message stands for success and becomes the word "read", so one string comparison
  // tells an accepted text from a refused one and a failed check prints something legible.
  const std::string m = test::read_message<T>(text);
  return m.empty() ? "read" : m;
}

TEST(NotesJson, EmptyFormsGiveTheDefaults) {
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::read_text<AnatomyConfig>(text).value(), AnatomyConfig{});
    EXPECT_EQ(json::read_text<OnsetPlacementConfig>(text).value(), OnsetPlacementConfig{});
    EXPECT_EQ(json::read_text<ProgressShares>(text).value(), ProgressShares{});
    EXPECT_EQ(json::read_text<AutoConfig>(text).value(), AutoConfig{});
    // This record is checked by field because its reader's defaults are not those of
    // CentreConfig{}: a missing statistic reads as raised_cosine_mean, while a default-built
    // record holds tail_hann_median, as the round trip in WrittenAndReadBack shows.
    const CentreConfig centre = json::read_text<CentreConfig>(text).value();
    EXPECT_EQ(centre.statistic, CentreStatistic::raised_cosine_mean);
    EXPECT_DOUBLE_EQ(centre.histogram.kernel_cents, 16.0);
  }
}

TEST(NotesJson, ArraysReadByPosition) {
  EXPECT_DOUBLE_EQ(json::read_text<AnatomyConfig>("[3]").value().slope_cutoff_hz, 3.0);
  EXPECT_FLOAT_EQ(json::read_text<ProgressShares>("[0.1]").value().frames, 0.1f);
  // A short array sets only the leading fields and the rest keep their defaults: [false] reaches
  // place_onsets and leaves place_ends true. Reordering a record's fields would therefore change
  // what stored arrays mean.
  const OnsetPlacementConfig off = json::read_text<OnsetPlacementConfig>("[false]").value();
  EXPECT_FALSE(off.place_onsets);
  EXPECT_TRUE(off.place_ends);
  EXPECT_FLOAT_EQ(json::read_text<AutoConfig>("[0.3]").value().min_tonal_share, 0.3f);
  EXPECT_EQ(json::read_text<CentreConfig>(R"([0.5, 2, "slide_aware"])").value().statistic,
            CentreStatistic::slide_aware);
  EXPECT_EQ(
      json::read_text<AutoConfig>(R"({"harmonic_band_hz": [100, 4000]})").value().harmonic_band_hz,
      (std::array<double, 2>{100.0, 4000.0}));
}

TEST(NotesJson, RefusedForms) {
  struct Case {
    const char* name;
    std::string got;
    const char* expected;
  };
  // The readers run while this table is built, before the loop starts, so the trace names in the
  // loop cover only the comparisons. The length cases go past the last field: AnatomyConfig has
  // the five fields listed in its unknown key message, and six elements are refused.
  const Case cases[] = {
      {"anatomy: too long", read_error<AnatomyConfig>("[1, 2, 3, 4, 5, 6]"),
       "invalid length 6, expected fewer elements in array"},
      {"anatomy: unknown key", read_error<AnatomyConfig>(R"({"max_way_in": 1})"),
       "unknown field `max_way_in`, expected one of `slope_cutoff_hz`, "
       "`max_slope_cents_per_second`, `min_stable_seconds`, `max_way_in_seconds`, "
       "`fallback_share`"},
      {"anatomy: boolean", read_error<AnatomyConfig>(R"({"fallback_share": false})"),
       "invalid type: boolean `false`, expected f64"},
      {"anatomy: not a record", read_error<AnatomyConfig>("true"),
       "invalid type: boolean `true`, expected struct AnatomyConfig"},
      {"onsets: a number for a switch", read_error<OnsetPlacementConfig>(R"({"place_onsets": 1})"),
       "invalid type: integer `1`, expected a boolean"},
      {"onsets: 13 elements", read_error<OnsetPlacementConfig>("[true,true,1,1,1,1,1,1,1,1,1,1,1]"),
       "invalid length 13, expected fewer elements in array"},
      {"progress: 7 elements", read_error<ProgressShares>("[1,1,1,1,1,1,1]"),
       "invalid length 7, expected fewer elements in array"},
      {"auto: a fractional count", read_error<AutoConfig>(R"({"min_sounding_notes": 2.5})"),
       "read"},
      {"method: wrong case", read_error<SegmentMethod>(R"("Lanes")"),
       "unknown variant `Lanes`, expected one of `lanes`, `events`, `scored`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the expected column "read" does not ask for success. It marks a row whose wording is left
    // open, which passes on any refusal; the fractional count is such a row.
    if (std::string(c.expected) == "read")
      EXPECT_NE(c.got, "read");
    else
      EXPECT_EQ(c.got, c.expected);
  }
}

TEST(NotesJson, SearchWindowsThatWouldMakeScansQuadraticAreRefused) {
  // Only the two sides of the limit are pinned: 0.5 s must read and 5000 s must not, so the bound
  // itself can move between them without failing here.
  EXPECT_NE(read_error<OnsetPlacementConfig>(R"({"voiced_search_seconds": 5000})"), "read");
  EXPECT_NE(read_error<AutoConfig>(R"({"harmonic_window_seconds": 1e9})"), "read");
  EXPECT_EQ(read_error<OnsetPlacementConfig>(R"({"voiced_search_seconds": 0.5})"), "read");
}

TEST(NotesJson, WrittenAndReadBack) {
  AutoConfig a;
  a.decay_db = 2.0f;
  a.harmonic_band_hz = {90.0, 4500.0};
  const auto text = json::write_text(a);
  ASSERT_TRUE(text);
  EXPECT_EQ(json::read_text<AutoConfig>(*text).value(), a);
  OnsetPlacementConfig o;
  o.place_ends = false;
  EXPECT_EQ(json::read_text<OnsetPlacementConfig>(json::write_text(o).value()).value(), o);
  // The named writers insert their one key.
  json::Value parent = json::Value::object();
  ASSERT_TRUE(encode_auto_config(parent, a));
  ASSERT_TRUE(encode_progress_shares(parent, ProgressShares{}));
  // Two writers called on one parent must leave exactly two keys, so neither replaces the other's
  // entry nor adds a stray one.
  EXPECT_EQ(parent.size(), 2u);
  EXPECT_EQ(parent["auto"]["decay_db"].dump(), "2.0");
  EXPECT_EQ(parent["auto"]["harmonic_band_hz"].dump(), "[90.0,4500.0]");
  EXPECT_EQ(parent["auto"]["chroma"].size(), 13u);
  // The writer has to put the statistic out even though it equals the in-memory default. Left out,
  // it would come back as raised_cosine_mean, the reader's own default.
  CentreConfig c;  // tail_hann_median survives the round trip
  const CentreConfig back = json::read_text<CentreConfig>(json::write_text(c).value()).value();
  EXPECT_EQ(back.statistic, CentreStatistic::tail_hann_median);
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

// Lets whole configs be compared as trees. A field the writer leaves out, such as defer_beats,
// goes unnoticed in such a comparison.
json::Value written(const DetectConfig& c) {
  return encode_detect_config(c).value();
}

TEST(SegmentJson, AbsentNestedRecordsTakeTheSegmentationDefaults) {
  const SegmentConfig empty = json::read<SegmentConfig>(json::Value::parse("{}")).value();
  EXPECT_EQ(empty.boundaries, SegmentMethod::scored);
  EXPECT_FLOAT_EQ(empty.boundary.threshold, 0.4f);
  EXPECT_DOUBLE_EQ(empty.boundary.min_gap_seconds, 0.06);
  EXPECT_EQ(empty.boundary.scorer, BoundaryScorer::sequence_v3);
  EXPECT_EQ(empty.centre.statistic, CentreStatistic::tail_hann_median);
  EXPECT_FALSE(empty.store_anatomy);
  EXPECT_EQ(empty.sibilants, SibilantsMode::rule);

  // Present nested records are completed by their own readers' defaults.
  const SegmentConfig nested =
      json::read<SegmentConfig>(json::Value::parse(R"({"boundary": {}, "centre": {}})")).value();
  // An empty nested record is not the same as an absent one: without the key the threshold is 0.4
  // and the scorer sequence_v3, but with {} they become 0.45 and trees. Merging the two sets of
  // defaults would change how existing settings read.
  EXPECT_FLOAT_EQ(nested.boundary.threshold, 0.45f);
  EXPECT_DOUBLE_EQ(nested.boundary.min_gap_seconds, 0.08);
  EXPECT_EQ(nested.boundary.scorer, BoundaryScorer::trees);
  EXPECT_EQ(nested.centre.statistic, CentreStatistic::raised_cosine_mean);

  const SegmentConfig array =
      json::read<SegmentConfig>(json::Value::parse(R"(["lanes", {}])")).value();
  EXPECT_EQ(array.boundaries, SegmentMethod::lanes);
  // The second element is the boundary record, present but empty, so it takes 0.45 as the {} form
  // does; soft_jump_cents comes after the array's end and keeps the segmentation default.
  EXPECT_FLOAT_EQ(array.boundary.threshold, 0.45f);
  EXPECT_DOUBLE_EQ(array.soft_jump_cents, 50.0);
}

TEST(SegmentJson, ValuesAndErrors) {
  const SegmentConfig s =
      json::read<SegmentConfig>(json::Value::parse(R"({"dip_split_db": 3, "silence_db": 50.1,
                                                     "sibilants": "learned"})"))
          .value();
  EXPECT_FLOAT_EQ(s.dip_split_db, 3.0f);
  EXPECT_EQ(s.silence_db, 50.1f);
  EXPECT_EQ(s.sibilants, SibilantsMode::learned);
  DetectConfig d = default_detect_config_record();
  d.segment.silence_db = 50.1f;
  // The float is widened to double before it is printed, so 50.1f shows its nearest float value in
  // full. Rounding it for looks would change the written form.
  EXPECT_EQ(written(d)["segment"]["silence_db"].dump(), "50.099998474121094");

  EXPECT_EQ(read_error<SegmentConfig>(R"({"store_anatomy": 1})"),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_NE(read_error<SegmentConfig>(R"({"jump_cents": null})"), "read");
  const std::string unknown = read_error<SegmentConfig>(R"({"threshold": 0.5})");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check; the long field list is pinned at its beginning and at one later pair.
  EXPECT_EQ(unknown.rfind("unknown field `threshold`, expected one of `boundaries`, `boundary`, "
                          "`soft_jump_cents`,",
                          0),
            0u)
      << unknown;
  EXPECT_NE(unknown.find("`absorb_gap_seconds`, `absorb_cents`"), std::string::npos);
  EXPECT_NE(read_error<SegmentConfig>(R"({"boundaries": "Lanes"})"), "read");
  EXPECT_NE(read_error<SegmentConfig>(R"({"dip_window_seconds": 3600})"), "read");
  // Adding or dropping a written segment field changes this count.
  EXPECT_EQ(written(default_detect_config_record())["segment"].size(), 52u);
}

TEST(DetectJson, EmptyFormsGiveTheDefaults) {
  const json::Value defaults = written(default_detect_config_record());
  for (const char* text : {"{}", "[]", R"({"frames": {}})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(written(json::read<DetectConfig>(json::Value::parse(text)).value()), defaults);
  }
  EXPECT_TRUE(json::read<DetectConfig>(json::Value::parse("[true]")).value().beats_beside_notes);
  EXPECT_EQ(
      json::read<DetectConfig>(json::Value::parse(R"({"tracker": "yin_viterbi"})")).value().tracker,
      PitchTracker::yin_viterbi);
}

TEST(DetectJson, RefusedForms) {
  EXPECT_EQ(read_error<DetectConfig>(R"({"beats_beside_notes": 1})"),
            "invalid type: integer `1`, expected a boolean");
  // JSON null is named "unit value" in the message and does not count as an absent key, so it
  // never falls back to the default.
  EXPECT_EQ(read_error<DetectConfig>(R"({"tempo_on_import": null})"),
            "invalid type: unit value, expected a boolean");
  EXPECT_EQ(read_error<DetectConfig>(R"({"track": {}, "trackers": 1})"),
            "unknown field `trackers`, expected one of `beats_beside_notes`, `frames`, `track`, "
            "`segment`, `onset`, `tempo`, `auto`, `tracker`, `neural`, `assign`, `naming`, "
            "`tuning`, `rhythm`, `rhythm_for_melodic`, `tempo_on_import`, `progress`");
  EXPECT_NE(read_error<DetectConfig>(R"({"Tempo": {}})"), "read");
  // The first sixteen elements follow the field order listed above, with the tracker's name eighth
  // and progress last, which leaves the seventeenth as the one too many.
  EXPECT_EQ(read_error<DetectConfig>("[false,{},{},{},{},{},{},\"yin_viterbi\",{},{},{},{},{},"
                                     "false,false,{},1]"),
            "invalid length 17, expected fewer elements in array");
  EXPECT_EQ(read_error<DetectConfig>("5"),
            "invalid type: integer `5`, expected struct DetectConfig");
}

TEST(DetectJson, WriterAndFingerprint) {
  DetectConfig c = default_detect_config_record();
  const json::Value v = written(c);
  EXPECT_EQ(v.size(), 16u);
  EXPECT_FALSE(v.contains("defer_beats"));
  EXPECT_EQ(v["progress"]["frames"].dump(), "0.07000000029802322");

  // A record read back from its written form is written the same.
  c.segment.boundaries = SegmentMethod::events;
  c.tracker = PitchTracker::speech_prior_only;
  c.auto_.min_sounding_notes = 2;
  // Compared as trees, with changes at the top level and in two nested records, so a reader that
  // dropped one of them would show up as a default.
  EXPECT_EQ(written(json::read<DetectConfig>(json::Value(written(c))).value()), written(c));

  // The fingerprint is stored with detections: pinned to the value this
  // build first wrote, and blind to the in-memory switch.
  const DetectConfig defaults = default_detect_config_record();
  DetectConfig deferred = defaults;
  deferred.defer_beats = true;
  const std::string first = detect_settings_fingerprint(defaults).value();
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(detect_settings_fingerprint(deferred).value(), first);
  // The three settings changed above must show in the fingerprint, whereas defer_beats must not.
  EXPECT_NE(detect_settings_fingerprint(c).value(), first);
  // 0666fa9917e8da68 since edge extension and sibilants stop at the
  // recording's background level by default (89f272f7b535725b before).
  EXPECT_EQ(first, "0666fa9917e8da68");
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

TEST(SegmentJson, MethodNamesInTheirForms) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads as events
  };
  // A method may be a bare name or a map whose single key is the name and whose value is null. No
  // key and two keys are refused with the same message.
  for (const Case c : {Case{R"("events")", nullptr}, Case{R"({"events": null})", nullptr},
                       Case{R"({"events": 1})", "invalid type: integer `1`, expected unit"},
                       Case{"{}", "invalid value: map, expected map with a single key"},
                       Case{R"({"lanes": null, "scored": null})",
                            "invalid value: map, expected map with a single key"},
                       Case{"2", "invalid type: integer `2`, expected string or map"}}) {
    SCOPED_TRACE(c.text);
    auto r = json::read<SegmentMethod>(json::Value::parse(c.text));
    if (c.error) {
      // The assertions come before the result is opened, since the error exists only after a
      // refusal and the value only after a success. A failed one ends the whole test, so later
      // cases do not run.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, SegmentMethod::events);
    }
  }
}

}  // namespace
}  // namespace nv
