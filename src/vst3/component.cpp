/*
 * Implements the plug-in instance as one object whose interface pointers are the addresses of
 * successive entries in its `tables` array; the table functions step back from such an address to
 * the object and forward to its one PluginState. Creation prepares the state and a worker link but
 * starts no worker; the first initialize, through the component or the controller, takes the link
 * and starts the worker and the command server. The last release tears the object down on the
 * calling thread, unless that is the recorded audio thread: then the object goes onto a list that
 * a module-wide thread empties. Module exit waits for that list, joins the thread and shuts ARA
 * down last.
 */
#include "vst3/component.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "engine/engine_commands.hpp"
#include "platform/thread_name.hpp"
#include "plugin-gui/plugin_ara.hpp"

namespace nv::vst3 {

namespace {

// --- the module's teardown thread ---------------------------------------------------
// A final release on the audio thread queues its object here (a lock-free
// push, no allocation: the object is the list node); the thread, started by
// the first instance, runs the teardown, and the module's exit stops and
// joins it. Its handle is never destroyed by a static destructor (a host
// that ends without the module's exit must not meet a joinable handle).

std::atomic<PluginComponent*> drop_list{nullptr};
// Compared with drops_done by drain_teardowns: a difference means a queued teardown is waiting or
// running. Both only grow, and teardowns run directly by release touch neither.
std::atomic<std::uint64_t> drops_queued{0};
std::atomic<std::uint64_t> drops_done{0};
std::atomic<std::thread::id> last_drop_thread{};

// Also held by exit_library across the join, so an instance created during exit waits and then
// starts a new thread.
std::mutex teardown_mutex;  // the thread's handle
std::thread* teardown_thread = nullptr;
std::atomic<bool> teardown_stop{false};

// One exchange takes the whole list, so later pushes start a new one and nodes are never popped
// singly. The acquire pairs with the release in queue_teardown and makes next_to_drop visible.
// Objects queued as A, B, C are dropped as C, B, A.
void run_teardowns() {
  PluginComponent* list = drop_list.exchange(nullptr, std::memory_order_acquire);
  while (list != nullptr) {
    // Read before the drop, which deletes the node that holds the link.
    PluginComponent* next = list->next_to_drop;
    drop_plugin_component(list);
    // Counted after the drop has returned, so equal counts mean finished teardowns, not merely
    // started ones.
    drops_done.fetch_add(1, std::memory_order_release);
    list = next;
  }
}

// The thread polls because queue_teardown only pushes and wakes nobody; a queued object therefore
// waits up to about 10 ms before its teardown begins.
void teardown_thread_body() {
  set_current_thread_name("norvane-vantone-teardown");
  while (!teardown_stop.load(std::memory_order_acquire)) {
    run_teardowns();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last pass for objects queued after the previous pass but before the stop flag was seen.
  run_teardowns();
}

// Started with the first instance after the module's entry (or its exit);
// stopped and joined by the module's exit.
void ensure_teardown_thread() {
  std::lock_guard lock(teardown_mutex);
  if (teardown_thread != nullptr) return;
  // An earlier exit_library leaves the flag true; without this reset the new thread would make one
  // pass and end.
  teardown_stop.store(false);
  teardown_thread = new std::thread(teardown_thread_body);
}

void queue_teardown(PluginComponent* component) {
  // Counted before the push, so an object is already counted when it appears on the list.
  drops_queued.fetch_add(1, std::memory_order_relaxed);
  PluginComponent* head = drop_list.load(std::memory_order_relaxed);
  do {
    // Set again on each retry, because a failed exchange loads the current head into `head`.
    component->next_to_drop = head;
  } while (!drop_list.compare_exchange_weak(head, component, std::memory_order_release,
                                            std::memory_order_relaxed));
}

// --- FUnknown, the same through every slot ------------------------------------------

tresult query(PluginComponent* c, const char* iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  int slot = -1;
  // FUnknown leads to the component slot whichever interface is asked, so a host can compare
  // FUnknown pointers to tell whether two interfaces belong to the same object.
  if (uid_equals(iid, iid_funknown) || uid_equals(iid, iid_plugin_base) ||
      uid_equals(iid, iid_component))
    slot = slot_component;
  else if (uid_equals(iid, iid_audio_processor))
    slot = slot_audio_processor;
  else if (uid_equals(iid, iid_process_context_requirements))
    slot = slot_context_requirements;
  else if (uid_equals(iid, iid_edit_controller))
    slot = slot_edit_controller;
  else if (uid_equals(iid, iid_info_listener))
    slot = slot_info_listener;
  else if (uid_equals(iid, iid_ara_plugin_entry_point))
    slot = slot_entry_point;
  else if (uid_equals(iid, iid_ara_plugin_entry_point2))
    slot = slot_entry_point2;
  if (slot < 0) return kNoInterface;
  c->refs.fetch_add(1, std::memory_order_seq_cst);
  *obj = &c->tables[static_cast<std::size_t>(slot)];
  return kResultOk;
}

// Once the count reaches zero, `c` is either freed or owned by the teardown thread, so nothing may
// touch it afterwards.
std::uint32_t release(PluginComponent* c) {
  const std::uint32_t left = c->refs.fetch_sub(1, std::memory_order_seq_cst) - 1;
  if (left != 0) return left;
  const std::thread::id audio = c->state->audio_thread.load(std::memory_order_relaxed);
  // An empty id means no audio thread has been recorded, and the teardown then runs right here.
  if (audio != std::thread::id{} && audio == std::this_thread::get_id())
    queue_teardown(c);
  else
    drop_plugin_component(c);
  return 0;
}

// The host passes the interface address as `self`, so each slot needs its own instantiation that
// knows how far to step back. For slot_edit_controller, S is 3: with 8-byte pointers the object
// starts 24 bytes before `self`.
template <int S>
tresult q(void* self, const char* iid, void** obj) {
  return query(component_of<S>(self), iid, obj);
}
template <int S>
std::uint32_t add(void* self) {
  // fetch_add gives the old count; the caller expects the new one.
  return component_of<S>(self)->refs.fetch_add(1, std::memory_order_seq_cst) + 1;
}
template <int S>
std::uint32_t rel(void* self) {
  return release(component_of<S>(self));
}
template <int S>
constexpr FUnknownTable unknown_of() {
  return {&q<S>, &add<S>, &rel<S>};
}

// S must be the slot `self` came from; another value would compute a wrong object address.
template <int S>
PluginState& state_of(void* self) {
  return *component_of<S>(self)->state;
}

// --- IComponent (lifetime and state; buses in process.cpp) ---------------------------

tresult component_initialize(void* self, void*) {
  // The controller's initialize makes the same call. Whichever comes second finds the link already
  // taken and changes nothing.
  start_plugin_threads(state_of<slot_component>(self));
  return kResultOk;
}
// Component and controller are the same object, so ending one must not stop the other. The threads
// end in drop_plugin_component, after the last release.
tresult ok_terminate(void*) {
  return kResultOk;
}
// No separate controller class exists; the controller is reached by querying the component itself.
tresult get_controller_class_id(void*, unsigned char*) {
  return kResultFalse;
}
tresult set_io_mode(void*, std::int32_t) {
  return kResultOk;
}

// --- IEditController ------------------------------------------------------------------

tresult controller_initialize(void* self, void*) {
  start_plugin_threads(state_of<slot_edit_controller>(self));
  return kResultOk;
}
// Accepts the controller's state calls without touching the stream. The instance's state travels
// through the component's setState and getState.
tresult ignore_stream(void*, void*) {
  return kResultOk;
}
// With zero parameters no id is valid, which is why the functions below that take an id mostly
// refuse it.
std::int32_t parameter_count(void*) {
  return 0;
}
tresult parameter_info(void*, std::int32_t, void*) {
  return kInvalidArgument;
}
tresult param_string(void*, ParamID, ParamValue, char16*) {
  return kInvalidArgument;
}
tresult param_value(void*, ParamID, char16*, ParamValue*) {
  return kInvalidArgument;
}
// Serves both directions of the normalized and plain conversion, which are therefore the identity.
ParamValue same_value(void*, ParamID, ParamValue v) {
  return v;
}
ParamValue param_normalized(void*, ParamID) {
  return 0.0;
}
tresult set_param(void*, ParamID, ParamValue) {
  return kInvalidArgument;
}
// The handler is not stored and no reference to it is taken.
tresult set_handler(void*, void*) {
  return kResultOk;
}
void* create_view(void* self, FIDString name) {
  return create_plug_view(state_of<slot_edit_controller>(self), name);
}

// --- IInfoListener ---------------------------------------------------------------------

std::string utf16_to_utf8(const char16_t* text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t c = text[i];
    // The bound on `i + 1` is tested before the next unit is read, so a high surrogate at the end
    // of the text falls to the branch below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and becomes the replacement character,
      // EF BF BD.
      c = 0xFFFD;
    }
    // The thresholds choose one to four bytes: 0xE9 takes two, C3 A9, and 0x20AC takes three, E2
    // 82 AC.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

tresult set_channel_context_infos(void* self, void* list) {
  if (list == nullptr) return kInvalidArgument;
  char16 name[256] = {};
  // The size is given in bytes, not characters. A list without a name is no error: the stored name
  // stays as it was.
  if (table_of<AttributeListTable>(list).getString(list, "channel name", name, sizeof name) !=
      kResultOk)
    return kResultOk;
  // Bounded by the buffer, so a name that fills it without a terminator is still measured
  // correctly.
  std::size_t n = 0;
  while (n < 256 && name[n] != 0) ++n;
  set_channel_name(*state_of<slot_info_listener>(self).shared, utf16_to_utf8(name, n));
  return kResultOk;
}

// --- ARA entry points -----------------------------------------------------------------

const void* entry_factory(void*) {
  return plugin::ara_factory();
}
// Binding works only through the variant that receives roles.
const void* bind_without_roles(void*, void*) {
  return nullptr;
}
// Gives an instance at most one binding. A second bind returns null and leaves the first in place.
template <int S>
const void* bind_with_roles(void* self, void* controller, std::uint32_t, std::uint32_t roles) {
  PluginState& state = state_of<S>(self);
  BindingSlot& slot = *state.binding;
  // An early exit that avoids building a binding just to discard it; the exchange below is what
  // decides between two threads.
  if (slot.binding.load(std::memory_order_acquire) != nullptr) return nullptr;
  plugin::AraPlugInBinding* binding = plugin::ara_bind(controller, roles);
  if (binding == nullptr) return nullptr;
  plugin::AraPlugInBinding* expected = nullptr;
  if (!slot.binding.compare_exchange_strong(expected, binding, std::memory_order_acq_rel)) {
    plugin::ara_unbind(binding);  // a bind on another thread came first
    return nullptr;
  }
  // A new binding starts with the rate the state holds now, 48000 unless it has been changed.
  plugin::ara_set_sample_rate(binding, state.sample_rate.load(std::memory_order_relaxed));
  return plugin::ara_extension_instance(*binding);
}

// The tables hold no instance data and are shared by all objects. Filling them by field name keeps
// each function with its entry, and value initialization clears the rest.
const ComponentTable component_table_value = [] {
  ComponentTable t{};
  t.base.unknown = unknown_of<slot_component>();
  t.base.initialize = &component_initialize;
  t.base.terminate = &ok_terminate;
  t.getControllerClassId = &get_controller_class_id;
  t.setIoMode = &set_io_mode;
  // The bus layout does not depend on the instance, so `self` is ignored here and in getBusInfo.
  t.getBusCount = [](void*, std::int32_t type, std::int32_t dir) { return bus_count(type, dir); };
  t.getBusInfo = [](void*, std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus) {
    return bus_info(type, dir, index, bus);
  };
  t.getRoutingInfo = [](void*, RoutingInfo*, RoutingInfo*) { return kNotImplemented; };
  t.activateBus = [](void*, std::int32_t, std::int32_t, std::int32_t, TBool) { return kResultOk; };
  t.setActive = [](void* self, TBool on) {
    return set_active(state_of<slot_component>(self), on != 0);
  };
  t.setState = [](void* self, void* stream) {
    return restore_state(state_of<slot_component>(self), stream);
  };
  t.getState = [](void* self, void* stream) {
    return save_state(state_of<slot_component>(self), stream);
  };
  return t;
}();

const AudioProcessorTable audio_processor_table_value = [] {
  AudioProcessorTable t{};
  t.unknown = unknown_of<slot_audio_processor>();
  t.setBusArrangements = [](void*, SpeakerArrangement* ins, std::int32_t n_in,
                            SpeakerArrangement* outs, std::int32_t n_out) {
    return set_bus_arrangements(ins, n_in, outs, n_out);
  };
  t.getBusArrangement = [](void*, std::int32_t dir, std::int32_t index, SpeakerArrangement* arr) {
    return bus_arrangement(dir, index, arr);
  };
  // Only 32-bit samples are accepted; a host asking for another size gets kResultFalse.
  t.canProcessSampleSize = [](void*, std::int32_t size) {
    return size == kSample32 ? kResultTrue : kResultFalse;
  };
  t.getLatencySamples = [](void*) { return std::uint32_t{0}; };
  t.setupProcessing = [](void* self, ProcessSetup* setup) {
    return setup_processing(state_of<slot_audio_processor>(self), setup);
  };
  t.setProcessing = [](void*, TBool) { return kResultOk; };
  t.process = [](void* self, ProcessData* data) {
    return process_block(state_of<slot_audio_processor>(self), data);
  };
  t.getTailSamples = [](void*) { return std::uint32_t{0}; };
  return t;
}();

const ProcessContextRequirementsTable context_requirements_table_value = {
    unknown_of<slot_context_requirements>(), [](void*) { return context_requirements; }};

const EditControllerTable edit_controller_table = [] {
  EditControllerTable t{};
  t.base.unknown = unknown_of<slot_edit_controller>();
  t.base.initialize = &controller_initialize;
  t.base.terminate = &ok_terminate;
  t.setComponentState = &ignore_stream;
  t.setState = &ignore_stream;
  t.getState = &ignore_stream;
  t.getParameterCount = &parameter_count;
  t.getParameterInfo = &parameter_info;
  t.getParamStringByValue = &param_string;
  t.getParamValueByString = &param_value;
  t.normalizedParamToPlain = &same_value;
  t.plainParamToNormalized = &same_value;
  t.getParamNormalized = &param_normalized;
  t.setParamNormalized = &set_param;
  t.setComponentHandler = &set_handler;
  t.createView = &create_view;
  return t;
}();

const InfoListenerTable info_listener_table = {unknown_of<slot_info_listener>(),
                                               &set_channel_context_infos};
// The two entry-point tables differ only in their slot number. Each needs its own, since the host
// calls through a different address for each interface.
const AraPlugInEntryPointTable entry_point_table = {unknown_of<slot_entry_point>(), &entry_factory,
                                                    &bind_without_roles,
                                                    &bind_with_roles<slot_entry_point>};
const AraPlugInEntryPointTable entry_point2_table = {unknown_of<slot_entry_point2>(),
                                                     &entry_factory, &bind_without_roles,
                                                     &bind_with_roles<slot_entry_point2>};

}  // namespace

// --- creation, threads, teardown ---------------------------------------------------------

std::unique_ptr<PluginState> new_plugin_state() {
  auto state = std::make_unique<PluginState>();
  NewEngine made = new_engine(48000);
  // Copied before the engine is moved on the next line, which may leave `made.engine.shared`
  // empty.
  state->shared = made.engine.shared;
  state->engine = std::move(made.engine);
  state->stage.prepare(8192);
  // Parked until start_plugin_threads takes it, so an instance that is created but never
  // initialized has no worker to join.
  state->pending_worker = std::move(made.link);
  state->usage = plugin::start_plugin_usage_statistics("vst3");
  return state;
}

PluginComponent* new_plugin_component() {
  // Done before the object exists, so a final release on the audio thread finds the thread started
  // and only has to push.
  ensure_teardown_thread();
  auto* c = new PluginComponent;
  // The order must match the Slot enum: query indexes the array by slot, and component_of
  // subtracts the same number. The count starts at one, for the caller.
  c->tables = {
      &component_table_value, &audio_processor_table_value, &context_requirements_table_value,
      &edit_controller_table, &info_listener_table,         &entry_point_table,
      &entry_point2_table};
  c->state = new_plugin_state();
  return c;
}

void start_plugin_threads(PluginState& state) {
  std::optional<TransferLink> link;
  {
    std::lock_guard lock(state.pending_mutex);
    // Swapping under the lock lets just one caller get the link; later calls see an empty optional
    // and return.
    link.swap(state.pending_worker);
  }
  if (!link) return;
  std::thread worker = spawn_worker(state.shared, std::move(*link), 2, WorkerSettings{2, 0.25},
                                    std::chrono::milliseconds(20));
  // An empty result is stored as it is, and the teardown then skips stopping a server.
  std::optional<CommandServer> server = start_engine_command_server(state.shared, "vst3");
  {
    std::lock_guard lock(state.server_mutex);
    state.server = std::move(server);
  }
  std::lock_guard lock(state.worker_mutex);
  state.worker = std::move(worker);
}

// Needs a component whose count has reached zero. It blocks on joins, which is why release keeps
// it off the audio thread.
void drop_plugin_component(PluginComponent* component) {
  last_drop_thread.store(std::this_thread::get_id());
  PluginState& state = *component->state;
  const bool trace = plugin::host_trace_on();
  if (trace) plugin::host_trace("plugin: drop start");
  // Set before the join below, which waits until the worker has returned.
  state.shared->stop.store(true, std::memory_order_seq_cst);
  std::optional<std::thread> worker;
  {
    std::lock_guard lock(state.worker_mutex);
    // Moved out under the lock and joined outside it, so the mutex is not held during the wait.
    worker.swap(state.worker);
  }
  if (worker && worker->joinable()) worker->join();
  std::optional<CommandServer> server;
  {
    std::lock_guard lock(state.server_mutex);
    server.swap(state.server);
  }
  if (server) {
    plugin::instance_trace("vst3 drop: joining the command channel");
    stop_command_server(*server);
    plugin::instance_trace("vst3 drop: command channel joined");
  }
  if (trace) plugin::host_trace("plugin: worker joined");
  plugin::AraPlugInBinding* binding = nullptr;
  {
    // A view's lookup under this mutex either completes before the clearing or finds the slot
    // cleared. The slot is shared, so `cleared` can still be read after the state is gone.
    std::lock_guard lock(state.binding->mutex);
    state.binding->cleared = true;
    binding = state.binding->binding.exchange(nullptr, std::memory_order_acq_rel);
  }
  plugin::ara_unbind(binding);
  telemetry::TelemetryHandle usage;
  {
    std::lock_guard lock(state.usage_mutex);
    usage.swap(state.usage);
  }
  plugin::close_plugin_usage_statistics(std::move(usage));
  if (trace) plugin::host_trace("plugin: unbound");
  // Must come last: `state` refers into the component, and this frees both.
  delete component;
}

std::thread::id last_teardown_thread() {
  return last_drop_thread.load();
}

// Waits until the counts match or two seconds have passed, checking every 5 ms. It relies on the
// teardown thread still running.
void drain_teardowns() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (drops_done.load(std::memory_order_acquire) <
             drops_queued.load(std::memory_order_relaxed) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void exit_library(double seconds) {
  // Drained before the stop flag is set, while the thread is still polling. The join then also
  // covers the thread's last pass.
  drain_teardowns();
  {
    std::lock_guard lock(teardown_mutex);
    if (teardown_thread != nullptr) {
      teardown_stop.store(true, std::memory_order_release);
      teardown_thread->join();
      delete teardown_thread;
      // Null again, so an instance created after the exit starts a new thread.
      teardown_thread = nullptr;
    }
  }
  // After the join, because each teardown calls ara_unbind.
  plugin::ara_exit_library(seconds);
}

void pin_module() {
  // The qualifier matters: an unqualified call would find this function and recurse.
  plugin::pin_module();
}

// --- state ---------------------------------------------------------------------------------

tresult restore_state(PluginState& state, void* stream) {
  if (stream == nullptr) return kResultFalse;
  const std::string bytes = read_state_stream(stream);
  // Logged before the bytes are applied, so a state that is refused still leaves its size in the
  // trace.
  plugin::instance_trace("plugin " + plugin::address_text(&state) + " setState " +
                         std::to_string(bytes.size()) + " bytes");
  return restore_engine_state(*state.shared, bytes) ? kResultOk : kResultFalse;
}

tresult save_state(PluginState& state, void* stream) {
  std::string bytes = save_engine_state(*state.shared);
  if (stream == nullptr) return kResultFalse;
  const BStreamTable& t = table_of<BStreamTable>(stream);
  std::size_t done = 0;
  // Pieces of at most 1 << 20 bytes keep the length within int32. A state of 2,621,440 bytes goes
  // out as 1,048,576 twice and then 524,288; an empty state writes nothing and succeeds.
  while (done < bytes.size()) {
    const auto piece =
        static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    std::int32_t written = 0;
    // A write that reports success but no progress counts as a failure, or the loop would never
    // end.
    if (t.write(stream, bytes.data() + done, piece, &written) != kResultOk || written <= 0)
      return kResultFalse;
    // A short write continues from where it stopped. The cap keeps `done` within the buffer even
    // if the stream reports more than it was given.
    done += static_cast<std::size_t>(std::min(written, piece));
  }
  return kResultOk;
}

}  // namespace nv::vst3
