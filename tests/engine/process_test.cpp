// The audio thread's block: pass-through, loop split, rendered overlay,
// offline wait, meter and the transport snapshot.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/engine.hpp"
#include "engine_fixture.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace nv {
namespace {

using test::Channels;
using test::kRate;
using test::numbered_channels;
using test::playing_at;
using test::process;
using test::silent_channels;

TEST(EngineProcess, FreshEngineReportsNoLoopAndPlaysTheInputThroughBitForBit) {
  NewEngine made = new_engine(kRate);
  EngineShared& shared = *made.engine.shared;
  const CycleSpan cycle = shared.cycle.read();
  EXPECT_EQ(cycle.start, -1);
  EXPECT_EQ(cycle.end, -1);
  EXPECT_EQ(shared.host_position.load(), 0);
  EXPECT_EQ(shared.host_tempo.load(), 0.0);
  EXPECT_EQ(shared.requested_revision.load(), 0u);
  EXPECT_EQ(shared.sample_rate.load(), kRate);

  Channels in = numbered_channels(2, 256);
  in[0][7] = std::numeric_limits<float>::quiet_NaN();  // passed on as it came
  in[1][9] = -0.75f;
  Channels out = silent_channels(2, 256);
  process(made.engine, in, out, playing_at(1000));
  for (std::size_t c = 0; c < 2; ++c)
    EXPECT_EQ(std::memcmp(out[c].data(), in[c].data(), 256 * sizeof(float)), 0) << c;
  EXPECT_EQ(shared.blocks.load(), 1u);
  EXPECT_EQ(shared.playing_blocks.load(), 1u);
  EXPECT_EQ(shared.host_position.load(), 1256);
  EXPECT_TRUE(shared.rolling.load());
  EXPECT_EQ(shared.host_tempo.load(), 120.0);
  // The NaN is not a peak; the right channel's -0.75 is.
  EXPECT_FLOAT_EQ(shared.peak_left.load(), in[0][255]);
  EXPECT_FLOAT_EQ(shared.peak_right.load(), 0.75f);
}

TEST(EngineProcess, InPlaceBuffersAndChannelCountsThatDiffer) {
  NewEngine made = new_engine(kRate);
  {
    // Three inputs into two outputs: the third is not played.
    Channels in = numbered_channels(3, 64);
    Channels out = silent_channels(2, 64);
    process(made.engine, in, out, playing_at(0));
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
  }
  {
    // Three inputs into one output: only the first is played, and the
    // meter's right side follows its left.
    EngineBridge bridge(made.engine.shared);
    bridge.take_meter_peaks();  // those of the blocks before
    Channels in = numbered_channels(3, 64);
    Channels out = silent_channels(1, 64);
    process(made.engine, in, out, playing_at(0));
    EXPECT_EQ(out[0], in[0]);
    const MeterPeaks peaks = bridge.take_meter_peaks();
    EXPECT_EQ(peaks.left, peaks.right);
  }
  {
    // One input into two outputs: the second output is silent.
    Channels in = numbered_channels(1, 64);
    Channels out = numbered_channels(2, 64);
    process(made.engine, in, out, playing_at(0));
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], std::vector<float>(64, 0.0f));
  }
  {
    // The host hands the same buffers in and out.
    Channels io = numbered_channels(2, 64);
    const Channels before = io;
    std::array<std::span<const float>, 2> in{io[0], io[1]};
    std::array<std::span<float>, 2> out{io[0], io[1]};
    engine_process(made.engine, in, out, playing_at(0));
    EXPECT_EQ(io, before);
  }
}

TEST(EngineProcess, BlocksOfNoFramesAndOfTheLargestSize) {
  NewEngine made = new_engine(kRate);
  EngineShared& shared = *made.engine.shared;
  Channels in = numbered_channels(2, 0);
  Channels out = silent_channels(2, 0);
  process(made.engine, in, out, playing_at(500));
  EXPECT_EQ(shared.blocks.load(), 1u);
  EXPECT_EQ(shared.host_position.load(), 500);
  EXPECT_EQ(shared.peak_left.load(), 0.0f);

  // No outputs at all: a block of 0 frames that still counts.
  process(made.engine, in, out = {}, playing_at(500));
  EXPECT_EQ(shared.blocks.load(), 2u);

  in = numbered_channels(2, 16384);
  out = silent_channels(2, 16384);
  process(made.engine, in, out, playing_at(500));
  EXPECT_EQ(out, in);
  EXPECT_EQ(shared.host_position.load(), 500 + 16384);
}

