// Frame analysis and tracking allocate per parallel piece (at least 64
// frames) and per block, never per frame: a replaced global operator new
// counts every allocation, and a single per-frame allocation would already
// reach one per frame.

#include <gtest/gtest.h>

#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/pitch_test_signals.hpp"
#include "analysis/pitch/track.hpp"
#include "support/counting_new.hpp"

namespace nv {
namespace {

TEST(FrameAnalysisAllocations, NoneGrowWithTheFrameCount) {
  const std::uint32_t sr = 48000;
  auto count = [&](double seconds) {
    test::SignalSpec recipe{"tone", {{seconds, 220.0, 0.0, 50.0}}, 10, 0.3, 30.0, 9};
    const auto signal = test::make_signal(recipe, sr);
    const std::size_t before = test::allocations();
    auto frames = analyze_frames(signal.samples, sr, FrameConfig{}, {});
    const TrackedPitch t = track_pitch_plain(**frames, sr, TrackConfig{});
    EXPECT_EQ(t.pitch_hz.size(), (*frames)->frame_count());
    return std::pair{test::allocations() - before, (*frames)->frame_count()};
  };
  count(0.5);  // the analysis pool starts here, outside the measurement
  const auto [short_allocs, short_frames] = count(2.0);
  const auto [long_allocs, long_frames] = count(20.0);
  const double per_frame = double(long_allocs - short_allocs) / double(long_frames - short_frames);
  EXPECT_LT(per_frame, 1.0) << long_allocs << " allocations for " << long_frames << " frames";
}

// The candidate limit allows up to 65527 per frame, but a frame holds at
// most one dip per two lags: the block buffers follow the lag range, not
// the setting (which would ask for 4096 x 65527 slots, 2 GB, per block).
TEST(FrameAnalysisAllocations, CandidateSlotsFollowTheLagRange) {
  const std::uint32_t sr = 44100;
  const auto tone = test::sine(10 * sr, 220.0, sr);
  FrameConfig config;
  config.max_candidates = kMaxFrameCandidates;
  test::reset_largest_allocation();
  auto frames = analyze_frames(tone, sr, config, {});
  ASSERT_TRUE(frames && *frames);
  EXPECT_LT(test::largest_allocation(), std::size_t{64} << 20);
  EXPECT_FALSE((*frames)->candidates[(*frames)->frame_count() / 2].empty());
}

}  // namespace
}  // namespace nv
