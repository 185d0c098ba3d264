// The rhythm grid of note events: preparation, statistics, the grid search
// (its checkpointed trace back against a single block), the line fit, the
// whole analysis on generated rhythms, the variant on given beats, the band
// energy share and the chroma normalisation.
#include "analysis/tempo/rhythm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/tempo/band_share.hpp"
#include "analysis/tempo/chroma_frames.hpp"
#include "math/analysis_pool.hpp"

namespace nv {
namespace {

// Notes on the beats and off-beats of `bpm` (a fixed pattern of beats and
// halves, with a longer note on each bar start), `count` of them.
std::vector<RhythmEvent> duple_notes(double bpm, std::size_t count, double start = 0.3) {
  const double beat = 60.0 / bpm;
  const double pattern[] = {0.0, 1.0, 1.5, 2.0, 3.0, 3.5};
  std::vector<RhythmEvent> out;
  for (std::size_t i = 0; out.size() < count; ++i) {
    const double bar = static_cast<double>(i / 6) * 4.0;
    const double pos = bar + pattern[i % 6];
    const double jitter = 0.004 * std::sin(static_cast<double>(i) * 1.7);
    out.push_back(
        {start + pos * beat + jitter, i % 6 == 0 ? 1.0 : 0.5, i % 6 == 0 ? beat : beat / 2});
  }
  return out;
}

// Triplets on even beats and a single note on odd beats: no duple grid fits.
std::vector<RhythmEvent> triplet_notes(double bpm, std::size_t beats) {
  const double beat = 60.0 / bpm;
  std::vector<RhythmEvent> out;
  for (std::size_t b = 0; b < beats; ++b) {
    const double t = 0.2 + static_cast<double>(b) * beat;
    out.push_back({t, 1.0, b % 2 ? beat : beat / 3.0});
    if (b % 2 == 0) {
      out.push_back({t + beat / 3.0, 0.4, beat / 3.0});
      out.push_back({t + 2.0 * beat / 3.0, 0.4, beat / 3.0});
    }
  }
  return out;
}

TEST(RhythmStatistics, MedianAndPercentile) {
  struct Case {
    std::vector<double> v;
    double median, p10, p90;
  };
  const Case cases[] = {
      {{}, 0.0, 0.0, 0.0},
      {{3.0}, 3.0, 3.0, 3.0},
      {{4.0, 1.0, 3.0, 2.0}, 2.5, 1.3, 3.7},
      {{5.0, 1.0, 3.0}, 3.0, 1.4, 4.6},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(median_of(c.v), c.median);
    EXPECT_NEAR(percentile_of(c.v, 0.1), c.p10, 1e-12);
    EXPECT_NEAR(percentile_of(c.v, 0.9), c.p90, 1e-12);
  }
  // n = 4 over 3 s plus a median gap of 1 s: null = 4 ln(1) - 4.
  EXPECT_DOUBLE_EQ(rhythm_llr(0.0, 0.0, std::vector<double>{0, 1, 2, 3}), 1.0);
}

TEST(RhythmPreparation, SortsMergesAndClassifies) {
  const std::vector<RhythmEvent> events{{1.0, 1.0, 0.2}, {0.0, 1.0, 0.2},  {0.5, 1.0, 0.2},
                                        {0.5, 0.2, 0.1}, {0.51, 1.0, 0.2}, {2.0, 9.0, 1.0}};
  const PreparedEvents p = prepare_rhythm_events(events, RhythmConfig{});
  EXPECT_EQ(p.order, (std::vector<std::uint64_t>{1, 2, 3, 4, 0, 5}));
  EXPECT_EQ(p.onsets, (std::vector<double>{0.0, 0.5, 1.0, 2.0}));
  EXPECT_EQ(p.kept_index, (std::vector<std::uint64_t>{0, 1, 1, 1, 2, 3}));
  ASSERT_EQ(p.accents.size(), 4u);
  for (std::uint32_t a : p.accents) EXPECT_LE(a, 4u);
  EXPECT_EQ(p.accents.back(), 4u);  // the loud long last note
}

TEST(RhythmAnalysis, EmptyEstimates) {
  const RhythmConfig c;
  const RhythmEstimate none;
  EXPECT_EQ(analyze_rhythm({}, c), none);
  EXPECT_EQ(analyze_rhythm(std::vector<RhythmEvent>{{1.0, 1.0, 0.1}}, c), none);
  EXPECT_EQ(
      analyze_rhythm(std::vector<RhythmEvent>{{1.0, 1, 0.1}, {1.01, 1, 0.1}, {1.02, 1, 0.1}}, c),
      none);
  EXPECT_EQ(
      analyze_rhythm(std::vector<RhythmEvent>{{1.0, 1, 0.1}, {NAN, 1, 0.1}, {2.0, 1, 0.1}}, c),
      none);
  RhythmConfig broken;
  broken.phase_bins = 0;
  EXPECT_EQ(analyze_rhythm(duple_notes(120, 30), broken), none);
  EXPECT_EQ(none.line_set, LineSet::Duple);
  EXPECT_EQ(line_set_name(LineSet::Triple), "Triple");
}

TEST(RhythmAnalysis, SteadyDupleRhythm) {
  std::vector<RhythmEvent> events = duple_notes(100, 48);
  std::swap(events[3], events[20]);  // the caller's order need not be sorted
  const RhythmEstimate e = analyze_rhythm(events, RhythmConfig{});
  EXPECT_EQ(e.line_set, LineSet::Duple);
  EXPECT_NEAR(e.median_bpm, 100.0, 3.0);
  EXPECT_TRUE(e.reliable) << e.llr;
  EXPECT_FALSE(e.variable);
  ASSERT_EQ(e.positions.size(), events.size());
  for (std::size_t i = 0; i < e.positions.size(); ++i) {
    const NotePosition& p = e.positions[i];
    EXPECT_EQ(p.note, i);
    EXPECT_GE(p.fraction, 0.0);
    EXPECT_LT(p.fraction, 1.0);
    EXPECT_NEAR(p.deviation, 0.0, 0.02);
    EXPECT_NEAR(p.time + p.deviation, events[i].onset, 1e-9);
  }
  // Off-beat notes sit half a beat after their beat.
  std::size_t halves = 0;
  for (const NotePosition& p : e.positions) halves += p.fraction == 0.5 ? 1 : 0;
  EXPECT_EQ(halves, 16u);
  ASSERT_EQ(e.segments.size(), 1u);
  EXPECT_EQ(e.segments[0].line_count, e.lines.size());
  for (std::size_t i = 1; i < e.lines.size(); ++i)
    EXPECT_NEAR(e.lines[i] - e.lines[i - 1], 0.6, 0.02);
}

TEST(RhythmAnalysis, TripletsChooseTheTripleSet) {
  const RhythmEstimate e = analyze_rhythm(triplet_notes(80, 30), RhythmConfig{});
  EXPECT_EQ(e.line_set, LineSet::Triple);
  EXPECT_NEAR(e.median_bpm, 80.0, 3.0);
}

TEST(RhythmAnalysis, PhraseGapStartsASegment) {
  std::vector<RhythmEvent> events = duple_notes(120, 24);
  // Half a beat off the first phrase's grid after a gap past phrase_gap_seconds.
  std::vector<RhythmEvent> later = duple_notes(120, 24, events.back().onset + 2.0);
  events.insert(events.end(), later.begin(), later.end());
  const RhythmEstimate e = analyze_rhythm(events, RhythmConfig{});
  ASSERT_EQ(e.segments.size(), 2u);
  EXPECT_EQ(e.segments[1].first_event, 24u);
  EXPECT_EQ(e.positions[24].segment, 1u);
  // Its beats count from its own phase: the first note sits on beat 0, or on
  // beat 1 when its phase rounds up to the next beat.
  EXPECT_GE(e.positions[24].beat, 0);
  EXPECT_LE(e.positions[24].beat, 1);
  EXPECT_EQ(e.positions[24].fraction, 0.0);
}

TEST(RhythmGridSearch, BlocksReproduceTheSinglePass) {
  std::vector<RhythmEvent> events = duple_notes(90, 70);
  // A phrase gap and a second phrase half a beat off the first one's grid, so
  // the trace back reads a reset of the phase too.
  const std::vector<RhythmEvent> later = duple_notes(90, 30, events.back().onset + 2.0 + 1.0 / 3.0);
  events.insert(events.end(), later.begin(), later.end());
  RhythmConfig whole;
  whole.block_events = 1000;
  const RhythmEstimate reference = analyze_rhythm(events, whole);
  ASSERT_EQ(reference.segments.size(), 2u);
  // 99 steps between events: blocks that end inside the last group or on its
  // edge, a last group holding every block or only some, a last block of one
  // event.
  for (auto [block, group] : {std::pair{0u, 0u},
                              {1u, 1u},
                              {7u, 3u},
                              {16u, 4u},
                              {33u, 3u},
                              {11u, 9u},
                              {49u, 1u},
                              {98u, 1u},
                              {10u, 20u}}) {
    SCOPED_TRACE(testing::Message() << block << " events a block, " << group << " a group");
    RhythmConfig c;
    c.block_events = block;
    c.backtrack_group_blocks = group;
    EXPECT_EQ(analyze_rhythm(events, c), reference);
  }
  for (std::size_t threads : {1u, 4u}) {
    auto pool = AnalysisPool::build(threads);
    ASSERT_TRUE(pool);
    RhythmConfig c;
    c.block_events = 8;
    EXPECT_EQ(pool->install([&] { return analyze_rhythm(events, c); }), reference) << threads;
  }
}

TEST(RhythmGridSearch, Tables) {
  RhythmConfig c;
  const SkipCosts duple = skip_cost_table(LineSet::Duple, c);
  EXPECT_DOUBLE_EQ(duple.duplicate, std::log(0.02));
  // One subdivision position a + 1 = 1 (a quarter) costs ln(1 - q_quarter).
  EXPECT_NEAR(duple.cumulative(1) - duple.cumulative(0), std::log(0.9), 1e-12);
  EXPECT_NEAR(duple.cumulative(4) - duple.cumulative(0),
              std::log(0.3) + 2 * std::log(0.9) + std::log(0.75), 1e-12);
  // Past the table the direct formula gives the same growth per bar.
  EXPECT_NEAR(duple.cumulative(10000) - duple.cumulative(9996),
              duple.cumulative(4) - duple.cumulative(0), 1e-9);
  EXPECT_DOUBLE_EQ(accent_level(0, 5), -1.0);
  EXPECT_DOUBLE_EQ(accent_level(2, 5), 0.0);
  EXPECT_DOUBLE_EQ(accent_level(4, 5), 1.0);
  EXPECT_DOUBLE_EQ(accent_level(0, 1), 0.0);
  const PreparedEvents p = prepare_rhythm_events(duple_notes(120, 4), c);
  const std::vector<double> periods{0.5}, priors{0.0};
  const RhythmModel duple_model = make_rhythm_model(LineSet::Duple, p, periods, priors, c);
  const RhythmModel triple_model = make_rhythm_model(LineSet::Triple, p, periods, priors, c);
  EXPECT_EQ(duple_model.nearest[6], 0);
  EXPECT_EQ(duple_model.nearest[18], 2);
  EXPECT_EQ(duple_model.nearest[30], 2);
  EXPECT_EQ(duple_model.nearest[42], 4);
  EXPECT_EQ(triple_model.nearest[8], 0);
  EXPECT_EQ(triple_model.nearest[24], 2);
  EXPECT_EQ(triple_model.nearest[40], 2);
  const GridPath two = rhythm_grid_search(
      LineSet::Duple, prepare_rhythm_events(duple_notes(120, 2), c), periods, priors, c);
  EXPECT_EQ(two.grid.size(), 2u);
}

TEST(RhythmLineFit, StraightAndRobust) {
  std::vector<double> t, p;
  for (int i = 0; i < 12; ++i) {
    p.push_back(i * 0.5);
    t.push_back(1.0 + 0.25 * i);  // 0.5 s per beat
  }
  const std::vector<double> w(t.size(), 1.0);
  const std::vector<double> x = fit_beat_lines(t, p, w, 0, 7, 1.0, 1e-9);
  for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], 1.0 + 0.5 * k, 1e-6);
  EXPECT_NEAR(line_time_at(x, 0, 6.0), 4.0, 1e-6);
  EXPECT_NEAR(line_time_at(x, 0, -1.0), 0.5, 1e-6);

