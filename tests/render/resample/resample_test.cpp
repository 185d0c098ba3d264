// The resampling engine: sinc table and interpolation, region maps, the
// correlation measures, the grain walk and the region render with its
// bypasses, copies and the bounds it keeps on bad input.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "math/analysis_pool.hpp"
#include "render/common/resample_signal.hpp"
#include "render/resample/grain_walk.hpp"
#include "render/resample/resample_region.hpp"

namespace nv::render {
namespace {

// Checks the resampling engine from single interpolated reads up to a whole region render, on
// synthetic tones, noise and silence whose right answers can be worked out by hand. The low-level
// tests call the table, map, correlation and grain functions directly and compare them with a
// plain reference or a closed formula. The region tests go through RegionFixture: a test changes
// its fields, then calls render, which hands the current state to render_region_resample.
// Positions are in samples at 48 kHz, and pitch and shift curves hold one entry per hop of 256
// samples. Where two routes must agree exactly, such as pooled and unpooled rendering, the
// comparison is by equality and not by tolerance.
constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kHop = 256;

std::vector<float> sine(std::size_t n, double hz, double amp = 0.5) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amp * std::sin(2.0 * kPi * hz * static_cast<double>(i) / kRate));
  return x;
}

// A sawtooth-like tone with a few harmonics (pitch marks find it easily).
std::vector<float> tone(std::size_t n, double hz) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0.0;
    for (int h = 1; h <= 6; ++h)
      v += std::sin(2.0 * kPi * hz * h * static_cast<double>(i) / kRate) / h;
    x[i] = static_cast<float>(0.3 * v);
  }
  return x;
}

// A constant pitch track. The two extra entries carry it past the last sample: 48000 samples give
// 48000 / 256 + 2 = 189 entries, the last at sample 188 * 256 = 48128.
DetectionData detection(std::size_t samples, float f0) {
  DetectionData d;
  d.hop = kHop;
  d.sample_rate = kRate;
  d.pitch.assign(samples / kHop + 2, f0);
  return d;
}

// The plain form: one sine per tap.
double plain_sinc(std::span<const float> x, double pos, double cut, const SincWindowTable& t) {
  const double n = std::floor(pos);
  // At a whole position with no cut-off the sinc is 1 at its own sample and 0 at the others, so
  // the sample is returned as it is, or 0 outside the source.
  if (cut == 1.0 && pos == n) {
    const auto i = static_cast<std::int64_t>(n);
    return i >= 0 && i < static_cast<std::int64_t>(x.size()) ? x[static_cast<std::size_t>(i)] : 0.0;
  }
  const auto w = static_cast<std::int64_t>(t.half_width);
  double value = 0.0, norm = 0.0;
  // Takes 2w taps around pos, from n + 1 - w to n + w. With w = 32 and pos = 10.25 that is samples
  // -21 to 42.
  for (std::int64_t i = 1 - w; i <= w; ++i) {
    const double d = pos - (n + static_cast<double>(i));
    const double pd = kPi * cut * d;
    // sin(pd) / pd tends to 1 at 0, where the division itself would give NaN.
    const double s = std::abs(pd) < 1e-12 ? 1.0 : std::sin(pd) / pd;
    const double u = std::abs(d) / static_cast<double>(w);
    // At a whole position the last tap lies exactly w away, on the window's edge, and is left out.
    if (u >= 1.0) continue;
    // The table holds one half of the symmetric window, from the centre at u = 0 to the edge at u
    // = 1, and is read with linear interpolation. The min on b keeps the upper neighbour inside
    // the table.
    const double p = u * static_cast<double>(t.values.size() - 1);
    const auto a = static_cast<std::size_t>(p);
    const std::size_t b = std::min(a + 1, t.values.size() - 1);
    const double win = t.values[a] + (t.values[b] - t.values[a]) * (p - static_cast<double>(a));
    // The norm also counts taps that fall outside the source. Near an end the result therefore
    // fades as if zeros followed, and the remaining taps are not scaled up to make up for the
    // missing ones.
    norm += s * win;
    const auto k = static_cast<std::int64_t>(n) + i;
    if (k >= 0 && k < static_cast<std::int64_t>(x.size()))
      value += s * win * x[static_cast<std::size_t>(k)];
  }
  return norm == 0.0 ? 0.0 : value / norm;
}

TEST(SincTable, SizesAndValues) {
  struct Case {
    std::uint64_t half, size;
    std::size_t entries;
    std::uint64_t half_out;
  };
  // A table of size s has s + 1 entries, since both ends are stored. Sizes 0 and 1 are raised to
  // 2, which gives 3 entries, and a half width of 0 is raised to 1.
  for (const Case c :
       {Case{0, 0, 3, 1}, Case{32, 1, 3, 32}, Case{32, 4096, 4097, 32}, Case{1, 2, 3, 1}}) {
    const SincWindowTable t = build_sinc_window_table(c.half, 9.0, c.size);
    EXPECT_EQ(t.values.size(), c.entries);
    EXPECT_EQ(t.half_width, c.half_out);
    EXPECT_DOUBLE_EQ(t.values.front(), 1.0);
  }
  // The last entry is 1 / I0(beta); I0(9) = 1093.588354511374...
  const SincWindowTable t = build_sinc_window_table(32, 9.0, 4096);
  EXPECT_NEAR(t.values.back(), 1.0 / 1093.588354511374, 1e-15);
  // A huge table request is held to a size that builds at once.
  const SincWindowTable huge = build_sinc_window_table(1u << 30, 9.0, ~std::uint64_t{0});
  // Both arguments are held to their limits. Without that, size + 1 would wrap to 0 for the
  // largest 64-bit value.
  EXPECT_EQ(huge.values.size(), kMaxSincTableSize + 1);
  EXPECT_EQ(huge.half_width, kMaxSincHalfWidth);
}

