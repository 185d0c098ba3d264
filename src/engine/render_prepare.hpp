#pragma once
// The rendering the audio thread plays, made from a copy of the project: every
// transferred source with audio and detection data, rendered with its edits,
// at the host's rate and placed at its transfer host start.
//
// A render keeps what it made for each source in a `RenderCache`, so that the
// next one renders again only the regions that edits touched and resamples
// only the samples that changed; the result is a full render's, bit for bit.
// A source whose timing is edited (or that plays its unedited audio or synth
// tones) is rendered whole.
//
// Thread safety: `prepare_render_snapshot` runs on any thread that may
// render (the worker, the host's state thread for a restore); the snapshot
// shares the audio buffers and detection data of the project, read-only. A
// cache belongs to one caller.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "engine/render_state.hpp"
#include "render/common/render_config.hpp"
#include "render/driver/incremental.hpp"

namespace nv {

// What a render needs of the project, copied under its lock.
struct RenderSnapshot {
  Document document;
  std::map<std::uint32_t, std::shared_ptr<const AudioBuffer>> audio;
  RenderConfig config;
};

// Copies the document, new handles to the decoded audio and the effective
// render settings. The caller holds the project lock.
RenderSnapshot take_render_snapshot(const ProjectState& state);

// What the previous renders left for each source, by source id, and the
// last rendering made with it.
struct RenderCache {
  struct Entry {
    // The regions as an incremental render left them (absent when the
    // source was rendered whole); the final render at the project's rate
    // when it is needed (for resampling again only what changed); the
    // source's region in `last` and the rates it was resampled between
    // (equal when it was not).
    std::optional<render::IncrementalRender> render;
    std::shared_ptr<const AudioBuffer> audio;
    std::size_t region = 0;
    std::uint64_t from_rate = 0;
    std::uint64_t to_rate = 0;
  };
  std::map<std::uint32_t, Entry> sources;
  std::shared_ptr<const RenderState> last;
};

// The rendering of `snapshot` for `revision` at host rate `host_rate`
// (0: the project's samples as they are), made from nothing.
RenderState prepare_render_snapshot(const RenderSnapshot& snapshot, std::uint64_t revision,
                                    std::uint64_t host_rate);

// The same, built on what the cache holds: regions that no edit touched
// since the cached render are kept, and at another host rate only the
// samples that changed are resampled again. The cache is brought up to date
// (sources no longer rendered leave it) and keeps the new rendering.
std::shared_ptr<const RenderState> prepare_render_snapshot(const RenderSnapshot& snapshot,
                                                           std::uint64_t revision,
                                                           std::uint64_t host_rate,
                                                           RenderCache& cache);

}  // namespace nv
