#pragma once
// A `HostBridge` for tests: every answer is a field the test sets, every call
// is appended to `calls` as one line ("stop", "locate 0", "document_changed",
// "preview note 7", ...), with " [locked]" added when the editor held the
// project lock at the time (read from the flag the editor root keeps, when
// `lock_flag` points at it). Nothing here reaches audio.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ui/shell/host_bridge.hpp"

namespace nv::ui {

class FakeHost : public HostBridge {
 public:
  // Answers.
  std::int64_t playhead_sample = 0;
  bool playing = false;
  bool plugin = false;
  bool transfer = false;
  std::optional<double> tempo;
  std::vector<HostTempoEntry> tempo_entries;
  bool ara = false;
  std::vector<std::string> instances;
  bool confirms = true;
  std::vector<std::string> outputs{"Fake Output"};
  std::vector<std::string> inputs{"Fake Input"};
  std::vector<std::string> hosts{"Fake Audio"};
  std::vector<std::string> notices;
  bool background = false;
  std::optional<std::pair<float, float>> peaks = std::pair{0.0f, 0.0f};

  // What was asked, in order.
  std::vector<std::string> calls;
  std::vector<MonitorRequest> previews;
  std::vector<std::vector<double>> chords;
  const bool* lock_flag = nullptr;  // the editor's "holds the project lock" flag

  std::int64_t playhead() override { return playhead_sample; }
  bool is_playing() override { return playing; }
  void play() override {
    log("play");
    playing = true;
  }
  void stop() override {
    log("stop");
    playing = false;
  }
  void locate(std::int64_t sample) override {
    log("locate " + std::to_string(sample));
    playhead_sample = sample < 0 ? 0 : sample;
  }
  void document_changed() override { log("document_changed"); }
  bool is_plugin() override { return plugin; }
  bool transfer_enabled(const ProjectState&) override { return transfer; }
  void set_transfer(bool on) override { log(on ? "set_transfer on" : "set_transfer off"); }
  std::optional<double> host_tempo() override { return tempo; }
  std::vector<HostTempoEntry> host_tempo_entries() override { return tempo_entries; }
  void audition_pitches(std::span<const double> hz) override {
    log("audition_pitches");
    chords.emplace_back(hz.begin(), hz.end());
  }
  void audition_chord(std::span<const double> hz) override {
    log("audition_chord");
    chords.emplace_back(hz.begin(), hz.end());
  }
  void preview(const MonitorRequest& request) override {
    log("preview");
    previews.push_back(request);
  }
  bool is_ara() override { return ara; }
  std::vector<std::string> plugin_instances() override { return instances; }
  bool confirms_file_actions() override { return confirms; }
  std::vector<std::string> default_output_device_names() override { return outputs; }
  std::vector<std::string> output_device_names(std::string_view audio_host) override {
    log("output_device_names " + std::string(audio_host));
    return outputs;
  }
  std::vector<std::string> input_device_names(std::string_view audio_host) override {
    log("input_device_names " + std::string(audio_host));
    return inputs;
  }
  std::vector<std::string> audio_host_names() override {
    log("audio_host_names");
    return hosts;
  }
  std::vector<std::string> audio_notices() override { return notices; }
  bool detects_in_background() override { return background; }
  std::optional<std::pair<float, float>> take_meter_peaks() override {
    auto p = peaks;
    if (peaks) peaks = std::pair{0.0f, 0.0f};
    return p;
  }

  // The calls logged so far whose line starts with `prefix`.
  std::vector<std::string> calls_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }

 private:
  void log(std::string line) {
    if (lock_flag && *lock_flag) line += " [locked]";
    calls.push_back(std::move(line));
  }
};

}  // namespace nv::ui
