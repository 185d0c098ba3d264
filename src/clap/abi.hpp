/*
 * Gives host and plug-in one shared memory layout, so that each can call the other through plain
 * function pointers. The host starts at clap_plugin_entry, asks get_factory for a factory by its
 * text identifier, and has that factory create a clap_plugin. From then on both sides look up
 * further tables of functions by identifier through get_extension, which returns an untyped
 * pointer that the caller casts to the matching record. Audio, events and transport arrive through
 * clap_process, one block at a time. The assertions at the end stop the build when a changed
 * member or type shifts the layout they check.
 */
#pragma once
// The binary interface of CLAP 1.2 as this module needs it: C records of
// function pointers and data, in the published member order at natural
// alignment, C calling convention. Identifiers are zero-terminated texts.

#include <cstddef>
#include <cstdint>

namespace nv::clap {

extern "C" {

// Three 32-bit numbers take 12 bytes, so in the records that begin with a version the next pointer
// sits at offset 16, after 4 bytes of padding.
struct clap_version {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t revision;
};

// Declared ahead because the factory record names both types by pointer before either is defined.
struct clap_host;
struct clap_plugin;

struct clap_plugin_entry {
  clap_version version;
  bool (*init)(const char* plugin_path);
  void (*deinit)();
  // The result is untyped since the record depends on the identifier: the caller must cast to the
  // type that belongs to the text it passed, and null means the factory is not offered.
  const void* (*get_factory)(const char* factory_id);
};

struct clap_plugin_descriptor {
  clap_version version;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* plugin_version;
  const char* description;
  // An array of texts without a count; a null pointer marks its end, so leaving that out would
  // make the reader run past the array.
  const char* const* features;
};

struct clap_plugin_factory {
  std::uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
  const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                         std::uint32_t index);
  const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                      const char* plugin_id);
};

struct clap_host {
  clap_version version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* host_version;
  // Takes the host record itself as first argument, as the other host functions do, so that the
  // host can find its own data through host_data.
  const void* (*get_extension)(const clap_host* host, const char* extension_id);
  void (*request_restart)(const clap_host* host);
  void (*request_process)(const clap_host* host);
  void (*request_callback)(const clap_host* host);
};

// Sits at the start of an event record, which lets the event lists pass pointers to this header
// alone. A receiver checks space_id and type before it casts to the larger record.
struct clap_event_header {
  std::uint32_t size;
  std::uint32_t time;
  std::uint16_t space_id;
  std::uint16_t type;
  std::uint32_t flags;
};

// Song positions are fixed-point integers with 31 fraction bits: beat 1.5 is stored as 3221225472,
// and dividing by this factor gives 1.5 again.
inline constexpr std::int64_t beattime_factor = std::int64_t{1} << 31;
inline constexpr std::int64_t sectime_factor = std::int64_t{1} << 31;

// These bits tell which members of clap_event_transport hold meaningful values. A reader has to
// test the bit before it uses the member, as transport_of does for seconds, tempo and the loop.
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TEMPO = 1u << 0;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_PLAYING = 1u << 4;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_RECORDING = 1u << 5;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6;

struct clap_event_transport {
  clap_event_header header;
  std::uint32_t flags;
  std::int64_t song_pos_beats;
  std::int64_t song_pos_seconds;
  double tempo;
  double tempo_inc;
  std::int64_t loop_start_beats;
  std::int64_t loop_end_beats;
  std::int64_t loop_start_seconds;
  std::int64_t loop_end_seconds;
  std::int64_t bar_start;
  std::int32_t bar_number;
  std::uint16_t tsig_num;
  std::uint16_t tsig_denom;
};

// Samples are not interleaved: data32 or data64 points to channel_count pointers, one for each
// channel. The one that is not in use may be null, so both need a test before use.
struct clap_audio_buffer {
  float** data32;
  double** data64;
  std::uint32_t channel_count;
  std::uint32_t latency;
  std::uint64_t constant_mask;
};

struct clap_input_events {
  void* ctx;
  std::uint32_t (*size)(const clap_input_events* list);
  const clap_event_header* (*get)(const clap_input_events* list, std::uint32_t index);
};

