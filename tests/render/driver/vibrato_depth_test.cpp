// The harmonic engine under a pitch shift: the render's vibrato keeps the
// source's depth, through the time map that keeps the start of a shifted
// note at the duration resampling would give it.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "render/common/render_config.hpp"
#include "render/common/time_map.hpp"
#include "render/driver/render_source.hpp"
#include "render/line_fit.hpp"
#include "render_fixtures.hpp"

namespace nv::render {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The phase of the component of `x` near `hz`: x times e^(-i w n) through
// two running means of one period (zeros at every multiple of `hz`, so the
// other partials leave a ripple of a fraction of a per cent), unwrapped.
std::vector<double> phase_near(const std::vector<std::complex<double>>& x, double hz) {
  const double w = kTwoPi * hz / test::kRate;
  const auto p = static_cast<std::size_t>(std::lround(test::kRate / hz));
  std::vector<std::complex<double>> z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    z[i] = x[i] * std::polar(1.0, -w * static_cast<double>(i));
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::complex<double>> m(z.size());
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < z.size(); ++i) {
      sum += z[i];
      if (i >= p) sum -= z[i - p];
      m[i >= p / 2 ? i - p / 2 : 0] = sum / static_cast<double>(p);
    }
    z = std::move(m);
  }
  std::vector<double> phase(z.size());
  double before = 0.0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    const double a = std::arg(z[i]);
    before += std::remainder(a - std::remainder(before, kTwoPi), kTwoPi);
    phase[i] = before;
  }
  return phase;
}

TEST(VibratoDepth, TheHarmonicRenderKeepsTheDepthOfAVibratoUnderAShift) {
  // One note of a tone whose f0 swings `depth` cents at `rate` Hz, shifted
  // by `shift` cents. The rendered fundamental's frequency (read the same
  // way as a tone with exactly the requested phase, so the reading's own
  // smoothing cancels) is regressed on the requested one over the note's
  // middle, both in cents less their means: the slope is the share of the
  // depth the render keeps (within 0.1 % of it; with the analysis window's
  // averaging left on the fundamental, 0.994 at 220 Hz, 0.983 at 120 Hz,
  // 0.978 and 0.965 for the faster and deeper swings).
  struct Case {
    double f0, rate_hz, depth_cents, shift;
  };
  const Case cases[] = {
      {220.0, 5.5, 30.0, 700.0}, {220.0, 5.5, 30.0, -700.0}, {120.0, 5.0, 25.0, -700.0},
      {120.0, 5.0, 25.0, 300.0}, {150.0, 7.0, 40.0, -300.0}, {100.0, 6.0, 50.0, 700.0},
  };
  constexpr double kLead = 0.2, kNote = 1.6;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f0 << " Hz, " << c.rate_hz << " Hz swing of "
                                    << c.depth_cents << " c, shift " << c.shift);
    const auto hz = [&](double t) {
      if (t < kLead || t >= kLead + kNote) return 0.0;
      return c.f0 * std::exp2(c.depth_cents / 1200.0 * std::sin(kTwoPi * c.rate_hz * (t - kLead)));
    };
    const AudioBuffer audio = test::make_tone(kLead + kNote + 0.2, hz, 6);
    const DetectionData analysis = test::make_detection(audio, hz);
    const auto start = static_cast<std::int64_t>(kLead * test::kRate);
    const auto end = static_cast<std::int64_t>((kLead + kNote) * test::kRate);
    Note n = test::make_note(1, start, end, hz);
    n.analysed.plausibility = 1.0f;
    n.edits.pitch_offset_cents = static_cast<float>(c.shift);
    const std::vector<Note> notes{n};
    RenderInput in;
    in.audio = &audio;
    in.analysis = &analysis;
    in.notes = notes;
    in.params.engine = RenderEngine::harmonic;
    const RenderConfig config = default_render_config();
    const AudioBuffer out = render_source(in, config);
    const TimeMap map = build_time_map(notes, test::kRate, config.timemap, &analysis);
    ASSERT_FALSE(map.points.empty());

    // The requested phase at each output sample: the source's f0 at the
    // sample's source position times the ratio.
    const std::vector<float>& y = out.channels[0];
    const double ratio = std::exp2(c.shift / 1200.0);
    std::vector<std::complex<double>> rendered(y.size()), requested(y.size());
    double theta = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double x =
          time_map_lookup(map.points, static_cast<double>(i), TimeMapDirection::output_to_source);
      rendered[i] = y[i];
      requested[i] = std::cos(theta);
      theta += kTwoPi * ratio * hz(x / test::kRate) / test::kRate;
    }
    const double centre = c.f0 * ratio;
    const std::vector<double> got = phase_near(rendered, centre);
    const std::vector<double> want = phase_near(requested, centre);
    // Cents of each reading's frequency over 1 ms steps, 0.35 s from the
    // note's start (past the protected start) to 0.15 s before its end.
    const auto step = static_cast<std::size_t>(test::kRate / 1000);
    std::vector<double> a, b;
    for (std::size_t i = step; i + step < y.size(); i += step) {
      const double x =
          time_map_lookup(map.points, static_cast<double>(i), TimeMapDirection::output_to_source) /
          test::kRate;
      if (x < kLead + 0.35 || x > kLead + kNote - 0.15) continue;
      const double w = kTwoPi * centre / test::kRate;
      const auto cents = [&](const std::vector<double>& p) {
        const double advance = w + (p[i + step] - p[i - step]) / (2.0 * static_cast<double>(step));
        return 1200.0 * std::log2(advance / w);
      };
      a.push_back(cents(want));
      b.push_back(cents(got));
    }
    ASSERT_GT(a.size(), 500u);
    const test::LineFit fit = test::fit_line(a, b);
    EXPECT_NEAR(fit.slope, 1.0, 0.005);
    EXPECT_NEAR(fit.mean_y - fit.mean_x, 0.0, 0.5);
  }
}

}  // namespace
}  // namespace nv::render
