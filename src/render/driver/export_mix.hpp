#pragma once
// The export mix: the whole project (or a range of its timeline) as one
// buffer. Every source a playing track plays is rendered, each clip placed at
// its timeline position and added with its track's gain and pan. Used by the
// audio-export and render commands.
//
// Thread safety: pure apart from the audio lookup the caller supplies, which
// is called on the caller's thread; renders start and join their own threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "model/document/document.hpp"
#include "model/music/sample_span.hpp"
#include "model/storage/audio_buffer.hpp"
#include "render/common/render_config.hpp"

namespace nv::render {

// The shared decoded audio of a source id, or nothing.
using AudioLookup = std::function<std::shared_ptr<const AudioBuffer>(std::uint32_t source)>;

// Samples at the document's rate, max(channels, 1) channels, the range's
// length (without a range: up to the end of the last clip). No resampling.
AudioBuffer render_export_mix(const Document& project, const AudioLookup& audio,
                              std::optional<SampleSpan> range, unsigned channels,
                              const RenderConfig& config);

// Adds `length` samples of `rendered` from `source_start` into `mix` from
// `destination_start`, skipping positions outside either buffer. A stereo
// mix pans (no pan law: the near side keeps full level); any other channel
// count repeats the rendered audio's last channel and ignores the pan.
void mix_clip(AudioBuffer& mix, const AudioBuffer& rendered, std::int64_t destination_start,
              std::int64_t source_start, std::int64_t length, float gain, float pan);

// The mix of `frames` frames and `channels` channels that `mix_clip` of the
// first clip into silence makes, made in `rendered`'s own buffers, which
// are moved into `mix`: where each mix channel adds the rendered channel of
// its own index (`destination_start` equal to `source_start`) and each of
// those buffers has room for the whole mix. Every sample is what adding it
// into silence gives (0 + g * x), every other one 0. False, with nothing
// moved, otherwise.
bool mix_first_clip_in_place(AudioBuffer& mix, AudioBuffer& rendered, std::uint32_t sample_rate,
                             std::size_t channels, std::size_t frames,
                             std::int64_t destination_start, std::int64_t source_start,
                             std::int64_t length, float gain, float pan);

}  // namespace nv::render
