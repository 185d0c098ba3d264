/*
 * Lists JACK and ALSA devices through PortAudio and opens output or input streams on them. Opening
 * resolves the wanted name to a device, falls back to the default one, negotiates channels, rate
 * and buffer, and lets the caller prepare before the stream starts. From then on PortAudio calls a
 * trampoline for each block, which passes the samples to the caller's function and updates the
 * counters. What differs from the settings is returned as notices for the user. The layer is
 * initialised on first use under a mutex, and streams must be destroyed before it is shut down.
 */
#include "standalone/audio_devices.hpp"

#include <portaudio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace nv::standalone {

// PortAudio holds a plain pointer to this as its user data, so it must keep its address and
// outlive the open stream. The block function of the other direction stays null.
struct AudioStream::Glue {
  OutputBlockFn output = nullptr;
  InputBlockFn input = nullptr;
  void* context = nullptr;
  std::size_t channels = 1;
  StreamCounters* counters = nullptr;
  // Lets the finished callback tell a stop by the owner from one that came from the device.
  std::atomic<bool> stopping{false};  // set before the owner stops the stream
};

namespace {

bool host_api_wanted(PaHostApiIndex api) {
  const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
  return info != nullptr && (info->type == paJACK || info->type == paALSA);
}

// The index is PortAudio's own device number, not the entry's position in a list.
struct DeviceEntry {
  PaDeviceIndex index = paNoDevice;
  std::string name;
};

// Devices of one direction on the JACK and ALSA host APIs, JACK first: where
// a JACK server runs it is the one the user set up for audio work.
std::vector<DeviceEntry> devices(bool output) {
  std::vector<DeviceEntry> out;
  if (!audio_layer_ready()) return out;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  // Two passes over the same devices put JACK entries first while keeping PortAudio's order within
  // each kind.
  for (int pass = 0; pass < 2; ++pass) {
    for (PaDeviceIndex i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      if (info == nullptr || !host_api_wanted(info->hostApi)) continue;
      const bool jack = Pa_GetHostApiInfo(info->hostApi)->type == paJACK;
      if (jack != (pass == 0)) continue;
      // A device with channels in both directions appears in both lists.
      if ((output ? info->maxOutputChannels : info->maxInputChannels) <= 0) continue;
      out.push_back({i, info->name != nullptr ? info->name : "(unnamed device)"});
    }
  }
  return out;
}

// The default device of a direction: JACK's when a server runs, else ALSA's.
PaDeviceIndex default_device(bool output) {
  if (!audio_layer_ready()) return paNoDevice;
  for (PaHostApiTypeId type : {paJACK, paALSA}) {
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(type);
    // PortAudio answers with a negative error code when the host API is not available.
    if (api < 0) continue;
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (info == nullptr) continue;
    const PaDeviceIndex d = output ? info->defaultOutputDevice : info->defaultInputDevice;
    // A JACK host without a default device for this direction does not end the search; ALSA is
    // asked next.
    if (d != paNoDevice) return d;
  }
  return paNoDevice;
}

// Keeps the order, so a position found among the names is also valid in the device list; the
// stream opener relies on this.
std::vector<std::string> names_of(const std::vector<DeviceEntry>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.name);
  return out;
}

