#pragma once
// Render regions: where a render resynthesises (only where the edits make a
// difference), the curves that drive every engine in a region, which engine
// renders it, the cut of long regions at quiet unvoiced gaps, and the fades
// with which a rendered region is written over the time-mapped source.
//
// Spans are half-open source-sample ranges, produced sorted and disjoint.
// Thread safety: pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/signal.hpp"
#include "model/music/sample_span.hpp"
#include "render/common/pitch_marks.hpp"
#include "render/common/render_curves.hpp"
#include "render/common/time_map.hpp"
#include "render/driver/render_input.hpp"

namespace nv::render {

// The source stretches that must be rendered: edited notes, warped stretches,
// transitions into unedited neighbours and the gaps before a start glide.
std::vector<SampleSpan> edited_note_spans(std::span<const Note> notes, const TimeMap& map,
                                          float formant_cents, std::uint64_t output_length,
                                          std::uint32_t sample_rate, const PitchConfig& pitch);

std::vector<SampleSpan> build_render_regions(const RenderInput& input, const VoicingProbe& probe,
                                             const TimeMap& map, std::uint64_t output_length,
                                             const RenderConfig& config, bool harmonic);

// The channel with the most energy over source samples [start, end), the
// first of equals (0 without channels). It places the grains of every
// channel of a PSOLA or resampling region and plans the phase offsets of a
// harmonic one, so that the channels' grains sit alike and a silent or
// faint channel does not decide where a louder one's grains go or how far
// its harmonics turn.
std::size_t placement_channel(const AudioBuffer& audio, std::int64_t start, std::int64_t end);

// Per source channel a (low, high) pair, for complex material with a formant
// centre; absent otherwise.
struct BandSplitChannels {
  std::vector<BandSplit> channels;
};
std::optional<BandSplitChannels> split_render_bands(const AudioBuffer& audio,
                                                    const AlgorithmParams& params,
                                                    bool any_regions);

// Mean of x² over [max(start, 0), min(size, end)); 0 when that is empty.
double mean_square(std::span<const float> samples, std::int64_t start, std::int64_t end);

// The notes overlapping [start, end) in note order, and the note before the
// first of them (greatest end at or before its start; the later on ties).
struct RegionNotes {
  std::vector<const Note*> notes;
  const Note* previous = nullptr;
};
RegionNotes region_notes(std::span<const Note> notes, std::int64_t start, std::int64_t end);

RenderCurves build_region_curves(const RenderInput& input, std::int64_t start, std::int64_t end,
                                 const RegionNotes& region, const AlgorithmParams& params,
                                 const PitchConfig& pitch, const RenderConfig& config);

// Never `auto_`.
RenderEngine choose_region_engine(const RenderInput& input, const RenderCurves& curves,
                                  std::int64_t start, std::int64_t end, const RenderConfig& config);

// The regions cut at quiet unvoiced gaps of at least `split_at_unvoiced_seconds`.
std::vector<SampleSpan> segment_regions(std::span<const SampleSpan> regions,
                                        const RenderInput& input, const VoicingProbe& probe,
                                        const RenderConfig& config);

// How far into the region a fade at one edge begins, and how long it is, in
// output samples.
struct EdgeFade {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const EdgeFade&, const EdgeFade&) = default;
};
EdgeFade region_edge_fade(const AudioBuffer& audio, const VoicingProbe& probe, double edge,
                          bool is_start, std::uint64_t output_length, const RenderConfig& config,
                          bool harmonic);

}  // namespace nv::render
