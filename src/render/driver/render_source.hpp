#pragma once
// The render entry: one source's audio and its edited notes in, the rendered
// audio of that source out.
//
// Rendering is region based. Only the stretches that edits touch (the render
// regions) are resynthesised; everything else is the source itself, moved by
// the time map. Each region is rendered by the engine chosen for it (PSOLA
// here; the harmonic and resampling engines where they are chosen), each
// channel of the region on its own scoped thread (channel 0 on the caller's
// thread), and written into the output with a crossfade against the
// time-mapped source at both edges.
//
// Guarantees: the output has the source's channel count and sample rate and
// the time map's length; an unedited source comes back bit for bit; a render
// repeats bit for bit; no output sample is NaN or infinite (non-finite source
// samples are read as silence). Hostile input (detection data with hop 0 or
// rate 0, huge or non-finite edits, reversed note spans) gives either the
// untouched source or a finite render, never a hang.
//
// Thread safety: `render_source` runs on its caller's thread and starts and
// joins its own channel threads; the input is read-only and shared by them.

#include <expected>
#include <string_view>
#include <vector>

#include "model/storage/audio_buffer.hpp"
#include "platform/error.hpp"
#include "render/driver/regions.hpp"
#include "render/driver/render_config.hpp"
#include "render/driver/render_input.hpp"
#include "render/driver/time_map.hpp"

namespace nv::render {

// Never fails: where a channel render fails, the untouched source comes back.
AudioBuffer render_source(const RenderInput& input, const RenderConfig& config);

// The same render, with a failure inside a channel render (every channel
// thread joined first) returned as an error instead.
std::expected<AudioBuffer, Error> render_source_checked(const RenderInput& input,
                                                        const RenderConfig& config);

// Renders the source span [start, end) into `output` (the output channels,
// changed in place). `band_split` is the band split of complex material.
std::expected<void, Error> render_region(const RenderInput& input, const VoicingProbe& stored_probe,
                                         const VoicingProbe& prepared_probe, const TimeMap& map,
                                         std::int64_t start, std::int64_t end,
                                         std::vector<std::vector<float>>& output,
                                         const RenderConfig& config,
                                         const BandSplitChannels* band_split);

// The stages a render calls that have not landed yet (passes and engines of
// the other render issues), for probes and reports to show.
std::span<const std::string_view> render_pending_stages();

}  // namespace nv::render
