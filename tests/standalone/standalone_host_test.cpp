// The standalone's host bridge and start-up commands, without a window.

#include "standalone/standalone_host.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "commands/families/source/audio_fixture.hpp"
#include "standalone/startup.hpp"
#include "support/scoped_env.hpp"

namespace nv::standalone {
namespace {

// The host drives shared state alone, with no device open. editor_locked is handed over by
// address, so flipping it later changes what the host sees on its next call.
TEST(StandaloneHost, TransportMeterAndNotices) {
  auto shared = std::make_shared<StandaloneShared>(new_project_state(48000));
  bool editor_locked = false;
  StandaloneHost host(shared, &editor_locked);

  // A position before the start is clamped, so -500 lands on 0, while 96000 is kept as given.
  host.locate(-500);
  EXPECT_EQ(host.playhead(), 0);
  host.locate(96000);
  EXPECT_EQ(host.playhead(), 96000);
  host.play();  // no output device: nothing plays
  EXPECT_FALSE(host.is_playing());

  shared->player->peak_left.store(0.5f);
  shared->player->peak_right.store(0.25f);
  // Reading the peaks also resets them: the first call returns the stored pair and the second,
  // with no audio in between, returns zeros.
  EXPECT_EQ(host.take_meter_peaks(), (std::pair{0.5f, 0.25f}));
  EXPECT_EQ(host.take_meter_peaks(), (std::pair{0.0f, 0.0f}));

  EXPECT_TRUE(host.audio_notices().empty());  // nothing written yet
  note_no_audio_device(*shared);
  ASSERT_EQ(host.audio_notices().size(), 1u);
  // rfind with position 0 can only match at the very start, so this checks that the notice begins
  // with "no device".
  EXPECT_EQ(host.audio_notices()[0].rfind("no device", 0), 0u);
  EXPECT_TRUE(host.confirms_file_actions());
  EXPECT_TRUE(host.detects_in_background());
  EXPECT_FALSE(host.is_plugin());

  const auto before = shared->change_count.load();
  host.document_changed();
  EXPECT_EQ(shared->change_count.load(), before + 1);

  // Stop disarms recording, also while the editor holds the project lock.
  shared->project.transport.recording = true;
  {
    // This thread holds the project mutex during stop(), and the flag tells the host so. The flag
    // is lowered again before the guard releases the mutex, so the two never disagree for a later
    // call.
    std::lock_guard lock(shared->project_mutex);
    editor_locked = true;
    host.stop();
    editor_locked = false;
  }
  EXPECT_FALSE(shared->project.transport.recording);
  // Recording is armed again first, or the last check would pass on the false left by the stop
  // above. This time the mutex is free and the flag is down.
  shared->project.transport.recording = true;
  host.stop();
  EXPECT_FALSE(shared->project.transport.recording);
}

// Here the host gets a null lock flag, so these calls have to work without one. Each audition is
// checked in the slots that the player reads.
TEST(StandaloneHost, AuditionsReachTheMonitorAndPreviewVoices) {
  auto shared = std::make_shared<StandaloneShared>(new_project_state(48000));
  StandaloneHost host(shared, nullptr);
  MonitorSlot& slot = shared->player->monitor;
  host.preview(ui::MonitorNote{42});
  EXPECT_TRUE(slot.enabled.load());
  EXPECT_EQ(slot.note_id.load(), 42u);
  host.preview(ui::MonitorShift{-150.0});
  EXPECT_FLOAT_EQ(slot.pitch_shift.load(), -150.0f);
  host.preview(ui::MonitorOff{});
  EXPECT_FALSE(slot.enabled.load());

  const double chord[] = {220.0, 277.18, 329.63};
  host.audition_chord(chord);
  PreviewParams p = shared->player->preview.current();
  EXPECT_TRUE(p.chord);
  EXPECT_EQ(p.count, 3u);
  // A single pitch replaces the chord held before: the chord flag drops and the first frequency
  // becomes 440.
  const double tones[] = {440.0};
  host.audition_pitches(tones);
  p = shared->player->preview.current();
  EXPECT_FALSE(p.chord);
  EXPECT_FLOAT_EQ(p.frequencies[0], 440.0f);
}

TEST(StandaloneHost, OnlyTheAudioChoiceReopensTheStreams) {
  auto shared = std::make_shared<StandaloneShared>(new_project_state(48000));
  Player player(shared->player, nullptr);
  ui::Preferences prefs;
  // `current` is read and written: a reopening brings it up to the new preferences, which is why
  // an identical second call returns false.
  AudioSettings current = audio_settings_from_preferences(prefs);
  EXPECT_FALSE(reopen_audio_streams_if_changed(*shared, player, current, prefs));
  EXPECT_TRUE(shared->audio_status.is_null());  // nothing opened

  // Neither of these preferences belongs to the audio choice, so changing them must not interrupt
  // the sound.
  prefs.ignore_buffer_underruns = !prefs.ignore_buffer_underruns;
  prefs.recent_files = {"/a.norvane-vantone"};
  EXPECT_FALSE(reopen_audio_streams_if_changed(*shared, player, current, prefs));

  struct Change {
    const char* what;
    void (*apply)(ui::Preferences&);
  } changes[] = {
      {"buffer size", [](ui::Preferences& p) { p.buffer_size = 256; }},
      {"rate", [](ui::Preferences& p) { p.sample_rate = 44100; }},
      {"audio system", [](ui::Preferences& p) { p.audio_host = "ALSA"; }},
      {"output", [](ui::Preferences& p) { p.audio_device = "nothing like it"; }},
      {"input", [](ui::Preferences& p) { p.input_device = "nothing like it"; }},
  };
  // The changes pile up in `prefs`, so each row is compared with the settings the row before left
  // in `current`.
  for (const Change& c : changes) {
    c.apply(prefs);
    // Cleared each time, otherwise the object from the previous reopening would satisfy the check
    // below.
    shared->audio_status = nullptr;
    EXPECT_TRUE(reopen_audio_streams_if_changed(*shared, player, current, prefs)) << c.what;
    EXPECT_TRUE(shared->audio_status.is_object()) << c.what;  // the new opening's outcome
    EXPECT_EQ(current, audio_settings_from_preferences(prefs)) << c.what;
    EXPECT_FALSE(reopen_audio_streams_if_changed(*shared, player, current, prefs)) << c.what;
  }
  // The streams are closed before the audio layer beneath them is shut down.
  player.close();
  shutdown_audio_layer();
}

TEST(StandaloneStartup, CommandsInOrderFailuresReported) {
  test::TempFolder dir;
  const std::string wav = test::write_phrase(dir / "take.wav", 48000);
  const std::string upper = dir / "song.NORVANE-VANTONE";  // an audio file by its name
  ProjectState p = new_project_state(48000);
  std::FILE* err = std::tmpfile();
  // The failures come after a good file and must neither stop the run nor undo its import.
  run_startup_commands(p, {wav, dir / "missing.wav", upper}, err);
  std::rewind(err);
  char buf[4096] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, err);
  std::fclose(err);
  const std::string text(buf, n);
  // Only the program name and the path are matched; the reason that follows is left open.
  EXPECT_NE(text.find("norvane-vantone: " + (dir / "missing.wav") + ": "), std::string::npos)
      << text;
  EXPECT_NE(text.find("norvane-vantone: " + upper + ": "), std::string::npos) << text;
  ASSERT_EQ(p.document.sources.size(), 1u);
  EXPECT_FALSE(p.document.sources[0].notes.empty());
  EXPECT_TRUE(p.document.selection.empty());  // zoomed to the source, nothing selected
}

TEST(StandaloneStartup, VersionAndRecordingsFolder) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(standalone_main({"--version"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "norvane-vantone-standalone 0.6.3\n");
  test::ScopedEnv env({"USERPROFILE", "HOME"});
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(recordings_folder(), "/home/someone/Documents/Norvane - Vantone/Recordings");
  env.clear();
  // With the home variables cleared there is no Documents folder to build on, so only the
  // fallback's last component is compared.
  EXPECT_EQ(recordings_folder().filename(), "norvane-vantone-recordings");
}

}  // namespace
}  // namespace nv::standalone
