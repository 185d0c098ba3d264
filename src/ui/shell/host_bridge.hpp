#pragma once
// The editor's host: the one way the editor reaches playback, audio devices
// and the host application. The plug-ins implement it on their engine's
// shared state, the standalone application on its own state, tests with
// `FakeHost` (fake_host.hpp).
//
// Thread safety: every operation is called on the editor window's thread.
// Several are called while the editor holds the `ProjectState` lock
// (`playhead`, the device lists, `preview`, `audition_chord`,
// `confirms_file_actions`, `detects_in_background`, `plugin_instances`,
// `transfer_enabled`, and `play`, `stop`, `locate` from the dock); an
// implementation never takes that lock itself. `document_changed` and the
// `stop`/`locate` after a project switch are called without it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nv {
struct ProjectState;
}

namespace nv::ui {

// What a view asks of the note audition (the monitor voice).
struct MonitorNote {
  std::uint64_t note_id = 0;  // audition this note from the start, unshifted
};
struct MonitorShift {
  double cents = 0.0;  // change the running audition's pitch shift
};
struct MonitorOff {};
using MonitorRequest = std::variant<MonitorNote, MonitorShift, MonitorOff>;

// One tempo change the host reported: (host sample, bpm).
using HostTempoEntry = std::pair<std::int64_t, double>;

// The operations, in their slot order.
class HostBridge {
 public:
  virtual ~HostBridge() = default;

  virtual std::int64_t playhead() = 0;
  virtual bool is_playing() = 0;
  virtual void play() = 0;
  virtual void stop() = 0;
  virtual void locate(std::int64_t sample) = 0;
  virtual void document_changed() = 0;
  virtual bool is_plugin() = 0;
  // The caller holds the editor's project locked and hands it over.
  virtual bool transfer_enabled(const ProjectState& project) = 0;
  virtual void set_transfer(bool on) = 0;
  virtual std::optional<double> host_tempo() = 0;
  virtual std::vector<HostTempoEntry> host_tempo_entries() = 0;
  virtual void audition_pitches(std::span<const double> hz) = 0;
  virtual void audition_chord(std::span<const double> hz) = 0;
  virtual void preview(const MonitorRequest& request) = 0;
  virtual bool is_ara() = 0;
  virtual std::vector<std::string> plugin_instances() = 0;
  virtual bool confirms_file_actions() = 0;
  virtual std::vector<std::string> default_output_device_names() = 0;
  virtual std::vector<std::string> output_device_names(std::string_view audio_host) = 0;
  virtual std::vector<std::string> input_device_names(std::string_view audio_host) = 0;
  virtual std::vector<std::string> audio_host_names() = 0;
  virtual std::vector<std::string> audio_notices() = 0;
  virtual bool detects_in_background() = 0;
  // Output peaks (left, right) since the previous call, which resets them.
  virtual std::optional<std::pair<float, float>> take_meter_peaks() = 0;
};

}  // namespace nv::ui
