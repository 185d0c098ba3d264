#include "analysis/notes/notes_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

// Settings are read from value trees (the overlays are merged as trees).
template <class T>
std::string read_error(const char* text) {
  auto r = json::read<T>(json::Value::parse(text));
  return r ? std::string("read") : r.error().message;
}

TEST(NotesJson, EmptyFormsGiveTheDefaults) {
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::read_text<AnatomyConfig>(text).value(), AnatomyConfig{});
    EXPECT_EQ(json::read_text<OnsetPlacementConfig>(text).value(), OnsetPlacementConfig{});
    EXPECT_EQ(json::read_text<ProgressShares>(text).value(), ProgressShares{});
    EXPECT_EQ(json::read_text<AutoConfig>(text).value(), AutoConfig{});
    const CentreConfig centre = json::read_text<CentreConfig>(text).value();
    EXPECT_EQ(centre.statistic, CentreStatistic::raised_cosine_mean);
    EXPECT_DOUBLE_EQ(centre.histogram.kernel_cents, 16.0);
  }
}

TEST(NotesJson, ArraysReadByPosition) {
  EXPECT_DOUBLE_EQ(json::read_text<AnatomyConfig>("[3]").value().slope_cutoff_hz, 3.0);
  EXPECT_FLOAT_EQ(json::read_text<ProgressShares>("[0.1]").value().frames, 0.1f);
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
    if (std::string(c.expected) == "read")
      EXPECT_NE(c.got, "read");
    else
      EXPECT_EQ(c.got, c.expected);
  }
}

TEST(NotesJson, SearchWindowsThatWouldMakeScansQuadraticAreRefused) {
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
  CentreConfig c;  // tail_hann_median survives the round trip
  const CentreConfig back = json::read_text<CentreConfig>(json::write_text(c).value()).value();
  EXPECT_EQ(back.statistic, CentreStatistic::tail_hann_median);
}

}  // namespace
}  // namespace nv
