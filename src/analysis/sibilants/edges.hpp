#pragma once
// Sibilant edge refinement: the 4-10 kHz band measured on a fine grid of
// its own, proposed sibilant ranges moved onto the stretches where that band
// dominates, breaths and unconfirmed ranges dropped, and each note given the
// parts of the ranges inside it. The rule road of sibilant detection, and
// the classifier's fallback.
//
// Only the edge features use threads (blocks on the analysis pool when
// `parallel_frames` is on); the rest runs on the calling thread. Not
// real-time safe.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/sibilants/sibilant_config.hpp"
#include "model/document/note.hpp"
#include "model/music/sample_span.hpp"

namespace nv {

// A range in seconds: {start, end}.
using SecondsRange = std::pair<double, double>;

// One entry per edge frame; edge frame t stands for t * edge_hop_s seconds.
struct SibilantEdgeFeatures {
  std::vector<float> ratio;     // power in 4-10 kHz over power in 0-12 kHz
  std::vector<float> level_db;  // 10 log10 of the 4-10 kHz power
};

SibilantEdgeFeatures sibilant_edge_features(std::span<const float> samples,
                                            std::uint32_t sample_rate,
                                            const SibilantConfig& config);
// The same features, reading the stop answer after every few blocks of
// frames (always reporting fraction 0: the caller gives the stage's own
// range); absent when told to stop.
std::optional<SibilantEdgeFeatures> sibilant_edge_features(std::span<const float> samples,
                                                           std::uint32_t sample_rate,
                                                           const SibilantConfig& config,
                                                           DetectProgress& progress);

// The same features of `samples` samples from a front end's frame powers of
// them, when those were made on the frames the features read (the same
// rate, hop, window, transform grid, bands and frame count): equal to them
// up to the rounding of the front end's transform of twice the size, whose
// every second bin is the bin read here. None when the frames differ.
std::optional<SibilantEdgeFeatures> sibilant_edge_features_from(const FramePowers& powers,
                                                                std::size_t samples,
                                                                std::uint32_t sample_rate,
                                                                const SibilantConfig& config);

std::vector<SecondsRange> refine_sibilant_ranges(std::span<const SecondsRange> ranges,
                                                 const SibilantEdgeFeatures& features,
                                                 const SibilantConfig& config);

// Sorted by start then end, duplicates removed, ranges touching within 1 ms joined.
std::vector<SecondsRange> finish_ranges(std::vector<SecondsRange> ranges);

// Each note's `sibilants` become the ranges overlapping its span, cut to it.
void assign_sibilants_to_notes(std::span<Note> notes, std::span<const SampleSpan> ranges);

// The rule road: refines `ranges` in place and hands them to the notes. With
// `edge_refine` off nothing is touched.
void detect_sibilant_ranges(std::vector<Note>& notes, std::vector<SampleSpan>& ranges,
                            std::span<const float> samples, std::uint32_t sample_rate,
                            const SibilantConfig& config);
// The same, reading the stop answer inside the edge features; false (and
// nothing touched) when told to stop.
bool detect_sibilant_ranges(std::vector<Note>& notes, std::vector<SampleSpan>& ranges,
                            std::span<const float> samples, std::uint32_t sample_rate,
                            const SibilantConfig& config, DetectProgress& progress);

// Seconds to a sample span: nearest sample, halves away from zero, NaN as 0,
// a backwards span raised to its start.
SampleSpan seconds_to_span(const SecondsRange& range, std::uint32_t sample_rate);

}  // namespace nv