TEST(SincSample, IntegerOutsideAndFastFormAgreeWithThePlainForm) {
  const SincWindowTable t = build_sinc_window_table(32, 9.0, 4096);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(400);
  for (float& v : x) v = dist(rng);
  EXPECT_EQ(sinc_sample_at(x, 17.0, t), static_cast<double>(x[17]));
  EXPECT_EQ(sinc_sample_at(x, -1.0, t), 0.0);
  // With a half width of 32 the taps are samples 969 to 1032, and the source ends at 399.
  EXPECT_EQ(sinc_sample_at(x, 1000.5, t), 0.0);  // every tap outside
  EXPECT_EQ(sinc_sample_at(x, std::nan(""), t), 0.0);
  // Error power of the one-sine and rotation forms against one sine per tap,
  // relative to the signal power.
  std::vector<double> xd(x.begin(), x.end());
  double err_at = 0.0, err_cut = 0.0, power = 0.0;
  for (int k = 0; k < 2000; ++k) {
    // Positions run from about 5.07 to 394.88 in steps of 0.195, so the fractional part keeps
    // changing and the first and last reads have taps beyond both ends of the 400 samples.
    const double pos = 5.0 + 390.0 * (k + 0.37) / 2000.0;
    const double ref = plain_sinc(x, pos, 1.0, t);
    const double ref_cut = plain_sinc(x, pos, 0.61, t);
    err_at += std::pow(sinc_sample_at(x, pos, t) - ref, 2);
    err_cut += std::pow(sinc_sample_cut(xd, pos, 0.61, t) - ref_cut, 2);
    power += ref * ref;
  }
  // -120 dB is an error power of 1e-12 of the signal's, or about one millionth in amplitude. The
  // cut-off form is measured against the power of the uncut reference too.
  EXPECT_LT(10.0 * std::log10(err_at / power), -120.0);
  EXPECT_LT(10.0 * std::log10(err_cut / power), -120.0);
  // The cut-off form with c = 1 at an integer position reads the sample.
  EXPECT_EQ(sinc_sample_cut(xd, 9.0, 1.0, t), xd[9]);
}

TEST(RegionMaps, RatiosSibilantsAndReadPositions) {
  DetectionData d = detection(48000, 220.0f);
  std::vector<float> cents(d.pitch.size(), 100.0f);
  const std::vector<SampleSpan> sibilants{{10000, 11000}};
  {
    const VoicingProbe probe{&d, {}};
    // An empty shift curve means no shift: each ratio is exactly 1 and the read positions are the
    // region's own, 500, 501 and so on.
    const RegionMaps m = build_region_maps(probe, {}, ShiftCurve{}, 500, 64, 0.01);
    for (std::size_t k = 0; k < 64; ++k) {
      EXPECT_EQ(m.ratios[k], 1.0);
      EXPECT_EQ(m.read_positions[k], 500.0 + static_cast<double>(k));
    }
  }
  const VoicingProbe probe{&d, sibilants};
  const double full = std::exp2(100.0 / 1200.0);
  struct Case {
    std::int64_t position;
    double ratio;
  };
  // R = 480 samples: inside the range 1, at R or farther the full shift.
  for (const Case c : {Case{10500, 1.0}, Case{10000, 1.0}, Case{9520, full}, Case{11480, full},
                       Case{2000, full}}) {
    const RegionMaps m = build_region_maps(probe, {}, ShiftCurve{cents, 0}, c.position, 1, 0.01);
    EXPECT_DOUBLE_EQ(m.ratios[0], c.ratio) << c.position;
  }
  // 9760 lies 240 samples before the range, half of the 480. The fade works on the cents and not
  // on the ratio: 50 cents give 2^(50/1200), about 1.0293.
  const RegionMaps half = build_region_maps(probe, {}, ShiftCurve{cents, 0}, 9760, 1, 0.01);
  EXPECT_NEAR(half.ratios[0], std::exp2(0.5 * 100.0 / 1200.0), 1e-12);

  // A ratio that changes from one sample to the next: each read position
  // advances by the ratio of the sample before it, not by its own.
  std::vector<float> ramp(d.pitch.size());
  // The curve steps through 0, 300, 600 and 900 cents from entry to entry, so a region of 1200
  // samples, more than four hops, sees the ratio change.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 300.0f * static_cast<float>(i % 4);
  const VoicingProbe plain{&d, {}};
  const RegionMaps changing = build_region_maps(plain, {}, ShiftCurve{ramp, 0}, 2000, 1200, 0.01);
  EXPECT_EQ(changing.read_positions[0], 2000.0);
  bool changed = false;
  for (std::size_t k = 1; k < 1200; ++k) {
    // Exact equality holds because the positions are a running sum: the same addition on the same
    // doubles gives the same bits. A closed formula or another order of adding would differ in the
    // last digits.
    ASSERT_EQ(changing.read_positions[k], changing.read_positions[k - 1] + changing.ratios[k - 1])
        << k;
    changed |= changing.ratios[k] != changing.ratios[k - 1];
  }
  // Guards the loop above: with a constant ratio it would pass even if each position used its own
  // ratio instead of the one before.
  EXPECT_TRUE(changed);
}

