#pragma once
// The plug-in side of the editor's host interface (`ui::HostBridge`), used
// unchanged by both plug-in modules: the editor reaches the instance's engine (its transport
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
#include "ui/shell/host_bridge.hpp"

namespace nv::ara {
struct AraDocumentState;
struct AraDocumentController;
}  // namespace nv::ara

namespace nv::plugin {

class PluginHost final : public ui::HostBridge {
 public:
  PluginHost(std::shared_ptr<EngineShared> engine, std::shared_ptr<ara::AraDocumentState> document,
             void* controller);

  std::int64_t playhead() override;
  bool is_playing() override;
  void play() override {}  // the host owns the transport
  void stop() override {}
  void locate(std::int64_t) override {}
  void document_changed() override;
  bool is_plugin() override { return true; }
  bool transfer_enabled(const ProjectState& editor_project) override;
  void set_transfer(bool on) override;
  std::optional<double> host_tempo() override;
  std::vector<ui::HostTempoEntry> host_tempo_entries() override;
  void audition_pitches(std::span<const double> hz) override;
  void audition_chord(std::span<const double> hz) override;
  // A note request audits the note from its start, unshifted; a shift
  // changes the running audition's pitch; off ends it. On an ARA document
  // the excerpt is rendered at once from the document's project, which the
  // editor holds locked while it asks.
  void preview(const ui::MonitorRequest& request) override;
  bool is_ara() override { return document_ != nullptr; }
  std::vector<std::string> plugin_instances() override { return {}; }
  bool confirms_file_actions() override { return false; }
  std::vector<std::string> default_output_device_names() override { return {}; }
  std::vector<std::string> output_device_names(std::string_view) override { return {}; }
  std::vector<std::string> input_device_names(std::string_view) override { return {}; }
  std::vector<std::string> audio_host_names() override { return {}; }
  std::vector<std::string> audio_notices() override { return {}; }
  bool detects_in_background() override { return true; }
  std::optional<std::pair<float, float>> take_meter_peaks() override;

  // The project the editor shows: the ARA document's, else the engine's.
  std::mutex& project_mutex();
  ProjectState& project();

 private:
  void render_document_excerpt();

  std::shared_ptr<EngineShared> engine_;
  EngineBridge bridge_;
  std::shared_ptr<ara::AraDocumentState> document_;
  void* controller_ = nullptr;
};

}  // namespace nv::plugin
