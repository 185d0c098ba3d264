// Partial amplitude model: rules, tail, band-limit fade, small-shift blend,
// neighbour interpolation and its per-thread gain memo.

#include "render/harmonic/partial_amplitude.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "render/harmonic/envelope.hpp"

namespace nv::render {
namespace {

double db(double a) {
  return 20.0 * std::log10(a);
}

// Partials of a 200 Hz frame; the envelope lies 3 dB above every level
// except the second, which sits 6 dB below it (a deviation of -9 dB).
HarmonicFrame test_frame(std::vector<double> amps = {1.0, 0.5, 0.25, 0.2, 0.1, 0.05}) {
  HarmonicFrame f;
  f.f0 = 200.0;
  f.position = 4800.0;
  for (std::size_t k = 0; k < amps.size(); ++k) {
    f.freqs.push_back(static_cast<double>(k + 1) * f.f0);
    f.masked.push_back(false);
    f.levels_db.push_back(db(amps[k]));
    f.envelope_db.push_back(db(amps[k]) + (k == 1 ? 6.0 : 3.0));
  }
  f.amps.assign(amps.begin(), amps.end());
  f.active_count = f.amps.size();
  return f;
}

HarmonicConfig with_rule(AmplitudeRule rule) {
  HarmonicConfig c;
  c.amplitude_rule = rule;
  return c;
}

TEST(PartialTail, LevelsBelowTheLastActivePartials) {
  HarmonicFrame f = test_frame();
  f.active_count = 3;
  const double base = (db(0.25) + db(0.5)) / 2.0;
  const HarmonicConfig c;
  struct Case {
    std::size_t k;
    double below_db;
  };
  for (const Case& t : {Case{4, -19.0}, Case{5, -29.0}, Case{6, -37.0}, Case{7, -39.0},
                        Case{8, -43.0}, Case{9, -47.0}, Case{10, -51.0}}) {
    SCOPED_TRACE(t.k);
    EXPECT_NEAR(partial_tail_level(f, t.k, c), base + t.below_db, 1e-9);
    // Beyond the active partials with no blend the rule level is the tail.
    EXPECT_NEAR(partial_rule_level(f, t.k, 200.0, 1.0, AmplitudePreserveDeviation{}, c),
                base + t.below_db, 1e-9);
  }
  f.active_count = 1;
  EXPECT_NEAR(partial_tail_level(f, 2, c), db(1.0) - 19.0, 1e-9);
  // A frame without partials has nothing to continue.
  EXPECT_EQ(partial_tail_level(HarmonicFrame{}, 3, c), -300.0);
}

TEST(PartialRule, RulesWithAndWithoutMeasuredLevels) {
  const HarmonicFrame f = test_frame();
  // Ratio 1, no formant shift: deviation and partials both give the measured level.
  for (std::size_t k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(partial_amplitude(f, k, 200.0, 1.0, with_rule(AmplitudePreserveDeviation{})),
                db(f.amps[k - 1]), 1e-9);
    EXPECT_NEAR(partial_amplitude(f, k, 200.0, 1.0, with_rule(AmplitudeEnvelope{})),
                f.envelope_db[k - 1], 1e-9);
  }
  struct Case {
    const char* name;
    AmplitudeRule rule;
    std::size_t k;
    double f_out;
    double q;
    double want;
  };
  // Partial 2 at 300 Hz reads the envelope at 600 Hz (partial 3 of the frame).
  const double e3 = f.envelope_db[2];
  const double dev2 = db(0.5) - f.envelope_db[1];  // -6 dB
  const Case cases[] = {
      {"partials keep their level at any shift", AmplitudePreservePartials{}, 2, 300.0, 1.0,
       db(0.5)},
      {"deviation rides on the envelope", AmplitudePreserveDeviation{}, 2, 300.0, 1.0, e3 + dev2},
      {"formant ratio moves the reading", AmplitudePreserveDeviation{}, 2, 300.0, 1.5,
       f.envelope_db[1] + dev2},
      {"envelope alone", AmplitudeEnvelope{}, 2, 300.0, 1.0, e3},
      {"by shift below the step keeps the level", AmplitudeByShift{100.0, 100.0}, 2,
       200.0 * std::exp2(99.0 / 1200.0), 1.0, db(0.5)},
      {"by shift above the step follows the envelope", AmplitudeByShift{100.0, 100.0}, 2, 300.0,
       1.0, db(0.5) + (e3 - f.envelope_db[1])},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_NEAR(partial_amplitude(f, t.k, t.f_out, t.q, with_rule(t.rule)), t.want, 1e-9);
  }
  // Above the measured partials (no active count): the envelope at k*F/q.
  HarmonicFrame open = f;
  open.active_count = 0;
  const double above =
      partial_amplitude(open, 8, 300.0, 1.0, with_rule(AmplitudePreservePartials{}));
  EXPECT_NEAR(above, envelope_db_at(open, 2400.0, 0.0, 12.0), 1e-9);
}

TEST(PartialRule, SmallShiftBlendMixesTailAndRule) {
  HarmonicFrame f = test_frame();
  f.active_count = 3;
  f.blend_weight = 0.25;
  const HarmonicConfig c = with_rule(AmplitudePreservePartials{});
  const double tail = partial_tail_level(f, 4, c);
  // The amplitudes are held as floats: 0.2 within 5.2e-7 dB.
  EXPECT_NEAR(partial_rule_level(f, 4, 200.0, 1.0, c.amplitude_rule, c),
              0.25 * tail + 0.75 * db(0.2), 6e-7);
  // A masked partial moves towards its measured level as the blend takes over.
  f.masked[1] = true;
  f.levels_db[1] = -20.0;
  EXPECT_NEAR(partial_rule_level(f, 2, 200.0, 1.0, c.amplitude_rule, c),
              0.25 * db(0.5) + 0.75 * -20.0, 1e-9);
}

TEST(PartialAmplitude, BandLimitFade) {
  HarmonicFrame f = test_frame();
  const HarmonicConfig c = with_rule(AmplitudePreservePartials{});
  const double edge = 1000.0 * c.band_limit_edge_ratio;
  struct Case {
    const char* name;
    double band_hz;
    double weight;
    double d;  // output frequency of partial 1
    double gain_db;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"no band limit", inf, 1.0, 5000.0, 0.0},
      {"at the edge", 1000.0, 1.0, edge, 0.0},
      {"half way through the fade", 1000.0, 1.0, edge * std::exp2(c.band_limit_fade_oct / 2.0),
       db(0.5)},
      {"one fade width above the edge", 1000.0, 1.0, edge * std::exp2(c.band_limit_fade_oct),
       -300.0},
      {"blend fades the cut out", 1000.0, 0.5, edge * std::exp2(c.band_limit_fade_oct), db(0.5)},
      {"no blend weight keeps nothing of the cut", 1000.0, 0.0, 8000.0, 0.0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    f.band_limit_hz = t.band_hz;
    f.blend_weight = t.weight;
    const double want_rule = partial_rule_level(f, 1, t.d, 1.0, c.amplitude_rule, c);
    EXPECT_NEAR(partial_amplitude(f, 1, t.d, 1.0, c) - want_rule, t.gain_db, 1e-9);
  }
  HarmonicConfig off = c;
  off.band_limit_db = 0.0;
  f.band_limit_hz = 1000.0;
  f.blend_weight = 1.0;
  EXPECT_NEAR(partial_amplitude(f, 1, 8000.0, 1.0, off), db(1.0), 1e-9);
}

TEST(PartialAmplitude, FittedWeightsAndCachedDeviation) {
  const ShiftPoints& points = default_deviation_by_shift();
  struct Case {
    double cents;
    double weight;
  };
  for (const Case& t : {Case{-400.0, 0.464}, Case{-300.0, 0.464}, Case{-250.0, 0.508},
                        Case{0.0, 1.0}, Case{10.0, 0.9885}, Case{400.0, 0.5}, Case{500.0, 0.5}}) {
    SCOPED_TRACE(t.cents);
    EXPECT_NEAR(deviation_weight(points, t.cents), t.weight, 1e-12);
  }
  EXPECT_EQ(deviation_weight({}, 123.0), 1.0);

  // Mean deviation, weighted by the partials' power: partials 1, 3..6 lie
  // 3 dB below the envelope, partial 2 (power 0.25 of a total 1.365) 6 dB; a
  // masked partial takes no part.
  // (The amplitudes are held as floats, their levels within 5.2e-7 dB.)
  HarmonicFrame f = test_frame();
  EXPECT_NEAR(fitted_mean_deviation(f), -(1.115 * 3.0 + 0.25 * 6.0) / 1.365, 6e-7);
  f.masked[1] = true;
  EXPECT_NEAR(fitted_mean_deviation(f), -3.0, 6e-7);
  f.masked[1] = false;
  {
    // Weak partials whose deviations are noise barely move it: forty of
    // them 60 dB down, 10 to 20 dB above the envelope (their plain mean
    // would lift every partial by about 17 dB).
    HarmonicFrame noisy = test_frame({1.0, 0.5, 0.25});
    noisy.envelope_db[1] = db(0.5) + 3.0;
    for (int j = 0; j < 40; ++j) {
      noisy.amps.push_back(1e-3);
      noisy.masked.push_back(false);
      noisy.levels_db.push_back(-60.0);
      noisy.envelope_db.push_back(-60.0 - (j % 2 ? 20.0 : 10.0));
    }
    noisy.active_count = noisy.amps.size();
    EXPECT_NEAR(fitted_mean_deviation(noisy), -3.0, 0.01);
    // No measured power (zero amplitudes): no deviation.
    HarmonicFrame silent = test_frame({0.0, 0.0});
    EXPECT_EQ(fitted_mean_deviation(silent), 0.0);
  }

  // Ratio 1: envelope + mean + 1 * (measured - envelope - mean) = measured.
  const HarmonicConfig c = with_rule(AmplitudeFitted{});
  EXPECT_NEAR(partial_amplitude(f, 2, 200.0, 1.0, c), db(0.5), 1e-9);
  // An octave down: weight 0.464 (first entry), tilt of one octave per octave of k.
  const double r = 0.5;
  const double e = envelope_db_at(f, 2 * 100.0 / std::pow(r, c.compensation_down), 0.0, 12.0);
  const double d = fitted_mean_deviation(f);
  const double want =
      e + -1.0 * c.tilt_per_octave * 1.0 + d + 0.464 * (db(0.5) - f.envelope_db[1] - d);
  EXPECT_NEAR(partial_amplitude(f, 2, 100.0, 1.0, c), want, 1e-9);

  // The cached deviation gives bit-identical levels.
  HarmonicFrame cached = f;
  cache_mean_deviation(cached);
  for (std::size_t k = 1; k <= 10; ++k)
    for (const double fo : {90.0, 150.0, 200.0, 260.0, 420.0}) {
      EXPECT_EQ(partial_amplitude(cached, k, fo, 1.0, c), partial_amplitude(f, k, fo, 1.0, c));
      EXPECT_EQ(partial_amplitude(cached, k, fo, 1.2, render_default_harmonic_config()),
                partial_amplitude(f, k, fo, 1.2, render_default_harmonic_config()));
    }
}

// A row's levels are those of the per-partial call to the bit, whatever the
// frame's state and the rule: the terms it makes once are the ones each call
// makes.
TEST(PartialAmplitudeRowTest, EveryPartialAsThePerPartialCall) {
  struct Variant {
    const char* name;
    HarmonicFrame frame;
  };
  std::vector<Variant> frames;
  frames.push_back({"plain", test_frame()});
  HarmonicFrame off = test_frame();
  off.off_pitch = true;
  frames.push_back({"off pitch", off});
  HarmonicFrame blended = test_frame();
  blended.blend_weight = 0.6;
  blended.masked[3] = true;
  frames.push_back({"blended, a masked partial", blended});
  HarmonicFrame band = test_frame();
  band.band_limit_hz = 700.0;
  frames.push_back({"band limited", band});
  HarmonicFrame tail = test_frame();
  tail.active_count = 3;
  frames.push_back({"tail above the third", tail});
  HarmonicFrame cached = test_frame();
  cache_mean_deviation(cached);
  cache_amplitude_sum(cached);
  frames.push_back({"cached sums", cached});
  frames.push_back({"no partials", test_frame({})});

  std::vector<std::pair<const char*, HarmonicConfig>> configs = {
      {"render defaults", render_default_harmonic_config()},
      {"fitted", with_rule(AmplitudeFitted{})},
      {"preserve deviation", with_rule(AmplitudePreserveDeviation{})},
      {"by shift", with_rule(AmplitudeByShift{})},
      {"envelope", with_rule(AmplitudeEnvelope{})}};
  HarmonicConfig banded = render_default_harmonic_config();
  banded.band_limit_db = 30.0;
  configs.push_back({"render defaults, band limit", banded});

  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  for (const auto& [name, frame] : frames)
    for (const auto& [rule, config] : configs)
      for (const double f_out : {90.0, 200.0, 260.0, 420.0, 900.0})
        for (const double q : {1.0, 1.2}) {
          const PartialAmplitudeRow row = partial_amplitude_row(frame, f_out, q, config);
          for (std::size_t k = 1; k <= 12; ++k)
            EXPECT_EQ(bits(partial_amplitude(row, k)),
                      bits(partial_amplitude(frame, k, f_out, q, config)))
                << name << ", " << rule << ", " << f_out << " Hz, q " << q << ", partial " << k;
        }
}

TEST(NeighbourInterp, LevelsGainAndMemo) {
  const HarmonicFrame f = test_frame();
  const NeighborInterpConfig s;
  // Within the ramp start the stretch is 1: every partial keeps its level
  // (the gain is T / T = 1).
  for (std::size_t k = 1; k <= 6; ++k)
    EXPECT_NEAR(neighbour_interp_level(f, k, std::exp2(50.0 / 1200.0), 1.0, s), db(f.amps[k - 1]),
                1e-9);
  // Exponent 1 over a full ramp: an octave up reads the source at partial 2k.
  NeighborInterpConfig full = s;
  full.compensation_up = 1.0;
  full.max_gain = 1e9;
  double total = 0.0, sum = 0.0;
  for (const double a : f.amps) total += a;
  for (std::size_t l = 1; l <= 6; ++l) sum += l * 2 <= 6 ? f.amps[l * 2 - 1] : 0.0;
  EXPECT_NEAR(neighbour_interp_level(f, 1, 2.0, 1.0, full), db(0.5 * total / sum), 1e-9);
  EXPECT_EQ(neighbour_interp_level(f, 4, 2.0, 1.0, full), -300.0);  // past the last partial
  NeighborInterpConfig capped = full;
  capped.max_gain = 2.0;
  EXPECT_NEAR(neighbour_interp_level(f, 1, 2.0, 1.0, capped), db(0.5 * 2.0), 1e-9);

  // All amplitudes zero: nothing to read.
  EXPECT_EQ(neighbour_interp_level(test_frame({0.0, 0.0, 0.0}), 2, 1.3, 1.0, s), -300.0);
  EXPECT_EQ(neighbour_interp_level(HarmonicFrame{}, 1, 1.3, 1.0, s), -300.0);

  // The memo changes nothing: many frames interleaved (more than it holds),
  // and the same calls from several threads at once.
  std::vector<HarmonicFrame> frames;
  for (int i = 0; i < 12; ++i) {
    HarmonicFrame g = test_frame({1.0, 0.3 + 0.05 * i, 0.2, 0.1 * (i % 3 + 1)});
    g.position = 100.0 * i;
    frames.push_back(g);
  }
  auto sweep = [&](bool interleaved) {
    std::vector<double> out(frames.size() * 4);
    for (std::size_t pass = 0; pass < 4; ++pass)
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::size_t k = interleaved ? pass + 1 : 4 - pass;
        out[i * 4 + k - 1] = neighbour_interp_level(frames[i], k, 1.7, 1.0, full);
      }
    return out;
  };
  const std::vector<double> first = sweep(true);
  EXPECT_EQ(sweep(false), first);
  std::vector<std::vector<double>> per_thread(4);
  {
    std::vector<std::jthread> threads;
    for (auto& r : per_thread) threads.emplace_back([&r, &sweep] { r = sweep(true); });
  }
  for (const auto& r : per_thread) EXPECT_EQ(r, first);