TEST(Mapping, InterpolateMapping) {
  const std::vector<double> one{10.0}, one_v{25.0};
  // A single pair acts as a constant offset: 25 - 10 = 15, so 3 maps to 18. With no pairs at all
  // the position comes back unchanged.
  EXPECT_EQ(interpolate_mapping(one, one_v, 3.0), 18.0);
  EXPECT_EQ(interpolate_mapping({}, {}, 3.0), 3.0);
  // The key 10 appears twice, which makes a jump from 20 to 30. Position 15 lies after the jump,
  // so it is read between 30 and 40 and gives 35. Past the last key the map goes on with slope 1:
  // 25 gives 40 + 5 = 45.
  const std::vector<double> k{0.0, 10.0, 10.0, 20.0}, v{0.0, 20.0, 30.0, 40.0};
  EXPECT_EQ(interpolate_mapping(k, v, 5.0), 10.0);
  EXPECT_EQ(interpolate_mapping(k, v, 25.0), 45.0);
  EXPECT_EQ(interpolate_mapping(k, v, 15.0), 35.0);
}

TEST(Periodicity, MarksAndLagSearch) {
  const std::vector<float> x = sine(4800, 480.0);  // period 100 samples
  // The first two marks are one true period apart. The next two carry a period of 0.4, which
  // rounds to 0 samples and leaves nothing to correlate, and the last is unvoiced.
  const std::vector<PitchMark> marks{{1000.0, 100.0, true},
                                     {1100.0, 100.0, true},
                                     {1200.0, 0.4, true},
                                     {1300.0, 0.4, true},
                                     {1400.0, 100.0, false}};
  const std::vector<double> p = mark_periodicity(x, marks);
  EXPECT_NEAR(p[0], 1.0, 1e-6);
  EXPECT_EQ(p[2], 0.0);  // the period rounds to 0
  EXPECT_EQ(p[3], 0.0);  // followed by an unvoiced mark
  EXPECT_EQ(p[4], 0.0);
  const SourceView view{x, 0};
  // Of the lags 60 to 140 just 100 is a whole period of the tone, so the best lag is unambiguous;
  // a range reaching 200 would hold a second equal peak.
  const LagCorrelation best = best_correlation_lag(view, 2000, 200, 60, 140);
  EXPECT_EQ(best.lag, 100);
  EXPECT_NEAR(best.correlation, 1.0, 1e-6);
  // The position lies far outside the 4800 samples. With nothing to correlate, the search gives
  // its smallest lag and a correlation of 0.
  const LagCorrelation none = best_correlation_lag(view, 100000, 10, 5, 8);
  EXPECT_EQ(none.lag, 5);
  EXPECT_EQ(none.correlation, 0.0);
  auto pool = AnalysisPool::build(4);
  ASSERT_TRUE(pool);
  // The same search run inside the pool must pick the same lag and the same correlation bit for
  // bit, however the work is divided.
  const LagCorrelation pooled =
      pool->install([&] { return best_correlation_lag(view, 2000, 200, 60, 140); });
  EXPECT_EQ(pooled.lag, best.lag);
  EXPECT_EQ(pooled.correlation, best.correlation);
}

TEST(WorkedNumbers, MarginsAndPeriodSimilarity) {
  struct Margin {
    double rate;
    float min_f0;
    std::int64_t samples;
  };
  // The margin is two periods of the lowest pitch, rounded up: 2 * 48000 / 55 = 1745.45 gives
  // 1746. A pitch of 0 or NaN gives 96000, what a pitch of 1 Hz would, so there is no division by
  // zero.
  for (const Margin c : {Margin{44100.0, 50.0f, 1764}, Margin{48000.0, 50.0f, 1920},
                         Margin{48000.0, 55.0f, 1746}, Margin{48000.0, 0.0f, 96000},
                         Margin{48000.0, std::numeric_limits<float>::quiet_NaN(), 96000}})
    EXPECT_EQ(resample_region_margin(c.rate, c.min_f0), c.samples) << c.rate << " " << c.min_f0;

  const std::vector<float> x = sine(4800, 480.0);  // period 100 samples
  struct Similarity {
    double position, period, expected;
  };
  // Position and period are rounded to samples first: 1000.4 and 99.6 become 1000 and 100. A
  // period of 50 compares opposite halves of the sine, hence -1, and 1.4 rounds to 1, which is too
  // short to judge. In the last two cases 50 - 100 falls before the source and 4750 + 100 past its
  // 4800 samples, which gives 0.
  for (const Similarity c : {Similarity{1000.0, 100.0, 1.0}, Similarity{1000.4, 99.6, 1.0},
                             Similarity{1000.0, 50.0, -1.0}, Similarity{1000.0, 1.4, 0.0},
                             Similarity{50.0, 100.0, 0.0}, Similarity{4750.0, 100.0, 0.0}})
    EXPECT_NEAR(period_similarity(x, c.position, c.period), c.expected, 1e-6)
        << c.position << " " << c.period;
  const std::vector<float> silent(1000, 0.0f);
  // Silence has no energy to normalise by, and the answer is 0 and not the NaN of 0 / 0.
  EXPECT_EQ(period_similarity(silent, 500.0, 100.0), 0.0);
  EXPECT_NEAR(resample_block(SourceView{x, 0}, 2000, 150, 90, 110), 1.0, 1e-6);
}

