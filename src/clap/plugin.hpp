#pragma once
// One CLAP plug-in instance and the module's entry. The instance runs the
// same engine, editor window and ARA binding as a VST3 instance, with its
// own start, teardown, state framing, transport conversion and ports.
//
// Threads: the host's main thread calls init, destroy, activate and the
// extensions (except process), its audio thread calls process.

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "clap/abi.hpp"
#include "commands/server/command_server.hpp"
#include "engine/engine.hpp"
#include "plugin-gui/editor_window.hpp"
#include "plugin-gui/plugin_ara.hpp"
#include "plugin-gui/plugin_glue.hpp"

namespace nv::clap {

inline constexpr const char* plugin_id = "com.umberlight.norvane-vantone";

struct ClapPlugin {
  clap_plugin plugin{};
  const clap_host* host = nullptr;
  std::optional<plugin::EditorWindow> window;
  // The host timer that draws the open window on the host's main thread
  // (CLAP_INVALID_ID when the window draws on a thread of its own).
  clap_id frame_timer = CLAP_INVALID_ID;
  Engine engine;
  std::shared_ptr<EngineShared> shared;
  plugin::ChannelStage stage;  // zero buffer, in-place input copies
  std::optional<TransferLink> pending_worker;
  std::optional<std::thread> worker;
  std::optional<CommandServer> server;
  std::atomic<plugin::AraPlugInBinding*> binding{nullptr};
  double sample_rate = 48000.0;
  std::uint32_t width = 1200;
  std::uint32_t height = 760;
  plugin::EditorScale scale;  // the size above is in editor points; the host sees pixels
  telemetry::TelemetryHandle usage;
  std::uint32_t channel_count = 2;
  std::atomic<bool> offline{false};
};

extern const clap_plugin_entry entry;
extern const clap_plugin_descriptor descriptor;

// A new instance for `host` (create_plugin after the id check).
ClapPlugin* new_clap_plugin(const clap_host* host);
ClapPlugin* plugin_of(const clap_plugin* p);

}  // namespace nv::clap
