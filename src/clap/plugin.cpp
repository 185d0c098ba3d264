/*
 * Implements a CLAP audio effect on top of the engine, the editor window and the ARA binding. The
 * entry table leads to a factory, which makes a ClapPlugin whose plugin_data pointer brings
 * callbacks back to their own instance. Creation builds the engine without starting threads;
 * plugin_init starts the worker and the command server, and plugin_destroy ends them. Processing
 * takes one of three paths, depending on whether a document binding exists and whether it has the
 * playback renderer role. The binding and the offline flag are atomics, because other callbacks
 * set them than the one that processes audio.
 */
#include "clap/plugin.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "engine/engine_commands.hpp"
#include "engine/engine_worker.hpp"

namespace nv::clap {

namespace {

// --- the plug-in callbacks ------------------------------------------------------------

void read_track_name(ClapPlugin& p) {
  // Each early return leaves the channel name as it was: no host, no extension, a failed query, or
  // a host that does not flag the track name as present.
  if (p.host == nullptr || p.host->get_extension == nullptr) return;
  const void* ext = p.host->get_extension(p.host, "clap.track-info/1");
  // Hosts may know the extension by its draft identifier; the same record layout is used for both.
  if (ext == nullptr) ext = p.host->get_extension(p.host, "clap.track-info.draft/1");
  const auto* info_ext = static_cast<const clap_host_track_info*>(ext);
  if (info_ext == nullptr || info_ext->get == nullptr) return;
  clap_track_info info{};
  if (!info_ext->get(p.host, &info) || (info.flags & CLAP_TRACK_INFO_HAS_TRACK_NAME) == 0) return;
  // The string constructor reads up to the first zero byte, so a host that fills all 256 bytes
  // without a terminator would otherwise make it read past the array.
  info.name[CLAP_NAME_SIZE - 1] = '\0';
  std::string name(info.name);
  // Invalid UTF-8 bytes become U+FFFD.
  std::string clean;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The top bits of the lead byte give the length: 0xC3 shifted right by 5 is 6, so it starts a
    // 2-byte sequence. A continuation byte in lead position matches no case and gets 0.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    // The length test comes before the loop so that a sequence cut off at the end of the name is
    // not read beyond it. For the bytes 41 C3 28, 41 is copied, C3 claims two bytes but 28 is no
    // continuation, so C3 is replaced.
    bool ok = len > 0 && i + len <= name.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (ok) {
      clean.append(name, i, len);
      i += len;
    } else {
      clean += "\xEF\xBF\xBD";
      // Advances by one byte, not by the claimed length, so that a valid character right after a
      // broken lead byte is kept.
      ++i;
    }
  }
  set_channel_name(*p.shared, std::move(clean));
}

bool plugin_init(const clap_plugin* cp) {
  ClapPlugin& p = *plugin_of(cp);
  plugin::pin_module();
  // The link is moved out and the optional emptied, so a repeated call of init cannot start a
  // second worker or server. A null usage pointer guards the statistics below in the same way.
  if (p.pending_worker) {
    TransferLink link = std::move(*p.pending_worker);
    p.pending_worker.reset();
    p.worker = spawn_worker(p.shared, std::move(link), 2, WorkerSettings{2, 0.25},
                            std::chrono::milliseconds(20));
    p.server = start_engine_command_server(p.shared, "clap");
  }
  if (!p.usage) p.usage = plugin::start_plugin_usage_statistics("clap");
  read_track_name(p);
  return true;
}

void close_window(ClapPlugin& p);

// Takes the instance down in dependency order: first the window, which was opened with the shared
// state, then the threads, the binding and the statistics, and the memory last. The pointer the
// host holds is invalid afterwards.
void plugin_destroy(const clap_plugin* cp) {
  ClapPlugin* p = plugin_of(cp);
  close_window(*p);
  // Must come before the join, which blocks until the worker thread has ended. An instance that
  // was never initialised has no worker or server, hence the tests.
  p->shared->stop.store(true, std::memory_order_seq_cst);
  if (p->worker && p->worker->joinable()) p->worker->join();
  if (p->server) stop_command_server(*p->server);
  // The exchange clears the member before the binding is released. It yields null if nothing was
  // bound, so ara_unbind has to accept null.
  plugin::ara_unbind(p->binding.exchange(nullptr));
  plugin::close_plugin_usage_statistics(std::move(p->usage));
  delete p;
}

// Hands the host's rate to the places that keep their own copy: this instance, the ARA binding if
// there is one, and the shared state, where it is stored as an unsigned integer. The stage is
// prepared for the largest block the host announces; the minimum is ignored.
bool plugin_activate(const clap_plugin* cp, double rate, std::uint32_t, std::uint32_t max_frames) {
  ClapPlugin& p = *plugin_of(cp);
  p.sample_rate = rate;
  plugin::ara_set_sample_rate(p.binding.load(std::memory_order_acquire), rate);
  p.stage.prepare(max_frames);
  p.shared->sample_rate.store(plugin::rate_to_unsigned(rate), std::memory_order_relaxed);
  return true;
}

// This and the next function fill the callback slots that need no work, because the host calls
// through the table and a slot must not be left null.
void nothing(const clap_plugin*) {}
bool yes(const clap_plugin*) {
  return true;
}

// Converts the host's transport into samples at the current rate. Without a transport just the
// offline flag is set and the rest keeps the defaults of HostTransport.
HostTransport transport_of(const ClapPlugin& p, const clap_event_transport* t) {
  HostTransport h;
  h.offline = p.offline.load(std::memory_order_relaxed);
  if (t == nullptr) return h;
  const double rate = p.sample_rate;
  // The fixed-point seconds are scaled back and multiplied by the rate: 1.5 seconds at 48000 gives
  // sample 72000. Without a seconds timeline the position is 0.
  h.position = (t->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0
                   ? plugin::round_to_samples(static_cast<double>(t->song_pos_seconds) /
                                              static_cast<double>(sectime_factor) * rate)
                   : 0;
  const bool has_tempo = (t->flags & CLAP_TRANSPORT_HAS_TEMPO) != 0;
  h.tempo = has_tempo ? t->tempo : 120.0;
  // All three bits are needed, since loop points come in beats and need both the beat position and
  // a real tempo. The fallback of 120 above is not used here, and the test for a positive tempo
  // keeps the division valid.
  const std::uint32_t loop_bits =
      CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_LOOP_ACTIVE;
  if ((t->flags & loop_bits) == loop_bits && t->tempo > 0.0) {
    const double f = static_cast<double>(beattime_factor);
    const double b = static_cast<double>(t->song_pos_beats) / f;
    // Loop points are placed by their distance in beats from the current position. At tempo 120
    // and rate 48000 a beat is 24000 samples; at beat 4, sample 96000, a loop from beat 2 to 10
    // becomes 48000 to 240000. This treats the tempo as constant over that span.
    const double to_samples = 60.0 / t->tempo * rate;
    h.cycle_active = true;
    h.cycle_start =
        h.position +
        plugin::round_to_samples((static_cast<double>(t->loop_start_beats) / f - b) * to_samples);
    h.cycle_end = h.position + plugin::round_to_samples(
                                   (static_cast<double>(t->loop_end_beats) / f - b) * to_samples);
  }
  h.playing = (t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
  return h;
}

// Handles one block on the first output port. With a binding that is no playback renderer, the
// input passes through and editor voices are added; with a renderer, the document is rendered in
// place of the input; without a binding, the engine processes the input.
clap_process_status plugin_process(const clap_plugin* cp, const clap_process* process) {
  ClapPlugin& p = *plugin_of(cp);
  if (process == nullptr || process->frames_count == 0 || process->audio_outputs_count == 0 ||
      process->audio_outputs == nullptr)
    return CLAP_PROCESS_CONTINUE;
  const std::size_t frames = process->frames_count;
  clap_audio_buffer& out = process->audio_outputs[0];
  if (out.data32 == nullptr) {
    // Only 64-bit buffers (never offered: every port is 32-bit): silence.
    if (out.data64 != nullptr)
      for (std::uint32_t i = 0; i < out.channel_count; ++i)
        if (out.data64[i] != nullptr) std::fill_n(out.data64[i], frames, 0.0);
    return CLAP_PROCESS_CONTINUE;
  }
  const clap_audio_buffer* in = process->audio_inputs_count > 0 && process->audio_inputs != nullptr
                                    ? &process->audio_inputs[0]
                                    : nullptr;
  // Becomes 0 when the port is missing or has no 32-bit buffers, so the tests for in_channels
  // further down also guard the use of in.
  const std::size_t in_channels = in != nullptr && in->data32 != nullptr ? in->channel_count : 0;
  // Loaded once so that the whole block works with the same binding. The acquire pairs with the
  // release store in ara_bind and makes the object's contents visible here.
  plugin::AraPlugInBinding* binding = p.binding.load(std::memory_order_acquire);
  const bool renders =
      binding != nullptr && (plugin::ara_roles(*binding) & plugin::ara_playback_renderer_role) != 0;
  // The host's buffer may have fewer channels than the selected configuration, and the smaller
  // count keeps the stage within the pointers the host gave. The kept count below is what the
  // stage accepted and bounds later channel access.
  const std::size_t used = std::min<std::size_t>(p.channel_count, out.channel_count);
  const std::size_t kept = p.stage.stage_outputs(out.data32, used, frames);
  const auto outs = p.stage.outputs();

  if (binding != nullptr && !renders) {
    std::span<float> staged[plugin::ChannelStage::max_channels];
    for (std::size_t i = 0; i < kept; ++i) staged[i] = outs[i];
    if (in_channels > 0)
      p.stage.stage_inputs(in->data32, in_channels, frames,
                           std::span<const std::span<float>>(staged, kept));
    const auto ins = p.stage.inputs();
    for (std::uint32_t i = 0; i < out.channel_count; ++i) {
      float* o = out.data32[i];
      if (o == nullptr) continue;
      if (in_channels == 0) {
        std::fill_n(o, frames, 0.0f);
        continue;
      }
      // Surplus outputs repeat the last input channel: with a mono input and a stereo output, both
      // outputs take channel 0.
      const std::size_t k = std::min<std::size_t>(i, in_channels - 1);
      // Prefers the staged input and falls back to the host's pointer for a channel the stage did
      // not take. That pointer can be null, which gives silence, or the output itself, which needs
      // no copy; memmove also permits partly overlapping buffers.
      const float* src = k < ins.size() ? ins[k].data() : in->data32[k];
      if (src == nullptr)
        std::fill_n(o, frames, 0.0f);
      else if (src != o)
        std::memmove(o, src, frames * sizeof(float));
    }
    // Comes after the copy, since the copy overwrites the outputs and would erase the voices.
    plugin::add_editor_voices(p.engine, std::span<const std::span<float>>(staged, kept));
  } else if (kept > 0) {
    const HostTransport transport = transport_of(p, process->transport);
    if (renders) {
      // An offline render counts as playing, so the document sounds even if the host leaves the
      // playing flag clear.
      plugin::ara_render(*binding, outs, transport.position, p.sample_rate,
                         transport.playing || transport.offline);
      plugin::add_editor_voices(p.engine, outs);
    } else {
      std::span<const std::span<const float>> ins;
      // The engine is handed silent channels when there is no input or the stage takes none, so it
      // can still run for this block.
      if (in_channels > 0 && p.stage.stage_inputs(in->data32, in_channels, frames, outs) > 0)
        ins = p.stage.inputs();
      else
        ins = p.stage.silence(frames);
      engine_process(p.engine, ins, outs, transport);
    }
  }
  // Runs last and over the host's channels rather than the staged ones, so that it covers all
  // three paths, including samples passed through from the input.
  for (std::uint32_t i = 0; i < out.channel_count; ++i)
    if (out.data32[i] != nullptr) plugin::scrub_non_finite(std::span<float>(out.data32[i], frames));
  return CLAP_PROCESS_CONTINUE;
}

// --- gui ------------------------------------------------------------------------------

bool gui_api_supported(const clap_plugin*, const char* api, bool floating) {
  // Accepts embedding in an X11 window and nothing else. It also fills the create slot of the
  // table below: create makes no window, it just confirms the request, and the window is opened in
  // gui_set_parent.
  return !floating && api != nullptr && std::strcmp(api, "x11") == 0;
}
bool gui_preferred_api(const clap_plugin*, const char** api, bool* floating) {
  if (api != nullptr) *api = "x11";
  if (floating != nullptr) *floating = false;
  return true;
}
// Both functions are required, because a timer that could not be unregistered again would keep
// calling after the window is gone.
const clap_host_timer_support* host_timers(const ClapPlugin& p) {
  if (p.host == nullptr || p.host->get_extension == nullptr) return nullptr;
  const auto* t = static_cast<const clap_host_timer_support*>(
      p.host->get_extension(p.host, "clap.timer-support"));
  return t != nullptr && t->register_timer != nullptr && t->unregister_timer != nullptr ? t
                                                                                        : nullptr;
}

// The window's frames come from a host timer when the host has timers.
bool register_frame_timer(ClapPlugin& p) {
  // A timer already registered is kept, so repeated calls do not add a second one. A host that
  // reports success but leaves the identifier invalid is treated as having no timers.
  if (p.frame_timer != CLAP_INVALID_ID) return true;
  const clap_host_timer_support* timers = host_timers(p);
  clap_id id = CLAP_INVALID_ID;
  if (timers == nullptr || !timers->register_timer(p.host, plugin::editor_frame_interval_ms, &id) ||
      id == CLAP_INVALID_ID)
    return false;
  p.frame_timer = id;
  return true;
}

void unregister_frame_timer(ClapPlugin& p) {
  if (p.frame_timer == CLAP_INVALID_ID) return;
  // The member is cleared before the host is called, so on_timer no longer matches this identifier
  // while the timer is being removed.
  const clap_id id = std::exchange(p.frame_timer, CLAP_INVALID_ID);
  if (const clap_host_timer_support* timers = host_timers(p))
    (void)timers->unregister_timer(p.host, id);
}

// Does nothing harmful if no window is open, so destroy, gui_destroy and gui_set_parent can call
// it without a test. The window is first moved out of the instance, which makes a timer call
// during closing find none to draw.
void close_window(ClapPlugin& p) {
  std::optional<plugin::EditorWindow> window;
  window.swap(p.window);
  unregister_frame_timer(p);
  if (window) plugin::close_editor_window(*window);
}

void on_timer(const clap_plugin* cp, clap_id id) {
  ClapPlugin& p = *plugin_of(cp);
  // The second test is needed because frame_timer itself holds the invalid identifier while no
  // timer is registered, and the two would then compare equal.
  if (id == p.frame_timer && id != CLAP_INVALID_ID && p.window)
    plugin::tick_editor_window(*p.window);
}
const clap_plugin_timer_support timer_ext = {&on_timer};

void gui_destroy(const clap_plugin* cp) {
  close_window(*plugin_of(cp));
}
// The host's scale is not taken: the editor follows the X screen's own
// (`EditorScale`), which is what a host expects once this answers false.
bool gui_set_scale(const clap_plugin*, double) {
  return false;
}
// Width and height are kept in points and given to the host in pixels, with the same conversion
// that sizes the window.
bool gui_get_size(const clap_plugin* cp, std::uint32_t* w, std::uint32_t* h) {
  ClapPlugin& p = *plugin_of(cp);
  if (w != nullptr) *w = p.scale.pixels(p.width);
  if (h != nullptr) *h = p.scale.pixels(p.height);
  return true;
}
bool gui_resize_hints(const clap_plugin*, clap_gui_resize_hints* hints) {
  if (hints == nullptr) return false;
  *hints = clap_gui_resize_hints{true, true, false, 0, 0};
  return true;
}
// Raises a proposal to the minimum of 400 by 300 points, expressed in pixels. There is no upper
// limit and no fixed ratio, in line with the hints above.
bool gui_adjust_size(const clap_plugin* cp, std::uint32_t* w, std::uint32_t* h) {
  ClapPlugin& p = *plugin_of(cp);
  if (w != nullptr) *w = std::max(*w, p.scale.pixels(400));
  if (h != nullptr) *h = std::max(*h, p.scale.pixels(300));
  return true;
}
// The window gets the stored points converted back to pixels, not the raw request, so its size
// agrees with what gui_get_size reports. Without a window the size is kept for the next one
// opened.
bool gui_set_size(const clap_plugin* cp, std::uint32_t w, std::uint32_t h) {
  ClapPlugin& p = *plugin_of(cp);
  p.width = p.scale.points(w, 400);
  p.height = p.scale.points(h, 300);
  if (p.window)
    (void)plugin::resize_editor_window(*p.window, p.scale.pixels(p.width),
                                       p.scale.pixels(p.height));
  return true;
}
// Opens the editor inside the host's window. The controller is passed along just when the binding
// leads to a document, and a window opened earlier stays closed even if opening the new one fails.
bool gui_set_parent(const clap_plugin* cp, const clap_window* window) {
  if (window == nullptr || window->x11 == 0) return false;
  ClapPlugin& p = *plugin_of(cp);
  plugin::AraPlugInBinding* b = p.binding.load(std::memory_order_acquire);
  auto document = plugin::ara_find_document(b);
  void* controller = document ? plugin::ara_controller_of(b) : nullptr;
  // A window already open goes first (with its timer).
  close_window(p);
  // The timer comes before the window because the result decides how frames are driven: by the
  // host's timer, or by a thread of the window's own. If opening fails, the timer is removed
  // again.
  const bool hosted = register_frame_timer(p);
  auto opened = plugin::open_editor_window(
      window->x11, p.shared, std::move(document), controller, p.scale.pixels(p.width),
      p.scale.pixels(p.height),
      hosted ? plugin::FrameDriver::host_timer : plugin::FrameDriver::own_thread, p.scale.value());
  if (!opened) {
    unregister_frame_timer(p);
    return false;
  }
  p.window = std::move(*opened);
  return true;
}
bool gui_set_transient(const clap_plugin*, const clap_window*) {
  return false;
}
void gui_suggest_title(const clap_plugin*, const char*) {}
bool gui_show(const clap_plugin* cp) {
  ClapPlugin& p = *plugin_of(cp);
  if (p.window) plugin::show_editor_window(*p.window);
  return true;
}
bool gui_hide(const clap_plugin* cp) {
  ClapPlugin& p = *plugin_of(cp);
  if (p.window) plugin::hide_editor_window(*p.window);
  return true;
}

// The order of the functions must match clap_plugin_gui. Several slots have the same signature, so
// the compiler would not notice two of them swapped.
const clap_plugin_gui gui_ext = {&gui_api_supported,
                                 &gui_preferred_api,
                                 &gui_api_supported,
                                 &gui_destroy,
                                 &gui_set_scale,
                                 &gui_get_size,
                                 &yes,
                                 &gui_resize_hints,
                                 &gui_adjust_size,
                                 &gui_set_size,
                                 &gui_set_parent,
                                 &gui_set_transient,
                                 &gui_suggest_title,
                                 &gui_show,
                                 &gui_hide};

// --- state ------------------------------------------------------------------------------

bool state_save(const clap_plugin* cp, const clap_ostream* stream) {
  ClapPlugin& p = *plugin_of(cp);
  const std::string bytes = save_engine_state(*p.shared);
  if (stream == nullptr || stream->write == nullptr) return false;
  // The state is written behind an 8-byte length, lowest byte first: 300 bytes of state give 2C 01
  // and six zero bytes, then the data, 308 bytes in total. The explicit length lets loading stop
  // at the right byte without relying on the end of the stream.
  std::string block(8 + bytes.size(), '\0');
  std::uint64_t n = bytes.size();
  for (int k = 0; k < 8; ++k)
    block[static_cast<std::size_t>(k)] = static_cast<char>((n >> (8 * k)) & 0xFF);
  std::memcpy(block.data() + 8, bytes.data(), bytes.size());
  std::size_t done = 0;
  while (done < block.size()) {
    const std::int64_t w = stream->write(stream, block.data() + done, block.size() - done);
    if (w <= 0) return false;
    // A stream may take just part of the data, so the loop goes on from where it stopped. The
    // minimum keeps the count within the block even if the host reports more bytes than it was
    // offered.
    done += std::min<std::size_t>(static_cast<std::size_t>(w), block.size() - done);
  }
  return true;
}

// Returns true once all n bytes have arrived, over as many reads as it takes; an early end or an
// error gives false with the buffer partly filled. With n equal to 0 it succeeds without reading.
bool read_exactly(const clap_istream* stream, char* into, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t r = stream->read(stream, into + done, n - done);
    if (r <= 0) return false;
    done += std::min<std::size_t>(static_cast<std::size_t>(r), n - done);
  }
  return true;
}

bool state_load(const clap_plugin* cp, const clap_istream* stream) {
  ClapPlugin& p = *plugin_of(cp);
  if (stream == nullptr || stream->read == nullptr) return false;
  unsigned char head[8];
  if (!read_exactly(stream, reinterpret_cast<char*>(head), 8)) return false;
  std::uint64_t n = 0;
  // Starts at the last byte, the highest one, so each shift makes room for the next lower: 2C 01
  // and six zeros give 1, then 1 * 256 + 44 = 300.
  for (int k = 7; k >= 0; --k) n = (n << 8) | head[k];
  // Checked before the string is allocated, so a damaged header cannot ask for an arbitrary amount
  // of memory; lengths above 2147483648 are refused.
  if (n > (std::uint64_t{1} << 31)) return false;
  std::string bytes(static_cast<std::size_t>(n), '\0');
  if (!read_exactly(stream, bytes.data(), bytes.size())) return false;
  return restore_engine_state(*p.shared, bytes).has_value();
}

const clap_plugin_state state_ext = {&state_save, &state_load};

// --- render, latency, ports, track info, ARA ----------------------------------------------

bool render_hard_realtime(const clap_plugin*) {
  return false;
}
bool render_set(const clap_plugin* cp, std::int32_t mode) {
  // Any mode other than offline counts as real time. Relaxed order is enough because the flag
  // stands alone and no other data is published with it.
  plugin_of(cp)->offline.store(mode == CLAP_RENDER_OFFLINE, std::memory_order_relaxed);
  return true;
}
const clap_plugin_render render_ext = {&render_hard_realtime, &render_set};

std::uint32_t latency_get(const clap_plugin*) {
  return 0;
}
const clap_plugin_latency latency_ext = {&latency_get};

std::uint32_t ports_count(const clap_plugin*, bool) {
  return 1;
}
bool ports_get(const clap_plugin* cp, std::uint32_t index, bool is_input,
               clap_audio_port_info* info) {
  if (index != 0 || info == nullptr) return false;
  const ClapPlugin& p = *plugin_of(cp);
  std::memset(info, 0, sizeof *info);
  info->id = 0;
  std::strcpy(info->name, is_input ? "Input" : "Output");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = p.channel_count;
  info->port_type = p.channel_count == 1 ? "mono" : "stereo";
  // Names the port with identifier 0 on the other side, which permits the host to pass the same
  // buffer for input and output. plugin_process therefore has to expect outputs that alias inputs.
  info->in_place_pair = 0;
  return true;
}
const clap_plugin_audio_ports ports_ext = {&ports_count, &ports_get};

std::uint32_t config_count(const clap_plugin*) {
  return 2;
}
bool config_get(const clap_plugin*, std::uint32_t index, clap_audio_ports_config* c) {
  if (index > 1 || c == nullptr) return false;
  std::memset(c, 0, sizeof *c);
  const bool mono = index == 1;
  // Index and identifier are the same here, 0 for stereo and 1 for mono, and config_select relies
  // on that mapping.
  c->id = index;
  std::strcpy(c->name, mono ? "Mono" : "Stereo");
  c->input_port_count = 1;
  c->output_port_count = 1;
  c->has_main_input = true;
  c->main_input_channel_count = mono ? 1 : 2;
  c->main_input_port_type = mono ? "mono" : "stereo";
  c->has_main_output = true;
  c->main_output_channel_count = mono ? 1 : 2;
  c->main_output_port_type = mono ? "mono" : "stereo";
  return true;
}
bool config_select(const clap_plugin* cp, std::uint32_t id) {
  if (id > 1) return false;
  // Takes effect through channel_count, which ports_get reports and plugin_process uses to limit
  // the channels it stages.
  plugin_of(cp)->channel_count = id == 0 ? 2 : 1;
  return true;
}
const clap_plugin_audio_ports_config config_ext = {&config_count, &config_get, &config_select};

void track_changed(const clap_plugin* cp) {
  read_track_name(*plugin_of(cp));
}
const clap_plugin_track_info track_ext = {&track_changed};

const void* ara_get_factory(const clap_plugin*) {
  return plugin::ara_factory();
}
const void* ara_bind(const clap_plugin* cp, void* controller, std::uint32_t, std::uint32_t roles) {
  ClapPlugin& p = *plugin_of(cp);
  // An instance is bound at most once: a second request gets null and the first binding stays
  // until plugin_destroy releases it.
  if (p.binding.load(std::memory_order_acquire) != nullptr) return nullptr;
  plugin::AraPlugInBinding* b = plugin::ara_bind(controller, roles);
  if (b == nullptr) return nullptr;
  p.binding.store(b, std::memory_order_release);
  // Needed when the host activates before it binds, since plugin_activate then had no binding to
  // tell. In the other order, plugin_activate passes the rate on later.
  plugin::ara_set_sample_rate(b, p.sample_rate);
  return plugin::ara_extension_instance(*b);
}
const clap_ara_plugin_extension ara_ext = {&ara_get_factory, &ara_bind};

// The tables are constants shared by all instances, so the returned pointers stay valid and the
// host does not own them. Identifiers are compared by content, and null is the answer for an
// unknown one.
const void* plugin_extension(const clap_plugin*, const char* id) {
  if (id == nullptr) return nullptr;
  const std::string_view name(id);
  if (name == "clap.gui") return &gui_ext;
  if (name == "clap.timer-support") return &timer_ext;
  if (name == "clap.state") return &state_ext;
  if (name == "clap.render") return &render_ext;
  if (name == "clap.latency") return &latency_ext;
  if (name == "clap.audio-ports") return &ports_ext;
  if (name == "clap.audio-ports-config") return &config_ext;
  if (name == "clap.track-info/1" || name == "clap.track-info.draft/1") return &track_ext;
  if (name == "org.ara-audio.ara.pluginextension/2" ||
      name == "org.ara-audio.ara.pluginextension.draft/2")
    return &ara_ext;
  return nullptr;
}

// --- entry and factories -----------------------------------------------------------------

const char* const features[] = {"audio-effect", "pitch-correction", "ara:supported", nullptr};

std::uint32_t factory_count(const clap_plugin_factory*) {
  return 1;
}
const clap_plugin_descriptor* factory_descriptor(const clap_plugin_factory*, std::uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}
const clap_plugin* factory_create(const clap_plugin_factory*, const clap_host* host,
                                  const char* id) {
  // A host that asks for another identifier gets null and no instance is built. Otherwise the
  // result points into a ClapPlugin on the heap, which plugin_destroy deletes.
  if (id == nullptr || std::strcmp(id, plugin_id) != 0) return nullptr;
  return &new_clap_plugin(host)->plugin;
}
const clap_plugin_factory plugin_factory = {&factory_count, &factory_descriptor, &factory_create};

std::uint32_t ara_factory_count(const clap_ara_factory*) {
  return 1;
}
const void* ara_factory_at(const clap_ara_factory*, std::uint32_t index) {
  return index == 0 ? plugin::ara_factory() : nullptr;
}
// Ties the ARA factory to the plug-in that implements it, using the same identifier that
// factory_create accepts.
const char* ara_plugin_id(const clap_ara_factory*, std::uint32_t index) {
  return index == 0 ? plugin_id : nullptr;
}
const clap_ara_factory ara_factory_ext = {&ara_factory_count, &ara_factory_at, &ara_plugin_id};

bool entry_init(const char*) {
  return true;
}
void entry_deinit() {
  plugin::ara_exit_library(2.0);
}
const void* entry_factory(const char* id) {
  if (id == nullptr) return nullptr;
  const std::string_view name(id);
  if (name == "clap.plugin-factory") return &plugin_factory;
  if (name == "org.ara-audio.ara.factory/2" || name == "org.ara-audio.ara.factory.draft/2")
    return &ara_factory_ext;
  return nullptr;
}

}  // namespace

const clap_plugin_descriptor descriptor = {{1, 2, 2},
                                           plugin_id,
                                           "Norvane - Vantone",
                                           "Umberlight",
                                           "https://umberlight.example/norvane-vantone",
                                           "",
                                           "",
                                           "0.1.0",
                                           "Note based pitch and time editing.",
                                           features};

// The initialiser consists of constants and function addresses, so the table is filled before any
// dynamic initialisation. clap_entry in module_entry.cpp copies it while the module loads and
// depends on this.
const clap_plugin_entry entry = {{1, 2, 2}, &entry_init, &entry_deinit, &entry_factory};

// Valid for records filled in by new_clap_plugin, which stores the owner's address in plugin_data;
// neither pointer is checked.
ClapPlugin* plugin_of(const clap_plugin* p) {
  return static_cast<ClapPlugin*>(p->plugin_data);
}

// The rate of 48000 and the stage size of 8192 are starting values that plugin_activate replaces.
// The host pointer is stored but not called here; the first call to it happens in plugin_init.
ClapPlugin* new_clap_plugin(const clap_host* host) {
  auto* p = new ClapPlugin;
  NewEngine made = new_engine(48000);
  // Copied before the engine is moved in the next line, as the moved-from engine can no longer be
  // relied on for it.
  p->shared = made.engine.shared;
  p->engine = std::move(made.engine);
  // Kept until plugin_init hands it to the worker, so an instance that is created and destroyed
  // without init never starts a thread.
  p->pending_worker = std::move(made.link);
  p->stage.prepare(8192);
  p->host = host;
  p->plugin = clap_plugin{
      &descriptor, p,        &plugin_init, &plugin_destroy, &plugin_activate,  &nothing,
      &yes,        &nothing, &nothing,     &plugin_process, &plugin_extension, &nothing};
  return p;
}

}  // namespace nv::clap
