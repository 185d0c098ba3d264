#pragma once
// Decoded audio as it travels through the system (detection, rendering, the
// engine, export), and the small operations on it that need no file.
//
// Everything here is a pure function of its arguments and may run on any
// thread. A buffer's channels are expected to have equal lengths; the frame
// count is the first channel's length. Where a later channel is shorter the
// functions below read its missing samples as 0 rather than past its end.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace nv {

struct AudioBuffer {
  std::vector<std::vector<float>> channels;  // one vector per channel, in channel order
  std::uint32_t sample_rate = 0;             // hertz
};

// The length of the first channel; 0 without channels.
std::size_t audio_frames(const AudioBuffer& buffer);

// `channels` vectors of `frames` zeros each.
AudioBuffer audio_buffer_silence(std::uint32_t sample_rate, std::size_t channels,
                                 std::size_t frames);

// True when every channel has the first channel's length (and there is at least one).
bool audio_channels_consistent(const AudioBuffer& buffer);

// Samples interleaved frame by frame: frame 0 of every channel, then frame 1, ...
std::vector<float> interleave_channels(const AudioBuffer& buffer);

// A mono signal that is either one channel borrowed as it stands or an owned
// mix. Borrowing keeps the one-channel case free of copies; the borrowed form
// is valid only while the channel it points into lives and is not resized.
class MonoSamples {
 public:
  MonoSamples() = default;
  explicit MonoSamples(std::span<const float> borrowed) : data_(borrowed) {}
  explicit MonoSamples(std::vector<float> owned) : data_(std::move(owned)) {}

  std::span<const float> samples() const {
    if (const auto* v = std::get_if<std::vector<float>>(&data_)) return *v;
    return std::get<std::span<const float>>(data_);
  }
  bool borrowed() const { return std::holds_alternative<std::span<const float>>(data_); }
  std::size_t size() const { return samples().size(); }
  const float* data() const { return samples().data(); }

  // The samples as an owned vector (copies a borrowed channel, moves an owned mix).
  std::vector<float> take() &&;

 private:
  std::variant<std::span<const float>, std::vector<float>> data_ = std::vector<float>{};
};

// No channels: an empty owned vector. One channel: that channel, borrowed.
// More: sample i is the channels' samples i summed in channel order in f32 and
// divided by the channel count as f32. The length is the first channel's.
MonoSamples mix_to_mono(const std::vector<std::vector<float>>& channels);

}  // namespace nv
