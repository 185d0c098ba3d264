#pragma once
// What the two plug-in modules share outside their own interfaces: the
// conversions of their transport records, the process-wide usage statistics
// of a plug-in instance, the trace lines of the instance and the staging of
// host channels before the engine reads them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/telemetry.hpp"

namespace nv {
struct Engine;
}  // namespace nv

namespace nv::plugin {

// Nearest whole number, halves away from zero, saturated to signed 64 bits
// (not-a-number gives 0).
inline std::int64_t round_to_samples(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A host rate as the engine stores it: fraction dropped, negative and
// not-a-number give 0, values past the range the largest value.
inline std::uint64_t rate_to_unsigned(double rate) {
  if (!(rate > 0.0)) return 0;
  if (rate >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

// The process-wide usage statistics for one more plug-in instance of host
// kind "vst3" or "clap", counted under the host application's name.
telemetry::TelemetryHandle start_plugin_usage_statistics(std::string_view host_kind);
// One instance less; releases the handle (the last one shuts usage
// statistics down).
void close_plugin_usage_statistics(telemetry::TelemetryHandle handle);

// Keeps the module's code loaded for the rest of the process (once).
void pin_module();

// NORVANE_VANTONE_HOST_TRACE set to any value: lines to standard error.
bool host_trace_on();
void host_trace(std::string_view line);
// The lifetime trace of the instances: appended to the file named by
// NORVANE_VANTONE_ARA_TRACE when it is set.
void instance_trace(std::string_view line);
// "0x" and the address in hexadecimal.
std::string address_text(const void* p);

// Host channels, staged for one block so that no output write can change an
// input before it is read: an input whose buffer is one of the outputs other
// than its own position is read from a private copy; a missing (null) input
// reads silence; a missing output writes into a discard buffer. Every buffer
// is allocated before processing (prepare), never in a block.
class ChannelStage {
 public:
  static constexpr std::size_t max_channels = 2;

  // Sizes every buffer for blocks of up to `frames` (at least 8192).
  void prepare(std::size_t frames);
  std::size_t capacity() const { return zero_.size(); }

  // The first min(count, 2) channels of `buffers` (null: none) as inputs for
  // a block of `frames`, given the outputs of the same block. Answers the
  // number of input channels staged; 0 when the host gave none (the caller
  // then uses silence()).
  std::size_t stage_inputs(float* const* buffers, std::size_t count, std::size_t frames,
                           std::span<const std::span<float>> outputs);
  // Outputs of a block: null pointers replaced by discard buffers; frames
  // past the capacity of a discard buffer make the block too long for it, in
  // which case the missing output is left out (answers the count kept).
  std::size_t stage_outputs(float* const* buffers, std::size_t count, std::size_t frames);

  std::span<const std::span<const float>> inputs() const {
    return std::span<const std::span<const float>>(in_, in_count_);
  }
  std::span<const std::span<float>> outputs() const {
    return std::span<const std::span<float>>(out_, out_count_);
  }
  // One silent channel of min(capacity, frames) samples.
  std::span<const std::span<const float>> silence(std::size_t frames);

  // Buffers for hosts that hand 64-bit samples: input k and output k.
  std::span<float> wide_in(std::size_t k, std::size_t frames) {
    return std::span<float>(wide_in_[k]).first(frames);
  }
  std::span<float> wide_out(std::size_t k, std::size_t frames) {
    return std::span<float>(wide_out_[k]).first(frames);
  }

 private:
  std::vector<float> zero_;
  std::vector<float> copies_[max_channels];
  std::vector<float> discard_[max_channels];
  std::vector<float> wide_in_[max_channels];
  std::vector<float> wide_out_[max_channels];
  std::span<const float> in_[max_channels];
  std::span<float> out_[max_channels];
  std::size_t in_count_ = 0;
  std::size_t out_count_ = 0;
};

// The editor's two voices (the note monitor, the auditioned tones) added to
// a block that the engine did not make, the ARA paths', as the engine adds
// them to its own: the monitor blends toward its excerpt, the tones add.
// Audio thread; takes no lock and allocates nothing.
void add_editor_voices(Engine& engine, std::span<const std::span<float>> outputs);

// Replaces every sample that is not a finite number by 0 (the last guard
// before a block goes back to the host).
void scrub_non_finite(std::span<float> channel);

}  // namespace nv::plugin
