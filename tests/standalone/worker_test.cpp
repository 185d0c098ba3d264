// The standalone's worker (playback mix, clicks, recordings, transport
// mirror), its command channel and its window-close question, without a
// window or a device.

#include "standalone/worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "commands/families/source/audio_fixture.hpp"
#include "commands/runtime/command_registry.hpp"
#include "standalone/channel.hpp"
#include "standalone/standalone_host.hpp"
#include "standalone/window.hpp"
#include "ui/prefs/preferences.hpp"
#include "ui/projects/projects.hpp"
#include "ui/shell/editor_app.hpp"

namespace nv::standalone {
namespace {

// Returns everything written so far, not just the news since the last call. Reading to the end of
// the file leaves the position where the next message is appended, and C allows a switch from
// reading to writing there.
std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

// A finished take of `frames` frames of a 220 Hz tone starting at input
// frame `start`, as the input callback leaves it.
std::unique_ptr<Recording> make_take(std::int64_t start, std::size_t frames, std::uint32_t rate) {
  TransferPair pair = new_transfer_capture(8, 64);
  // The capture needs empty takes and blocks waiting before input arrives; without them the frames
  // would have nowhere to go.
  refill_transfer_capture(pair.link, 2, 2);
  std::vector<float> tone(4096);
  std::size_t done = 0;
  while (done < frames) {
    // The last round is shorter: 66150 frames make sixteen blocks of 4096 and one of 614.
    const std::size_t n = std::min(tone.size(), frames - done);
    // The phase runs on from `done`, so the tone has no jump where two blocks meet.
    for (std::size_t i = 0; i < n; ++i)
      tone[i] = 0.3f * static_cast<float>(
                           std::sin(2.0 * M_PI * 220.0 * static_cast<double>(done + i) / rate));
    std::span<const float> parts[2] = {std::span<const float>(tone.data(), n),
                                       std::span<const float>(tone.data(), n)};
    // Each block carries the input frame it starts at, with no gap to the one before. From a start
    // of 44100 the second block begins at 48196.
    capture_block_for_transfer(pair.capture, parts, start + static_cast<std::int64_t>(done), true,
                               true);
    done += n;
  }
  // A take can be picked up from the link only once it is finished, so this has to come before the
  // next line.
  finish_recording(pair.capture);
  return take_finished_recording(pair.link);
}

// Asks sox's own reader about a file, so that the header is not judged by the code that wrote it.
// Error output is dropped, and a missing soxi or an unreadable file yields an empty string, which
// fails the caller's comparison.
std::string soxi(const std::string& option, const std::filesystem::path& file) {
  const std::string cmd = "soxi " + option + " '" + file.string() + "' 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  // The trailing line end is trimmed so that callers can compare with plain text such as "44100".
  std::string out(buf, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(WorkerSnapshot, ClicksFollowTheTempoAndTheFirstSignature) {
  struct Case {
    std::uint32_t numerator;
    std::vector<bool> downbeats;  // of the first six beats
  };
  // With 4 the downbeats are beats 0 and 4, with 3 they are 0 and 3. A numerator of 0 must not be
  // divided by; every beat then counts as a downbeat.
  const Case cases[] = {
      {4, {true, false, false, false, true, false}},
      {3, {true, false, false, true, false, false}},
      {0, {true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    ProjectState p = new_project_state(48000);
    p.document.time_signatures.changes.front().numerator = c.numerator;
    const PlaybackSnapshot snap = build_playback_snapshot(make_render_copy(p));
    // An empty project has no mix at all, yet its clicks are still laid out.
    EXPECT_TRUE(snap.left.empty());
    // At 120 bpm a beat lasts 24000 frames, so 600 s hold 1200 clicks, the last at 1199 * 24000 =
    // 28776000. A click on the end itself, at 28800000, is not included.
    ASSERT_EQ(snap.clicks.size(), 1200u) << c.numerator;  // 600 s at 120 bpm
    EXPECT_EQ(snap.clicks[1].position, 24000);
    EXPECT_EQ(snap.clicks.back().position, 1199 * 24000);
    for (std::size_t k = 0; k < c.downbeats.size(); ++k)
      EXPECT_EQ(snap.clicks[k].downbeat, c.downbeats[k]) << c.numerator << " beat " << k;
  }
}

TEST(WorkerSnapshot, TheMixIsScaledByTheMasterLevel) {
  test::TempFolder dir;
  ProjectState p = new_project_state(48000);
  ASSERT_TRUE(execute_command(p, "source.import",
                              {{"path", test::write_phrase(dir / "phrase.wav", 48000)}}));
  // The mix has to end exactly where the only clip ends, so its expected length is the clip's
  // position plus its length.
  const std::int64_t end =
      p.document.tracks.at(0).clips.at(0).position + p.document.tracks.at(0).clips.at(0).length;
  const PlaybackSnapshot unity = build_playback_snapshot(make_render_copy(p));
  ASSERT_EQ(static_cast<std::int64_t>(unity.left.size()), end);
  EXPECT_EQ(unity.left, unity.right);  // a mono source sits in the middle
  float peak = 0.0f;
  for (float v : unity.left) peak = std::max(peak, std::fabs(v));
  // Guards the scaling checks below: a silent mix would equal any multiple of itself and prove
  // nothing.
  ASSERT_GT(peak, 0.05f);
  // The clicks run on 600 s past the end.
  EXPECT_GE(static_cast<double>(unity.clicks.back().position), end + 600.0 * 48000 - 24000);

  struct Case {
    float db;
    double ratio;
  };
  // A level of -6 dB is a factor of 10^(-6/20), about 0.50119. At -200 and -300 dB the factor is
  // too small to tell from silence within the tolerance.
  for (const Case c : {Case{-6.0f, 0.50119}, Case{-200.0f, 0.0}, Case{-300.0f, 0.0}}) {
    p.transport.master_db = c.db;
    const PlaybackSnapshot s = build_playback_snapshot(make_render_copy(p));
    ASSERT_EQ(s.left.size(), unity.left.size()) << c.db;
    // A stride of 997 spot-checks the mix instead of comparing each sample.
    for (std::size_t i = 0; i < s.left.size(); i += 997)
      ASSERT_NEAR(s.left[i], unity.left[i] * c.ratio, 1e-4) << c.db << " at " << i;
  }
}

// Gives each test a worker whose passes it can run on its own thread. The worker and the test see
// the same shared state and recorder, so a test sets up input on one side and reads the result on
// the other.
struct WorkerFixture : ::testing::Test {
  test::TempFolder dir;
  std::shared_ptr<StandaloneShared> shared =
      std::make_shared<StandaloneShared>(new_project_state(48000));
  NewRecorder made = make_recorder();
  std::FILE* err = std::tmpfile();
  StandaloneWorker worker;

  void SetUp() override {
    worker.shared = shared;
    worker.recorder = made.recorder;
    worker.link = made.link;
    // Neither of the two folders exists yet, so storing a take has to create both.
    worker.folder = dir.path() / "Documents" / "Recordings";
    worker.err = err;
  }
  // Closed through the fixture's own pointer, which stays valid even after a test has moved the
  // worker away. A worker thread must have been joined by then.
  void TearDown() override { std::fclose(err); }
};

TEST_F(WorkerFixture, ATakeIsWrittenAtItsOwnRateAndImportedWhereItBegan) {
  // Recorded by a 44100 Hz input one second into a 48000 Hz project.
  RecordedTake take{make_take(44100, 66150, 44100), 44100};
  ASSERT_TRUE(take.recording);
  const auto before = shared->change_count.load();
  auto file = store_recording(worker, std::move(take), true);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->parent_path(), worker.folder);  // created with its parents
  EXPECT_TRUE(file->filename().string().starts_with("recording-")) << *file;
  EXPECT_EQ(file->extension(), ".wav");
  // Judged by sox: 2 channels of 32-bit float at the input's rate.
  EXPECT_EQ(soxi("-r", *file), "44100");
  EXPECT_EQ(soxi("-c", *file), "2");
  EXPECT_EQ(soxi("-s", *file), "66150");
  EXPECT_EQ(soxi("-e", *file), "Floating Point PCM");
  ASSERT_EQ(shared->project.document.sources.size(), 1u);
  ASSERT_EQ(shared->project.document.tracks.size(), 1u);
  // The take starts at input frame 44100, one second at its own rate, and one second of the
  // project is 48000 frames. Copying the frame number unconverted would put the clip at 44100.
  EXPECT_EQ(shared->project.document.tracks[0].clips.at(0).position, 48000);
  // The import is announced as one change, so that the next pass renders the mix with the new
  // clip.
  EXPECT_EQ(shared->change_count.load(), before + 1);

  // A second take within the same second gets a name of its own.
  auto second = store_recording(worker, RecordedTake{make_take(0, 4800, 48000), 48000}, false);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *file);
  EXPECT_TRUE(std::filesystem::exists(*file));
  // The last argument decides on the import: with false the file is written but the project keeps
  // its single source.
  EXPECT_EQ(shared->project.document.sources.size(), 1u);  // not imported
}

TEST_F(WorkerFixture, ATakeKeepsItsRateWhenTheInputReopensAtAnotherBeforePickUp) {
  // A 44100 Hz input records from one second into the 48000 Hz project.
  PlayerShared& transport = *shared->player;
  InputState input;
  input.shared = &transport;
  input.recorder = made.recorder.get();
  prepare_input_state(input, 44100, 2);
  refill_transfer_capture(worker.link, 2, 2);
  transport.position = 48000;
  transport.playing = true;
  transport.recording = true;
  // A tenth of a second of interleaved stereo at 44100 Hz.
  const std::vector<float> block(4410 * 2, 0.25f);
  on_input_block(input, block, 2);
  // The audio choice changes: the stream closes (finishing the take) and a
  // 48000 Hz one opens before the worker picks the take up.
  {
    // Finishing touches the capture that the input callback also uses, so it is done under the
    // recorder's lock. A callback that meets the lock held skips its block.
    RecorderLock lock(*made.recorder);
    finish_recording(made.recorder->capture);
  }
  prepare_input_state(input, 48000, 2);
  // The recorder already shows the new rate while the old take is still queued. Reading the rate
  // at pick-up would therefore label 44100 Hz audio as 48000 Hz; the rate has to travel with the
  // take.
  ASSERT_EQ(made.recorder->sample_rate.load(), 48000u);

  (void)standalone_worker_pass(worker);
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(worker.folder))
    files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u) << read_all(err);
  EXPECT_EQ(soxi("-r", files[0]), "44100");
  EXPECT_EQ(soxi("-s", files[0]), "4410");
  // The capture began one block before input frame 44100, i.e. 4410 frames
  // at 44100 Hz (4800 project frames) before the second.
  ASSERT_EQ(shared->project.document.tracks.size(), 1u);
  // In numbers, 44100 - 4410 = 39690 input frames, and 39690 * 48000 / 44100 = 43200. Converted at
  // the new input rate, the clip would sit at 39690 instead.
  EXPECT_EQ(shared->project.document.tracks[0].clips.at(0).position, 48000 - 4800);
}

TEST_F(WorkerFixture, FailuresAndShortenedTakesAreReported) {
  // The folder cannot be made: a file stands in its way.
  std::filesystem::create_directories(worker.folder.parent_path());
  std::ofstream(worker.folder) << "x";
  // An import is asked for, but a failed write must leave the project untouched. The error goes
  // both to the caller and to the error stream.
  auto r = store_recording(worker, RecordedTake{make_take(0, 4800, 48000), 48000}, true);
  EXPECT_FALSE(r);
  EXPECT_NE(read_all(err).find("norvane-vantone: recording failed: "), std::string::npos);
  EXPECT_TRUE(shared->project.document.sources.empty());

  // With the blocking file gone, the same worker can create the folder and store again.
  std::filesystem::remove(worker.folder);
  std::unique_ptr<Recording> take = make_take(0, 4800, 48000);
  // A take marked as overflowed is still written, since what it holds is good audio; it is counted
  // and reported as cut short.
  take->overflow.store(true);
  r = store_recording(worker, RecordedTake{std::move(take), 48000}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(shared->recording_overflows.load(), 1u);
  EXPECT_NE(read_all(err).find("ended early"), std::string::npos);

  // Input no take could hold is reported once, with what was lost.
  made.recorder->lost_frames.store(480);
  made.recorder->lost_takes.store(1);
  (void)standalone_worker_pass(worker);
  (void)standalone_worker_pass(worker);
  // The totals in the recorder did not move between the two passes, so the second one has nothing
  // new to report.
  EXPECT_EQ(shared->recording_losses.load(), 1u);
  EXPECT_NE(read_all(err).find("recording lost input: 480 frames found no take ready to hold "
                               "them, 1 takes were overwritten"),
            std::string::npos)
      << read_all(err);
}

// A pass returns whether it rendered the mix. That depends on the change count, while the
// transport is mirrored in passes without a change as well.
TEST_F(WorkerFixture, RendersOncePerRunOfChangesAndMirrorsTheTransport) {
  EXPECT_TRUE(standalone_worker_pass(worker));  // the first pass renders
  EXPECT_FALSE(standalone_worker_pass(worker));
  // Two changes before a pass cost one render, because the pass catches up with the latest count
  // in one go.
  shared->change_count.fetch_add(1);
  shared->change_count.fetch_add(1);
  EXPECT_TRUE(standalone_worker_pass(worker));
  EXPECT_FALSE(standalone_worker_pass(worker));
  // The recorder is kept supplied.
  EXPECT_EQ(worker.link.empty->size(), 2u);
  EXPECT_TRUE(worker.link.free_blocks->full());

  PlayerShared& player = *shared->player;
  {
    // The edit is made under the project mutex and without raising the change count, so the checks
    // below show that mirroring does not wait for a render.
    std::lock_guard lock(shared->project_mutex);
    ASSERT_TRUE(execute_command(shared->project, "transport.set_cycle",
                                {{"on", true}, {"start", 48000}, {"end", 96000}}));
    shared->project.transport.metronome = true;
    shared->project.transport.recording = true;
  }
  (void)standalone_worker_pass(worker);
  EXPECT_TRUE(player.cycle_on.load());
  EXPECT_EQ(player.cycle_start.load(), 48000);
  EXPECT_EQ(player.cycle_end.load(), 96000);
  EXPECT_TRUE(player.metronome.load());
  EXPECT_TRUE(player.recording.load());
}

TEST_F(WorkerFixture, AProjectRateThatChangesKeepsPlayingAtItsOwnSpeed) {
  // The stream was opened for a 48000 Hz project on a 48000 Hz device; then
  // a 44100 Hz project is opened.
  OutputState out;
  out.shared = shared->player.get();
  // The output is prepared once, before the project changes, and not again: the callback has to
  // pick up the new project rate from the shared state.
  prepare_output_state(out, 48000, 2);
  shared->project = new_project_state(44100);
  (void)standalone_worker_pass(worker);
  EXPECT_EQ(shared->player->sample_rate.load(), 44100u);
  EXPECT_EQ(shared->sample_rate.load(), 44100u);
  shared->player->playing.store(true);
  std::vector<float> block(2 * 4800);
  play_output_block(out, block, 2);
  // 4800 device frames at 48000 Hz last 0.1 s, which is 4410 frames of a 44100 Hz project. The
  // tolerance leaves room for rounding while resampling.
  EXPECT_NEAR(static_cast<double>(shared->player->position.load()), 4410.0, 1.0);
}

TEST_F(WorkerFixture, TakesStillQueuedAtTheEndAreWritten) {
  {
    RecorderLock lock(*made.recorder);
    refill_transfer_capture(worker.link, 2, 2);
    std::vector<float> tone(4800, 0.25f);
    std::span<const float> parts[2] = {tone, tone};
    capture_block_for_transfer(made.recorder->capture, parts, 0, true, true);
    finish_recording(made.recorder->capture);
  }
  // Set by hand, as no input stream was prepared here to record its rate.
  made.recorder->sample_rate.store(48000);
  // The stop is requested before the thread even starts, so the queued take has to be written on
  // the way out.
  shared->worker_stop.store(true);
  // Joining first makes it safe to read the error file and the project below. The worker has been
  // moved from, so the folder is spelled out again from `dir`.
  spawn_standalone_worker(std::move(worker)).join();
  const std::string text = read_all(err);
  EXPECT_NE(text.find("norvane-vantone: recording written: "), std::string::npos) << text;
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.path() / "Documents" / "Recordings"),
                    std::filesystem::directory_iterator()),
      1);
  // A take written at shutdown is kept as a file only and does not enter the project.
  EXPECT_TRUE(shared->project.document.sources.empty());
}