struct clap_output_events {
  void* ctx;
  bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

struct clap_process {
  std::int64_t steady_time;
  std::uint32_t frames_count;
  // May be null when the host has no transport to report; transport_of then returns its defaults
  // with the offline flag filled in.
  const clap_event_transport* transport;
  const clap_audio_buffer* audio_inputs;
  clap_audio_buffer* audio_outputs;
  std::uint32_t audio_inputs_count;
  std::uint32_t audio_outputs_count;
  const clap_input_events* in_events;
  const clap_output_events* out_events;
};

using clap_process_status = std::int32_t;
inline constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;

struct clap_plugin {
  const clap_plugin_descriptor* desc;
  // Belongs to the plug-in. It holds the address of the ClapPlugin, and plugin_of turns it back
  // into one.
  void* plugin_data;
  bool (*init)(const clap_plugin* plugin);
  void (*destroy)(const clap_plugin* plugin);
  bool (*activate)(const clap_plugin* plugin, double sample_rate, std::uint32_t min_frames,
                   std::uint32_t max_frames);
  void (*deactivate)(const clap_plugin* plugin);
  bool (*start_processing)(const clap_plugin* plugin);
  void (*stop_processing)(const clap_plugin* plugin);
  void (*reset)(const clap_plugin* plugin);
  clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
  const void* (*get_extension)(const clap_plugin* plugin, const char* id);
  void (*on_main_thread)(const clap_plugin* plugin);
};

// --- extensions ---------------------------------------------------------------------

inline constexpr std::size_t CLAP_NAME_SIZE = 256;

struct clap_window {
  const char* api;
  // The four members share the same 8 bytes, and the text in api tells which of them is valid. The
  // X11 window number is an integer rather than a pointer, so zero stands for no window.
  union {
    void* cocoa;
    unsigned long x11;
    void* win32;
    void* ptr;
  };
};

struct clap_gui_resize_hints {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  bool preserve_aspect_ratio;
  std::uint32_t aspect_ratio_width;
  std::uint32_t aspect_ratio_height;
};

struct clap_plugin_gui {
  bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
  bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
  bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
  void (*destroy)(const clap_plugin* plugin);
  bool (*set_scale)(const clap_plugin* plugin, double scale);
  bool (*get_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*can_resize)(const clap_plugin* plugin);
  bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
  bool (*adjust_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*set_size)(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height);
  bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
  bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
  void (*suggest_title)(const clap_plugin* plugin, const char* title);
  bool (*show)(const clap_plugin* plugin);
  bool (*hide)(const clap_plugin* plugin);
};

using clap_id = std::uint32_t;
// Marks "no identifier". Zero cannot serve for that, because it is a valid identifier: the ports
// and the stereo configuration in plugin.cpp use it.
inline constexpr clap_id CLAP_INVALID_ID = 0xFFFFFFFFu;

// "clap.timer-support": the host's timers on its main thread.
struct clap_host_timer_support {
  bool (*register_timer)(const clap_host* host, std::uint32_t period_ms, clap_id* timer_id);
  bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};
struct clap_plugin_timer_support {
  void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};

struct clap_istream {
  void* ctx;
  // The signed result is the number of bytes moved, which may be less than the size asked for, so
  // callers have to loop. The loops in plugin.cpp take zero or a negative result as failure.
  std::int64_t (*read)(const clap_istream* stream, void* buffer, std::uint64_t size);
};

struct clap_ostream {
  void* ctx;
  std::int64_t (*write)(const clap_ostream* stream, const void* buffer, std::uint64_t size);
};

struct clap_plugin_state {
  bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
  bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

inline constexpr std::int32_t CLAP_RENDER_REALTIME = 0;
inline constexpr std::int32_t CLAP_RENDER_OFFLINE = 1;

struct clap_plugin_render {
  bool (*has_hard_realtime_requirement)(const clap_plugin* plugin);
  bool (*set)(const clap_plugin* plugin, std::int32_t mode);
};

struct clap_plugin_latency {
  std::uint32_t (*get)(const clap_plugin* plugin);
};

inline constexpr std::uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1u << 0;

struct clap_audio_port_info {
  std::uint32_t id;
  char name[CLAP_NAME_SIZE];
  std::uint32_t flags;
  std::uint32_t channel_count;
  const char* port_type;
  // Identifier of the port in the other direction with which this one can share a buffer;
  // CLAP_INVALID_ID would rule sharing out.
  std::uint32_t in_place_pair;
};

struct clap_plugin_audio_ports {
  std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
  bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input,
              clap_audio_port_info* info);
};

// The two bool members are each followed by 3 bytes of padding, and the first channel count by 4
// more, to align what comes after. Reordering members to close these gaps would break the layout.
struct clap_audio_ports_config {
  std::uint32_t id;
  char name[CLAP_NAME_SIZE];
  std::uint32_t input_port_count;
  std::uint32_t output_port_count;
  bool has_main_input;
  std::uint32_t main_input_channel_count;
  const char* main_input_port_type;
  bool has_main_output;
  std::uint32_t main_output_channel_count;
  const char* main_output_port_type;
};

struct clap_plugin_audio_ports_config {
  std::uint32_t (*count)(const clap_plugin* plugin);
  bool (*get)(const clap_plugin* plugin, std::uint32_t index, clap_audio_ports_config* config);
  bool (*select)(const clap_plugin* plugin, std::uint32_t config_id);
};

inline constexpr std::uint64_t CLAP_TRACK_INFO_HAS_TRACK_NAME = 1u << 0;

struct clap_color {
  std::uint8_t alpha;
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

struct clap_track_info {
  std::uint64_t flags;
  char name[CLAP_NAME_SIZE];
  clap_color color;
  std::int32_t audio_channel_count;
  const char* audio_port_type;
};

struct clap_plugin_track_info {
  void (*changed)(const clap_plugin* plugin);
};

struct clap_host_track_info {
  bool (*get)(const clap_host* host, clap_track_info* info);
};

// ARA's CLAP binding.
struct clap_ara_factory {
  std::uint32_t (*get_factory_count)(const clap_ara_factory* factory);
  const void* (*get_ara_factory)(const clap_ara_factory* factory, std::uint32_t index);
  const char* (*get_plugin_id)(const clap_ara_factory* factory, std::uint32_t index);
};

// The result of bind_to_document_controller is the ARA instance record for this plug-in, or null
// when the binding is refused.
struct clap_ara_plugin_extension {
  const void* (*get_factory)(const clap_plugin* plugin);
  const void* (*bind_to_document_controller)(const clap_plugin* plugin, void* controller,
                                             std::uint32_t known_roles,
                                             std::uint32_t assigned_roles);
};

}  // extern "C"

// 12 bytes of version, 4 of padding and three 8-byte pointers make 40. The numbers below assume
// 8-byte pointers, so a 32-bit build fails here.
static_assert(sizeof(clap_plugin_entry) == 40);
static_assert(offsetof(clap_plugin_descriptor, id) == 16 && sizeof(clap_plugin_descriptor) == 88);
static_assert(offsetof(clap_host, host_data) == 16 && sizeof(clap_host) == 88);
// The 16-byte header and 4 bytes of flags end at 20, so the first 64-bit position moves to 24.
// Nine 8-byte members follow up to 96, and the bar number with the two time signature halves fills
// the last 8.
static_assert(sizeof(clap_event_transport) == 104 &&
              offsetof(clap_event_transport, song_pos_beats) == 24 &&
              offsetof(clap_event_transport, bar_number) == 96);
static_assert(sizeof(clap_audio_buffer) == 32);
static_assert(sizeof(clap_process) == 64 && offsetof(clap_process, transport) == 16 &&
              offsetof(clap_process, audio_inputs_count) == 40);
static_assert(sizeof(clap_plugin) == 96);
static_assert(sizeof(clap_window) == 16);
static_assert(sizeof(clap_gui_resize_hints) == 12);
// The identifier and name end at 260, flags and channel count at 268, so the pointer is aligned to
// 272. The last member ends at 284 and tail padding brings the size to 288.
static_assert(sizeof(clap_audio_port_info) == 288 &&
              offsetof(clap_audio_port_info, port_type) == 272);
static_assert(sizeof(clap_audio_ports_config) == 304 &&
              offsetof(clap_audio_ports_config, main_input_port_type) == 280 &&
              offsetof(clap_audio_ports_config, main_output_port_type) == 296);
// Flags take 8 bytes, the name 256, the colour 4 and the channel count 4, so the pointer lands on
// 272 without padding.
static_assert(sizeof(clap_track_info) == 280 && offsetof(clap_track_info, audio_port_type) == 272);

}  // namespace nv::clap