TEST(GrainWalk, GrainReadsMatchPerSampleReads) {
  // A grain computes its tap weights once; per-sample reads differ by the
  // rounding of the fractional part only.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(3000);
  for (float& v : x) v = dist(rng);
  const SincWindowTable table = build_sinc_window_table(32, 9.0, 4096);
  const ResampleConfig cfg;
  WalkInput in;
  // The view begins at source position 100, so position p reads x[p - 100]. The reference below
  // subtracts the same 100.
  in.view = {x, 100};
  in.table = &table;
  in.config = &cfg;
  // A fractional and a whole position, then one near each end of the view. With a half length of
  // 211.3, the grain at 120.25 reaches back to about -91 and the one at 3050.5 on to about 3262,
  // while the view covers 100 to 3099.
  for (const double source : {1234.3719, 1500.0, 120.25, 3050.5}) {
    GrainAccumulator acc;
    acc.start = 0;
    acc.sum.assign(2000, 0.0);
    acc.weight.assign(2000, 0.0);
    // Output samples step by 1, so the read position source + n - centre keeps one fractional part
    // through the whole grain. For source 1500 it is 499.39 + n, always .39, which is what lets
    // one set of tap weights serve all its samples.
    const double centre = 1000.61, period = 211.3;
    add_voiced_grain(in, acc, centre, period, source);
    double err = 0.0, power = 0.0;
    for (std::int64_t n = 0; n < 2000; ++n) {
      const double t = static_cast<double>(n) - centre;
      if (std::abs(t) > period) continue;
      const double w = 0.5 + 0.5 * std::cos(kPi * t / period);
      const double ref = w * sinc_sample_at(x, source + t - 100.0, table);
      err += std::pow(acc.sum[static_cast<std::size_t>(n)] - ref, 2);
      power += ref * ref;
    }
    if (power > 0.0) {
      // The tiny term keeps the logarithm finite if the error is exactly 0.
      EXPECT_LT(10.0 * std::log10(err / power + 1e-300), -120.0) << source;
    }
  }
}

TEST(GrainWalk, UnvoicedGrainFadesEachEdgeOverItsOwnLength) {
  // A Hann grain of half length 200 at 1000 between fades at 850 (20 samples
  // long) and 1150 (60 samples long): each fade is half done at its middle
  // and complete past its own length.
  const std::vector<float> x(3000, 0.5f);
  const SincWindowTable table = build_sinc_window_table(32, 9.0, 4096);
  const ResampleConfig cfg;
  WalkInput in;
  in.view = {x, 0};
  in.table = &table;
  in.config = &cfg;
  in.grain = 200.0;
  GrainAccumulator acc;
  // The checks below index the weights by output sample, which relies on the accumulator starting
  // at 0.
  acc.sum.assign(2000, 0.0);
  acc.weight.assign(2000, 0.0);
  // The fade-out's length, 60, comes before the fade-in's, 20, although the edge positions are
  // given in the order 850, 1150. Swapping the lengths would move both half-way points.
  add_unvoiced_grain(in, 1500.0, 1000.0, false, 850.0, 1150.0, 60.0, 20.0, acc);
  const auto hann = [](double n) { return 0.5 + 0.5 * std::cos(kPi * (n - 1000.0) / 200.0); };
  struct Point {
    const char* name;
    std::size_t n;
    double fade;
  };
  // The fade-in runs from 850 to 870 and the fade-out from 1090 to 1150, so their middles are 860
  // and 1120. At 860 the Hann value is about 0.206 and the expected weight half of it, 0.103.
  for (const Point& p :
       {Point{"middle of the fade-in", 860, 0.5}, Point{"past the fade-in", 890, 1.0},
        Point{"before the fade-out", 1080, 1.0}, Point{"middle of the fade-out", 1120, 0.5}}) {
    SCOPED_TRACE(p.name);
    EXPECT_NEAR(acc.weight[p.n], p.fade * hann(static_cast<double>(p.n)), 1e-12);
  }
  EXPECT_EQ(acc.weight[849], 0.0);
  EXPECT_EQ(acc.weight[1151], 0.0);
}

