#pragma once
// The plug-in side of the editor's host interface, used unchanged by both
// plug-in modules: the editor reaches the instance's engine (its transport
// as the host last reported it, previews, auditions, meters, the transfer
// switch) and, when the window opened on a bound instance, the ARA
// document it shows. The operations are in the editor's slot order.
//
// Threads: the editor window's thread only. No operation takes the editor's
// project lock; `transfer_enabled` and `set_transfer` take the engine's
// project lock, which is another lock when the editor shows an ARA
// document (without one, `transfer_enabled` reads the project the editor
// holds locked and hands over).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.hpp"

namespace nv::ara {
struct AraDocumentState;
struct AraDocumentController;
}  // namespace nv::ara

namespace nv::plugin {

class PluginHost {
 public:
  PluginHost(std::shared_ptr<EngineShared> engine, std::shared_ptr<ara::AraDocumentState> document,
             void* controller);

  std::int64_t playhead();
  bool is_playing();
  void play() {}  // the host owns the transport
  void stop() {}
  void locate(std::int64_t) {}
  void document_changed();
  bool is_plugin() { return true; }
  bool transfer_enabled(const ProjectState& editor_project);
  void set_transfer(bool on);
  std::optional<double> host_tempo();
  std::vector<std::pair<std::int64_t, double>> host_tempo_entries();
  void audition_pitches(std::span<const double> hz);
  void audition_chord(std::span<const double> hz);
  void preview(const NotePreviewRequest& request);
  bool is_ara() { return document_ != nullptr; }
  std::vector<std::string> plugin_instances() { return {}; }
  bool confirms_file_actions() { return false; }
  std::vector<std::string> default_output_device_names() { return {}; }
  std::vector<std::string> output_device_names(std::string_view) { return {}; }
  std::vector<std::string> input_device_names(std::string_view) { return {}; }
  std::vector<std::string> audio_host_names() { return {}; }
  std::vector<std::string> audio_notices() { return {}; }
  bool detects_in_background() { return true; }
  std::optional<std::pair<float, float>> take_meter_peaks();

  // The project the editor shows: the ARA document's, else the engine's.
  std::mutex& project_mutex();
  ProjectState& project();

 private:
  std::shared_ptr<EngineShared> engine_;
  EngineBridge bridge_;
  std::shared_ptr<ara::AraDocumentState> document_;
  void* controller_ = nullptr;
};

}  // namespace nv::plugin