TEST(EngineProcess, TheBlockSplitsOnlyWhereTheLoopEndFallsInsideIt) {
  struct Case {
    const char* name;
    bool playing;
    bool cycle_active;
    std::int64_t cycle_start;
    std::int64_t cycle_end;
    std::int64_t after;  // host position reported after the 256-frame block at 1000
    CycleSpan reported;
  };
  const Case cases[] = {
      {"loop end inside", true, true, 500, 1100, 500 + 156, {500, 1100}},
      {"loop end at the block end", true, true, 500, 1256, 1256, {500, 1256}},
      {"loop end one frame before the block end", true, true, 500, 1255, 501, {500, 1255}},
      {"loop end at the block start", true, true, 500, 1000, 1256, {500, 1000}},
      {"loop end at its start", true, true, 1100, 1100, 1256, {1100, 1100}},
      {"loop end before its start", true, true, 1200, 1100, 1256, {1200, 1100}},
      {"loop inactive", true, false, 500, 1100, 1256, {-1, -1}},
      {"host stopped", false, true, 500, 1100, 1256, {500, 1100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewEngine made = new_engine(kRate);
    EngineShared& shared = *made.engine.shared;
    // The rendering holds each host position's own number, so the output
    // shows which position every frame played.
    test::publish(shared,
                  {test::region_of(0, 4096, 1, {{0, 4096}}, [](std::size_t, std::int64_t p) {
                    return static_cast<float>(p);
                  })});
    Channels in = silent_channels(2, 256);
    Channels out = silent_channels(2, 256);
    HostTransport t = playing_at(1000);
    t.playing = c.playing;
    t.cycle_active = c.cycle_active;
    t.cycle_start = c.cycle_start;
    t.cycle_end = c.cycle_end;
    process(made.engine, in, out, t);
    EXPECT_EQ(shared.host_position.load(), c.after);
    const CycleSpan cycle = shared.cycle.read();
    EXPECT_EQ(cycle.start, c.reported.start);
    EXPECT_EQ(cycle.end, c.reported.end);
    if (!c.playing) {
      EXPECT_EQ(out[0], std::vector<float>(256, 0.0f));
      continue;
    }
    const bool split = c.after != 1256;
    for (std::size_t k = 0; k < 256; ++k) {
      const std::int64_t a = static_cast<std::int64_t>(k) + 1000;
      const std::int64_t played = split && a >= c.cycle_end ? c.cycle_start + (a - c.cycle_end) : a;
      ASSERT_EQ(out[0][k], static_cast<float>(played)) << k;
      ASSERT_EQ(out[1][k], static_cast<float>(played)) << k;  // a mono region feeds both
    }
  }
}

TEST(EngineProcess, RenderedRangesReplaceTheInputWhereTheyLie) {
  NewEngine made = new_engine(kRate);
  EngineShared& shared = *made.engine.shared;
  const auto value = [](std::size_t c, std::int64_t p) {
    return static_cast<float>(p) + (c == 0 ? 0.25f : 0.5f);
  };
  // Region A at 900: range [150, 180) covers host 1050..1080. Its channels
  // end at host 1060, so the last 20 frames keep the input.
  // Region B at 1100: range [-10, 5) covers host 1090..1105, cut at the block end 1100.
  test::publish(shared, {test::region_of(900, 160, 2, {{150, 180}}, value),
                         test::region_of(1100, 10, 2, {{-10, 5}}, value)});
  Channels in = numbered_channels(2, 100);
  Channels out = silent_channels(2, 100);
  process(made.engine, in, out, playing_at(1000));
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t k = 0; k < 100; ++k) {
      const std::int64_t p = 1000 + static_cast<std::int64_t>(k);
      const float expected = p >= 1050 && p < 1060 ? value(c, p) : in[c][k];
      ASSERT_EQ(out[c][k], expected) << c << " " << k;
    }
  }
  // Counted once per frame, not per channel: 30 + 10 frames intersect.
  EXPECT_EQ(shared.rendered_samples.load(), 40u);
}

