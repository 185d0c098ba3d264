// The spectrum cache: its key, hits and misses, the one worker thread per
// pane with the newest request winning, failures, and the real measurement.
#include "ui/sound/spectrum_worker.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "commands/runtime/project_state.hpp"

namespace nv::ui {
namespace {

using namespace std::chrono_literals;

// A note with an id and a span in samples; everything else keeps its default.
Note note(std::uint64_t id, std::int64_t s0, std::int64_t s1) {
  Note n;
  n.id = id;
  n.span = {s0, s1};
  return n;
}

// Builds a source with any of its three inputs left out: detection false gives no detection data,
// and frames 0 gives no audio entry. The default is complete, with one second of silence.
void add_source(ProjectState& p, std::uint32_t id, std::vector<Note> notes, bool detection = true,
                std::size_t frames = 48000) {
  Source s;
  s.id = id;
  s.notes = std::move(notes);
  // An empty DetectionData is enough, because the cache's check is for its presence and the gated
  // analyzer does not read it.
  if (detection) s.detection = std::make_shared<DetectionData>();
  p.document.sources.push_back(std::move(s));
  if (frames > 0)
    p.source_audio[id] =
        std::make_shared<const AudioBuffer>(audio_buffer_silence(48000, 1, frames));
}

// An analyzer the test holds at a gate; it records which jobs ran on which
// thread.
struct GatedAnalyzer {
  // Guards the permits and the two records, which the worker and the test thread both touch.
  std::mutex m;
  std::condition_variable cv;
  int open = 0;  // jobs allowed to finish
  bool fail = false;
  // In the order in which the jobs started, so a test can show that a replaced job never ran.
  std::vector<std::uint32_t> sources;
  std::set<std::thread::id> threads;
  // Atomic because wait_started polls it without taking the mutex.
  std::atomic<int> started{0};