TEST(GrainWalk, IdentityMapRebuildsTheSource) {
  const std::size_t n = 9600;
  const std::vector<float> x = tone(n, 200.0);  // period 240
  std::vector<PitchMark> marks;
  // Marks sit at each multiple of the 240-sample period, from 240 to 9360.
  for (double p = 240.0; p < 9400.0; p += 240.0) marks.push_back({p, 240.0, true});
  const std::vector<double> periodicity = mark_periodicity(x, marks);
  RegionMaps maps;
  for (std::size_t k = 0; k < n; ++k) {
    maps.source_positions.push_back(static_cast<double>(k));
    maps.ratios.push_back(1.0);
    maps.read_positions.push_back(static_cast<double>(k));
  }
  const SincWindowTable table = build_sinc_window_table(32, 9.0, 4096);
  const ResampleConfig cfg;
  WalkInput in;
  in.view = {x, 0};
  in.marks = marks;
  in.periodicity = periodicity;
  // The maps, the table and the config are held by address and have to outlive the walks below.
  in.maps = &maps;
  in.table = &table;
  in.config = &cfg;
  in.grain = 240.0;
  in.rate = kRate;
  const GrainAccumulator acc = resample_grain_walk(in, 0.0, static_cast<double>(n - 1));
  EXPECT_EQ(acc.start, -2);
  // The accumulator spans the requested range plus two samples before and three after: from -2 to
  // 9602 for the range 0 to 9599.
  EXPECT_EQ(acc.sum.size(), n - 1 + 6);
  double worst = 0.0;
  // Stays clear of both ends, where fewer grains overlap.
  for (std::size_t k = 600; k < 9000; ++k) {
    const auto j = static_cast<std::size_t>(static_cast<std::int64_t>(k) - acc.start);
    // The walk returns a windowed sum and its summed windows apart; the signal is their quotient,
    // so the weight has to be checked before it is divided by.
    ASSERT_GT(acc.weight[j], 1e-6) << k;
    worst = std::max(worst, std::abs(acc.sum[j] / acc.weight[j] - x[k]));
  }
  EXPECT_LT(worst, 1e-5);

  // Marks that do not advance (equal positions) end the walk all the same.
  const std::vector<PitchMark> stuck(50, PitchMark{3000.0, 240.0, true});
  const std::vector<double> stuck_p(50, 0.9);
  in.marks = stuck;
  in.periodicity = stuck_p;
  const GrainAccumulator bounded = resample_grain_walk(in, 0.0, static_cast<double>(n - 1));
  EXPECT_EQ(bounded.sum.size(), n - 1 + 6);

  in.marks = {};
  const GrainAccumulator empty = resample_grain_walk(in, 0.0, 100.0);
  // Without marks no grain is laid, and a weight of 0 tells the reader of the accumulator that a
  // sample was not covered.
  for (double w : empty.weight) EXPECT_EQ(w, 0.0);
}

// A tone with its matching detection and a constant shift curve. The order of the fields matters:
// d is built from the sample count and cents takes its size from d.pitch, so d has to be declared
// before cents.
struct RegionFixture {
  std::vector<float> x;
  DetectionData d;
  std::vector<float> cents;
  PsolaConfig psola;
  ResampleConfig cfg;
  explicit RegionFixture(double hz = 200.0, std::size_t n = 48000, float shift = 100.0f)
      : x(tone(n, hz)), d(detection(n, static_cast<float>(hz))), cents(d.pitch.size(), shift) {
    psola.marks = PsolaMarks::matched;
    psola.interpolate_period = true;
  }
  // Builds the probe and the views anew on each call, so changes to the fields take effect at the
  // next render. It is const and writes no member.
  std::vector<float> render(std::int64_t start, std::uint64_t length,
                            std::span<const TimeMapPoint> map = {},
                            std::span<const SampleSpan> sibilants = {}) const {
    const VoicingProbe probe{&d, sibilants};
    return render_region_resample(x, SourceView{x, 0}, probe, map, ShiftCurve{cents, 0}, {}, start,
                                  length, psola, cfg);
  }
};

// Frequency from the mean lag of the autocorrelation peak near `expected`.
double measured_hz(std::span<const float> y, double expected) {
  const auto period = kRate / expected;
  double best = -1e300, best_lag = 0.0;
  // Looks for the lag within 10 % of the expected period, which keeps multiples of the period out.
  // For 200 Hz that is 216 to 264 samples, and a step of 0.05 is about 0.02 % of the period.
  for (double lag = period * 0.9; lag <= period * 1.1; lag += 0.05) {
    double acc = 0.0;
    // Stopping 400 samples early gives each lag the same number of products as long as lag + 1
    // stays below 400; otherwise short lags would gain from longer sums. This holds for expected
    // pitches above about 133 Hz. Adding to i, and not subtracting from the size, avoids an
    // unsigned wrap on short input.
    for (std::size_t i = 0; i + 400 < y.size(); i += 1) {
      const double pos = static_cast<double>(i) + lag;
      const auto a = static_cast<std::size_t>(pos);
      if (a + 1 >= y.size()) break;
      const double t = pos - static_cast<double>(a);
      acc += y[i] * (y[a] * (1.0 - t) + y[a + 1] * t);
    }
    if (acc > best) {
      best = acc;
      best_lag = lag;
    }
  }
  return kRate / best_lag;
}

