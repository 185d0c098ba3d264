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
// With `jump_reach` above 0 (PSOLA) the matched marks take their period as
// `period_at_jump` reads it, and they sit on the pulses of the sound: the
// first mark of each voiced run on the first peak of its period (a sample
// of at least 0.8 of the period's largest magnitude, not below its
// neighbours), the marks after it a constant offset from the chain of lags
// measured from where the run starts, and at a jump of the period that
// offset moves onto the peak nearest where the chain stands `jump_reach`
// later, if the chain lies well off it there. A grain shorter than two
// periods, as a shift up makes them, keeps much less of the sound centred
// between the pulses than on one: with the phase of wherever the run began
// a whole note came out some 7 dB low at +700 cents, and the note after an
// octave leap down up to 14 dB.
std::vector<PitchMark> place_marks_matched(const VoicingProbe& probe,
                                           std::span<const float> samples, double start, double end,
                                           const PsolaConfig& settings, double bridge = 0.0,
                                           double jump_reach = 0.0);

// Two periods differing by more than this factor are a jump of the period.
inline constexpr double kPeriodJump = 1.5;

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
