#include "standalone/standalone_host.hpp"

#include <utility>

namespace nv::standalone {

StandaloneShared::StandaloneShared(ProjectState state)
    : project(std::move(state)), sample_rate(project.document.sample_rate) {}

StandaloneHost::StandaloneHost(std::shared_ptr<StandaloneShared> shared,
                               const bool* editor_holds_lock)
    : shared_(std::move(shared)), editor_holds_lock_(editor_holds_lock) {}

std::int64_t StandaloneHost::playhead() {
  return shared_->position.load();
}

bool StandaloneHost::is_playing() {
  return shared_->playing.load();
}

void StandaloneHost::play() {
  // Nothing can play without an output device: the transport stays stopped.
}

void StandaloneHost::stop() {
  shared_->playing.store(false);
  // Disarm recording. The editor calls this both while it holds the project
  // lock (the dock's buttons) and after releasing it (a project switch); in
  // the first case it works on the project it holds.
  if (editor_holds_lock_ && *editor_holds_lock_) {
    shared_->project.transport.recording = false;
  } else {
    std::lock_guard lock(shared_->project_mutex);
    shared_->project.transport.recording = false;
  }
}

void StandaloneHost::locate(std::int64_t sample) {
  shared_->position.store(sample < 0 ? 0 : sample);
}

void StandaloneHost::document_changed() {
  shared_->change_count.fetch_add(1);
}

std::vector<std::string> StandaloneHost::audio_notices() {
  std::lock_guard lock(shared_->audio_status_mutex);
  std::vector<std::string> out;
  const json::Value& status = shared_->audio_status;
  if (!status.is_object()) return out;
  auto it = status.find("notices");
  if (it == status.end() || !it->is_array()) return out;
  for (const auto& n : *it)
    if (n.is_string()) out.push_back(n.get<std::string>());
  return out;
}

std::optional<std::pair<float, float>> StandaloneHost::take_meter_peaks() {
  const float left = shared_->peak_left.exchange(0.0f);
  const float right = shared_->peak_right.exchange(0.0f);
  return std::pair{left, right};
}

void note_no_audio_device(StandaloneShared& shared) {
  std::lock_guard lock(shared.audio_status_mutex);
  shared.audio_status = {{"notices", json::Value::array({kNoDeviceNotice})}};
}

}  // namespace nv::standalone