TEST(RegionRender, BypassesAndLengths) {
  RegionFixture f;
  f.cents.assign(f.cents.size(), 0.0f);
  // Plain bypass: bit for bit.
  const std::vector<float> same = f.render(10000, 4000);
  ASSERT_EQ(same.size(), 4000u);
  for (std::size_t k = 0; k < same.size(); ++k) ASSERT_EQ(same[k], f.x[10000 + k]) << k;
  // bypass_cents 0 never bypasses: the grains rebuild the source (within
  // interpolation rounding), still of the region's length.
  f.cfg.bypass_cents = 0.0;
  const std::vector<float> rendered = f.render(10000, 4000);
  ASSERT_EQ(rendered.size(), 4000u);
  for (std::size_t k = 0; k < rendered.size(); ++k)
    ASSERT_NEAR(rendered[k], f.x[10000 + k], 1e-4) << k;
  // Small pitch change but a stretching map: not bypassed.
  f.cfg = ResampleConfig{};
  f.cents.assign(f.cents.size(), 1.0f);
  // Each point pairs a source position with its output position, so this map stretches time by
  // 1.1: output 10000 reads the source near 9091.
  const std::vector<TimeMapPoint> stretch{{0.0, 0.0}, {48000.0, 52800.0}};
  const std::vector<float> stretched = f.render(10000, 4000, stretch);
  ASSERT_EQ(stretched.size(), 4000u);
  bool differs = false;
  for (std::size_t k = 0; k < stretched.size(); ++k) differs |= stretched[k] != f.x[10000 + k];
  EXPECT_TRUE(differs);
  // N = 0.
  EXPECT_TRUE(f.render(10000, 0).empty());
}

TEST(RegionRender, ShiftsThePitchByTheRatio) {
  struct Case {
    float cents;
  };
  for (const Case c : {Case{100.0f}, Case{-200.0f}, Case{30.0f}}) {
    RegionFixture f(200.0, 48000, c.cents);
    const std::vector<float> y = f.render(12000, 19200);
    ASSERT_EQ(y.size(), 19200u);
    // The three cases expect about 211.9, 178.2 and 203.5 Hz, each met within 0.3 %.
    const double expected = 200.0 * std::exp2(c.cents / 1200.0);
    EXPECT_NEAR(measured_hz(y, expected), expected, expected * 0.003) << c.cents;
    double rms_in = 0.0, rms_out = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) {
      rms_out += y[k] * y[k];
      rms_in += f.x[12000 + k] * f.x[12000 + k];
    }
    // Overlapping grains are normalised by their weights, so the level should follow the source
    // whichever way the pitch moves.
    EXPECT_NEAR(std::sqrt(rms_out / rms_in), 1.0, 0.1) << c.cents;
  }
}

// Ratios beyond four octaves are held at the limit, and the read positions
// walked again from the held ratios: a curve that goes past the limit renders
// as the same curve held at it, also where the ratio changes between samples.
TEST(RegionRender, RatiosPastTheLimitRenderAsTheLimit) {
  RegionFixture past(200.0, 48000, 0.0f);
  RegionFixture held(200.0, 48000, 0.0f);
  // Placed at entries 44 to 50, samples 11264 to 12800, inside the rendered region 10000 to 14000.
  // 4800 cents is a ratio of 16, while 7200 would be 64. Read positions are a running sum of the
  // ratios, so one unheld ratio would displace all the reads after it.
  const float rise[] = {2400.0f, 4800.0f, 6000.0f, 7200.0f, 6000.0f, 4800.0f, 2400.0f};
  for (std::size_t i = 0; i < std::size(rise); ++i) {
    past.cents[44 + i] = rise[i];
    held.cents[44 + i] = std::min(rise[i], 4800.0f);
  }
  const std::vector<float> a = past.render(10000, 4000);
  const std::vector<float> b = held.render(10000, 4000);
  ASSERT_EQ(a.size(), 4000u);
  EXPECT_EQ(a, b);
}

TEST(RegionRender, PoolAndNoPoolGiveTheSameSamples) {
  RegionFixture f(180.0, 48000, 70.0f);
  const std::vector<float> alone = f.render(8000, 20000);
  auto pool = AnalysisPool::build(8);
  ASSERT_TRUE(pool);
  const std::vector<float> pooled = pool->install([&] { return f.render(8000, 20000); });
  EXPECT_EQ(alone, pooled);
}

TEST(RegionRender, ChannelThreadsSubmittingAtOnceGetTheirOwnSamples) {
  // Two channel threads render at the same time through the shared pool.
  const RegionFixture a(180.0, 48000, 70.0f), b(240.0, 48000, -40.0f);
  // The expected samples are rendered one after the other before either thread starts.
  const std::vector<float> want_a = a.render(8000, 16000), want_b = b.render(4000, 20000);
  std::vector<float> got_a, got_b;
  std::thread ta([&] { got_a = a.render(8000, 16000); });
  std::thread tb([&] { got_b = b.render(4000, 20000); });
  // The threads write their results through references, so both have to be joined before the
  // results are read.
  ta.join();
  tb.join();
  EXPECT_EQ(got_a, want_a);
  EXPECT_EQ(got_b, want_b);
}