  GridPath path;
  for (int i = 0; i < 24; ++i) {
    path.grid.push_back(i * 6);  // half beats
    path.segment.push_back(0);
    path.period.push_back(0.5);
  }
  std::vector<double> onsets;
  for (int i = 0; i < 24; ++i) onsets.push_back(1.0 + 0.25 * i);
  onsets[10] += 0.2;
  RhythmConfig c;
  const RhythmLines robust = fit_rhythm_lines(path, onsets, c);
  c.fit_iterations = 0;
  const RhythmLines plain = fit_rhythm_lines(path, onsets, c);
  EXPECT_LT(std::abs(robust.fitted[10] - 3.5), std::abs(plain.fitted[10] - 3.5));
  EXPECT_NEAR(robust.fitted[10], 3.5, 0.05);
  ASSERT_EQ(robust.segments.size(), 1u);
  EXPECT_EQ(robust.segments[0].line_count, 13u);

  GridPath two_positions;
  two_positions.grid = {0, 12};
  two_positions.segment = {0, 0};
  two_positions.period = {0.5, 0.5};
  const RhythmLines straight =
      fit_rhythm_lines(two_positions, std::vector<double>{2.0, 2.6}, RhythmConfig{});
  EXPECT_EQ(straight.lines.size(), 3u);
  EXPECT_NEAR(straight.lines[1] - straight.lines[0], 0.5, 1e-12);
}

