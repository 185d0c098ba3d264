// The sound shaping allocates per channel, before its frame loop, never per
// frame: a replaced global operator new counts every allocation of this
// executable, and one allocation per frame would already reach one per frame.

#include <gtest/gtest.h>

#include "render/shaping/shaping_fixtures.hpp"
#include "render/shaping/sound_pass.hpp"
#include "support/counting_new.hpp"

namespace nv::render::shaping {
namespace {

using namespace test;

struct Counted {
  std::size_t allocations = 0;
  std::size_t frames = 0;
};

Counted count(double seconds, bool tails) {
  const auto n = static_cast<std::size_t>(seconds * kRate);
  AudioBuffer audio = buffer(faded_tone(n, 200.0, {0.3, 0.2, 0.1}), 2);
  const DetectionData analysis = steady_analysis(n, 200.0f);
  const std::vector<Note> notes = {note(0, static_cast<std::int64_t>(n))};
  SoundEditorSettings settings;
  settings.harmonics_db[1] = 3.0f;
  settings.phases_pct = 50.0f;
  settings.dynamics_pct = 30.0f;
  settings.formant_cents = 200.0f;
  SoundConfig config = small_config();
  config.tail_enabled = tails;
  config.floor_enabled = true;
  const std::size_t before = nv::test::allocations();
  apply_sound(audio, analysis, notes, TimeMap{}, settings, config);
  return {nv::test::allocations() - before, (n + kN) / (kN / 4)};
}

TEST(SoundShapingAllocations, NoneGrowWithTheFrameCount) {
  const Counted short_run = count(1.0, false);
  const Counted long_run = count(8.0, false);
  EXPECT_EQ(long_run.allocations, short_run.allocations)
      << short_run.allocations << " and " << long_run.allocations << " allocations";
}

TEST(SoundShapingAllocations, TailRecordsAreSizedOncePerFrameBeforeTheLoop) {
  // Each frame's tail record is reserved before the frame loop (one
  // allocation per frame and channel), and nothing more.
  const Counted short_run = count(1.0, true);
  const Counted long_run = count(8.0, true);
  const double per_frame = static_cast<double>(long_run.allocations - short_run.allocations) /
                           static_cast<double>(long_run.frames - short_run.frames);
  EXPECT_LE(per_frame, 2.0);  // two channels
}

}  // namespace
}  // namespace nv::render::shaping
