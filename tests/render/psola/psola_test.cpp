#include "render/psola/psola.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/driver/render_fixtures.hpp"

namespace nv::render {
namespace {

using test::kRate;

RenderCurves flat_curves(float pitch, float formant) {
  RenderCurves c;
  c.pitch_cents.assign(400, pitch);
  c.formant_cents.assign(400, formant);
  return c;
}

TEST(Psola, UnvoicedGrainsSumToUnity) {
  const std::vector<float> ones(kRate / 2, 1.0f);
  DetectionData d;
  d.hop = test::kHop;
  d.sample_rate = kRate;
  d.pitch.assign(200, std::numeric_limits<float>::quiet_NaN());
  const VoicingProbe probe{&d, {}};
  const auto out = render_region_psola(ones, probe, {}, flat_curves(0, 0), 4800, 9600,
                                       default_render_config().psola, PsolaMode{});
  ASSERT_EQ(out.size(), 9600u);
  for (std::size_t i = 0; i < out.size(); i += 37) EXPECT_NEAR(out[i], 1.0f, 1e-4f) << i;
}

TEST(Psola, NoMarksGiveSilence) {
  const std::vector<float> x(1000, 0.5f);
  const auto out = render_region_psola(x, VoicingProbe{}, {}, flat_curves(0, 0), 0, 500,
                                       default_render_config().psola, PsolaMode{});
  EXPECT_EQ(out, std::vector<float>(500, 0.0f));
}

TEST(Psola, ShiftsFollowTheCurveInEveryMarkMode) {
  auto f0 = [](double) { return 200.0; };
  const AudioBuffer a = test::make_tone(1.0, f0, 8);
  const DetectionData d = test::make_detection(a, f0);
  const VoicingProbe probe{&d, {}};
  struct Case {
    PsolaMarks marks;
    DownGrain grain;
    float cents;
  };
  for (Case c : {Case{PsolaMarks::matched, DownGrain::input_period, 700.0f},
                 Case{PsolaMarks::stepped, DownGrain::capped, -700.0f},
                 Case{PsolaMarks::epoch, DownGrain::output_period, 300.0f}}) {
    SCOPED_TRACE(c.cents);
    PsolaConfig cfg = default_render_config().psola;
    cfg.marks = c.marks;
    cfg.down_grain = c.grain;
    const auto out = render_region_psola(a.channels[0], probe, {}, flat_curves(c.cents, 0), 0,
                                         kRate, cfg, PsolaMode{});
    const double hz = test::autocorr_hz(out, 9600, 38400);
    // The period of the overlap-added grains over 0.6 s, within 3 cents.
    EXPECT_NEAR(1200.0 * std::log2(hz / 200.0), c.cents, 3.0);
  }
}

// Each grain is read around the mark nearest to its source position, the
// earlier of two equally near ones. The marks lie a period apart but off the
// grains' grid, and the source is a ramp, so a grain read around another mark
// shows as a shift of the whole output.
TEST(Psola, EachGrainReadsItsNearestMark) {
  std::vector<float> ramp(20000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 20000.0f;
  DetectionData d;
  d.hop = test::kHop;
  d.sample_rate = kRate;
  d.pitch.assign(100, 480.0f);  // a period of 100 samples
  const VoicingProbe probe{&d, {}};
  const PsolaConfig cfg;  // stepped marks: grains every period from 1920 before the start
  struct Case {
    const char* name;
    double first_mark;   // marks every 100 samples from here
    std::int64_t shift;  // the output is the source this many samples later
  };
  // The grains sit at 2080 + 100 k.
  const Case cases[] = {
      {"the mark before is 30 away, the one after 70", 50.0, -30},
      {"the mark before is 70 away, the one after 30", 10.0, 30},
      {"both 50 away: the earlier", 30.0, -50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsolaSetup setup;
    for (double at = c.first_mark; at < 20000.0; at += 100.0)
      setup.marks.push_back({at, 100.0, true});
    std::vector<float> out(8000, 0.0f);
    psola_grain_walk(setup, ramp, probe, {}, flat_curves(0, 0), 4000, cfg, PsolaMode{}, out);
    for (std::size_t k = 0; k < out.size(); k += 10)
      ASSERT_NEAR(out[k],
                  ramp[static_cast<std::size_t>(4000 + static_cast<std::int64_t>(k) + c.shift)],
                  1e-5f)
          << k;
  }
}

TEST(Psola, HostileCurvesStayFinite) {
  auto f0 = [](double) { return 150.0; };
  const AudioBuffer a = test::make_tone(0.3, f0, 3);
  const DetectionData d = test::make_detection(a, f0);
  const VoicingProbe probe{&d, {}};
  for (float cents : {1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(cents);
    PsolaMode complex;
    complex.complex = true;
    const auto out = render_region_psola(a.channels[0], probe, {}, flat_curves(cents, cents), 0,
                                         10000, default_render_config().psola, complex);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(Psola, ModeFromTheMaterial) {
  PsolaConfig c;
  AlgorithmParams p;
  p.playback_type = PlaybackType::complex;
  p.character = PlaybackCharacter::crisp;
  EXPECT_DOUBLE_EQ(psola_mode_for(p, c).unvoiced_hop_seconds, 0.0025);
  EXPECT_TRUE(psola_mode_for(p, c).complex);
  p.playback_type = PlaybackType::tonal_high;
  EXPECT_DOUBLE_EQ(psola_mode_for(p, c).half_periods, 2.0);
  EXPECT_DOUBLE_EQ(psola_mode_for(p, c).unvoiced_hop_seconds, 0.005);
}

}  // namespace
}  // namespace nv::render