TEST(RhythmWithBeats, PlacesNotesBetweenGivenBeats) {
  std::vector<double> beats;
  for (int i = 0; i < 20; ++i) beats.push_back(1.0 + 0.5 * i);
  std::vector<RhythmEvent> events;
  for (int i = 0; i < 30; ++i) events.push_back({1.0 + 0.25 * i + 0.005 * ((i % 3) - 1), 1.0, 0.2});
  events.push_back({0.74, 1.0, 0.1});  // before the first beat
  const RhythmEstimate e = analyze_rhythm_with_beats(events, beats, RhythmConfig{});
  EXPECT_EQ(e.line_set, LineSet::Duple);
  EXPECT_EQ(e.lines, beats);
  EXPECT_NEAR(e.median_bpm, 120.0, 1e-9);
  EXPECT_FALSE(e.variable);
  ASSERT_EQ(e.positions.size(), events.size());
  EXPECT_EQ(e.positions[3].beat, 1);
  EXPECT_DOUBLE_EQ(e.positions[3].fraction, 0.5);
  EXPECT_EQ(e.positions[30].beat, -1);
  EXPECT_DOUBLE_EQ(e.positions[30].fraction, 0.5);
  EXPECT_EQ(analyze_rhythm_with_beats(events, std::vector<double>{1.0}, RhythmConfig{}),
            RhythmEstimate{});
}

