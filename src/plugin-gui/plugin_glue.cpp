/*
 * Connects a plug-in instance to the process around it and its audio blocks to the engine. Usage
 * statistics open and close through a handle per instance, while trace lines go to standard error
 * or to a file named in the environment. ChannelStage is prepared before processing; in a block,
 * stage_outputs comes before stage_inputs, which compares the host's input pointers with the
 * staged outputs. The staged spans point into host memory or the stage's own vectors, so they
 * serve one block only.
 */
#include "plugin-gui/plugin_glue.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "ara/factory.hpp"
#include "commands/runtime/command_registry.hpp"
#include "engine/engine.hpp"
#include "platform/version.hpp"

namespace nv::plugin {

namespace {

// The host application's name: the running program's file name.
std::string host_application_name() {
  std::error_code ec;
  // Linux keeps this link to the running executable: /opt/daw/bin/host gives "host". The
  // error_code overload reports a failure without throwing, and the name then falls back to
  // "unknown host".
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.filename().empty()) return "unknown host";
  return exe.filename().string();
}

}  // namespace

telemetry::TelemetryHandle start_plugin_usage_statistics(std::string_view host_kind) {
  const std::filesystem::path prefs = telemetry::preferences_path();
  std::filesystem::path folder = prefs.parent_path();
  // A preferences path without a directory part leaves no folder to write in, so the temporary
  // directory stands in.
  if (folder.empty()) folder = std::filesystem::temp_directory_path();
  std::vector<std::string> names;
  for (const CommandSpec& spec : all_commands()) names.emplace_back(spec.name);
  // These names are added by hand to those of the command registry, so that the list passed to
  // telemetry holds both.
  for (const char* extra :
       {"file.close", "instance.info", "transport.play", "transport.stop", "transport.locate"})
    names.emplace_back(extra);
  auto handle = telemetry::start_telemetry(folder, prefs, kProgramVersion, host_kind, names);
  telemetry::telemetry_instance_opened(handle, host_application_name());
  return handle;
}

void close_plugin_usage_statistics(telemetry::TelemetryHandle handle) {
  if (!handle) return;
  // The instance is reported closed while the handle is still held; the reset then drops this
  // function's own copy.
  telemetry::telemetry_instance_closed(handle);
  handle.reset();
}

void pin_module() {
  ara::pin_module();
}

bool host_trace_on() {
  return std::getenv("NORVANE_VANTONE_HOST_TRACE") != nullptr;
}

void host_trace(std::string_view line) {
  // A string_view need not end in a null character, so the length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void instance_trace(std::string_view line) {
  const char* path = std::getenv("NORVANE_VANTONE_ARA_TRACE");
  if (path == nullptr || *path == '\0') return;
  // One mutex for all instances in the process keeps their lines whole. The file is opened and
  // closed for each line, so a line has left the stdio buffer before the next is written.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fclose(f);
  }
}