  // The returned function holds a pointer to this object, so the analyzer has to outlive the cache
  // that runs it. The tests declare it first for that reason.
  SpectrumAnalyzer fn() {
    return [this](const SpectrumJob& job) {
      std::unique_lock lock(m);
      // Recorded before the wait, so a job counts as started while it is still held at the gate.
      sources.push_back(job.source);
      threads.insert(std::this_thread::get_id());
      ++started;
      // Waiting gives up the mutex, which lets release() take it and add permits.
      cv.wait(lock, [&] { return open > 0; });
      // Each permit lets one job through. Permits add up, so release() may also come before the
      // job has arrived at the gate.
      --open;
      // Thrown only after the permit is used, so a failing job passes through the same gate as a
      // successful one.
      if (fail) throw std::runtime_error("measurement failed");
      render::shaping::SoundAnalysis a;
      // Each level is the source's id, so a test can read from a result which job made it.
      a.harmonic_levels.assign(64, static_cast<float>(job.source));
      return a;
    };
  }
  // The inner block ends the lock before the notification, so the woken worker does not run
  // straight into a mutex that is still held.
  void release(int n = 1) {
    {
      std::lock_guard lock(m);
      open += n;
    }
    cv.notify_all();
  }
  // Polls for at most about 5 seconds. The assertion only leaves this function; the calling test
  // goes on after a failure.
  void wait_started(int n) {
    for (int i = 0; i < 500 && started.load() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(started.load(), n);
  }
};

// Calls request until a result comes (bounded).
SpectrumResult await(SpectrumCache& cache, const ProjectState& p, std::uint32_t source) {
  // At most 500 tries of 10 ms, about 5 seconds, and then null. The requests are real ones, so the
  // first may itself start a job if none is pending.
  for (int i = 0; i < 500; ++i) {
    if (SpectrumResult r = cache.request(p, source)) return r;
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

// The key hashes the start and end of each span in list order, followed by the number of audio
// frames.
TEST(SpectrumKey, SipHashOfSpansAndFrames) {
  // Reference values from an independent SipHash-1-3 (zero keys).
  EXPECT_EQ(siphash13_words(std::array<std::uint64_t, 1>{0}), 0xbd60acb658c79e45ull);
  EXPECT_EQ(siphash13_words(std::array<std::uint64_t, 3>{1, 2, 3}), 0x8acb65135d8f2da1ull);
  EXPECT_EQ(siphash13_words(std::array<std::uint64_t, 1>{48000}), 0xd37eadac5d1de811ull);

  ProjectState p = new_project_state(48000);
  add_source(p, 1, {note(1, 1, 2)}, true, 3);
  // The span 1 to 2 and 3 frames make the words 1, 2, 3, whose hash is checked directly above.
  EXPECT_EQ(spectrum_key(p, 1), 0x8acb65135d8f2da1ull);
  EXPECT_EQ(spectrum_key(p, 9), 0xbd60acb658c79e45ull) << "no source: the frame count 0 alone";

  ProjectState a = new_project_state(48000), b = new_project_state(48000);
  add_source(a, 1, {note(1, 0, 100), note(2, 200, 300)});
  // The same two spans with their places exchanged; the ids stay 1 and 2, so the order of the
  // spans is the only difference.
  add_source(b, 1, {note(1, 200, 300), note(2, 0, 100)});
  EXPECT_NE(spectrum_key(a, 1), spectrum_key(b, 1)) << "spans exchanged in list order";
  ProjectState c = new_project_state(48000);
  // Other note ids and two gains, but the same spans and audio length as in project a, so the key
  // must not change.
  add_source(c, 1, {note(7, 0, 100), note(8, 200, 300)});
  c.document.sources[0].notes[0].edits.gain_db = 6;
  c.document.sources[0].sound.gain_db = 3;
  EXPECT_EQ(spectrum_key(a, 1), spectrum_key(c, 1)) << "same spans, other edits";
}

TEST(SpectrumCache, OneJobPerInputAndHitsAfterward) {
  GatedAnalyzer g;
  ProjectState p = new_project_state(48000);
  add_source(p, 1, {note(1, 0, 4800)});
  SpectrumCache cache(g.fn());
  // The gate is still closed, so neither request can find a result, and the second has to
  // recognise the job of the first.
  EXPECT_EQ(cache.request(p, 1), nullptr);
  EXPECT_EQ(cache.request(p, 1), nullptr);
  EXPECT_EQ(cache.jobs_submitted(), 1u);
  g.release();
  SpectrumResult r = await(cache, p, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(cache.request(p, 1), r) << "a hit shares the same result";

  // Edits that keep the spans keep the result; a changed span starts a job.
  p.document.sources[0].notes[0].edits.gain_db = -6;
  p.document.sources[0].sound.harmonics_db[3] = 4;
  EXPECT_EQ(cache.request(p, 1), r);
  EXPECT_EQ(cache.jobs_submitted(), 1u);
  // The span's end is part of the key, so moving it from 4800 to 9600 makes the stored result the
  // wrong one for this source.
  p.document.sources[0].notes[0].span.end = 9600;
  EXPECT_EQ(cache.request(p, 1), nullptr) << "the old result is not shown for new spans";
  EXPECT_EQ(cache.jobs_submitted(), 2u);
  g.release();
  EXPECT_NE(await(cache, p, 1), nullptr);
  // The second job runs on the thread that the first one started.
  EXPECT_EQ(cache.threads_started(), 1u);
  EXPECT_EQ(g.threads.size(), 1u);
}

TEST(SpectrumCache, NewestRequestWinsOnOneThread) {
  // A burst of changes while a measurement runs: one thread, the waiting job
  // replaced by each newer one, only the newest measured after the running
  // one, whose result is dropped.
  GatedAnalyzer g;
  ProjectState p = new_project_state(48000);
  // All twenty sources have the same span and audio length, hence the same spectrum_key. Their
  // results can only be told apart by the source id.
  for (std::uint32_t s = 1; s <= 20; ++s) add_source(p, s, {note(1, 0, 4800)});
  SpectrumCache cache(g.fn());
  EXPECT_EQ(cache.request(p, 1), nullptr);
  // Source 1 has to be running before the burst begins. If it were still waiting, a newer request
  // would replace it and it would not appear in the record.
  g.wait_started(1);
  for (std::uint32_t s = 2; s <= 20; ++s) EXPECT_EQ(cache.request(p, s), nullptr);
  // One permit for the running job of source 1 and one for source 20, the only waiting job that is
  // left.
  g.release(2);
  SpectrumResult r = await(cache, p, 20);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->harmonic_levels[0], 20.0f);
  EXPECT_EQ(cache.threads_started(), 1u);
  EXPECT_EQ(g.threads.size(), 1u);
  // Sources 2 to 19 were replaced while they waited and never reached the analyzer.
  EXPECT_EQ(g.sources, (std::vector<std::uint32_t>{1, 20}));
  // The abandoned source 1 was never cached: asking for it starts a job.
  EXPECT_EQ(cache.request(p, 1), nullptr);
  EXPECT_TRUE(cache.pending());
  g.release();
  EXPECT_NE(await(cache, p, 1), nullptr);
}

TEST(SpectrumCache, SwitchingBackShowsACachedResultAtOnce) {
  GatedAnalyzer g;
  ProjectState p = new_project_state(48000);
  add_source(p, 1, {note(1, 0, 4800)});
  // The same span and length as source 1, so a cache that looked at the key alone would hand
  // source 1's result to source 2.
  add_source(p, 2, {note(1, 0, 4800)});
  SpectrumCache cache(g.fn());
  cache.request(p, 1);
  g.release();
  SpectrumResult a = await(cache, p, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cache.request(p, 2), nullptr);
  // Showing a stored result must not cancel the job that is running for the other source.
  EXPECT_EQ(cache.request(p, 1), a) << "A's result, while B's job is pending";
  EXPECT_TRUE(cache.pending());
  EXPECT_EQ(cache.request(p, 2), nullptr);
  EXPECT_EQ(cache.jobs_submitted(), 2u) << "B's pending job is kept, not restarted";
  g.release();
  SpectrumResult b = await(cache, p, 2);
  ASSERT_NE(b, nullptr);
  // The level equals the source's id, which shows that this is source 2's own measurement.
  EXPECT_EQ(b->harmonic_levels[0], 2.0f);
}

TEST(SpectrumCache, MissingInputsStartNothingAndAreRetried) {
  struct Case {
    const char* name;
    bool source, detection, audio;
  } cases[] = {
      {"no such source", false, true, true},
      {"no detection data", true, false, true},
      {"no audio", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatedAnalyzer g;
    ProjectState p = new_project_state(48000);
    // The first case adds nothing here; the other two leave out one input each.
    if (c.source) add_source(p, 1, {note(1, 0, 4800)}, c.detection, c.audio ? 48000 : 0);
    SpectrumCache cache(g.fn());
    // Asking repeatedly must neither queue a job nor start the thread, which does not exist until
    // there is something to measure.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.request(p, 1), nullptr);
    EXPECT_EQ(cache.jobs_submitted(), 0u);
    EXPECT_EQ(cache.threads_started(), 0u);
    // Once the input is complete the next request starts it.
    if (!c.source) add_source(p, 1, {note(1, 0, 4800)});
    // Both inputs are filled in whatever the case lacked, so the three cases end in the same
    // complete state.
    p.document.sources[0].detection = std::make_shared<DetectionData>();
    p.source_audio[1] = std::make_shared<const AudioBuffer>(audio_buffer_silence(48000, 1, 48000));
    // Null because the job has only just begun. The count of 1 below shows that the earlier
    // refusals were not remembered as an answer.
    EXPECT_EQ(cache.request(p, 1), nullptr);
    EXPECT_EQ(cache.jobs_submitted(), 1u);
    g.release();
    EXPECT_NE(await(cache, p, 1), nullptr);
  }
}

TEST(SpectrumCache, AFailedMeasurementStaysPendingWithoutRetrying) {
  GatedAnalyzer g;
  // Set before any job exists, so the worker finds it already in place.
  g.fail = true;
  ProjectState p = new_project_state(48000);
  add_source(p, 1, {note(1, 0, 4800)});
  SpectrumCache cache(g.fn());
  cache.request(p, 1);
  g.release();
  // Twenty requests over about 100 ms, time enough for the failure to arrive and for a wrong retry
  // to show in the job count.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(cache.request(p, 1), nullptr);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(cache.jobs_submitted(), 1u);
  EXPECT_TRUE(cache.pending());
}

TEST(SpectrumCache, DestroyedWhileMeasuringJoinsItsThread) {
  GatedAnalyzer g;
  // Declared outside the cache's scope because the worker may call the callback until the
  // destructor has joined it.
  std::atomic<int> wakes{0};
  ProjectState p = new_project_state(48000);
  add_source(p, 1, {note(1, 0, 4800)});
  {
    SpectrumCache cache(g.fn(), [&] { ++wakes; });
    cache.request(p, 1);
    // The measurement must be under way first; otherwise the cache could be destroyed with a job
    // that never started.
    g.wait_started(1);
    std::thread opener([&] {
      std::this_thread::sleep_for(20ms);
      g.release();
    });
    // Joined inside the block, because a std::thread that is still joinable when it is destroyed
    // ends the program.
    opener.join();
  }  // the destructor waits for the running measurement and joins
  EXPECT_EQ(wakes.load(), 1);
}

TEST(SpectrumCache, RealMeasurementOfASourceWithoutNotes) {
  // No notes still measures (the key is the frame count alone); nothing in
  // the result is finite.
  ProjectState p = new_project_state(48000);
  add_source(p, 1, {});
  SpectrumCache cache;
  EXPECT_EQ(cache.request(p, 1), nullptr);
  SpectrumResult r = await(cache, p, 1);
  ASSERT_NE(r, nullptr);
  // Levels that are not finite count as no level at all, and spectrum_points leaves such values
  // out of the drawing.
  for (float v : r->harmonic_levels) EXPECT_FALSE(std::isfinite(v));
  for (float v : r->band_levels) EXPECT_FALSE(std::isfinite(v));
  EXPECT_TRUE(r->selected_harmonic_offsets.empty());
}

}  // namespace
}  // namespace nv::ui
