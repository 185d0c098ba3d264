#pragma once
// What the standalone application's window, its host bridge, its audio
// callbacks (through `player`), its worker and its command channel
// share, and the standalone's `HostBridge`.
//
// The bridge lists the audio layer's devices and shows the notices of the
// latest opening of the streams; play starts the transport only while an
// output stream is open; note auditions go to the monitor voice (rendered by
// the worker), tone auditions to the preview voice.
//
// Thread safety: the atomics may be read and written from any thread; the
// project lies behind `project_mutex`; `audio_status` behind its own mutex,
// always taken after the project lock, never before it. Every `StandaloneHost`
// operation runs on the window's thread and none takes the project lock while
// the editor holds it (see `stop`).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "commands/runtime/project_state.hpp"
#include "model/json/value.hpp"
#include "standalone/audio_devices.hpp"
#include "standalone/player.hpp"
#include "ui/prefs/preferences.hpp"
#include "ui/shell/host_bridge.hpp"

namespace nv::standalone {

inline constexpr const char* kNoDeviceNotice =
    "no device: this build has no audio output or input yet, so nothing plays or records";

struct StandaloneShared {
  explicit StandaloneShared(ProjectState state);

  std::mutex project_mutex;
  ProjectState project;  // under project_mutex
  // The player's transport, peaks and hand-over cells, shared with the
  // audio callbacks.
  std::shared_ptr<PlayerShared> player = std::make_shared<PlayerShared>();
  std::atomic<bool> output_open{false};        // an output stream plays
  std::atomic<std::uint64_t> change_count{1};  // raised by document_changed
  std::atomic<std::uint64_t> sample_rate{48000};
  std::atomic<bool> quit{false};         // the window closed: the command channel stops
  std::atomic<bool> worker_stop{false};  // the streams are closed: the worker writes what is left
  std::atomic<std::uint64_t> recording_overflows{0};  // takes that ran out of room
  std::atomic<std::uint64_t> recording_losses{0};     // input lost with no take to hold it
  std::mutex audio_status_mutex;
  json::Value audio_status;  // under audio_status_mutex; {"notices": [...]} once set
};

class StandaloneHost final : public ui::HostBridge {
 public:
  // `editor_holds_lock` is the editor's flag that it holds the project lock
  // (EditorApp::holding_project_lock), read by `stop`.
  StandaloneHost(std::shared_ptr<StandaloneShared> shared, const bool* editor_holds_lock);

  std::int64_t playhead() override;
  bool is_playing() override;
  void play() override;
  void stop() override;
  void locate(std::int64_t sample) override;
  void document_changed() override;
  bool is_plugin() override { return false; }
  bool transfer_enabled(const ProjectState&) override { return false; }
  void set_transfer(bool) override {}
  std::optional<double> host_tempo() override { return std::nullopt; }
  std::vector<ui::HostTempoEntry> host_tempo_entries() override { return {}; }
  void audition_pitches(std::span<const double> frequencies) override;
  void audition_chord(std::span<const double> frequencies) override;
  void preview(const ui::MonitorRequest& request) override;
  bool is_ara() override { return false; }
  std::vector<std::string> plugin_instances() override { return {}; }
  bool confirms_file_actions() override { return true; }
  std::vector<std::string> default_output_device_names() override;
  std::vector<std::string> output_device_names(std::string_view host) override;
  std::vector<std::string> input_device_names(std::string_view host) override;
  std::vector<std::string> audio_host_names() override;
  std::vector<std::string> audio_notices() override;
  bool detects_in_background() override { return true; }
  std::optional<std::pair<float, float>> take_meter_peaks() override;

 private:
  std::shared_ptr<StandaloneShared> shared_;
  const bool* editor_holds_lock_;
};

// Records the "no device" notice in the audio status (what opening the audio
// streams will write once there are any).
void note_no_audio_device(StandaloneShared& shared);

// The audio choice of the preferences.
AudioSettings audio_settings_from_preferences(const ui::Preferences& preferences);

// Opens both streams of `player` for `settings` and records the outcome in
// the audio status: {"host", "hosts", "output", "output_rate", "input",
// "input_rate", "notices"}.
void open_audio_streams(StandaloneShared& shared, Player& player, const AudioSettings& settings);

// Once per frame: when the audio choice of `preferences` differs from
// `current` (rate, buffer size, audio system, either device name), stores
// it and opens both streams again; true when it did. Other preferences
// never reopen anything.
bool reopen_audio_streams_if_changed(StandaloneShared& shared, Player& player,
                                     AudioSettings& current, const ui::Preferences& preferences);

}  // namespace nv::standalone