std::string address_text(const void* p) {
  // 32 characters are ample: "0x", at most 16 digits for 64 bits and the terminator make 19.
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

void ChannelStage::prepare(std::size_t frames) {
  // All buffers get the same length, so capacity() holds for each of them: 512 frames give 8192,
  // 16384 give 16384.
  const std::size_t n = std::max<std::size_t>(frames, 8192);
  zero_.assign(n, 0.0f);
  for (std::size_t k = 0; k < max_channels; ++k) {
    copies_[k].assign(n, 0.0f);
    discard_[k].assign(n, 0.0f);
    wide_in_[k].assign(n, 0.0f);
    wide_out_[k].assign(n, 0.0f);
  }
  // Spans staged earlier may point into storage that assign has just replaced, so both counts drop
  // to zero.
  in_count_ = out_count_ = 0;
}

std::size_t ChannelStage::stage_outputs(float* const* buffers, std::size_t count,
                                        std::size_t frames) {
  out_count_ = 0;
  const std::size_t used = buffers == nullptr ? 0 : std::min(count, max_channels);
  for (std::size_t k = 0; k < used; ++k) {
    float* p = buffers[k];
    if (p == nullptr) {
      // Stops at this channel instead of skipping it, so the kept outputs stay a prefix of the
      // host's channels and out_[k] is still host channel k. stage_inputs relies on that when it
      // compares positions.
      if (frames > discard_[k].size()) break;
      p = discard_[k].data();
    }
    out_[out_count_++] = std::span<float>(p, frames);
  }
  return out_count_;
}

std::size_t ChannelStage::stage_inputs(float* const* buffers, std::size_t count, std::size_t frames,
                                       std::span<const std::span<float>> outputs) {
  in_count_ = 0;
  const std::size_t used = buffers == nullptr ? 0 : std::min(count, max_channels);
  for (std::size_t k = 0; k < used; ++k) {
    const float* p = buffers[k];
    if (p == nullptr) {
      in_[in_count_++] = std::span<const float>(zero_.data(), std::min(frames, zero_.size()));
      continue;
    }
    // Reading channel k in place is safe only when its buffer is output k's
    // (or no output's): output j < k, or a swapped pair, would be written
    // before this channel is read.
    bool aliased = false;
    for (std::size_t j = 0; j < outputs.size(); ++j)
      if (j != k && outputs[j].data() == p) aliased = true;
    // With inputs {A, B} and outputs {B, A}, channel 0 finds A at output 1 and channel 1 finds B
    // at output 0, so both are copied. With outputs {A, B} neither is.
    if (aliased && frames <= copies_[k].size()) {
      std::memcpy(copies_[k].data(), p, frames * sizeof(float));
      p = copies_[k].data();
    }
    in_[in_count_++] = std::span<const float>(p, frames);
  }
  return in_count_;
}

std::span<const std::span<const float>> ChannelStage::silence(std::size_t frames) {
  const std::size_t n = std::min(frames, zero_.size());
  std::memset(zero_.data(), 0, n * sizeof(float));
  // Replaces whatever was staged as input with a single channel, shortened to the capacity if the
  // block is longer.
  in_[0] = std::span<const float>(zero_.data(), n);
  in_count_ = 1;
  return inputs();
}

void add_editor_voices(Engine& engine, std::span<const std::span<float>> outputs) {
  if (outputs.empty()) return;
  EngineShared& shared = *engine.shared;
  const double rate = static_cast<double>(shared.sample_rate.load(std::memory_order_relaxed));
  adopt_monitor_buffer(engine.monitor_voice, shared.monitor, rate);
  shared.preview.try_take(engine.preview_params);  // a torn read keeps the last request
  const MonitorVoice& monitor = engine.monitor_voice;
  const PreviewVoice& preview = engine.preview_voice;
  // Leaves the block untouched when the monitor is silent with no fade pending and no tone is
  // sounding or newly requested. The test follows the two updates above, so a preview request
  // taken in this block already counts.
  if (monitor.current_gain == 0.0f && monitor.target_gain == 0.0f && !preview.active &&
      preview.last_serial == engine.preview_params.serial)
    return;
  const std::size_t frames = outputs[0].size();
  for (std::size_t k = 0; k < frames; ++k) {
    // Both voices advance once per frame, outside the channel loop; inside it, two channels would
    // run them at double speed.
    const MonitorFrame m = monitor_next_sample(engine.monitor_voice);
    const float tone = preview_next_sample(engine.preview_voice, engine.preview_params, rate);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (k >= outputs[i].size()) continue;
      float& out = outputs[i][k];
      // A blend, not a sum: with out 0.5, a monitor sample of 0.1 and gain 0.25, the result is
      // 0.4, and gain 1 replaces the engine's sound altogether. Channel 0 takes the left side, any
      // other the right.
      if (m.gain > 0.0f) out += m.gain * ((i == 0 ? m.left : m.right) - out);
      out += tone;
    }
  }
}

void scrub_non_finite(std::span<float> channel) {
  // Catches not-a-number and both infinities; finite samples pass unchanged however large, as
  // nothing is clipped here.
  for (float& s : channel)
    if (!std::isfinite(s)) s = 0.0f;
}

}  // namespace nv::plugin