// Returns a view into the caller's characters, so the result must not outlive the string behind
// it.
std::string_view trim(std::string_view s) {
  // The cast matters because std::isspace is undefined for negative values, which a plain char
  // above 127 can have.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Runs on PortAudio's callback side, so the block function must keep to real-time limits. Samples
// are interleaved: 480 frames on 2 channels make a block of 960 floats.
int output_trampoline(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* user) {
  auto* glue = static_cast<AudioStream::Glue*>(user);
  auto* data = static_cast<float*>(out);
  const std::span<float> block(data, frames * glue->channels);
  glue->output(glue->context, block, glue->channels);
  // Relaxed order is enough for the counters, since they are plain tallies and publish no other
  // data.
  glue->counters->blocks.fetch_add(1, std::memory_order_relaxed);
  glue->counters->frames.fetch_add(frames, std::memory_order_relaxed);
  // Raises the count by one per flagged block, whichever of the two conditions was reported.
  if ((flags & (paOutputUnderflow | paOutputOverflow)) != 0)
    glue->counters->underruns.fetch_add(1, std::memory_order_relaxed);
  return paContinue;
}

int input_trampoline(const void* in, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags flags, void* user) {
  auto* glue = static_cast<AudioStream::Glue*>(user);
  // A block without data is not passed on but still counts as a block with its frames.
  if (in != nullptr) {
    const std::span<const float> block(static_cast<const float*>(in), frames * glue->channels);
    glue->input(glue->context, block, glue->channels);
  }
  glue->counters->blocks.fetch_add(1, std::memory_order_relaxed);
  glue->counters->frames.fetch_add(frames, std::memory_order_relaxed);
  if ((flags & (paInputOverflow | paInputUnderflow)) != 0)
    glue->counters->underruns.fetch_add(1, std::memory_order_relaxed);
  return paContinue;
}

// The stream stopped on its own (a device gone, a server shut down).
void output_finished(void* user) {
  // PortAudio also calls this after a requested stop, which the flag keeps silent.
  if (!static_cast<AudioStream::Glue*>(user)->stopping.load())
    std::fputs("norvane-vantone: output stream: the stream stopped\n", stderr);
}
void input_finished(void* user) {
  if (!static_cast<AudioStream::Glue*>(user)->stopping.load())
    std::fputs("norvane-vantone: input stream: the stream stopped\n", stderr);
}

}  // namespace

namespace {
std::mutex layer_mutex;
bool layer_ready = false;  // under layer_mutex
}  // namespace

// A failed initialisation is tried again on the next call, so an audio system that appears later
// can still be used. After success the flag prevents further Pa_Initialize calls, each of which
// would need its own Pa_Terminate.
bool audio_layer_ready() {
  std::lock_guard lock(layer_mutex);
  if (!layer_ready) layer_ready = Pa_Initialize() == paNoError;
  return layer_ready;
}

// Pa_Terminate also closes streams that are still open, leaving their handles invalid, so every
// AudioStream must be gone by then. A later call to audio_layer_ready initialises the layer again.
void shutdown_audio_layer() {
  std::lock_guard lock(layer_mutex);
  if (layer_ready) Pa_Terminate();
  layer_ready = false;
}

std::vector<std::string> audio_host_names() {
  std::vector<std::string> out;
  if (!audio_layer_ready()) return out;
  // The count is negative on an error, in which case the loop does not run.
  for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i)
    if (host_api_wanted(i)) out.emplace_back(Pa_GetHostApiInfo(i)->name);
  return out;
}

std::vector<std::string> output_device_names(std::string_view) {
  return names_of(devices(true));
}
std::vector<std::string> input_device_names(std::string_view) {
  return names_of(devices(false));
}

// An exact match anywhere wins over a partial one, and among equals the first is taken. "usb"
// finds "USB Audio" because the second search ignores case and accepts part of a name. An empty
// wish gives no result, which leads the opener to the default device.
std::optional<std::size_t> find_device_by_name(std::span<const std::string> names,
                                               std::string_view wanted) {
  const std::string_view w = trim(wanted);
  if (w.empty()) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == w) return i;
  const std::string lw = lower(w);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (lower(names[i]).find(lw) != std::string::npos) return i;
  return std::nullopt;
}

// Builds the user's messages from the request and its outcome. Without a chosen device there is a
// single message; a fallback, a changed rate and a refused buffer each add their own.
std::vector<std::string> build_device_notices(std::string_view direction, std::string_view wanted,
                                              std::span<const std::string> names,
                                              std::optional<std::size_t> chosen,
                                              const OpenOutcome& outcome,
                                              const AudioSettings& settings) {
  const std::string low = lower(direction);
  const std::string dir(direction);
  if (!chosen || *chosen >= names.size()) return {"There is no " + low + " device."};
  const std::string& name = names[*chosen];
  std::vector<std::string> out;
  const std::string_view w = trim(wanted);
  // Repeats the lookup to learn whether the chosen device is a fallback; an empty wish is no
  // failed search.
  if (!w.empty() && !find_device_by_name(names, w))
    out.push_back(dir + " device \"" + std::string(w) + "\" was not found, so " + name +
                  " is used.");
  if (outcome.failed) {
    out.push_back(dir + " device " + name + " could not be opened, so there is no " + low +
                  " audio.");
    // Rate and buffer describe a running stream, so they are not reported after a failure.
    return out;
  }
  // With 96000 Hz in the settings and a stream at 48000 Hz, the message names both rates.
  if (outcome.rate != settings.sample_rate)
    out.push_back(dir + " device " + name + " does not support " +
                  std::to_string(settings.sample_rate) + " Hz and runs at " +
                  std::to_string(outcome.rate) + " Hz.");
  if (outcome.buffer_refused)
    out.push_back(dir + " device " + name + " refused a buffer of " +
                  std::to_string(settings.buffer_size) +
                  " frames and runs at its default buffer size.");
  return out;
}

