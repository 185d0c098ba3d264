#pragma once
// Render pitch curves: the edit of a run of notes as two per-frame curves,
// the pitch shift and the formant shift in cents relative to the source,
// which every engine reads (2^(cents / 1200) gives the ratio).
//
// `build_render_curves` evaluates each note's shift frame by frame (offset,
// forced pitch, drift and modulation scaling), optionally smooths the drift
// part, derives the formant shift through the formant-correction
// percentages, and shapes the joins: a raised-cosine transition where two
// notes touch and a start glide where a note follows another after a short
// gap. A traced shift (the source's own pitch-shift curve over time) gives
// its curves through `traced_render_curves` instead.
//
// Thread safety: pure functions.

#include <cstdint>
#include <span>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"
#include "model/music/traced_shift.hpp"
#include "render/common/render_config.hpp"

namespace nv::render {

struct RenderCurves {
  std::vector<float> pitch_cents;    // one value per analysis frame, NaN allowed
  std::vector<float> formant_cents;  // same length
  std::uint64_t first_frame = 0;     // analysis frame of element 0
  friend bool operator==(const RenderCurves&, const RenderCurves&) = default;
};

// The pitch shift in cents of `note` at frame `frame` inside it (read `lead`
// frames later).
float note_shift_at(const Note& note, std::uint64_t frame, double lead);

// `analysis.hop` must not be 0 (detection data is checked before a render).
RenderCurves build_render_curves(std::span<const Note* const> notes, const Note* previous,
                                 const DetectionData& analysis, const AlgorithmParams& params,
                                 float formant_offset, const PitchConfig& pitch);

RenderCurves traced_render_curves(const TracedShift& traced, std::int64_t start, std::int64_t end,
                                  const DetectionData& analysis, const AlgorithmParams& params,
                                  float formant_offset, std::uint32_t sample_rate);

// The regions to render widened by the traced spans, clamped to [0, limit],
// sorted and merged.
std::vector<SampleSpan> merge_traced_spans(std::vector<SampleSpan> spans, const TracedShift* traced,
                                           std::uint32_t sample_rate, std::int64_t limit);

// Spans held to [0, limit], sorted by start and merged where they touch or
// overlap; the spans left empty are dropped.
std::vector<SampleSpan> merged_spans(std::span<const SampleSpan> spans, std::int64_t limit);

// Curve value at a source position: a curve is read at position / hop -
// first frame, clamped, linearly interpolated; an empty curve reads 0.
double curve_value_at(std::span<const float> curve, std::uint64_t first_frame, double hop,
                      double position);

// The larger magnitude of the two curves at a source position (the formant
// value when the pitch value is not a number).
double pitch_curve_value_at(const RenderCurves& curves, const DetectionData& analysis,
                            double position);

// The formant share of a pitch shift: (1 - correction / 100) × value × the
// character factor of complex material.
float formant_from_pitch(float value, const AlgorithmParams& params);

}  // namespace nv::render
