#pragma once
// The standalone's audio devices: one output (render) and one input
// (capture) stream on the computer's audio system, through PortAudio's JACK
// and ALSA host APIs. Devices are found by name or fall back to the system
// default; each stream asks for the wanted rate and a fixed buffer and falls
// back to the device's own rate and buffer, with a notice for every deviation.
//
// The data callbacks run on the audio system's threads; they are handed the
// interleaved 32-bit float block and must not lock, allocate or wait.
//
//   AudioSettings settings{.sample_rate = 48000, .buffer_size = 256};
//   auto out = open_output_stream(settings, [&](std::span<float> b, std::size_t c) { ... });
//   if (out.stream) ... out.notices ...

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nv::standalone {

// The audio choice of the preferences.
struct AudioSettings {
  std::string audio_host;    // carried along, never used to pick devices
  std::string audio_device;  // wanted output device, by name; empty: the default
  std::string input_device;  // wanted input device, by name; empty: the default
  std::uint32_t sample_rate = 48000;
  std::uint32_t buffer_size = 512;
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

// Starts the audio layer once per process (idempotent, thread-safe) and says
// whether it could be started.
bool audio_layer_ready();
// Ends the audio layer; the next audio_layer_ready() looks for the audio
// systems and devices afresh (a JACK server started since). No stream may
// be open.
void shutdown_audio_layer();

// The audio systems offered.
std::vector<std::string> audio_host_names();
// Names of the active output and input devices, in enumeration order; empty
// when they cannot be enumerated.
std::vector<std::string> output_device_names(std::string_view host = {});
std::vector<std::string> input_device_names(std::string_view host = {});

// The chosen name: the wanted text trimmed, equal byte for byte, else the
// first name containing it in any letter case; none for an empty text.
std::optional<std::size_t> find_device_by_name(std::span<const std::string> names,
                                               std::string_view wanted);

// How opening one stream went.
struct OpenOutcome {
  bool failed = false;
  std::uint32_t rate = 0;       // rate used, when not failed
  bool buffer_refused = false;  // the fixed buffer was refused
};

// The notice texts of one direction ("Output" or "Input").
std::vector<std::string> build_device_notices(std::string_view direction, std::string_view wanted,
                                              std::span<const std::string> names,
                                              std::optional<std::size_t> chosen,
                                              const OpenOutcome& outcome,
                                              const AudioSettings& settings);

// A block callback: the interleaved block and its channel count.
using OutputBlockFn = void (*)(void* context, std::span<float> block, std::size_t channels);
using InputBlockFn = void (*)(void* context, std::span<const float> block, std::size_t channels);
// Called once the stream is built and before it starts, with the rate and
// channel count it runs at: the callback's state is made here.
using PrepareFn = void (*)(void* context, std::uint32_t sample_rate, std::size_t channels);

// What the device reports beside the data, counted by the stream's callback.
struct StreamCounters {
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> underruns{0};  // output underflows or input overflows
};

// An open and started stream; destroying it stops it and closes the device.
class AudioStream {
 public:
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  std::string device_name() const { return device_; }
  std::uint32_t sample_rate() const { return rate_; }
  std::size_t channels() const { return channels_; }
  bool buffer_refused() const { return buffer_refused_; }
  const StreamCounters& counters() const { return counters_; }

  // The layer's callback glue (public for the C trampoline only).
  struct Glue;

 private:
  friend struct StreamOpener;
  AudioStream() = default;
  void* stream_ = nullptr;
  std::unique_ptr<Glue> glue_;
  std::string device_;
  std::uint32_t rate_ = 0;
  std::size_t channels_ = 0;
  bool buffer_refused_ = false;
  StreamCounters counters_;
};

struct OpenedStream {
  std::unique_ptr<AudioStream> stream;  // null when there is none
  std::vector<std::string> notices;
};

// Opens the wanted (or default) output device at the settings' rate and
// buffer with their fallbacks. `channels_wanted` 0 takes the device's own
// maximum (at most 2). Never fails: without a stream the notices say why.
OpenedStream open_output_stream(const AudioSettings& settings, OutputBlockFn fn, void* context,
                                PrepareFn prepare = nullptr, std::size_t channels_wanted = 0);
OpenedStream open_input_stream(const AudioSettings& settings, InputBlockFn fn, void* context,
                               PrepareFn prepare = nullptr, std::size_t channels_wanted = 0);

}  // namespace nv::standalone
