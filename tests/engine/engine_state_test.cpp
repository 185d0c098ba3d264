// The engine's state as the host keeps it: saved as the project archive,
// restored into a fresh project with the sources' audio loaded and a
// rendering published before the call returns.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands/command_fixture.hpp"
#include "engine/engine.hpp"
#include "engine_fixture.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/project_archive.hpp"

namespace nv {
namespace {

namespace fs = std::filesystem;

class EngineState : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    folder_ = fs::temp_directory_path() /
              ("norvane-vantone-engine-state-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A project at `rate` with one source of `frames` frames on a track, its
  // audio written to a WAV file the source names (or a path that does not
  // exist when `file` is false).
  std::string archive(std::uint32_t rate, bool file = true) {
    ProjectState state = new_project_state(rate);
    const std::uint32_t id =
        test::add_source(state, {{.id = 1, .start = 100, .end = 900}}, 0, false);
    Source& source = state.document.sources.back();
    // Matches the 1000 frames written to the WAV file below.
    source.length = 1000;
    const fs::path path = folder_ / "take.wav";
    source.path = file ? path.string() : (folder_ / "gone.wav").string();
    AudioBuffer audio;
    audio.sample_rate = rate;
    audio.channels.assign(1, std::vector<float>(1000));
    for (std::size_t k = 0; k < 1000; ++k) audio.channels[0][k] = static_cast<float>(k) / 1000.0f;
    // Written in either case. With `file` false the source names gone.wav instead, which nothing
    // creates.
    EXPECT_TRUE(write_wav(path, audio, SampleFormat::Float32));
    (void)id;
    auto bytes = write_project(state.document);
    EXPECT_TRUE(bytes);
    // An empty string would restore successfully as "nothing saved", so a failed write is reported
    // by the check above and does not rely on the restore to show it.
    return bytes ? *bytes : std::string();
  }

  fs::path folder_;
};

TEST_F(EngineState, EmptyBytesChangeNothingAndSucceed) {
  NewEngine made = new_engine(test::kRate);
  EngineShared& shared = *made.engine.shared;
  // A value set by hand that would be lost if the restore replaced the document.
  shared.project.document.reference_pitch = 432.0;
  EXPECT_TRUE(restore_engine_state(shared, ""));
  EXPECT_EQ(shared.project.document.reference_pitch, 432.0);
  EXPECT_EQ(shared.requested_revision.load(), 0u);
}

TEST_F(EngineState, ARestoreLoadsTheAudioRaisesTheRevisionAndPublishesItsRendering) {
  NewEngine made = new_engine(test::kRate);
  EngineShared& shared = *made.engine.shared;
  // Starts above zero to show that the restore raises the counter, 6 to 7, and does not reset it.
  shared.requested_revision.store(6);
  shared.project.undo_stack.push_back({shared.project.document, "edit.before"});
  // The project is at 44100 and the engine at 48000, so the checks below can tell the two rates
  // apart.
  ASSERT_TRUE(restore_engine_state(shared, archive(44100)));
  EXPECT_EQ(shared.requested_revision.load(), 7u);
  const auto rendering = load_hazard_value(shared.render_state);
  // The published rendering already carries the requested revision, so it belongs to the restored
  // project and not to the one before.
  EXPECT_EQ(rendering->revision, 7u);
  // Renderings are made at the engine's rate, while the document and the source's audio keep
  // 44100.
  EXPECT_EQ(rendering->sample_rate, test::kRate);

  const ProjectState& project = shared.project;
  EXPECT_EQ(project.document.sample_rate, 44100u);
  ASSERT_EQ(project.document.sources.size(), 1u);
  const Source& source = project.document.sources[0];
  EXPECT_FALSE(source.audio_unavailable);
  ASSERT_EQ(source.notes.size(), 1u);
  const auto audio = shared_source_audio(project, source.id);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->sample_rate, 44100u);
  EXPECT_EQ(audio_frames(*audio), 1000u);
  EXPECT_TRUE(project.undo_stack.empty());  // the old project's history is gone