TEST(RegionRender, NoMarksSibilantsAndMirroredEnd) {
  // Unvoiced detection: no voiced marks, but unvoiced marks still come;
  // a region without any detection f0 reads the time-mapped source.
  RegionFixture f;
  f.d.pitch.assign(f.d.pitch.size(), 0.0f);
  f.cents.assign(f.cents.size(), 0.0f);
  // Output lies 100 samples after the source, so output 5000 reads the source at 4900.
  const std::vector<TimeMapPoint> shift_map{{0.0, 100.0}, {48000.0, 48100.0}};
  const std::vector<float> unvoiced = f.render(5000, 2000, shift_map);
  ASSERT_EQ(unvoiced.size(), 2000u);
  double err = 0.0;
  for (std::size_t k = 200; k < 1800; ++k)
    err = std::max(err, static_cast<double>(std::abs(unvoiced[k] - f.x[4900 + k])));
  EXPECT_LT(err, 0.05);

  // A region inside a sibilant range: ratio 1 and the plain source copied.
  RegionFixture s;
  // The range reaches 1000 samples before the region and 2000 after it, so no sample is in the
  // fade around it. The fixture's shift is still 100 cents, which the range must override for the
  // copy to match.
  const std::vector<SampleSpan> sib{{9000, 16000}};
  const std::vector<float> copied = s.render(10000, 4000, {}, sib);
  for (std::size_t k = 0; k < copied.size(); ++k) ASSERT_NEAR(copied[k], s.x[10000 + k], 1e-6) << k;

  // Reading past the source's end: mirrored samples with the extension.
  RegionFixture e;
  e.d.pitch.assign(e.d.pitch.size(), 0.0f);
  e.cents.assign(e.cents.size(), 0.0f);
  // Past the last point the map goes on with slope 1, so output 46500 reads source 47500 and the
  // source's end at 48000 is reached 500 samples into the region. The samples from 600 on read
  // 48100 and later, beyond the reach of interpolation from the last real samples, yet inside the
  // 4800 that the extension adds.
  const std::vector<TimeMapPoint> late{{0.0, 0.0}, {47000.0, 46000.0}};
  e.cfg.extend_source_end_seconds = 0.1;
  const std::vector<float> tail = e.render(46500, 1000, late);
  double energy = 0.0;
  for (std::size_t k = 600; k < 1000; ++k) energy += tail[k] * tail[k];
  EXPECT_GT(energy, 1.0);
  e.cfg.extend_source_end_seconds = 0.0;
  const std::vector<float> silent = e.render(46500, 1000, late);
  energy = 0.0;
  for (std::size_t k = 600; k < 1000; ++k) energy += silent[k] * silent[k];
  // Exactly zero: with no extension, reads past the end find no source sample.
  EXPECT_EQ(energy, 0.0);
}

TEST(RegionRender, QuietBypass) {
  RegionFixture f;
  f.cents.assign(f.cents.size(), 5.0f);
  const VoicingProbe probe{&f.d, {}};
  // The quiet bypass is off by default, so a shift of 5 cents alone does not bring it about.
  EXPECT_FALSE(resample_quiet_bypass_applies(f.x, probe, {}, ShiftCurve{f.cents, 0}, 1000, 4000,
                                             f.psola, f.cfg));
  f.cfg.quiet_bypass = true;
  // A strongly periodic tone is not quiet.
  EXPECT_FALSE(resample_quiet_bypass_applies(f.x, probe, {}, ShiftCurve{f.cents, 0}, 10000, 4000,
                                             f.psola, f.cfg));
  // Silence gives no voiced periodicity: quiet, and the render copies it.
  f.x.assign(f.x.size(), 0.0f);
  EXPECT_TRUE(resample_quiet_bypass_applies(f.x, probe, {}, ShiftCurve{f.cents, 0}, 10000, 4000,
                                            f.psola, f.cfg));
  // Its periodicity, 0, is not below a threshold of 0.
  ResampleConfig zero = f.cfg;
  zero.quiet_bypass_periodicity = 0.0;
  // The comparison with the threshold is strict, so a threshold of 0 can never be met by silence.
  EXPECT_FALSE(resample_quiet_bypass_applies(f.x, probe, {}, ShiftCurve{f.cents, 0}, 10000, 4000,
                                             f.psola, zero));
  // Beyond the quiet shift limit.
  f.cents.assign(f.cents.size(), 50.0f);
  EXPECT_FALSE(resample_quiet_bypass_applies(f.x, probe, {}, ShiftCurve{f.cents, 0}, 10000, 4000,
                                             f.psola, f.cfg));
  EXPECT_FALSE(resample_quiet_bypass_applies(f.x, probe, {}, ShiftCurve{f.cents, 0}, 10000, 0,
                                             f.psola, f.cfg));
}

