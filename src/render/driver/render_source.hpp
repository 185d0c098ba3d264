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
#include <optional>
#include <string_view>
#include <vector>

#include "model/storage/audio_buffer.hpp"
#include "platform/error.hpp"
#include "render/common/render_config.hpp"
#include "render/common/time_map.hpp"
#include "render/driver/regions.hpp"
#include "render/driver/render_input.hpp"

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

// A render input made safe to render, as every render entry does once: the
// audio with non-finite samples read as silence (a copy only when needed),
// the notes a render can honour (spans clamped into the source, reversed
// spans dropped, edits finite and within four octaves, time moves within the
// source length), the track formant finite. `input.audio` must be set. The
// object refers to itself: it is neither copied nor moved.
class SanitizedInput {
 public:
  explicit SanitizedInput(const RenderInput& input);
  SanitizedInput(const SanitizedInput&) = delete;
  SanitizedInput& operator=(const SanitizedInput&) = delete;
  const RenderInput& input() const { return input_; }
  const AudioBuffer& audio() const { return *input_.audio; }
  std::span<const Note> notes() const { return notes_; }

 private:
  std::optional<AudioBuffer> cleaned_;
  std::vector<Note> notes_;
  RenderInput input_;
};

// What a render plans before its regions: the time map, the output length
// (max of the source length and the mapped length), the sibilant list and
// the render regions.
struct RenderPlan {
  TimeMap map;
  std::size_t frames = 0;
  std::int64_t mapped_end = 0;  // rounded lookup of the source length
  std::uint64_t output_length = 0;
  std::vector<SampleSpan> sibilants;
  std::vector<SampleSpan> regions;
};
RenderPlan plan_render(const RenderInput& input, const RenderConfig& config);

// True when the detection data can drive a render (a frame grid with a hop
// and a rate).
bool render_analysis_usable(const DetectionData* analysis);

// The passes after the regions and the level match: the note gain curve
// `gain` (as `render_gain_curve` made it; absent: nothing), then the sound
// shaping of the input's sound settings with the stored analysis.
void apply_gain_and_sound(AudioBuffer& audio, const RenderInput& input, const TimeMap& map,
                          const std::optional<std::vector<float>>& gain,
                          const RenderConfig& config);

// The stages a render calls that have not landed yet (passes and engines of
// the other render issues), for probes and reports to show.
std::span<const std::string_view> render_pending_stages();

}  // namespace nv::render
