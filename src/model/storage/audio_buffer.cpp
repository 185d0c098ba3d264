/*
 * Sizes, fills, interleaves and mixes per-channel sample vectors, taking the first channel's
 * length as the frame count; interleaving and mixing clamp every channel to it, so a longer one
 * loses its tail.
 */
#include "model/storage/audio_buffer.hpp"

#include <algorithm>

namespace nv {

std::size_t audio_frames(const AudioBuffer& buffer) {
  return buffer.channels.empty() ? 0 : buffer.channels.front().size();
}

AudioBuffer audio_buffer_silence(std::uint32_t sample_rate, std::size_t channels,
                                 std::size_t frames) {
  AudioBuffer out;
  out.sample_rate = sample_rate;
  // Each channel made in place: no second whole-length copy.
  out.channels.resize(channels);
  for (std::vector<float>& c : out.channels) c.assign(frames, 0.0f);
  return out;
}

bool audio_channels_consistent(const AudioBuffer& buffer) {
  if (buffer.channels.empty()) return false;
  const std::size_t n = buffer.channels.front().size();
  return std::all_of(buffer.channels.begin(), buffer.channels.end(),
                     [n](const std::vector<float>& c) { return c.size() == n; });
}

std::vector<float> interleave_channels(const AudioBuffer& buffer) {
  const std::size_t frames = audio_frames(buffer);
  const std::size_t n = buffer.channels.size();
  // Zero-filled first, so the slots a short channel never reaches stay silent.
  std::vector<float> out(frames * n, 0.0f);
  for (std::size_t c = 0; c < n; ++c) {
    const std::vector<float>& ch = buffer.channels[c];
    const std::size_t have = std::min(frames, ch.size());
    // Channel c fills every n-th slot from c: with 2 channels, frame 3 of channel 1 lands at 3 * 2
    // + 1 = 7.
    float* dst = out.data() + c;
    for (std::size_t i = 0; i < have; ++i) dst[i * n] = ch[i];
  }
  return out;
}

std::vector<float> MonoSamples::take() && {
  // Moving empties the owned mix, hence the rvalue-only call.
  if (auto* v = std::get_if<std::vector<float>>(&data_)) return std::move(*v);
  const auto s = std::get<std::span<const float>>(data_);
  return std::vector<float>(s.begin(), s.end());
}

MonoSamples mix_to_mono(const std::vector<std::vector<float>>& channels) {
  if (channels.empty()) return MonoSamples(std::vector<float>{});
  if (channels.size() == 1) return MonoSamples(std::span<const float>(channels.front()));
  const std::size_t frames = channels.front().size();
  // The copy is the accumulator, so the caller's channel stays unchanged and the loop starts at 1.
  std::vector<float> sum(channels.front());
  for (std::size_t c = 1; c < channels.size(); ++c) {
    const std::vector<float>& ch = channels[c];
    const std::size_t have = std::min(frames, ch.size());
    for (std::size_t i = 0; i < have; ++i) sum[i] += ch[i];
  }
  // Ended channels still count: 0.6 beside a finished second channel gives 0.3.
  const float count = static_cast<float>(channels.size());
  for (float& s : sum) s /= count;
  return MonoSamples(std::move(sum));
}

}  // namespace nv