TEST(CommandChannel, TransportInfoAndChangeCounts) {
  auto shared = std::make_shared<StandaloneShared>(new_project_state(48000));
  shared->output_open.store(true);
  PlayerShared& player = *shared->player;

  struct Locate {
    json::Value args;
    std::int64_t position;
  };
  // A position that is negative, fractional, absent or beyond the signed 64-bit range falls back
  // to 0. The fraction 1.5 is not rounded to 1, and 18446744073709551615 must not wrap around to
  // -1.
  const Locate locates[] = {
      {{{"position", -5}}, 0},        {{{"position", 1.5}}, 0},
      {{{"position", 96000}}, 96000}, {json::Value::array(), 0},
      {{{"position", 1e30}}, 0},      {{{"position", 18446744073709551615ull}}, 0},
  };
  for (const Locate& l : locates) {
    // Starting from 7 tells a command that moves to 0 from one that does nothing.
    player.position.store(7);
    (void)handle_channel_command(*shared, "transport.locate", l.args);
    EXPECT_EQ(player.position.load(), l.position) << l.args.dump();
  }

  auto info = handle_channel_command(*shared, "instance.info", json::Value::object());
  ASSERT_TRUE(info);
  // The whole list is compared, order included, so a new key in the answer has to be added here in
  // its alphabetical place.
  const std::vector<std::string> keys = {"audio",     "beat_trackers",  "cycle",   "locators",
                                         "metronome", "played_samples", "playing", "position",
                                         "recording", "sample_rate",    "sources"};
  std::vector<std::string> got;
  for (auto it = info->begin(); it != info->end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);
  // No cycle range has been set yet. After transport.set_cycle the same key holds the pair of
  // start and end.
  EXPECT_TRUE(info->at("locators").is_null());
  EXPECT_TRUE(info->at("audio").is_null());
  EXPECT_EQ(info->at("sample_rate"), 48000);

  ASSERT_TRUE(handle_channel_command(*shared, "transport.set_cycle",
                                     {{"on", true}, {"start", 48000}, {"end", 96000}}));
  ASSERT_TRUE(handle_channel_command(*shared, "transport.play", json::Value::object()));
  EXPECT_TRUE(player.playing.load());
  info = handle_channel_command(*shared, "instance.info", json::Value::object());
  EXPECT_EQ(info->at("locators"), json::Value::array({48000, 96000}));
  EXPECT_EQ(info->at("playing"), true);
  EXPECT_EQ(info->at("cycle"), true);
  ASSERT_TRUE(handle_channel_command(*shared, "transport.stop", json::Value::object()));
  EXPECT_FALSE(player.playing.load());

  struct Count {
    const char* name;
    json::Value args;
    bool raises;
    bool ok = true;
  };
  // The order matters: undo takes back the tempo set by the first row and redo restores it. Failed
  // commands and pure queries must not raise the count, or the worker would render for nothing.
  const Count counts[] = {
      {"tempo.set_constant", {{"bpm", 100}}, true},
      {"edit.undo", json::Value::object(), true},
      {"edit.redo", json::Value::object(), true},
      {"edit.copy", json::Value::object(), false, false},  // nothing selected
      {"tempo.set_constant", {{"bpm", -1}}, false, false},
      {"view.get", json::Value::object(), false},
  };
  for (const Count& c : counts) {
    const auto before = shared->change_count.load();
    auto r = handle_channel_command(*shared, c.name, c.args);
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(shared->change_count.load(), before + (c.raises ? 1 : 0)) << c.name;
  }
  auto unknown = handle_channel_command(*shared, "no.such", json::Value::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown command no.such");
  EXPECT_FALSE(channel_stop_requested(*shared));
  shared->quit.store(true);
  EXPECT_TRUE(channel_stop_requested(*shared));
}

// close_step is called once per frame; its last argument says whether a close was requested in
// that frame, and it returns true when the window may go. `flow` carries a close under way from
// one frame to the next.
TEST(WindowClose, UnsavedWorkIsAskedAboutFirst) {
  ui::EditorApp app = ui::new_editor_app(ui::Preferences{}, std::nullopt);
  ProjectState live = new_project_state(48000);
  CloseFlow flow;
  // Nothing unsaved: the window closes at once.
  EXPECT_TRUE(close_step(flow, app, live, true));

  live.modified = true;
  // The first close ran to its end, so this one starts from a fresh flow.
  flow = {};
  // The request only queues a close action. The question appears once the deferred file actions
  // have run, as the next lines do.
  EXPECT_FALSE(close_step(flow, app, live, true));
  (void)ui::run_deferred_file_actions(app.projects, live);
  ASSERT_TRUE(app.projects.pending_close.has_value());  // the question is up
  EXPECT_FALSE(close_step(flow, app, live, false));
  ui::answer_cancel(app.projects);
  EXPECT_FALSE(close_step(flow, app, live, false));  // cancelled: stays open
  EXPECT_FALSE(flow.closing);
  // A cancelled close does not come back by itself in later frames.
  EXPECT_FALSE(close_step(flow, app, live, false));

  // The project is still modified, so a new request has to raise the question again, not reuse the
  // earlier answer.
  EXPECT_FALSE(close_step(flow, app, live, true));  // asked again
  (void)ui::run_deferred_file_actions(app.projects, live);
  ASSERT_TRUE(app.projects.pending_close.has_value());
  ui::answer_discard(app.projects);
  EXPECT_FALSE(close_step(flow, app, live, false));  // the discard still queued
  (void)ui::run_deferred_file_actions(app.projects, live);
  // Only now has the discard been carried out, and the close requested earlier completes without a
  // new request.
  EXPECT_TRUE(close_step(flow, app, live, false));
}

}  // namespace
}  // namespace nv::standalone
