/*
 * Turns the editor's bridge calls into changes on the state that the window, worker and audio
 * callbacks share. Transport calls write the player's atomics and auditions go to its monitor and
 * preview slots; of the bridge calls only stop() touches the project and so needs its lock.
 * Opening the streams refills the audio status, a JSON object that audio_notices() reads back
 * under the same mutex. Playback depends on that opening: play() does nothing until output_open is
 * set.
 */
#include "standalone/standalone_host.hpp"

#include <utility>
#include <variant>

namespace nv::standalone {

// The rate is read from `project`, not from the moved-from `state`, which relies on `project`
// being declared before `sample_rate`. The player already exists when the body runs and gets the
// same rate, narrowed to 32 bits.
StandaloneShared::StandaloneShared(ProjectState state)
    : project(std::move(state)), sample_rate(project.document.sample_rate) {
  player->sample_rate.store(static_cast<std::uint32_t>(sample_rate.load()));
}

StandaloneHost::StandaloneHost(std::shared_ptr<StandaloneShared> shared,
                               const bool* editor_holds_lock)
    : shared_(std::move(shared)), editor_holds_lock_(editor_holds_lock) {}

std::int64_t StandaloneHost::playhead() {
  return shared_->player->position.load();
}

bool StandaloneHost::is_playing() {
  return shared_->player->playing.load();
}

void StandaloneHost::play() {
  // Nothing can play without an output device: the transport stays stopped.
  if (shared_->output_open.load()) shared_->player->playing.store(true);
}

void StandaloneHost::stop() {
  // Cleared first and without a lock, so playback halts even while another thread holds the
  // project.
  shared_->player->playing.store(false);
  // Disarm recording. The editor calls this both while it holds the project
  // lock (the dock's buttons) and after releasing it (a project switch); in
  // the first case it works on the project it holds.
  if (editor_holds_lock_ && *editor_holds_lock_) {
    shared_->project.transport.recording = false;
  } else {
    // The mutex is not recursive: locking it here while the editor already holds it on this thread
    // would deadlock.
    std::lock_guard lock(shared_->project_mutex);
    shared_->project.transport.recording = false;
  }
}

void StandaloneHost::locate(std::int64_t sample) {
  // Qualified because the member of the same name hides the free function. In the device lists
  // below, an unqualified call would recurse into itself.
  nv::standalone::locate(*shared_->player, sample);
}

void StandaloneHost::preview(const ui::MonitorRequest& request) {
  MonitorSlot& slot = shared_->player->monitor;
  // A request that is neither a note nor a shift ends the audition.
  if (const auto* note = std::get_if<ui::MonitorNote>(&request))
    monitor_audition_note(slot, note->note_id);
  else if (const auto* shift = std::get_if<ui::MonitorShift>(&request))
    monitor_set_pitch_shift(slot, static_cast<float>(shift->cents));
  else
    monitor_stop(slot);
}

void StandaloneHost::audition_pitches(std::span<const double> frequencies) {
  post_preview_sequence(shared_->player->preview, frequencies);
}

void StandaloneHost::audition_chord(std::span<const double> frequencies) {
  post_preview_chord(shared_->player->preview, frequencies);
}

void StandaloneHost::document_changed() {
  shared_->change_count.fetch_add(1);
}

std::vector<std::string> StandaloneHost::audio_notices() {
  std::lock_guard lock(shared_->audio_status_mutex);
  std::vector<std::string> out;
  const json::Value& status = shared_->audio_status;
  // The status is null until an opening or a notice has been recorded; the editor then gets an
  // empty list.
  if (!status.is_object()) return out;
  auto it = status.find("notices");
  if (it == status.end() || !it->is_array()) return out;
  for (const auto& n : *it)
    if (n.is_string()) out.push_back(n.get<std::string>());
  return out;
}

std::optional<std::pair<float, float>> StandaloneHost::take_meter_peaks() {
  // Reading also resets to zero, so each peak is handed out once and a second caller would miss
  // it. The two sides are exchanged separately and may come from different blocks.
  const float left = shared_->player->peak_left.exchange(0.0f);
  const float right = shared_->player->peak_right.exchange(0.0f);
  return std::pair{left, right};
}

void note_no_audio_device(StandaloneShared& shared) {
  std::lock_guard lock(shared.audio_status_mutex);
  shared.audio_status = {{"notices", json::Value::array({kNoDeviceNotice})}};
}

std::vector<std::string> StandaloneHost::default_output_device_names() {
  return nv::standalone::output_device_names();
}

std::vector<std::string> StandaloneHost::output_device_names(std::string_view host) {
  return nv::standalone::output_device_names(host);
}

std::vector<std::string> StandaloneHost::input_device_names(std::string_view host) {
  return nv::standalone::input_device_names(host);
}

std::vector<std::string> StandaloneHost::audio_host_names() {
  return nv::standalone::audio_host_names();
}

AudioSettings audio_settings_from_preferences(const ui::Preferences& preferences) {
  AudioSettings s;
  s.audio_host = preferences.audio_host;
  s.audio_device = preferences.audio_device;
  s.input_device = preferences.input_device;
  s.sample_rate = preferences.sample_rate;
  s.buffer_size = preferences.buffer_size;
  return s;
}

void open_audio_streams(StandaloneShared& shared, Player& player, const AudioSettings& settings) {
  // Both flags drop before the streams are replaced. The transport stays stopped afterwards, so
  // playback must be started again after a reopen.
  shared.output_open.store(false);
  shared.player->playing.store(false);
  player.open(settings);
  const AudioStatus status = player.status();
  shared.output_open.store(status.output.has_value());
  const std::vector<std::string> hosts = nv::standalone::audio_host_names();
  json::Value host_list = json::Value::array();
  for (const auto& h : hosts) host_list.push_back(h);
  json::Value notices = json::Value::array();
  for (const auto& n : status.notices) notices.push_back(n);
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
  };
  auto rate_or_null = [](const std::optional<std::uint32_t>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
  };
  json::Value value = {
      {"host", hosts.empty() ? json::Value(nullptr) : json::Value(hosts.front())},
      {"hosts", std::move(host_list)},
      {"output", text_or_null(status.output)},
      {"output_rate", rate_or_null(status.output_rate)},
      {"input", text_or_null(status.input)},
      {"input_rate", rate_or_null(status.input_rate)},
      {"notices", std::move(notices)},
  };
  // The JSON is built before locking, so the mutex is held only for the move.
  std::lock_guard lock(shared.audio_status_mutex);
  shared.audio_status = std::move(value);
}

bool reopen_audio_streams_if_changed(StandaloneShared& shared, Player& player,
                                     AudioSettings& current, const ui::Preferences& preferences) {
  AudioSettings next = audio_settings_from_preferences(preferences);
  if (next == current) return false;
  // Stored before opening, so a device that fails to open is not tried again every frame; only
  // another change of the choice does that.
  current = std::move(next);
  open_audio_streams(shared, player, current);
  return true;
}

}  // namespace nv::standalone
