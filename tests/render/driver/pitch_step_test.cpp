// The harmonic engine at an abrupt step of the source's pitch: the render's
// pitch follows the step, on both sides of it, as the source does.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "render/common/render_config.hpp"
#include "render/driver/render_source.hpp"
#include "render_fixtures.hpp"

namespace nv::render {
namespace {

TEST(PitchStep, TheHarmonicRenderFollowsAnAbruptStepOfThePitch) {
  // Two legato notes of 0.4 s after 0.2 s of silence, the second `step`
  // cents from the first with no glide, both shifted by `shift` cents.
  // Frames measured on the pitch of the other side of the step used to pull
  // the last milliseconds before it by tens of cents.
  struct Case {
    double hz, step, shift;
  };
  const Case cases[] = {
      {397.0, -260.0, 300.0},  {397.0, -260.0, 30.0}, {220.0, 260.0, 300.0},
      {300.0, -700.0, -300.0}, {180.0, 700.0, 300.0}, {262.0, -120.0, -700.0},
  };
  constexpr double kLead = 0.2, kNote = 0.4;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, step " << c.step << ", shift " << c.shift);
    const auto hz = [&](double t) {
      if (t < kLead || t >= kLead + 2 * kNote) return 0.0;
      return t < kLead + kNote ? c.hz : c.hz * std::exp2(c.step / 1200.0);
    };
    const AudioBuffer audio = test::make_tone(kLead + 2 * kNote + 0.2, hz, 6);
    const DetectionData analysis = test::make_detection(audio, hz);
    std::vector<Note> notes;
    for (int i = 0; i < 2; ++i) {
      const auto start = static_cast<std::int64_t>((kLead + i * kNote) * test::kRate);
      const auto end = static_cast<std::int64_t>((kLead + (i + 1) * kNote) * test::kRate);
      Note n = test::make_note(static_cast<std::uint64_t>(i + 1), start, end, hz);
      n.analysed.plausibility = 1.0f;
      n.edits.pitch_offset_cents = static_cast<float>(c.shift);
      notes.push_back(std::move(n));
    }
    RenderInput in;
    in.audio = &audio;
    in.analysis = &analysis;
    in.notes = notes;
    in.params.engine = RenderEngine::harmonic;
    const AudioBuffer out = render_source(in, default_render_config());
    const std::vector<float>& y = out.channels[0];
    const double step_at = (kLead + kNote) * test::kRate;
    // 20 ms on either side, from 5 ms off the step.
    const double ms = test::kRate / 1000.0;
    struct Side {
      double from, to, source_hz;
    };
    const Side sides[] = {{step_at - 25 * ms, step_at - 5 * ms, hz(kLead + kNote / 2)},
                          {step_at + 5 * ms, step_at + 25 * ms, hz(kLead + 1.5 * kNote)}};
    for (const Side& s : sides) {
      SCOPED_TRACE(s.from < step_at ? "before" : "after");
      const double got =
          test::autocorr_hz(y, static_cast<std::size_t>(s.from), static_cast<std::size_t>(s.to));

      ASSERT_GT(got, 0.0);
      EXPECT_NEAR(1200.0 * std::log2(got / s.source_hz), c.shift, 1.5);
    }
  }
}

}  // namespace
}  // namespace nv::render