  // The cached amplitude sum gives the same levels.
  std::vector<HarmonicFrame> cached = frames;
  for (HarmonicFrame& g : cached) cache_amplitude_sum(g);
  std::swap(frames, cached);
  EXPECT_EQ(sweep(true), first);
}

TEST(PartialAmplitude, NeighbourRuleRouting) {
  HarmonicFrame f = test_frame();
  HarmonicConfig c = with_rule(AmplitudeNeighborInterp{});
  const AmplitudeRule fitted = AmplitudeFitted{};
  // Off-pitch frames take the fitted level.
  f.off_pitch = true;
  EXPECT_EQ(partial_amplitude(f, 2, 260.0, 1.0, c),
            partial_rule_level(f, 2, 260.0, 1.0, fitted, c));
  f.off_pitch = false;
  EXPECT_EQ(partial_amplitude(f, 2, 260.0, 1.0, c),
            neighbour_interp_level(f, 2, 1.3, 1.0, c.neighbor_interp));
  // Formant ratio only with follow_formants_and_ramp, which also blends
  // towards the fitted level for small shifts.
  c.neighbor_interp.follow_formants_and_ramp = true;
  f.blend_weight = 0.5;
  const double n = neighbour_interp_level(f, 2, 1.3, 1.2, c.neighbor_interp);
  const double fl = partial_rule_level(f, 2, 260.0, 1.2, fitted, c);
  EXPECT_NEAR(partial_amplitude(f, 2, 260.0, 1.2, c), 0.5 * n + 0.5 * fl, 1e-9);
  // Just above the band limit the fitted level caps it.
  c.neighbor_interp.follow_formants_and_ramp = false;
  c.neighbor_interp.fitted_cap_above_band = true;
  c.band_limit_db = 0.0;  // no fade, to see the cap alone
  f.blend_weight = 1.0;
  f.band_limit_hz = 500.0;
  const double capped = partial_amplitude(f, 2, 260.0, 1.0, c);
  EXPECT_EQ(capped, neighbour_interp_level(f, 2, 1.3, 1.0, c.neighbor_interp));  // band_limit_db 0
  c.band_limit_db = 60.0;
  c.band_limit_edge_ratio = 2.0;  // fade above 1000 Hz only
  EXPECT_EQ(partial_amplitude(f, 2, 260.0, 1.0, c),
            std::min(neighbour_interp_level(f, 2, 1.3, 1.0, c.neighbor_interp),
                     partial_rule_level(f, 2, 260.0, 1.0, fitted, c)));
}

}  // namespace
}  // namespace nv::render
