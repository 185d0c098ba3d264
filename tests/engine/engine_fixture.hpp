#pragma once
// Host blocks for the engine tests: channels held as vectors, handed to
// engine_process as the spans a host would give, and renderings made in code.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/engine.hpp"

namespace nv::test {

using Channels = std::vector<std::vector<float>>;

inline constexpr std::uint32_t kRate = 48000;

// `count` channels of `frames` samples; channel c, frame k holds
// (c + 1) * 0.001 + k * 1e-6, so every sample tells where it came from.
inline Channels numbered_channels(std::size_t count, std::size_t frames) {
  Channels out(count, std::vector<float>(frames));
  for (std::size_t c = 0; c < count; ++c)
    for (std::size_t k = 0; k < frames; ++k)
      out[c][k] = static_cast<float>((c + 1) * 0.001 + k * 1e-6);
  return out;
}

inline Channels silent_channels(std::size_t count, std::size_t frames) {
  return Channels(count, std::vector<float>(frames, 0.0f));
}

// One block; the output length is that of outputs[0].
inline void process(Engine& engine, const Channels& inputs, Channels& outputs,
                    const HostTransport& transport) {
  std::array<std::span<const float>, 32> in;
  std::array<std::span<float>, 32> out;
  for (std::size_t i = 0; i < inputs.size(); ++i) in[i] = inputs[i];
  for (std::size_t i = 0; i < outputs.size(); ++i) out[i] = outputs[i];
  engine_process(engine, std::span(in.data(), inputs.size()), std::span(out.data(), outputs.size()),
                 transport);
}

inline HostTransport playing_at(std::int64_t position) {
  HostTransport t;
  t.position = position;
  t.playing = true;
  t.tempo = 120.0;
  return t;
}

// A region at `offset` whose channels hold `value(position)` for every host
// position they cover.
template <class F>
RenderedRegion region_of(std::int64_t offset, std::int64_t length, std::size_t channels,
                         std::vector<SampleSpan> ranges, F value) {
  RenderedRegion r;
  r.offset = offset;
  r.ranges = std::move(ranges);
  r.channels.assign(channels, std::vector<float>(static_cast<std::size_t>(length)));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::int64_t k = 0; k < length; ++k)
      r.channels[c][static_cast<std::size_t>(k)] = value(c, offset + k);
  return r;
}

inline void publish(EngineShared& shared, std::vector<RenderedRegion> regions,
                    std::uint64_t revision = 0, std::uint64_t rate = kRate) {
  auto state = std::make_shared<RenderState>();
  state->regions = std::move(regions);
  state->revision = revision;
  state->sample_rate = rate;
  store_hazard_value(shared.render_state, std::shared_ptr<const RenderState>(std::move(state)));
}

}  // namespace nv::test
