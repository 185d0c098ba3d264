// Per-run engine choice and the periodicity measure it uses.

#include "render/harmonic/run_choice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "model/document/detection_data.hpp"
#include "render/resample/resample_region.hpp"

namespace nv::render {
namespace {

constexpr double kRate = 48000.0;
constexpr double kPeriod = 100.0;  // samples: 480 Hz
constexpr std::size_t kLength = 24000;

std::vector<float> sine(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * i / kPeriod));
  return s;
}

struct Fixture {
  DetectionData analysis;
  std::vector<float> source = sine(kLength);
  std::vector<HarmonicFrame> frames;
  std::vector<float> cents;
  HarmonicConfig config;

  Fixture() {
    analysis.sample_rate = static_cast<std::uint32_t>(kRate);
    analysis.hop = 480;
    const std::size_t count = kLength / analysis.hop;
    analysis.pitch.assign(count, 480.0f);
    analysis.confidence.assign(count, 1.0f);
    analysis.rms.assign(count, 0.3f);
    cents.assign(count, 0.0f);
    for (std::size_t t = 1; t + 1 < count; ++t) {
      HarmonicFrame f;
      f.position = static_cast<double>(t * analysis.hop);
      f.f0 = 480.0;
      f.blend_weight = 0.0;
      frames.push_back(f);
    }
    config.run_choice = true;
  }
  VoicingProbe probe() const { return VoicingProbe{&analysis, {}}; }
  ShiftCurve shift() const { return ShiftCurve{cents, 0}; }
  RunChoice measure(std::span<const float> output) const {
    return measure_runs(source, output, probe(), frames, {}, shift(), 0, config);
  }
};

