/*
 * Checks a tempo map, a list of beat/sample points plus a bpm, through its conversions, per-beat
 * tempi, origin, offset and builders, then the file tempo made from it. At the usual 48000 Hz a
 * beat takes 24000 samples at 120 bpm and 12000 at 240. Case tables name each case in the trace,
 * and results that can be refused are tested for a value before they are dereferenced.
 */
#include "model/music/tempo_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "model/music/file_tempo.hpp"
#include "model/music/tempo_test_support.hpp"

namespace nv {
namespace {

using test::inf;
using test::map_of;
using test::nan;
using test::three_points;

// A beat lasts 60 / bpm * rate samples. A lone point has no segment, so bpm gives the slope
// through it: with {2, 1000} at 60 bpm, beat 3 falls at 1000 + 48000 = 49000.
TEST(TempoMapConversions, OnePointAndThreePointMaps) {
  struct Case {
    const char* name;
    TempoMap map;
    double beat;
    double sample;
  };
  const Case cases[] = {
      {"one point: beat 1", tempo_map_constant(120, 48000), 1, 24000},
      {"one point: before beat 0", tempo_map_constant(120, 48000), -1, -24000},
      {"one point away from the origin", map_of({{2, 1000}}, 60), 3, 49000},
      {"inside the first segment", three_points(), 0.5, 12000},
      {"inside the second segment", three_points(), 1.5, 30000},
      {"on a point", three_points(), 1, 24000},
      {"on the last point", three_points(), 2, 36000},
      {"past the last point: last segment extrapolated", three_points(), 3, 48000},
      {"before the first point: first segment extrapolated", three_points(), -1, -24000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both directions run on the same pair, so the two functions must stay inverses outside the
    // points as well: beat 3 is 36000 + 12000 = 48000 and back.
    EXPECT_DOUBLE_EQ(tempo_map_beat_to_sample(c.map, c.beat), c.sample);
    EXPECT_DOUBLE_EQ(tempo_map_sample_to_beat(c.map, c.sample), c.beat);
  }
}

TEST(TempoMapConversions, TempoAtSampleAndMedian) {
  struct Case {
    const char* name;
    TempoMap map;
    double sample;
    double bpm;
  };
  // A segment's tempo is 60 * rate * beats / samples, so beat 1 to 2 gives 60 * 48000 / 12000 =
  // 240. A segment owns its start but not its end. {0, 0}, {1, 0} spans no samples, and bpm
  // replaces the division by zero.
  const Case cases[] = {
      {"one point: its bpm anywhere", tempo_map_constant(120, 48000), 1e9, 120},
      {"a point starts its segment", three_points(), 24000, 240},
      {"just before a point", three_points(), 23999, 120},
      {"before the first point", three_points(), -5000, 120},
      {"past the last point", three_points(), 1e7, 240},
      {"segment without a positive span takes bpm", map_of({{0, 0}, {1, 0}}, 77), 0, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(tempo_map_bpm_at_sample(c.map, c.sample), c.bpm);
  }
  EXPECT_DOUBLE_EQ(tempo_map_median_bpm(tempo_map_constant(120, 48000)), 120);
  // Two segment tempi, 120 and 240: the upper middle one.
  EXPECT_DOUBLE_EQ(tempo_map_median_bpm(three_points()), 240);
}

TEST(TempoMapConversions, MedianSortsNaNTempiLast) {
  // Segment tempi NaN, 100, 200, 300, 400: a NaN beat must not break the sort
  // (a plain `<` is no strict weak order with NaN), and sorts after every number.
  TempoMap m = map_of({{nan, 0}, {0, 48000}});
  for (double t : {100.0, 200.0, 300.0, 400.0}) {
    // The new point is computed from last before push_back may move the storage; after that last
    // can dangle and must not be read again.
    const TempoPoint& last = m.points.back();
    m.points.push_back({last.beat + 1, last.sample + 60.0 * 48000 / t});
  }
  // Sorted as 100, 200, 300, 400, NaN, the middle of five is 300; with NaN in front it would be
  // 200.
  EXPECT_DOUBLE_EQ(tempo_map_median_bpm(m), 300);
}

TEST(TempoMapConversions, EmptyMapConvertsAsTheOriginPoint) {
  TempoMap m = map_of({}, 120);
  EXPECT_DOUBLE_EQ(tempo_map_beat_to_sample(m, 1), 24000);
  EXPECT_DOUBLE_EQ(tempo_map_sample_to_beat(m, 48000), 2);
  EXPECT_DOUBLE_EQ(tempo_map_median_bpm(m), 120);
}

// The walk goes from floor(from) up to, not including, ceil(to): -1.5 to 1.2 gives beats -2, -1, 0
// and 1. Rounding comes first, so 3.2 to 3.1 becomes 3 to 4 and yields one beat, while 5 to 2
// stays backwards and yields an empty list, not an error.
TEST(TempoMapBpmsPerBeat, WholeBeatsFromFloorToCeiling) {
  struct Case {
    const char* name;
    double from;
    double to;
    std::vector<double> tempi;
  };
  const Case cases[] = {
      {"beats -2 to 1, measured half a beat in", -1.5, 1.2, {120, 120, 120, 240}},
      {"fractional ends", 2.5, 4.2, {240, 240, 240}},
      {"empty range", 3, 3, {}},
      {"backwards inside one beat still gives that beat", 3.2, 3.1, {240}},
      {"backwards range", 5, 2, {}},
      {"a NaN bound counts as beat 0", nan, 2, {120, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tempi = tempo_map_bpms_per_beat(three_points(), c.from, c.to);
    ASSERT_TRUE(tempi.has_value()) << tempi.error().message;
    EXPECT_EQ(*tempi, c.tempi);
  }
}

// 1e300 + 1 rounds back to 1e300, so the number of beats there would come out as 0; that range has
// to be refused for the size of its bounds, not for its length.
TEST(TempoMapBpmsPerBeat, RefusesRangesItCannotWalk) {
  struct Case {
    const char* name;
    double from;
    double to;
  };
  const Case cases[] = {
      {"infinite end", 0, inf},
      {"infinite start", -inf, 0},
      {"more beats than the limit", 0, 2e6},
      {"beyond 2^53", 1e300, 1e300 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(tempo_map_bpms_per_beat(three_points(), c.from, c.to).has_value());
  }
  EXPECT_TRUE(
      tempo_map_bpms_per_beat(three_points(), 0, double(tempo_max_whole_beats)).has_value());
}

// Without a stored origin the map is compared with the pristine one, and a change to bpm, points
// or free makes it user. A stored origin wins over that comparison, so host survives the edit to
// 90 bpm.
TEST(TempoMapOrigin, PristineMapIsDefaultEverythingElseUser) {
  struct Case {
    const char* name;
    void (*change)(TempoMap&);
    TempoOrigin origin;
  };
  const Case cases[] = {
      {"pristine", [](TempoMap&) {}, TempoOrigin::default_},
      {"other bpm", [](TempoMap& m) { m.bpm = 121; }, TempoOrigin::user},
      {"second point",
       [](TempoMap& m) {
         m.points.push_back({1, 24000});
       },
       TempoOrigin::user},
      {"free", [](TempoMap& m) { m.free = true; }, TempoOrigin::user},
      {"moved point", [](TempoMap& m) { m.points[0].sample = 1; }, TempoOrigin::user},
      {"stored detected", [](TempoMap& m) { m.origin = TempoOrigin::detected; },
       TempoOrigin::detected},
      {"stored host on an edited map",
       [](TempoMap& m) {
         m.bpm = 90;
         m.origin = TempoOrigin::host;
       },
       TempoOrigin::host},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = tempo_map_constant(120, 44100);
    c.change(m);
    EXPECT_EQ(tempo_map_origin(m), c.origin);
  }
  // The index into the name table doubles as the enum value, so names and enumerators must keep
  // the same order.
  for (std::size_t i = 0; i < tempo_origin_names.size(); ++i) {
    EXPECT_EQ(tempo_origin_from_name(tempo_origin_names[i]), static_cast<TempoOrigin>(i));
    EXPECT_EQ(tempo_origin_name(static_cast<TempoOrigin>(i)), tempo_origin_names[i]);
  }
  EXPECT_EQ(tempo_origin_from_name("Default"), std::nullopt);
}

TEST(TempoMapOffset, MovesEveryPointAndKeepsTheRest) {
  TempoMap m = three_points();
  m.free = true;
  m.origin = TempoOrigin::host;
  const TempoMap moved = tempo_map_offset_samples(m, 1000.5);
  EXPECT_EQ(moved.points, (std::vector<TempoPoint>{{0, 1000.5}, {1, 25000.5}, {2, 37000.5}}));
  EXPECT_EQ(moved.sample_rate, m.sample_rate);
  EXPECT_EQ(moved.bpm, m.bpm);
  EXPECT_EQ(moved.free, m.free);
  EXPECT_EQ(moved.origin, m.origin);
}

TEST(TempoMapFromBeats, PointsPerBeatAndTheirTempo) {
  const std::vector<std::int64_t> positions{0, 24000, 48000, 60000};
  auto m = tempo_map_from_beats(positions, 48000, 1.0);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->points, (std::vector<TempoPoint>{{1, 0}, {2, 24000}, {3, 48000}, {4, 60000}}));
  // bpm is the average over the whole span, 3 beats in 60000 samples, hence 144, not the median of
  // the segment tempi 120, 120 and 240.
  EXPECT_DOUBLE_EQ(m->bpm, 48000.0 * 3 * 60 / 60000);
  EXPECT_FALSE(m->free);
  EXPECT_FALSE(m->origin.has_value());

  // Fewer than two positions hold no interval to measure, so the constant 120 bpm map comes back
  // and both the position 5000 and the first beat 3.0 are dropped.
  for (const std::vector<std::int64_t>& few : {std::vector<std::int64_t>{}, {5000}}) {
    auto d = tempo_map_from_beats(few, 44100, 3.0);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, tempo_map_constant(120, 44100));
  }
}

TEST(TempoMapFromBeats, RefusesPositionsThatGiveNoFiniteTempo) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> positions;
    double first;
  };
  // The descending case still spans 24000 samples from first to last, so a check of the two ends
  // would let it through; neighbouring positions have to rise strictly.
  const Case cases[] = {
      {"equal positions", {100, 100}, 0},
      {"descending positions", {0, 48000, 24000}, 0},
      {"infinite first beat", {0, 48000}, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(tempo_map_from_beats(c.positions, 48000, c.first).has_value());
  }
}

// The distance between these ends is 2^64 - 1, more than a signed 64-bit integer holds. The tempo
// is about 1.6e-13 bpm and must still not become 0.
TEST(TempoMapFromBeats, ExtremePositionsDoNotOverflow) {
  const std::vector<std::int64_t> positions{std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()};
  auto m = tempo_map_from_beats(positions, 48000, 0);
  ASSERT_TRUE(m.has_value());
  EXPECT_GT(m->bpm, 0);
  EXPECT_TRUE(std::isfinite(m->bpm));
}

TEST(TempoMapFromTempoChanges, HostTempo) {
  struct Case {
    const char* name;
    std::vector<TempoChange> changes;
    std::vector<TempoPoint> points;
    double bpm;
  };
  // Beats add up from the tempi: 96000 samples at 120 bpm are 4 beats. The last tempo gets a
  // closing point one beat on, 96000 + 48000 = 144000 at 60 bpm, so that its segment has a slope,
  // and it also becomes bpm.
  const Case cases[] = {
      {"a near repeat is dropped",
       {{0, 120}, {48000, 120.0000001}, {96000, 60}},
       {{0, 0}, {4, 96000}, {5, 144000}},
       60},
      {"no usable tempo: the default map", {{0, 0}, {10, -5}, {20, nan}, {30, inf}}, {{0, 0}}, 120},
      {"one tempo", {{5000, 90}}, {{0, 0}}, 90},
      {"unsorted, non-finite positions ignored",
       {{96000, 60}, {nan, 200}, {0, 120}, {inf, 30}},
       {{0, 0}, {4, 96000}, {5, 144000}},
       60},
      {"the first tempo counts from sample 0",
       {{48000, 100}, {96000, 200}},
       {{0, 0}, {96000.0 / 28800, 96000}, {96000.0 / 28800 + 1, 96000 + 14400}},
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempoMap m = tempo_map_from_tempo_changes(c.changes, 48000);
    ASSERT_EQ(m.points.size(), c.points.size());
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_DOUBLE_EQ(m.points[i].beat, c.points[i].beat) << i;
      EXPECT_DOUBLE_EQ(m.points[i].sample, c.points[i].sample) << i;
    }
    EXPECT_DOUBLE_EQ(m.bpm, c.bpm);
    EXPECT_FALSE(m.origin.has_value());
  }
}

TEST(FileTempo, RegionBeats) {
  constexpr double lowest = std::numeric_limits<double>::lowest();
  constexpr double highest = std::numeric_limits<double>::max();
  FileTempo ft = file_tempo_from_map(tempo_map_constant(120, 48000));
  // At 120 bpm sample 48000 is beat 2, which ends region 0 and starts region 1. The outer sides
  // are open and use the lowest and highest finite doubles, not infinities.
  ft.regions = {{0, 1}, {48000, 2}};
  struct Case {
    const char* name;
    double sample;
    double start;
    double end;
  };
  const Case cases[] = {
      {"in region 0", 100, lowest, 2},
      {"before every region: region 0", -500, lowest, 2},
      {"in the last region", 50000, 2, highest},
      {"on a region's start", 48000, 2, highest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [start, end] = file_tempo_region_beats(ft, c.sample);
    EXPECT_DOUBLE_EQ(start, c.start);
    EXPECT_DOUBLE_EQ(end, c.end);
  }
  ft.regions.clear();
  EXPECT_EQ(file_tempo_region_beats(ft, 100), std::make_pair(lowest, highest));
}

TEST(FileTempo, FromMap) {
  const FileTempo ft = file_tempo_from_map(three_points());
  EXPECT_EQ(ft.map, three_points());
  EXPECT_EQ(ft.regions, (std::vector<TempoRegion>{{0, 1}}));
  EXPECT_TRUE(ft.free.empty());
  EXPECT_FALSE(ft.confirmed);
}

}  // namespace
}  // namespace nv
