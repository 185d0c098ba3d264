#pragma once
// Pitch marks: the analysis grain centres of the PSOLA engine, positions in
// one source channel with the local period and a voiced flag, placed in one
// of three ways (`PsolaMarks`): one mark per detected period (stepped), marks
// snapped to the minima of a low-passed copy (epoch), or marks spaced by the
// lag of best waveform correlation (matched). All three rest on one voicing
// probe, `voiced_period_at`, which the render regions, the edge fades and the
// other engines use too.
//
// Every loop advances by at least one sample, whatever the settings say, so
// no placement can stall. Thread safety: pure functions over read-only
// inputs; several channel renders call them at once.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/document/detection_data.hpp"
#include "model/music/sample_span.hpp"
#include "render/common/render_config.hpp"

namespace nv::render {

struct PitchMark {
  double position = 0.0;  // fractional source sample index
  double period = 0.0;    // samples; the unvoiced hop for an unvoiced mark
  bool voiced = false;
  friend bool operator==(const PitchMark&, const PitchMark&) = default;
};

// The source's detection data (f0 per frame in Hz, hop, rate) and the
// sibilant ranges that always count as unvoiced. Both are borrowed.
struct VoicingProbe {
  const DetectionData* analysis = nullptr;
  std::span<const SampleSpan> sibilants;
};

struct Voicing {
  bool voiced = false;
  double period = 0.0;  // samples; meaningful only when voiced
};

// Voiced at `position` when it lies in no sibilant range and the f0 there
// (read again a little later, towards where the detector centred it) is at
// least `min_f0`. Real-time safe.
Voicing voiced_period_at(const VoicingProbe& probe, double position, double analysis_min_f0,
                         float min_f0);

// As `voiced_period_at`, but a position in an unvoiced stretch of the track
// of one frame, or of as many whole frames as `bridge` samples hold (outside
// sibilant ranges; none with `bridge` 0), with voiced frames on both sides
// reads as voiced at the period of the voiced frame before it. A track that drops out for a frame
// or two where the pitch jumps is still one sound. Real-time safe.
Voicing voiced_period_bridged(const VoicingProbe& probe, double position, double bridge,
                              double analysis_min_f0, float min_f0);

// Marks over [start, end); voicing as `voiced_period_bridged` reads it with
// `bridge` (0: as `voiced_period_at`).
std::vector<PitchMark> place_marks_stepped(const VoicingProbe& probe, double start, double end,
                                           const PsolaConfig& settings, double bridge = 0.0);
std::vector<PitchMark> place_marks_epoch(const VoicingProbe& probe, std::span<const float> samples,
                                         double start, double end, const PsolaConfig& settings,
                                         double bridge = 0.0);
std::vector<PitchMark> place_marks_matched(const VoicingProbe& probe,
                                           std::span<const float> samples, double start, double end,
                                           const PsolaConfig& settings, double bridge = 0.0);

// The stretch [max(0, floor(start)), ceil(end)] low-passed at `cutoff_hz`
// (zero-phase), with the index of its first sample. Empty past the samples.
struct FilteredStretch {
  std::vector<float> samples;
  std::uint64_t offset = 0;
};
FilteredStretch lowpass_stretch(std::span<const float> samples, double start, double end,
                                double sample_rate, double cutoff_hz);

// The lowest point of the filtered stretch in [from, to], unless it lies on a
// window edge (a slope, not an epoch).
std::optional<double> find_local_minimum(const FilteredStretch& filtered, double from, double to);

// The normalised correlation of x[a, a + n) with x[b, b + n), summed in 64
// bits; 0 when either window leaves the samples or has no energy.
double window_correlation(std::span<const float> x, std::int64_t a, std::int64_t b, std::int64_t n);

}  // namespace nv::render