// Noise over [from, to) of a copy of the source.
std::vector<float> damaged(const std::vector<float>& s, std::size_t from, std::size_t to) {
  std::vector<float> out = s;
  std::uint32_t state = 12345;
  for (std::size_t i = from; i < to; ++i) {
    state = state * 1664525u + 1013904223u;
    out[i] = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  return out;
}

TEST(PeriodSimilarity, SineAndWindowsOutsideTheSignal) {
  const std::vector<float> s = sine(1000);
  struct Case {
    const char* name;
    double position;
    double lag;
    double want;
    double tolerance;
  };
  const Case cases[] = {
      {"one period", 500.0, 100.0, 1.0, 1e-6},
      {"half a period", 500.0, 50.0, -1.0, 1e-3},
      {"lag below two samples", 500.0, 1.4, 0.0, 0.0},
      {"closer than one lag to the start", 99.0, 100.0, 0.0, 0.0},
      {"window past the end", 901.0, 100.0, 0.0, 0.0},
      {"window ending at the end", 900.0, 100.0, 1.0, 1e-6},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_NEAR(period_similarity(s, t.position, t.lag), t.want, t.tolerance);
  }
  EXPECT_EQ(period_similarity(std::vector<float>(1000, 0.0f), 500.0, 100.0), 0.0);
}

TEST(RunChoice, ChoosesRunsThatLostPeriodicity) {
  Fixture fx;
  const std::size_t run = 4800;  // 0.1 s
  // Unchanged output: nothing lost, nothing chosen, and no weights held
  // (one per output sample: as large as the output).
  const RunChoice none = fx.measure(fx.source);
  EXPECT_FALSE(none.any_chosen);
  EXPECT_TRUE(none.weights.empty());

  // Damage inside run 1 only, away from the windows of its neighbours' frames.
  const std::vector<float> out = damaged(fx.source, run + 100, 2 * run - 100);
  fx.config.run_choice_fade_seconds = 0.0;
  RunChoice c = fx.measure(out);
  ASSERT_EQ(c.runs.size(), kLength / run);
  EXPECT_TRUE(c.any_chosen);
  for (std::size_t i = 0; i < kLength; ++i) {
    const double want = i >= run && i < 2 * run ? 1.0 : 0.0;
    if (c.weights[i] != want) {
      ADD_FAILURE() << "weight at " << i << " is " << c.weights[i];
      break;
    }
  }

  // Fades of round(rate * 0.01) = 480 samples on both sides.
  fx.config.run_choice_fade_seconds = 0.01;
  c = fx.measure(out);
  struct Probe {
    std::size_t at;
    double weight;
  };
  for (const Probe& p : {Probe{run - 480, 0.0}, Probe{run - 240, 0.5},
                         Probe{run - 1, 1.0 - 1.0 / 480}, Probe{run, 1.0}, Probe{2 * run - 1, 1.0},
                         Probe{2 * run + 239, 0.5}, Probe{2 * run + 479, 0.0}}) {
    SCOPED_TRACE(p.at);
    EXPECT_NEAR(c.weights[p.at], p.weight, 1e-9);
  }

  // A mean loss equal to the threshold is not chosen.
  const RunRecord& r = c.runs[1];
  ASSERT_GT(r.frame_count, 0u);
  fx.config.run_choice_min_loss = r.loss_sum / static_cast<double>(r.frame_count);
  c = fx.measure(out);
  EXPECT_FALSE(c.any_chosen);
}

// A frame counts when its lag window, one period of 100 samples back and
// one forward, lies inside the output: from o = 100 to o = 24000 - 101.
TEST(RunChoice, FramesCountOnlyWithTheirLagInsideTheOutput) {
  struct Case {
    double position;
    std::uint64_t counted;
  };
  for (const Case k : {Case{100.0, 1}, Case{99.0, 0}, Case{23899.0, 1}, Case{23900.0, 0}}) {
    SCOPED_TRACE(k.position);
    Fixture fx;
    fx.config.run_choice_max_multiple = 1;  // the lag is the period
    HarmonicFrame f;
    f.position = k.position;
    f.f0 = 480.0;
    f.blend_weight = 0.0;
    fx.frames = {f};
    const RunChoice c = fx.measure(fx.source);
    const auto run = static_cast<std::size_t>(k.position) / 4800;
    EXPECT_EQ(c.runs[run].frame_count, k.counted);
  }
}

TEST(RunChoice, ExcludedRunsAndFramesOutsideTheOutput) {
  Fixture fx;
  const std::vector<float> out = damaged(fx.source, 4900, 9500);
  // One frame in the damaged run with a larger blend weight keeps the run.
  for (HarmonicFrame& f : fx.frames)
    if (f.position == 7200.0) f.blend_weight = 0.5;
  RunChoice c = fx.measure(out);
  EXPECT_TRUE(c.runs[1].excluded);
  EXPECT_FALSE(c.any_chosen);

  // No frame inside the output range: nothing changes.
  Fixture far;
  for (HarmonicFrame& f : far.frames) f.position += 1e6;
  std::vector<float> kept = out;
  choose_runs(far.source, kept, far.probe(), far.frames, {}, far.shift(), 0, kLength, PsolaConfig{},
              far.config);
  EXPECT_EQ(kept, out);
}

TEST(RunChoice, BlendsTheResamplingRenderOverChosenRuns) {
  Fixture fx;
  const std::vector<float> out = damaged(fx.source, 4900, 9500);
  std::vector<float> mixed = out;
  choose_runs(fx.source, mixed, fx.probe(), fx.frames, {}, fx.shift(), 0, kLength, PsolaConfig{},
              fx.config);
  const std::vector<float> z =
      render_region_resample(fx.source, SourceView{fx.source, 0}, fx.probe(), {}, fx.shift(), {}, 0,
                             kLength, PsolaConfig{}, fx.config.run_choice_resample);
  const RunChoice c = fx.measure(out);
  for (std::size_t i = 0; i < kLength; ++i) {
    // Exactly the output or z outside the fades; in them, where z is near
    // the output, near the linear blend.
    const double w = c.weights[i];
    const float want = w > 0.0 ? static_cast<float>(z[i] * w + out[i] * (1.0 - w)) : out[i];
    const double tolerance = w > 0.0 && w < 1.0 ? 1e-3 : 0.0;
    if (!(std::abs(double(mixed[i]) - want) <= tolerance)) {
      ADD_FAILURE() << "sample " << i;
      break;
    }
  }
  // Inside the run the resampling render (a copy of the source here) replaced the noise.
  double err = 0.0;
  for (std::size_t i = 5400; i < 9000; ++i)
    err = std::max(err, std::abs(double(mixed[i]) - fx.source[i]));
  EXPECT_LT(err, 1e-3);
}

// The channels of a region blend the runs the planning channel chose: a run
// chosen in one channel only would leave the resampling render's phases in
// that channel beside the harmonic render's in the other. The second
// channel's own output lost periodicity elsewhere (run 3) than the first's
// (run 1); it takes run 1 from the resampling render, as the first does,
// and keeps run 3 as it is.
TEST(RunChoice, TheChannelsOfARegionBlendThePlanningChannelsRuns) {
  Fixture fx;
  fx.config.run_choice_fade_seconds = 0.0;
  const std::vector<float> first = damaged(fx.source, 4900, 9500);
  const std::vector<float> second = damaged(fx.source, 14500, 19100);
  // Alone, the second channel would choose its own run.
  std::vector<float> alone = second;
  choose_runs(fx.source, alone, fx.probe(), fx.frames, {}, fx.shift(), 0, kLength, PsolaConfig{},
              fx.config);
  EXPECT_NE(alone, second);

  SharedRunChoice shared;
  std::vector<float> planned = first, followed = second;
  {
    // The second waits for the first's choice and follows its grains.
    std::jthread other([&] {
      choose_runs(fx.source, followed, fx.probe(), fx.frames, {}, fx.shift(), 0, kLength,
                  PsolaConfig{}, fx.config, RunShare{&shared, false, fx.source});
    });
    choose_runs(fx.source, planned, fx.probe(), fx.frames, {}, fx.shift(), 0, kLength,
                PsolaConfig{}, fx.config, RunShare{&shared, true, fx.source});
  }
  for (std::size_t i = 0; i < kLength; ++i) {
    const bool run1 = i >= 4800 && i < 9600;
    // Inside run 1 both are the same resampling render of the one source.
    const float want = run1 ? planned[i] : second[i];
    if (followed[i] != want) {
      ADD_FAILURE() << "sample " << i << (run1 ? " in run 1" : " outside run 1");
      break;
    }
  }
  EXPECT_NE(planned, first);
}

// Two renders of one tone whose harmonics stand at another phase: a linear
// crossfade between them loses up to w (1 - w) of their difference's power
// (the fundamental a quarter turn apart: 2.2 dB over a fade; 0.4 of a turn:
// 3.2 dB). The join keeps the power the fade moves between, and where the
// renders are the same it is the linear blend itself. The gain reads each
// fade's power as a whole, so a fade of 4.8 periods keeps it within 0.2 dB.
TEST(RunChoice, JoinsKeepTheirPowerThroughTheFades) {
  constexpr std::size_t kN = 4800, kFade = 480, kUp = 1200, kDown = 3000;
  auto tone = [](double turn, double level) {
    std::vector<float> t(kN);
    for (std::size_t i = 0; i < kN; ++i) {
      const double a =
          2.0 * std::numbers::pi * static_cast<double>(i) / kPeriod + 2.0 * std::numbers::pi * turn;
      t[i] = static_cast<float>(level * (0.5 * std::sin(a) + 0.25 * std::sin(2.0 * a + 0.3) +
                                         0.125 * std::sin(3.0 * a + 1.1)));
    }
    return t;
  };
  std::vector<double> w(kN, 0.0);
  for (std::size_t i = kUp; i < kDown; ++i) w[i] = 1.0;
  fade_run_weights(w, static_cast<std::int64_t>(kFade));
  struct Case {
    const char* name;
    double turn;
    double level;
  };
  const Case cases[] = {{"the same render", 0.0, 1.0},
                        {"in phase, 6 dB under", 0.0, 0.5},
                        {"a quarter turn", 0.25, 1.0},
                        {"0.4 of a turn", 0.4, 1.0},
                        {"0.4 of a turn, 3 dB over", 0.4, std::sqrt(2.0)}};
  const std::vector<float> y = tone(0.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> z = tone(c.turn, c.level);
    std::vector<float> out = y;
    blend_runs(out, z, w);
    for (const auto& [from, to] : {std::pair{kUp - kFade, kUp}, std::pair{kDown, kDown + kFade}}) {
      double got = 0.0, want = 0.0;
      for (std::size_t i = from; i < to; ++i) {
        got += double(out[i]) * out[i];
        want += w[i] * z[i] * z[i] + (1.0 - w[i]) * y[i] * y[i];
      }
      EXPECT_NEAR(10.0 * std::log10(got / want), 0.0, 0.2) << "fade from " << from;
    }
    // Outside the fades: the output where the weight is 0, z where it is 1.
    EXPECT_EQ(out[kUp - kFade - 1], y[kUp - kFade - 1]);
    EXPECT_EQ(out[kUp + 10], z[kUp + 10]);
    EXPECT_EQ(out[kDown + kFade], y[kDown + kFade]);
    if (c.turn == 0.0 && c.level == 1.0) {
      EXPECT_EQ(out, y);
    }
  }
}

TEST(RunChoice, FadeWeights) {
  std::vector<double> w{0, 0, 0, 1, 0, 0, std::nan(""), 0};
  fade_run_weights(w, 2);
  const std::vector<double> want{0, 0, 0.5, 1, 0.5, 0};
  EXPECT_EQ(std::vector<double>(w.begin(), w.begin() + 6), want);
  EXPECT_LE(w[6], 0.0);  // took the bound: never blended
  EXPECT_EQ(w[7], 0.0);
  std::vector<double> one{1.0};
  fade_run_weights(one, 5);
  EXPECT_EQ(one, std::vector<double>{1.0});
}

}  // namespace
}  // namespace nv::render