TEST(BandEnergyShare, Cases) {
  const std::uint32_t rate = 48000;
  auto sine = [&](double hz, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
      x[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
    return x;
  };
  const RhythmConfig c;
  EXPECT_EQ(band_energy_share(sine(60, 4095), rate, 20, 120, {}, c), 0.0);
  EXPECT_EQ(band_energy_share(std::vector<float>(48000, 0.0f), rate, 20, 120, {}, c), 0.0);
  EXPECT_GT(band_energy_share(sine(60, 4096), rate, 20, 120, {}, c), 0.9);
  EXPECT_GT(band_energy_share(sine(60, 48000), rate, 20, 120, {}, c), 0.9);
  EXPECT_LT(band_energy_share(sine(1000, 48000), rate, 20, 120, {}, c), 0.01);
  EXPECT_EQ(band_energy_share(sine(60, 48000), rate, 200, 120, {}, c), 0.0);
  RhythmConfig odd = c;
  odd.mix_tracker_frame = 1000;
  EXPECT_EQ(band_energy_share(sine(60, 48000), rate, 20, 120, {}, odd), 0.0);
  // A voiced note at 100 Hz with a semitone's band clears bins 6 to 10.
  RhythmConfig notes = c;
  notes.mix_tracker_note_semitones = 1.0;
  const std::vector<VoicedNote> voiced{{0, 48000, 100.0}};
  const auto x = sine(100, 48000);
  EXPECT_GT(band_energy_share(x, rate, 20, 120, {}, notes), 0.9);
  EXPECT_LT(band_energy_share(x, rate, 20, 120, voiced, notes), 0.01);
  EXPECT_GT(band_energy_share(x, rate, 20, 120, voiced, c), 0.9);
}

TEST(ChromaFrames, UnitSum) {
  std::vector<ChromaFrame> in(3);
  in[1] = {1, 1, 2};
  in[2] = {-1, 0.5};
  const auto out = normalize_chroma_frames(in);
  EXPECT_EQ(out[0], ChromaFrame{});
  EXPECT_EQ(out[1], (ChromaFrame{0.25, 0.25, 0.5}));
  EXPECT_EQ(out[2], ChromaFrame{});
  EXPECT_TRUE(normalize_chroma_frames({}).empty());
}

}  // namespace
}  // namespace nv
