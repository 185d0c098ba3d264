// The audio side of the VST3 instance: buses, setup, activation and the block.
#include <algorithm>
#include <cstring>

#include "plugin-gui/plugin_ara.hpp"
#include "vst3/component.hpp"

namespace nv::vst3 {

namespace {

// Each byte becomes one 16-bit unit, so the text has to be plain ASCII and not null. Units after
// the terminator are left as they were; bus_info clears the whole struct first.
void write_name(char16 (&field)[128], const char* text) {
  std::size_t n = 0;
  // Stopping at 127 keeps the last of the 128 units free for the terminator, so a longer name is
  // cut rather than written past the field.
  for (; text[n] != '\0' && n < 127; ++n) field[n] = static_cast<char16>(text[n]);
  field[n] = 0;
}

bool accepted(SpeakerArrangement a) {
  return a == kSpeakerMono || a == kStereo;
}

// Without a process context only the offline flag is filled in; everything else keeps the defaults
// of HostTransport.
HostTransport transport_of(const ProcessData& data) {
  HostTransport t;
  t.offline = data.processMode == kOffline;
  const ProcessContext* c = data.processContext;
  if (c == nullptr) return t;
  const bool tempo_valid = (c->state & kTempoValid) != 0;
  // The tempo field means something only when its valid bit is set, so 120 stands in otherwise.
  t.tempo = tempo_valid ? c->tempo : 120.0;
  t.position = c->projectTimeSamples;
  t.playing = (c->state & kPlaying) != 0;
  // The host gives the cycle in quarter notes. Turning it into samples takes the tempo and the
  // musical position of this block, so one missing bit leaves the cycle unset. The checks for
  // values above zero also keep the division below defined.
  const std::uint32_t cycle_bits = kCycleActive | kProjectTimeMusicValid | kTempoValid;
  if ((c->state & cycle_bits) == cycle_bits && c->tempo > 0.0 && c->sampleRate > 0.0) {
    // Samples per quarter note: at 120 BPM and 48000 Hz this is 60 / 120 * 48000 = 24000. A block
    // at quarter 8 and sample 192000 with a cycle start at quarter 4 gives 192000 + (4 - 8) *
    // 24000 = 96000.
    const double to_samples = 60.0 / c->tempo * c->sampleRate;
    const double t0 = c->projectTimeMusic;
    t.cycle_active = true;
    t.cycle_start =
        c->projectTimeSamples + plugin::round_to_samples((c->cycleStartMusic - t0) * to_samples);
    t.cycle_end =
        c->projectTimeSamples + plugin::round_to_samples((c->cycleEndMusic - t0) * to_samples);
  }
  return t;
}

// Bound without the playback role: inputs copied through, over every channel
// of output bus 0.
void pass_through(PluginState& state, const ProcessData& data, std::size_t frames) {
  // Reads the first output unchecked: process_block has already turned away blocks without
  // outputs.
  AudioBusBuffers& out = data.outputs[0];
  if (out.channelBuffers32 == nullptr) return;
  const std::size_t out_channels = static_cast<std::size_t>(std::max(out.numChannels, 0));
  const AudioBusBuffers* in =
      data.inputs != nullptr && data.numInputs > 0 ? &data.inputs[0] : nullptr;
  const std::size_t in_channels = in != nullptr && in->channelBuffers32 != nullptr
                                      ? static_cast<std::size_t>(std::max(in->numChannels, 0))
                                      : 0;
  // Inputs that share a buffer with another output are read from copies.
  std::span<float> outs[plugin::ChannelStage::max_channels];
  const std::size_t staged_outs = std::min(out_channels, plugin::ChannelStage::max_channels);
  for (std::size_t i = 0; i < staged_outs; ++i)
    outs[i] = out.channelBuffers32[i] == nullptr
                  ? std::span<float>()
                  : std::span<float>(out.channelBuffers32[i], frames);
  // This has to come before the first write below: with swapped buffers, writing output 0 would
  // destroy the input that output 1 still has to read.
  if (in_channels > 0)
    state.stage.stage_inputs(in->channelBuffers32, in_channels, frames,
                             std::span<const std::span<float>>(outs, staged_outs));
  const auto ins = state.stage.inputs();
  for (std::size_t i = 0; i < out_channels; ++i) {
    float* o = out.channelBuffers32[i];
    if (o == nullptr) continue;
    if (in_channels == 0) {
      std::memset(o, 0, frames * sizeof(float));
      continue;
    }
    // The last input repeats for the outputs beyond it: a mono input feeds both stereo outputs,
    // since min(1, 0) is 0.
    const std::size_t k = std::min(i, in_channels - 1);
    // Inputs past the staged ones are read straight from the host's buffer, which may be null and
    // then gives silence.
    const float* src = k < ins.size() ? ins[k].data() : in->channelBuffers32[k];
    if (src == nullptr)
      std::memset(o, 0, frames * sizeof(float));
    else if (src != o)
      std::memmove(o, src, frames * sizeof(float));
  }
}

// The 32-bit block of bus 0 through the ARA renderer or the engine.
void render_block(PluginState& state, const ProcessData& data,
                  std::span<const std::span<float>> outs, float* const* in_buffers,
                  std::size_t in_channels, std::size_t frames, const HostTransport& transport,
                  plugin::AraPlugInBinding* binding) {
  // The binding arrives here only when it holds the playback renderer role; process_block passes
  // null otherwise. On this path the host's input buffers are not read.
  if (binding != nullptr) {
    // An offline block counts as playing even if the host leaves its playing flag unset.
    plugin::ara_render(*binding, outs, transport.position,
                       state.sample_rate.load(std::memory_order_relaxed),
                       transport.playing || transport.offline);
    plugin::add_editor_voices(state.engine, outs);
    return;
  }
  std::span<const std::span<const float>> ins;
  // With no input channels, or none that could be staged, the engine still gets input spans, taken
  // from the stage's silence for this block length.
  if (in_channels > 0 && state.stage.stage_inputs(in_buffers, in_channels, frames, outs) > 0)
    ins = state.stage.inputs();
  else
    ins = state.stage.silence(frames);
  (void)data;
  engine_process(state.engine, ins, outs, transport);
}

}  // namespace

// One audio bus in each direction, and none of another media type such as events.
std::int32_t bus_count(std::int32_t type, std::int32_t) {
  return type == kAudio ? 1 : 0;
}

tresult bus_info(std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus) {
  if (type != kAudio || index != 0 || bus == nullptr) return kInvalidArgument;
  // Cleared first, so the units of the name after its terminator are zero too.
  std::memset(bus, 0, sizeof *bus);
  bus->mediaType = type;
  bus->direction = dir;
  bus->channelCount = 2;
  write_name(bus->name, dir == kInput ? "Input" : "Output");
  bus->busType = kMain;
  bus->flags = kDefaultActive;
  return kResultOk;
}

// Only answers whether the layout is acceptable and stores nothing: process_block takes the
// channel counts from each block's buffers. Input and output are judged apart, so mono in with
// stereo out passes, and so does no input bus at all.
tresult set_bus_arrangements(const SpeakerArrangement* inputs, std::int32_t num_ins,
                             const SpeakerArrangement* outputs, std::int32_t num_outs) {
  if (num_ins > 1 || num_outs != 1) return kResultFalse;
  if (inputs != nullptr && num_ins > 0 && !accepted(inputs[0])) return kResultFalse;
  if (outputs == nullptr) return kResultTrue;
  return accepted(outputs[0]) ? kResultTrue : kResultFalse;
}

tresult bus_arrangement(std::int32_t, std::int32_t index, SpeakerArrangement* arr) {
  if (index != 0 || arr == nullptr) return kInvalidArgument;
  *arr = kStereo;
  return kResultOk;
}

// The rate goes to three readers: the instance's own atomic, which render_block hands to the ARA
// renderer, the ARA binding, and the shared engine state, which takes it as an unsigned number.
tresult setup_processing(PluginState& state, ProcessSetup* setup) {
  if (setup == nullptr) return kInvalidArgument;
  char rate[64];
  std::snprintf(rate, sizeof rate, "%g", setup->sampleRate);
  plugin::instance_trace("plugin " + plugin::address_text(&state) + " setupProcessing mode=" +
                         std::to_string(setup->processMode) + " rate=" + rate);
  state.sample_rate.store(setup->sampleRate, std::memory_order_relaxed);
  plugin::ara_set_sample_rate(state.binding->binding.load(std::memory_order_acquire),
                              setup->sampleRate);
  // A negative block size is held to 0, since the cast would turn it into a huge one. The 64-bit
  // path of process_block renders no more frames than the stage's capacity.
  state.stage.prepare(static_cast<std::size_t>(std::max(setup->maxSamplesPerBlock, 0)));
  state.shared->sample_rate.store(plugin::rate_to_unsigned(setup->sampleRate),
                                  std::memory_order_relaxed);
  return kResultOk;
}

// Keeps no active flag, and process_block does not ask for one; the work here is tracing.
tresult set_active(PluginState& state, bool on) {
  const char* word = on ? "activate" : "deactivate";
  EngineShared& s = *state.shared;
  plugin::AraPlugInBinding* binding = state.binding->binding.load(std::memory_order_acquire);
  plugin::ara_trace_activation(binding, word);
  // The counters are loaded one after another, so if blocks are still running the line can mix
  // values from slightly different moments.
  plugin::instance_trace("plugin " + plugin::address_text(&state) + " " + word +
                         ": blocks=" + std::to_string(s.blocks.load()) +
                         " playing_blocks=" + std::to_string(s.playing_blocks.load()) +
                         " last_position=" + std::to_string(s.host_position.load()) +
                         " rendered_samples=" + std::to_string(s.rendered_samples.load()) +
                         " misses=" + std::to_string(s.misses.load()) +
                         " revision=" + std::to_string(s.requested_revision.load()));
  if (binding == nullptr)
    plugin::instance_trace("plugin " + plugin::address_text(&state) + " without ARA at " + word);
  return kResultOk;
}

// A block takes one of three ways. Without an ARA binding the engine renders it; with the playback
// role the ARA renderer does; with a binding lacking that role the inputs are copied through and
// the editor voices added.
tresult process_block(PluginState& state, ProcessData* data) {
  if (data == nullptr) return kInvalidArgument;
  // Stored before the check for an empty block, so a call without samples also records its thread.
  state.audio_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Hosts may call with no samples or no outputs, for instance only to deliver parameter changes;
  // that is a success with nothing written.
  if (data->numSamples <= 0 || data->numOutputs <= 0 || data->outputs == nullptr) return kResultOk;
  const auto frames = static_cast<std::size_t>(data->numSamples);
  AudioBusBuffers& out = data->outputs[0];
  // A set bit tells the host that a channel is silent, so a leftover value could make it ignore
  // the audio written below.
  out.silenceFlags = 0;
  // Loaded once for the whole block, so the role check and the render use the same binding even if
  // the field changes meanwhile.
  plugin::AraPlugInBinding* binding = state.binding->binding.load(std::memory_order_acquire);
  const bool renders_regions =
      binding != nullptr && (plugin::ara_roles(*binding) & plugin::ara_playback_renderer_role) != 0;
  const HostTransport transport = transport_of(*data);
  const AudioBusBuffers* in =
      data->inputs != nullptr && data->numInputs > 0 ? &data->inputs[0] : nullptr;
  const std::size_t in_channels =
      in != nullptr ? static_cast<std::size_t>(std::max(in->numChannels, 0)) : 0;
  const std::size_t out_channels = static_cast<std::size_t>(std::max(out.numChannels, 0));

  if (data->symbolicSampleSize == kSample64) {
    // A host that hands 64-bit buffers although only 32-bit ones were
    // accepted: the block runs through 32-bit copies.
    if (out.channelBuffers64 == nullptr) return kResultOk;
    // The copies hold no more than the stage's capacity. With 1024 frames and a capacity of 512,
    // the first 512 are rendered and the final loop writes zeros for the rest.
    const std::size_t n = std::min(frames, state.stage.capacity());
    const std::size_t used_out = std::min(out_channels, plugin::ChannelStage::max_channels);
    float* out_ptrs[plugin::ChannelStage::max_channels] = {};
    float* in_ptrs[plugin::ChannelStage::max_channels] = {};
    for (std::size_t i = 0; i < used_out; ++i) out_ptrs[i] = state.stage.wide_out(i, n).data();
    const std::size_t used_in = in != nullptr && in->channelBuffers64 != nullptr
                                    ? std::min(in_channels, plugin::ChannelStage::max_channels)
                                    : 0;
    for (std::size_t k = 0; k < used_in; ++k) {
      const double* src = in->channelBuffers64[k];
      auto dst = state.stage.wide_in(k, n);
      // A null input channel becomes zeros, so the pointers below used_in are never null and the
      // copy further down needs no check.
      for (std::size_t f = 0; f < n; ++f)
        dst[f] = src != nullptr ? static_cast<float>(src[f]) : 0.0f;
      in_ptrs[k] = dst.data();
    }
    const std::size_t kept = state.stage.stage_outputs(out_ptrs, used_out, n);
    std::span<float> outs[plugin::ChannelStage::max_channels];
    for (std::size_t i = 0; i < kept; ++i) outs[i] = state.stage.outputs()[i];
    const std::span<const std::span<float>> out_span(outs, kept);
    if (binding != nullptr && !renders_regions) {
      // The same channel rule as pass_through, but without staging, since these inputs are already
      // copies apart from the host's buffers.
      for (std::size_t i = 0; i < kept; ++i) {
        if (used_in == 0)
          std::fill(outs[i].begin(), outs[i].end(), 0.0f);
        else
          std::copy_n(in_ptrs[std::min(i, used_in - 1)], n, outs[i].begin());
      }
      // The voices come last because the loop above overwrites the outputs.
      plugin::add_editor_voices(state.engine, out_span);
    } else {
      render_block(state, *data, out_span, in_ptrs, used_in, n, transport,
                   renders_regions ? binding : nullptr);
    }
    for (std::size_t i = 0; i < out_channels; ++i) {
      double* dst = out.channelBuffers64[i];
      if (dst == nullptr) continue;
      // Host channels beyond the kept ones repeat the last rendered one, or get silence when none
      // was kept.
      const float* src = i < kept ? outs[i].data() : (kept > 0 ? outs[kept - 1].data() : nullptr);
      for (std::size_t f = 0; f < frames; ++f) {
        const float v = f < n && src != nullptr ? src[f] : 0.0f;
        // NaN and infinity reach the host as 0.
        dst[f] = std::isfinite(v) ? static_cast<double>(v) : 0.0;
      }
    }
    return kResultOk;
  }

  if (binding != nullptr && !renders_regions) {
    pass_through(state, *data, frames);
    if (out.channelBuffers32 != nullptr) {
      std::span<float> outs[plugin::ChannelStage::max_channels];
      std::size_t used = 0;
      // Null channels are skipped and the rest close up: buffers A, null, B give two spans, so B
      // is the second channel for the voices.
      for (std::size_t i = 0; i < out_channels && used < plugin::ChannelStage::max_channels; ++i)
        if (out.channelBuffers32[i] != nullptr)
          outs[used++] = std::span<float>(out.channelBuffers32[i], frames);
      plugin::add_editor_voices(state.engine, std::span<const std::span<float>>(outs, used));
    }
  } else {
    if (out.channelBuffers32 == nullptr) return kResultOk;
    const std::size_t kept = state.stage.stage_outputs(out.channelBuffers32, out_channels, frames);
    if (kept == 0) return kResultOk;
    render_block(state, *data, state.stage.outputs(),
                 in != nullptr ? in->channelBuffers32 : nullptr, in_channels, frames, transport,
                 renders_regions ? binding : nullptr);
  }
  // Runs after both branches and over all the host's channels, not just those the stage kept.
  if (out.channelBuffers32 != nullptr)
    for (std::size_t i = 0; i < out_channels; ++i)
      if (out.channelBuffers32[i] != nullptr)
        plugin::scrub_non_finite(std::span<float>(out.channelBuffers32[i], frames));
  return kResultOk;
}

}  // namespace nv::vst3