TEST(EngineProcess, NoOverlayWhenStoppedCapturingOrRenderedForAnotherRate) {
  struct Case {
    const char* name;
    bool playing;
    bool armed;
    std::uint64_t rendered_rate;
  };
  const Case cases[] = {
      {"stopped", false, false, kRate},
      {"capturing a take", true, true, kRate},
      // The host changed the rate; the worker has not rendered for it yet.
      {"rendered at 44100", true, false, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewEngine made = new_engine(kRate);
    EngineShared& shared = *made.engine.shared;
    refill_transfer_capture(made.link, 2, 2);
    shared.armed.store(c.armed);
    test::publish(
        shared,
        {test::region_of(0, 4096, 1, {{0, 4096}}, [](std::size_t, std::int64_t) { return 9.0f; })},
        0, c.rendered_rate);
    Channels in = numbered_channels(2, 128);
    Channels out = silent_channels(2, 128);
    HostTransport t = playing_at(0);
    t.playing = c.playing;
    process(made.engine, in, out, t);
    EXPECT_EQ(out, in);
    EXPECT_EQ(shared.rendered_samples.load(), 0u);
  }
}

TEST(EngineProcess, MeterPeaksAreTakenAndResetAndMonoCopiesLeftToRight) {
  NewEngine made = new_engine(kRate);
  EngineBridge bridge(made.engine.shared);
  Channels in{{0.1f, -0.6f, 0.2f}};
  Channels out = silent_channels(1, 3);
  process(made.engine, in, out, playing_at(0));
  MeterPeaks peaks = bridge.take_meter_peaks();
  EXPECT_FLOAT_EQ(peaks.left, 0.6f);
  EXPECT_FLOAT_EQ(peaks.right, 0.6f);
  peaks = bridge.take_meter_peaks();
  EXPECT_EQ(peaks.left, 0.0f);
  EXPECT_EQ(peaks.right, 0.0f);

  // Stereo: each side its own, the largest since the last take.
  in = {{0.3f, 0.0f}, {0.0f, -0.4f}};
  out = silent_channels(2, 2);
  process(made.engine, in, out, playing_at(0));
  in = {{0.1f, 0.0f}, {0.9f, 0.0f}};
  process(made.engine, in, out, playing_at(0));
  peaks = bridge.take_meter_peaks();
  EXPECT_FLOAT_EQ(peaks.left, 0.3f);
  EXPECT_FLOAT_EQ(peaks.right, 0.9f);
}

TEST(EngineProcess, TheFloatingPointControlWordIsRestored) {
#if defined(__SSE__)
  NewEngine made = new_engine(kRate);
  Channels in = numbered_channels(2, 16);
  in[0][3] = 1e-40f;  // a denormal, flushed inside the block
  Channels out = silent_channels(2, 16);
  const unsigned before = _mm_getcsr();
  process(made.engine, in, out, playing_at(0));
  EXPECT_EQ(_mm_getcsr(), before);
#else
  GTEST_SKIP() << "no SSE control word on this machine";
#endif
}

// --- offline ------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double offline_block_ms(Engine& engine, bool offline = true) {
  Channels in = numbered_channels(2, 64);
  Channels out = silent_channels(2, 64);
  HostTransport t = playing_at(0);
  t.playing = false;
  t.offline = offline;
  const auto start = Clock::now();
  process(engine, in, out, t);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(EngineOffline, AStaleRenderingIsWaitedForOncePerRequest) {
  NewEngine made = new_engine(kRate);
  Engine& engine = made.engine;
  EngineShared& shared = *engine.shared;
  engine.offline_wait_limit = std::chrono::milliseconds(150);
  // Nothing rendered yet (the worker never ran): rate 0 against 48000.
  EXPECT_GE(offline_block_ms(engine), 150.0);
  // The same request again: it already ran out once, no second wait.
  EXPECT_LT(offline_block_ms(engine), 75.0);
  EXPECT_LT(offline_block_ms(engine), 75.0);
  // A new request is waited for again.
  shared.requested_revision.fetch_add(1);
  EXPECT_GE(offline_block_ms(engine), 150.0);
  EXPECT_EQ(shared.blocks.load(), 4u);
  EXPECT_EQ(shared.playing_blocks.load(), 4u);  // offline counts as rolling
}

TEST(EngineOffline, TheWaitEndsWhenTheRequestedRenderingIsPublished) {
  NewEngine made = new_engine(kRate);
  Engine& engine = made.engine;
  EngineShared& shared = *engine.shared;
  engine.offline_wait_limit = std::chrono::seconds(20);
  shared.requested_revision.store(3);
  test::publish(shared, {}, 3, kRate);
  EXPECT_LT(offline_block_ms(engine), 1000.0);  // current already: no wait

  shared.requested_revision.store(4);
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    test::publish(shared, {}, 4, kRate);
  });
  const double ms = offline_block_ms(engine);
  worker.join();
  EXPECT_GE(ms, 25.0);
  EXPECT_LT(ms, 10000.0);
}

TEST(EngineOffline, ArmedOrRealTimeBlocksNeverWait) {
  NewEngine made = new_engine(kRate);
  Engine& engine = made.engine;
  engine.offline_wait_limit = std::chrono::seconds(20);
  engine.shared->armed.store(true);
  EXPECT_LT(offline_block_ms(engine), 1000.0);
  engine.shared->armed.store(false);
  EXPECT_LT(offline_block_ms(engine, false), 1000.0);
}

}  // namespace
}  // namespace nv