AudioStream::~AudioStream() {
  if (stream_ != nullptr) {
    // Must be set before the stop, which triggers the finished callback. The glue is a member and
    // is freed only after this body, when the closed stream can no longer call into it.
    glue_->stopping.store(true);
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
  }
}

// Keeps opening apart from starting, so the caller's preparation fits between the two.
struct StreamOpener {
  static OpenedStream open(const AudioSettings& settings, bool output, OutputBlockFn out_fn,
                           InputBlockFn in_fn, void* context, std::size_t channels_wanted) {
    const char* direction = output ? "Output" : "Input";
    const std::vector<DeviceEntry> list = devices(output);
    const std::string& wanted = output ? settings.audio_device : settings.input_device;
    const std::vector<std::string> names = names_of(list);
    PaDeviceIndex device = paNoDevice;
    if (auto found = find_device_by_name(names, wanted)) device = list[*found].index;
    if (device == paNoDevice) device = default_device(output);
    std::optional<std::size_t> chosen;
    // Turns the device number back into a list position. A default device that is not in the list
    // leaves this empty, and the result is then the notice that there is no device.
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].index == device) chosen = i;

    OpenedStream result;
    OpenOutcome outcome;
    if (!chosen) {
      result.notices = build_device_notices(direction, wanted, names, chosen, outcome, settings);
      return result;
    }
    // Shared exit for failures: logs the cause, marks the outcome and returns the notices without
    // a stream.
    auto fail = [&](const char* what) {
      std::fprintf(stderr, "norvane-vantone: %s: %s\n", output ? "output" : "input", what);
      outcome.failed = true;
      result.stream.reset();
      result.notices = build_device_notices(direction, wanted, names, chosen, outcome, settings);
      return std::move(result);
    };
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) return fail("the device has no configuration");
    const int max_channels = output ? info->maxOutputChannels : info->maxInputChannels;
    // Without a request up to two channels are used. On a device with 8 channels, a request of 0
    // gives 2, 4 gives 4 and 16 gives 8.
    int channels = std::min(max_channels, 2);
    if (channels_wanted > 0)
      channels = std::min<int>(max_channels, static_cast<int>(channels_wanted));
    if (channels <= 0) return fail("the device has no channels");

    PaStreamParameters params{};
    params.device = device;
    params.channelCount = channels;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = output ? info->defaultLowOutputLatency : info->defaultLowInputLatency;
    // Exactly one of the two is set, which makes the stream run in one direction only.
    const PaStreamParameters* in_params = output ? nullptr : &params;
    const PaStreamParameters* out_params = output ? &params : nullptr;

    // The device's default rate holds unless it accepts the one in the settings.
    double rate = info->defaultSampleRate;
    if (Pa_IsFormatSupported(in_params, out_params, settings.sample_rate) == paFormatIsSupported)
      rate = settings.sample_rate;

    std::unique_ptr<AudioStream> stream(new AudioStream());
    // The glue is filled completely before its address goes to Pa_OpenStream.
    stream->glue_ = std::make_unique<AudioStream::Glue>();
    AudioStream::Glue& glue = *stream->glue_;
    glue.output = out_fn;
    glue.input = in_fn;
    glue.context = context;
    glue.channels = static_cast<std::size_t>(channels);
    glue.counters = &stream->counters_;
    PaStreamCallback* cb = output ? output_trampoline : input_trampoline;

    PaStream* pa = nullptr;
    // Starts as an error so that a buffer size of 0, which skips the first open, goes on to the
    // second.
    PaError err = paInvalidFlag;
    // A buffer of 0 frames is no fixed buffer: it counts as refused.
    if (settings.buffer_size > 0)
      err = Pa_OpenStream(&pa, in_params, out_params, rate, settings.buffer_size, paNoFlag, cb,
                          &glue);
    // Any error of the first open leads to another try in which PortAudio picks the block size,
    // which may then vary between calls.
    if (err != paNoError) {
      outcome.buffer_refused = true;
      err = Pa_OpenStream(&pa, in_params, out_params, rate, paFramesPerBufferUnspecified, paNoFlag,
                          cb, &glue);
    }
    if (err != paNoError) return fail(Pa_GetErrorText(err));
    // Set only after a successful open. Until then the pointer is null, and destroying the object
    // on a failure makes no PortAudio calls.
    stream->stream_ = pa;
    // PortAudio accepts this callback only while the stream is stopped, so it is set before the
    // start.
    Pa_SetStreamFinishedCallback(pa, output ? output_finished : input_finished);
    // The rate the stream really has can differ from the one requested, and the notices and the
    // caller need the real one.
    if (const PaStreamInfo* si = Pa_GetStreamInfo(pa); si != nullptr && si->sampleRate > 0)
      rate = si->sampleRate;
    stream->device_ = names[*chosen];
    // Adding 0.5 rounds to the nearest whole rate: 44099.6 becomes 44100.
    stream->rate_ = static_cast<std::uint32_t>(rate + 0.5);
    stream->channels_ = glue.channels;
    stream->buffer_refused_ = outcome.buffer_refused;
    result.stream = std::move(stream);
    return result;
  }

  static bool start(AudioStream& s) {
    const PaError err = Pa_StartStream(s.stream_);
    if (err == paNoError) return true;
    return false;
  }
};

