// The PSOLA grain walk allocates nothing once its region is set up: counted
// by a replaced operator new over the walk alone, in every mark mode, with
// the repeat alignment and similar skips on, across unvoiced stretches and a
// warped time map.

#include <gtest/gtest.h>

#include <cmath>

#include "render/driver/render_fixtures.hpp"
#include "render/psola/psola.hpp"
#include "support/counting_new.hpp"

namespace nv::render {
namespace {

using test::kRate;

TEST(PsolaAllocation, GrainWalkAllocatesNothingAfterSetUp) {
  // Voiced with a glide, a 0.1 s gap, voiced again.
  auto f0 = [](double t) { return t > 0.25 && t < 0.35 ? 0.0 : 180.0 + 60.0 * t; };
  const AudioBuffer a = test::make_tone(0.6, f0, 8);
  const DetectionData d = test::make_detection(a, f0);
  const VoicingProbe probe{&d, {}};
  RenderCurves curves;
  curves.pitch_cents.assign(d.pitch.size(), -500.0f);
  curves.formant_cents.assign(d.pitch.size(), 200.0f);
  const std::vector<TimeMapPoint> map{{0.0, 0.0}, {9600.0, 14400.0}, {28800.0, 28800.0}};
  struct Case {
    PsolaMarks marks;
    bool align, skips, complex;
  };
  for (Case c :
       {Case{PsolaMarks::matched, false, false, false}, Case{PsolaMarks::matched, true, true, true},
        Case{PsolaMarks::stepped, true, false, false},
        Case{PsolaMarks::epoch, false, false, true}}) {
    SCOPED_TRACE(static_cast<int>(c.marks));
    PsolaConfig cfg = default_render_config().psola;
    cfg.marks = c.marks;
    cfg.align_repeats = c.align;
    cfg.similar_skips = c.skips;
    PsolaMode mode;
    mode.complex = c.complex;
    const std::uint64_t length = 24000;
    const std::size_t at_setup = nv::test::allocations();
    const PsolaSetup setup =
        prepare_region_psola(a.channels[0], probe, map, 2400, length, cfg, mode);
    EXPECT_GT(nv::test::allocations(), at_setup);  // the count is live: the set-up allocates
    ASSERT_FALSE(setup.marks.empty());
    std::vector<float> out(length, 0.0f);
    const std::size_t before = nv::test::allocations();
    psola_grain_walk(setup, a.channels[0], probe, map, curves, 2400, cfg, mode, out);
    EXPECT_EQ(nv::test::allocations(), before);
    // The walk did render: the same output as the whole call.
    EXPECT_EQ(out, render_region_psola(a.channels[0], probe, map, curves, 2400, length, cfg, mode));
  }
}

}  // namespace
}  // namespace nv::render