TEST(RegionRender, BadInputGivesFiniteOutputInBoundedTime) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float cents;
    // A plain function pointer is enough, as none of the lambdas captures anything. The shift goes
    // in through the fixture's constructor and the rest is changed afterwards.
    void (*tweak)(RegionFixture&);
  };
  const Case cases[] = {
      {"infinite ratio", inf, [](RegionFixture&) {}},
      {"ratio 0", -inf, [](RegionFixture&) {}},
      {"NaN curve", nan, [](RegionFixture&) {}},
      {"huge cents", 1e30f, [](RegionFixture&) {}},
      {"huge table and width", 100.0f,
       [](RegionFixture& f) {
         // The largest 64-bit value: adding even 1 to it wraps to 0, so it has to be limited
         // before any arithmetic.
         f.cfg.sinc_table_size = ~std::uint64_t{0};
         f.cfg.sinc_half_width = ~std::uint64_t{0};
       }},
      {"seconds near 1e300", 100.0f,
       [](RegionFixture& f) {
         f.cfg.unvoiced_grain_seconds = 1e300;
         f.cfg.unvoiced_search_seconds = 1e300;
         f.cfg.extend_source_end_seconds = 1e300;
         f.cfg.unvoiced_wide_search_seconds = 1e300;
         f.cfg.sibilant_copy_fade_seconds = 1e300;
       }},
      {"zero grain and mark spacing", 100.0f,
       [](RegionFixture& f) {
         // With both at 0, a walk that advanced by either one would never move on.
         f.cfg.unvoiced_grain_seconds = 0.0;
         f.cfg.unvoiced_mark_seconds = 0.0;
       }},
      {"NaN settings", 100.0f,
       [](RegionFixture& f) {
         // Ordered comparisons with NaN are false, so a limit written as a plain comparison
         // silently stops limiting or always rejects.
         f.cfg.event_threshold_periods = std::nan("");
         f.cfg.max_drift_periods = std::nan("");
         f.cfg.bypass_cents = std::nan("");
       }},
      {"huge counts", 100.0f,
       [](RegionFixture& f) {
         f.cfg.run_edge_extend_min_correlation = 0.1;
         f.cfg.run_edge_extend_max_periods = ~std::uint64_t{0};
         f.cfg.jump_period_max_multiple = ~std::uint64_t{0};
         f.cfg.event_search_periods = 1e300;
       }},
      {"non-finite samples", 100.0f,
       [](RegionFixture& f) {
         // The step of 97 is odd, so even and odd indices alternate: infinity at 0, NaN at 97,
         // infinity at 194.
         for (std::size_t k = 0; k < f.x.size(); k += 97)
           f.x[k] = (k % 2) ? std::numeric_limits<float>::quiet_NaN()
                            : std::numeric_limits<float>::infinity();
       }},
      {"hop 0", 100.0f, [](RegionFixture& f) { f.d.hop = 0; }},
      {"rate 0", 100.0f, [](RegionFixture& f) { f.d.sample_rate = 0; }},
  };
  for (const Case& c : cases) {
    RegionFixture f(200.0, 24000, c.cents);
    c.tweak(f);
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<float> y = f.render(6000, 6000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(y.size(), 6000u) << c.name;
    for (float v : y) ASSERT_TRUE(std::isfinite(v)) << c.name;
    // A wide bound that catches walks and searches whose length follows the bad setting; it is no
    // measure of speed.
    EXPECT_LT(seconds, 20.0) << c.name;
  }
}

TEST(RunEdge, ExtendsAPeriodicRunAndStopsAtTheLimit) {
  const std::vector<float> x = sine(9600, 200.0);  // period 240
  ResampleConfig cfg;
  cfg.run_edge_extend_min_correlation = 0.9;
  cfg.run_edge_extend_max_periods = 3;
  const PitchMark edge{4800.0, 240.0, true};
  // Steps back one period at a time from 4800 to 4560, 4320 and 4080, then stops at the three
  // periods allowed. The position limit of -1e300 never applies here.
  const std::vector<PitchMark> back = extend_run_edge(x, edge, -1, -1e300, cfg);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].position, 4560.0);
  EXPECT_EQ(back[2].position, 4080.0);
  // Going forward, 5040 is within the limit of 5200 and the next mark at 5280 is not.
  const std::vector<PitchMark> limited = extend_run_edge(x, edge, +1, 5200.0, cfg);
  EXPECT_EQ(limited.size(), 1u);
  // Where every lag correlates alike (a constant), the longest of them wins.
  const std::vector<PitchMark> flat =
      extend_run_edge(std::vector<float>(9600, 0.5f), edge, -1, -1e300, cfg);
  ASSERT_FALSE(flat.empty());
  EXPECT_LT(flat[0].position, 4560.0);
  // A normalised correlation cannot exceed 1, so a minimum of 1.1 rejects even a perfect period
  // and no mark is added.
  cfg.run_edge_extend_min_correlation = 1.1;
  EXPECT_TRUE(extend_run_edge(x, edge, +1, 1e300, cfg).empty());
}

}  // namespace
}  // namespace nv::render
