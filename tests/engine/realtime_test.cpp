// The audio thread's rules, counted on the audio thread itself while the
// worker and the editor do their work beside it: no allocation, no free, no
// lock, no wait, no I/O. The same program runs under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "engine_fixture.hpp"
#include "platform/thread_name.hpp"
#include "support/counting_calls.hpp"
#include "support/counting_new.hpp"

namespace nv {
namespace {

struct ThreadCounts {
  std::size_t allocations = 0;
  std::size_t frees = 0;
  test::BlockingCalls calls;
};

ThreadCounts counts_now() {
  return {test::thread_allocations(), test::thread_frees(), test::thread_blocking_calls()};
}

std::vector<RenderedRegion> ten_regions(float value) {
  std::vector<RenderedRegion> out;
  for (int i = 0; i < 10; ++i)
    out.push_back(test::region_of(
        i * 4000, 4800, 2, {{100, 1000}, {2000, 4700}},
        [&](std::size_t c, std::int64_t p) { return value + static_cast<float>(c) + p * 1e-7f; }));
  return out;
}

void publish_excerpt(MonitorSlot& slot, std::size_t frames) {
  auto b = std::make_shared<MonitorBuffer>();
  b->channels.assign(2, std::vector<float>(frames, 0.25f));
  b->serial = slot.serial_counter.fetch_add(1) + 1;
  b->request_token = slot.request_token.load();
  store_hazard_value(slot.excerpt, std::shared_ptr<const MonitorBuffer>(std::move(b)));
}

TEST(EngineRealTime, TheAudioThreadNeverAllocatesFreesLocksWaitsOrWrites) {
  NewEngine made = new_engine(test::kRate);
  Engine& engine = made.engine;
  std::shared_ptr<EngineShared> shared = engine.shared;
  refill_transfer_capture(made.link, 2, 2);
  test::publish(*shared, ten_regions(0.5f));

  std::atomic<bool> stop{false};
  std::thread worker([&, link = std::move(made.link)]() mutable {
    set_current_thread_name("norvane-vantone-test-worker");
    for (std::uint64_t pass = 0; !stop.load(); ++pass) {
      refill_transfer_capture(link, 2, 2);
      while (take_finished_recording(link)) {
      }
      test::publish(*shared, ten_regions(static_cast<float>(pass % 3) * 0.1f));
      publish_excerpt(shared->monitor, 100 + pass % 900);
      // Armed only once the audio thread is a thousand blocks in: a take
      // being recorded plays no rendering, so a worker armed at its first
      // pass and then given no processor time would leave none played.
      shared->armed.store(pass % 4 == 0 && shared->blocks.load() >= 1000);
      std::this_thread::yield();
    }
  });
  std::thread editor([&] {
    set_current_thread_name("norvane-vantone-test-editor");
    EngineBridge bridge(shared);
    const std::vector<double> chord{220.0, 277.2, 329.6};
    for (std::uint64_t i = 0; !stop.load(); ++i) {
      if (i % 3 == 0) bridge.audition_chord(chord);
      if (i % 3 == 1) bridge.audition_pitches(chord);
      bridge.preview({.kind = i % 5 == 0 ? NotePreviewRequest::Kind::audition
                                         : NotePreviewRequest::Kind::pitch_shift,
                      .note_id = i,
                      .pitch_shift = 10.0f});
      if (i % 7 == 0) bridge.preview({.kind = NotePreviewRequest::Kind::stop});
      bridge.take_meter_peaks();
      (void)bridge.playhead();
      (void)shared->cycle.read();
      std::this_thread::yield();
    }
  });

  ThreadCounts before, after;
  std::thread audio([&] {
    set_current_thread_name("norvane-vantone-test-audio");
    test::Channels in = test::numbered_channels(3, 256);
    test::Channels out = test::silent_channels(2, 256);
    std::array<std::span<const float>, 3> ins{in[0], in[1], in[2]};
    std::array<std::span<float>, 2> outs{out[0], out[1]};
    HostTransport t = test::playing_at(0);
    t.cycle_active = true;
    t.cycle_start = 1000;
    t.cycle_end = 40100;  // not a multiple of 256: blocks split
    before = counts_now();
    for (int block = 0; block < 6000; ++block) {
      t.playing = block % 500 < 450;  // takes end when the host stops
      engine_process(engine, ins, outs, t);
      t.position = shared->host_position.load();
      if (block % 1000 == 999) t.position += 77;  // a relocation
    }
    after = counts_now();
  });
  audio.join();
  stop.store(true);
  worker.join();
  editor.join();

  EXPECT_EQ(after.allocations, before.allocations);
  EXPECT_EQ(after.frees, before.frees);
  EXPECT_EQ(after.calls.locks, before.calls.locks);
  EXPECT_EQ(after.calls.waits, before.calls.waits);
  EXPECT_EQ(after.calls.io, before.calls.io);
  EXPECT_EQ(shared->blocks.load(), 6000u);
  EXPECT_GT(shared->rendered_samples.load(), 0u);
}

// The offline wait looks at the rendering through the protected read: it
// takes no lock, and never holds a handle that could be the last one, so
// the renderings replaced meanwhile are never freed on the audio thread.
TEST(EngineRealTime, TheOfflineWaitNeitherLocksNorFrees) {
  NewEngine made = new_engine(test::kRate);
  Engine& engine = made.engine;
  std::shared_ptr<EngineShared> shared = engine.shared;
  engine.offline_wait_limit = std::chrono::milliseconds(100);
  engine.offline_poll_period = std::chrono::microseconds(50);
  shared->requested_revision.store(5);

  std::atomic<bool> stop{false};
  std::thread worker([&] {
    set_current_thread_name("norvane-vantone-test-worker");
    // Renderings of a stale revision, replaced all the time.
    while (!stop.load()) test::publish(*shared, ten_regions(0.1f), 4);
  });
  ThreadCounts before, after;
  std::thread audio([&] {
    set_current_thread_name("norvane-vantone-test-audio");
    test::Channels in = test::numbered_channels(2, 256);
    test::Channels out = test::silent_channels(2, 256);
    std::array<std::span<const float>, 2> ins{in[0], in[1]};
    std::array<std::span<float>, 2> outs{out[0], out[1]};
    HostTransport t;
    t.offline = true;
    before = counts_now();
    engine_process(engine, ins, outs, t);
    after = counts_now();
  });
  audio.join();
  stop.store(true);
  worker.join();
  EXPECT_EQ(after.allocations, before.allocations);
  EXPECT_EQ(after.frees, before.frees);
  EXPECT_EQ(after.calls.locks, before.calls.locks);
  EXPECT_GT(after.calls.waits, before.calls.waits);  // it did wait, sleeping
}

}  // namespace
}  // namespace nv