  // Saved again, the same document comes back.
  const std::string saved = save_engine_state(shared);
  auto document = read_project(saved);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->sources.size(), 1u);
  EXPECT_EQ(document->sample_rate, 44100u);
}

// Missing audio is no reason to refuse a project: the source stays in the document, marked, with
// no audio loaded, and the revision still rises.
TEST_F(EngineState, ASourceWhoseAudioIsMissingIsMarkedAndTheRestoreSucceeds) {
  NewEngine made = new_engine(test::kRate);
  EngineShared& shared = *made.engine.shared;
  ASSERT_TRUE(restore_engine_state(shared, archive(test::kRate, false)));
  ASSERT_EQ(shared.project.document.sources.size(), 1u);
  EXPECT_TRUE(shared.project.document.sources[0].audio_unavailable);
  EXPECT_TRUE(shared.project.source_audio.empty());
  EXPECT_EQ(shared.requested_revision.load(), 1u);
}

TEST_F(EngineState, CorruptOrTruncatedBytesFailAndLeaveTheEngineAsItWas) {
  const std::string good = archive(test::kRate);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Empty bytes are left out, since they count as success. The last row lacks just one byte, so
  // even the smallest loss at the end must be noticed.
  const Case cases[] = {
      {"not an archive", "this is not a project"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one byte", good.substr(0, 1)},
      {"end cut off", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each row, so that damage done by one cannot hide in the next.
    NewEngine made = new_engine(test::kRate);
    EngineShared& shared = *made.engine.shared;
    shared.project.document.reference_pitch = 432.0;
    shared.project.undo_stack.push_back({shared.project.document, "edit.before"});
    shared.requested_revision.store(3);
    // Gives the engine a known rendering at revision 3, to be compared after the failed restore.
    test::publish(shared, {}, 3);
    const auto rendering = load_hazard_value(shared.render_state);

    const auto result = restore_engine_state(shared, c.bytes);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(shared.project.document.reference_pitch, 432.0);
    EXPECT_EQ(shared.project.undo_stack.size(), 1u);
    EXPECT_EQ(shared.requested_revision.load(), 3u);
    // Compares pointers: the very same rendering must still be published, not an equal one made
    // again.
    EXPECT_EQ(load_hazard_value(shared.render_state), rendering);
  }
}

TEST_F(EngineState, TheBridgeArmsTheTransferUnderTheProjectLock) {
  NewEngine made = new_engine(test::kRate);
  EngineShared& shared = *made.engine.shared;
  EngineBridge bridge(made.engine.shared);
  bridge.set_transfer(true);
  EXPECT_TRUE(shared.project.transport.recording);
  EXPECT_TRUE(bridge.transfer_enabled(shared.project));
  // Bound to ARA, the editor's project is another one: the engine's own counts.
  ProjectState other = new_project_state(test::kRate);
  // With the second argument true the bridge ignores the project it is handed and reads the
  // engine's own, which was armed above. The first bridge goes by the project it is given, and
  // `other` is not armed.
  EngineBridge ara(made.engine.shared, true);
  EXPECT_TRUE(ara.transfer_enabled(other));
  EXPECT_FALSE(bridge.transfer_enabled(other));

  bridge.document_changed();
  bridge.document_changed();
  // Each call raises the revision by one, and arming the transfer has not raised it.
  EXPECT_EQ(shared.requested_revision.load(), 2u);
  // A host that has given no tempo yet is answered with an empty value, not with 0.
  EXPECT_FALSE(bridge.host_tempo());
  shared.host_tempo.store(128.0);
  EXPECT_EQ(bridge.host_tempo(), 128.0);
  shared.host_tempo_events = {{0, 120.0}, {48000, 128.0}};
  const auto entries = bridge.host_tempo_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].first, 48000.0);
  // Reading the entries also takes them from the engine, so each heard change is handed over once.
  EXPECT_TRUE(shared.host_tempo_events.empty());
}

}  // namespace
}  // namespace nv
