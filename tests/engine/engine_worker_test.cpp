// The worker: when a pass renders, what the rendering holds (transferred
// sources only, at the host's rate, compare and edits), that a rendering
// built on the previous one equals a fresh one, offline blocks before and
// after the worker ran, and the thread's life.

#include "engine/engine_worker.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_commands.hpp"
#include "model/document/document.hpp"
#include "render/driver/render_source.hpp"
#include "worker_fixture.hpp"

namespace nv {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<const RenderState> published(EngineShared& shared) {
  return load_hazard_value(shared.render_state);
}

// One take of the sung phrase, imported at host position `host_start`.
struct TakeFixture : test::EngineFixture {
  test::TempFolder folder;
  std::uint32_t take = 0;
  std::shared_ptr<const AudioBuffer> audio;

  explicit TakeFixture(std::int64_t host_start = 96000) {
    take =
        test::add_transferred(shared, test::write_phrase(folder / "take.wav", 48000), host_start);
    std::lock_guard lock(shared.project_mutex);
    audio = shared.project.source_audio.at(take);
  }
  Worker worker() { return Worker{made.engine.shared, made.link, 2, WorkerSettings{}, {}, {}}; }
};

TEST(EngineWorker, APassRendersWhenTheRevisionOrTheRateMoved) {
  test::EngineFixture f;
  Worker w{f.made.engine.shared, f.made.link, 2, WorkerSettings{}, {}, {}};
  struct Step {
    const char* what;
    std::uint64_t raise;
    std::uint64_t rate;
    bool renders;
  };
  const std::vector<Step> steps = {
      {"the first pass: the initial rendering has rate 0", 0, 48000, true},
      {"nothing moved", 0, 48000, false},
      {"a new revision", 1, 48000, true},
      {"two edits, one rendering of the latest", 2, 48000, true},
      {"the host changed the rate", 0, 44100, true},
      {"nothing moved again", 0, 44100, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    f.shared.requested_revision.fetch_add(s.raise);
    f.shared.sample_rate.store(s.rate);
    EXPECT_EQ(worker_pass(w), s.renders);
    const auto state = published(f.shared);
    EXPECT_EQ(state->revision, f.shared.requested_revision.load());
    EXPECT_EQ(state->sample_rate, s.rate);
    EXPECT_TRUE(state->regions.empty());  // no transferred source
  }
}

TEST(EngineWorker, APassCopiesTheRecordArmSwitchAndImportsFinishedTakes) {
  TakeFixture f;
  Worker w = f.worker();
  f.shared.transfer_folder = f.folder.path();
  ASSERT_TRUE(engine_command(f.shared, "transport.record", json::Value::object()));
  // A take the audio thread finished, waiting in the queue.
  auto take = test::make_take(f.audio->channels, 4800000);
  ASSERT_TRUE(f.made.engine.capture.finished->push(take));
  EXPECT_TRUE(worker_pass(w));
  EXPECT_TRUE(f.shared.armed.load());
  const auto state = published(f.shared);
  ASSERT_EQ(state->regions.size(), 2u);  // the take is rendered in the same pass
  EXPECT_EQ(state->regions[1].offset, 4800000);
}

TEST(RenderPreparation, OnlyTransferredSourcesWithAudioAreRendered) {
  TakeFixture f;
  {
    std::lock_guard lock(f.shared.project_mutex);
    ProjectState& st = f.shared.project;
    // An imported source that did not come from a transfer.
    ASSERT_TRUE(execute_command(st, "source.import",
                                json::Value{{"path", f.folder / "take.wav"}, {"position", 0}}));
    // A transferred source whose audio is missing.
    const std::uint32_t missing = test::add_source(st, {}, 0, false);
    find_source(st.document, missing)->transfer_host_start = 0;
    find_source(st.document, missing)->detection = st.document.sources[0].detection;
  }
  const RenderState state = prepare_render_state(f.shared, 7);
  EXPECT_EQ(state.revision, 7u);
  EXPECT_EQ(state.sample_rate, 48000u);
  ASSERT_EQ(state.regions.size(), 1u);
  const RenderedRegion& r = state.regions[0];
  EXPECT_EQ(r.offset, 96000);
  std::lock_guard lock(f.shared.project_mutex);
  EXPECT_EQ(r.ranges, find_source(f.shared.project.document, f.take)->replace_ranges);
  EXPECT_FALSE(r.ranges.empty());
  // No edits: the source itself.
  EXPECT_EQ(r.channels, f.audio->channels);
}

TEST(RenderPreparation, EditsAreHeardUnlessCompareIsOn) {
  TakeFixture f;
  ASSERT_TRUE(engine_command(f.shared, "note.set_pitch",
                             json::Value::parse(R"({"select": "all", "offset_cents": 300})")));
  const RenderState edited = prepare_render_state(f.shared, 1);
  ASSERT_EQ(edited.regions.size(), 1u);
  EXPECT_NE(edited.regions[0].channels, f.audio->channels);
  ASSERT_TRUE(engine_command(f.shared, "options.compare", json::Value::parse(R"({"on": true})")));
  const RenderState compared = prepare_render_state(f.shared, 2);
  ASSERT_EQ(compared.regions.size(), 1u);
  EXPECT_EQ(compared.regions[0].channels, f.audio->channels);
}

// The worker copies the project under its lock and reads the copy without
// it; the copy shares the notes' pieces with the live document. An editor
// that writes the notes in place once the worker has let its copy go must
// find the worker's reads finished (the thread sanitizer tree checks it),
// and every copy sees the notes of one moment.
TEST(RenderPreparation, ACopyReadOnTheWorkerSharesNotesWithEditsOnTheEditorThread) {
  test::EngineFixture f;
  constexpr int kRounds = 3000;
  std::uint32_t source = 0;
  {
    std::lock_guard lock(f.shared.project_mutex);
    std::vector<test::NoteSpec> notes;
    for (std::uint64_t i = 0; i < 300; ++i)
      notes.push_back(
          {i + 1, static_cast<std::int64_t>(i) * 100, static_cast<std::int64_t>(i) * 100 + 90});
    source = test::add_source(f.shared.project, notes);
  }
  int torn = 0;
  std::thread worker([&] {
    for (int k = 0; k < kRounds; ++k) {
      const RenderSnapshot snapshot = [&] {
        std::lock_guard lock(f.shared.project_mutex);
        return take_render_snapshot(f.shared.project);
      }();
      const Source* s = find_source(snapshot.document, source);
      const float first = s->notes.front().edits.gain_db;
      for (const Note& n : s->notes) torn += n.edits.gain_db != first ? 1 : 0;
    }
  });
  for (int k = 1; k <= kRounds; ++k) {
    std::lock_guard lock(f.shared.project_mutex);
    // A change that takes no undo step writes the notes where they are.
    for (Note& n : find_source(f.shared.project.document, source)->notes)
      n.edits.gain_db = static_cast<float>(k % 24);
  }
  worker.join();
  EXPECT_EQ(torn, 0);
}

TEST(RenderPreparation, AtAnotherHostRatePositionsScaleAndSamplesAreResampled) {
  TakeFixture f(96001);
  {
    std::lock_guard lock(f.shared.project_mutex);
    find_source(f.shared.project.document, f.take)->replace_ranges = {{0, 48000}, {100, 100}};
  }
  f.shared.sample_rate.store(44100);
  const RenderState state = prepare_render_state(f.shared, 1);
  EXPECT_EQ(state.sample_rate, 44100u);
  ASSERT_EQ(state.regions.size(), 1u);
  const RenderedRegion& r = state.regions[0];
  EXPECT_EQ(r.offset, 88201);  // round(96001 * 44100 / 48000) = round(88200.92)
  EXPECT_EQ(r.ranges, (std::vector<SampleSpan>{{0, 44100}, {92, 92}}));
  ASSERT_EQ(r.channels.size(), 1u);
  EXPECT_EQ(r.channels[0].size(),
            static_cast<std::size_t>(std::round(f.audio->channels[0].size() * 44100.0 / 48000.0)));
}

// The render of a source as a full render makes it, with no earlier one.
std::vector<std::vector<float>> full_render(EngineShared& shared, std::uint32_t id) {
  std::lock_guard lock(shared.project_mutex);
  const ProjectState& st = shared.project;
  const Source& s = *find_source(st.document, id);
  const std::vector<Note> notes = s.notes.to_vector();
  render::RenderInput in;
  in.notes = notes;
  in.audio = st.source_audio.at(id).get();
  in.analysis = s.detection.get();
  in.params = s.detection->params;
  in.sound = &s.sound;
  return render::render_source(in, st.render).channels;
}

// A rendering built on the cached one equals a full render bit for bit (at
// the project's rate), and one made without the cache (at another host rate,
// where only the changed samples are resampled again), with the level match
// off and on.
TEST(RenderPreparation, ARenderingBuiltOnTheLastOneEqualsAFullRender) {
  struct Case {
    bool level_match;
    std::uint64_t host;
  };
  for (const auto [level_match, host] :
       {Case{false, 48000}, Case{false, 44100}, Case{true, 48000}, Case{true, 44100}}) {
    SCOPED_TRACE(testing::Message() << host << (level_match ? " level match" : ""));
    TakeFixture f;
    f.shared.sample_rate.store(host);
    {
      std::lock_guard lock(f.shared.project_mutex);
      f.shared.project.render.repair.level_match = level_match;
    }
    RenderCache cache;
    ASSERT_TRUE(engine_command(f.shared, "note.set_pitch",
                               json::Value::parse(R"({"select": "all", "offset_cents": 40})")));
    (void)prepare_render_state(f.shared, 1, cache);
    // One note changed again, the others as before.
    std::uint64_t second = 0;
    {
      std::lock_guard lock(f.shared.project_mutex);
      second = f.shared.project.document.sources[0].notes.at(1).id;
    }
    ASSERT_TRUE(engine_command(f.shared, "note.set_pitch",
                               json::Value::parse(R"({"select": "ids:)" + std::to_string(second) +
                                                  R"(", "offset_cents": 60})")));
    const auto built = prepare_render_state(f.shared, 2, cache);
    ASSERT_EQ(cache.sources.size(), 1u);
    ASSERT_TRUE(cache.sources.begin()->second.render);
    EXPECT_FALSE(cache.sources.begin()->second.render->fresh);  // built on the last one
    ASSERT_EQ(built->regions.size(), 1u);
    const auto expected = host == 48000 ? full_render(f.shared, f.take)
                                        : prepare_render_state(f.shared, 2).regions.at(0).channels;
    EXPECT_EQ(built->regions[0].channels, expected);
    // And the same rendering again when nothing changed.
    const auto again = prepare_render_state(f.shared, 3, cache);
    EXPECT_EQ(again->regions[0].channels, expected);
    if (level_match && host == 48000) {
      // The level match has work to do on this take.
      {
        std::lock_guard lock(f.shared.project_mutex);
        f.shared.project.render.repair.level_match = false;
      }
      EXPECT_NE(full_render(f.shared, f.take), expected);
    }
  }
}

// Offline blocks wait for the rendering of the current request; before the
// worker ever ran there is none, and the block goes on after the limit.
TEST(EngineWorker, OfflineBlocksBeforeTheWorkerRanWaitOnceThenFindTheRendering) {
  test::EngineFixture f;
  Engine& engine = f.engine();
  engine.offline_wait_limit = std::chrono::milliseconds(300);
  std::vector<float> in(256, 0.25f);
  std::vector<float> out(256, 0.0f);
  const std::span<const float> inputs[] = {in};
  const std::span<float> outputs[] = {out};
  HostTransport t;
  t.offline = true;
  auto block = [&] {
    const auto started = Clock::now();
    engine_process(engine, inputs, outputs, t);
    t.position += 256;
    return Clock::now() - started;
  };
  EXPECT_GE(block(), std::chrono::milliseconds(300));
  EXPECT_EQ(out, in);                                  // nothing rendered: the input plays through
  EXPECT_LT(block(), std::chrono::milliseconds(150));  // the same request is not waited for again

  std::thread([&] {
    Worker w{f.made.engine.shared, f.made.link, 2, WorkerSettings{}, {}, {}};
    worker_pass(w);
  }).join();
  EXPECT_LT(block(), std::chrono::milliseconds(150));
  EXPECT_EQ(published(f.shared)->sample_rate, 48000u);
}

TEST(EngineWorker, TheThreadIsNamedAndLeavesTheInstanceListWhenItStops) {
  test::EngineFixture f;
  set_channel_name(f.shared, "worker thread test");
  std::thread worker = spawn_worker(f.made.engine.shared, std::move(f.made.link), 2,
                                    WorkerSettings{}, std::chrono::milliseconds(1));
  auto listed = [] {
    const std::vector<std::string> names = list_engine_instances();
    return std::find(names.begin(), names.end(), "worker thread test") != names.end();
  };
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!(listed() && published(f.shared)->sample_rate == 48000) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(listed());
  char name[16] = {};
  ASSERT_EQ(pthread_getname_np(worker.native_handle(), name, sizeof name), 0);
  EXPECT_EQ(std::string(name).rfind("nv-worker", 0), 0u) << name;
  f.shared.stop.store(true);
  worker.join();
  EXPECT_FALSE(listed());
}

}  // namespace
}  // namespace nv