namespace {

// The order is open, prepare, start, then notices. The context must stay valid as long as the
// returned stream lives, since the callbacks keep using it.
OpenedStream open_and_start(const AudioSettings& settings, bool output, OutputBlockFn out_fn,
                            InputBlockFn in_fn, void* context, PrepareFn prepare,
                            std::size_t channels) {
  OpenedStream opened = StreamOpener::open(settings, output, out_fn, in_fn, context, channels);
  // The opener has already written the notices for this case.
  if (!opened.stream) return opened;
  // Must come before the start, because the first block can arrive at once and needs a context
  // that knows the rate and channel count.
  if (prepare != nullptr) prepare(context, opened.stream->sample_rate(), opened.stream->channels());
  const std::vector<std::string> names = output ? output_device_names() : input_device_names();
  const std::string& wanted = output ? settings.audio_device : settings.input_device;
  std::optional<std::size_t> chosen;
  // The stream keeps its device's name and not its number, so the position is found again by name.
  // With equal names the last is chosen, which leaves the message text the same.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == opened.stream->device_name()) chosen = i;
  // Copies the stream's values first, since the stream is destroyed below if the start fails.
  OpenOutcome outcome{.failed = false,
                      .rate = opened.stream->sample_rate(),
                      .buffer_refused = opened.stream->buffer_refused()};
  if (!StreamOpener::start(*opened.stream)) {
    std::fprintf(stderr, "norvane-vantone: %s: the stream could not be started\n",
                 output ? "output" : "input");
    outcome.failed = true;
    opened.stream.reset();
  }
  // Replaces the notices from the opener, which leaves them empty on success, so that a failed
  // start is covered too.
  opened.notices =
      build_device_notices(output ? "Output" : "Input", wanted, names, chosen, outcome, settings);
  return opened;
}

}  // namespace

OpenedStream open_output_stream(const AudioSettings& settings, OutputBlockFn fn, void* context,
                                PrepareFn prepare, std::size_t channels_wanted) {
  return open_and_start(settings, true, fn, nullptr, context, prepare, channels_wanted);
}

OpenedStream open_input_stream(const AudioSettings& settings, InputBlockFn fn, void* context,
                               PrepareFn prepare, std::size_t channels_wanted) {
  return open_and_start(settings, false, nullptr, fn, context, prepare, channels_wanted);
}

}  // namespace nv::standalone
