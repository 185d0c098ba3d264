#pragma once
// One VST3 effect instance: a single reference-counted object that is the
// processor, the controller (without parameters), the channel-context
// listener and the two ARA entry points at once. Every interface pointer the
// host holds reaches the same `PluginState`.
//
// Threads: the host's main thread calls the lifetime, state, view and
// binding methods; its audio thread calls process. The final release may
// arrive on either: on the audio thread the teardown (which joins the
// worker and the command server) is handed to the module's teardown thread.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/server/command_server.hpp"
#include "engine/engine.hpp"
#include "engine/engine_worker.hpp"
#include "plugin-gui/plugin_ara.hpp"
#include "plugin-gui/plugin_glue.hpp"
#include "vst3/abi.hpp"

namespace nv::vst3 {

// The binding field, shared with the editor views of the instance: a view
// reaches the binding only through it, so a view that outlives its instance
// finds it cleared instead of following a freed field.
struct BindingSlot {
  std::atomic<plugin::AraPlugInBinding*> binding{nullptr};
  std::mutex mutex;  // the view's lookup against the teardown's clearing
  bool cleared = false;
};

struct PluginState {
  std::shared_ptr<EngineShared> shared;
  Engine engine;
  plugin::ChannelStage stage;  // silent input, in-place copies, discard outputs
  std::shared_ptr<BindingSlot> binding = std::make_shared<BindingSlot>();
  std::atomic<double> sample_rate{48000.0};

  std::mutex pending_mutex;
  std::optional<TransferLink> pending_worker;  // taken by the first initialize
  std::mutex worker_mutex;
  std::optional<std::thread> worker;
  std::mutex server_mutex;
  std::optional<CommandServer> server;
  std::mutex usage_mutex;
  telemetry::TelemetryHandle usage;

  // The thread of the last process call: a final release there must not wait.
  std::atomic<std::thread::id> audio_thread{};
};

// Interface slots of the object, in the order of its table pointers.
enum Slot : int {
  slot_component,
  slot_audio_processor,
  slot_context_requirements,
  slot_edit_controller,
  slot_info_listener,
  slot_entry_point,
  slot_entry_point2,
  slot_count
};

struct PluginComponent {
  std::array<const void*, slot_count> tables{};
  std::atomic<std::uint32_t> refs{1};
  std::unique_ptr<PluginState> state;
  PluginComponent* next_to_drop = nullptr;  // the teardown thread's list
};

template <int S>
PluginComponent* component_of(void* self) {
  // The tables are the object's first member.
  return reinterpret_cast<PluginComponent*>(static_cast<char*>(self) -
                                            static_cast<std::size_t>(S) * sizeof(void*));
}

// The instance state at 48000 Hz with usage statistics counted ("vst3").
std::unique_ptr<PluginState> new_plugin_state();
// A component with one reference around a new state.
PluginComponent* new_plugin_component();
// The teardown: stop flag, worker joined, command server stopped, unbound,
// usage statistics released, host trace lines; then the object is freed.
void drop_plugin_component(PluginComponent* component);
// Starts the worker and the command server once.
void start_plugin_threads(PluginState& state);

tresult restore_state(PluginState& state, void* stream);
tresult save_state(PluginState& state, void* stream);
// Reads a whole IBStream in 64 KiB requests (util.cpp).
std::string read_state_stream(void* stream);

// Buses and processing (process.cpp).
std::int32_t bus_count(std::int32_t type, std::int32_t dir);
tresult bus_info(std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus);
tresult set_active(PluginState& state, bool on);
tresult set_bus_arrangements(const SpeakerArrangement* inputs, std::int32_t num_ins,
                             const SpeakerArrangement* outputs, std::int32_t num_outs);
tresult bus_arrangement(std::int32_t dir, std::int32_t index, SpeakerArrangement* arr);
inline constexpr std::uint32_t context_requirements =
    kNeedProjectTimeMusic | kNeedTempo | kNeedTransportState;
tresult setup_processing(PluginState& state, ProcessSetup* setup);
tresult process_block(PluginState& state, ProcessData* data);
// The editor view (view.cpp): null unless `name` is "editor".
void* create_plug_view(PluginState& state, FIDString name);

// The class identifiers: "UTTPEN", the class byte (1 effect, 2 ARA main
// factory), 0 and a fixed tail.
inline constexpr Uid effect_class_id = {0x55, 0x54, 0x54, 0x50, 0x45, 0x4E, 0x01, 0x00,
                                        0x9A, 0x1B, 0x7C, 0x3D, 0x2E, 0x4F, 0x6A, 0x5B};
inline constexpr Uid ara_class_id = {0x55, 0x54, 0x54, 0x50, 0x45, 0x4E, 0x02, 0x00,
                                     0x9A, 0x1B, 0x7C, 0x3D, 0x2E, 0x4F, 0x6A, 0x5B};

// The factory of the module (factory.cpp): a new object with one reference.
void* new_plugin_factory();
// Keeps the module's code loaded for the rest of the process.
void pin_module();
// The thread that ran the last teardown (for the tests).
std::thread::id last_teardown_thread();
// Waits for queued teardowns (ModuleExit).
void drain_teardowns();
void exit_library(double seconds);

}  // namespace nv::vst3
