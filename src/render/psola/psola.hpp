#pragma once
// PSOLA synthesis: one region of one output channel by pitch-synchronous
// overlap-add. Pitch marks are placed over the source stretch the region maps
// to; the output is walked in grain steps, each output grain centre mapped
// back to the source through the time map, the nearest mark's Hann-windowed
// grain read (resampled by the formant ratio) and added at the output
// position. Voiced grains follow each other at the output period (the source
// period over the pitch ratio); unvoiced stretches are rebuilt from short
// Hann grains at a fixed hop. A dropout of the track for a frame or two
// inside voiced sound is read as voiced, and where the period jumps from one
// grain to the next the two windows' facing halves both span the distance
// between their centres, so that they sum to one.
//
// Real-time notes: the marks, the interpolation table and the output are
// allocated once at set-up; the grain loop allocates nothing. Every step
// advances the output position by at least one sample, and shifts are read
// within ±4800 cents, so no setting or curve can stall the walk or make the
// output non-finite (given finite samples).
//
// Thread safety: pure; the channel renders of a region call it at once on
// shared read-only inputs (one channel's samples among them, as every
// channel's placement).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/common/pitch_marks.hpp"
#include "render/common/render_config.hpp"
#include "render/common/render_curves.hpp"
#include "render/common/resample_signal.hpp"
#include "render/common/time_map.hpp"

namespace nv::render {

struct PsolaMode {
  double unvoiced_hop_seconds = 0.005;  // crisp complex material: times `crisp_hop_share`
  double half_periods = 1.0;            // `tonal_high_half_periods` for tonal_high material
  bool complex = false;                 // unvoiced grains follow the formant ratio
};

// The mode of a source's material, from its algorithm parameters.
PsolaMode psola_mode_for(const AlgorithmParams& params, const PsolaConfig& config);

// The region's output samples [output_start, output_start + output_length).
// The grains are placed (marks, skips, repeat alignment) on `placement`
// and read from `samples`; an empty `placement` places them on `samples`.
// The channels of a region pass one channel as every channel's placement,
// so that each channel's grains sit where the others' do and the channels
// keep their relation through an edit.
std::vector<float> render_region_psola(std::span<const float> samples, const VoicingProbe& probe,
                                       std::span<const TimeMapPoint> time_map,
                                       const RenderCurves& curves, std::int64_t output_start,
                                       std::uint64_t output_length, const PsolaConfig& config,
                                       const PsolaMode& mode,
                                       std::span<const float> placement = {});

// The set-up of one region render: the marks over the source stretch the
// region maps to (placed on `samples`, the placement), and the
// windowed-sinc table when the marks are matched (none without marks).
struct PsolaSetup {
  std::vector<PitchMark> marks;
  std::optional<SincWindowTable> table;
};
PsolaSetup prepare_region_psola(std::span<const float> samples, const VoicingProbe& probe,
                                std::span<const TimeMapPoint> time_map, std::int64_t output_start,
                                std::uint64_t output_length, const PsolaConfig& config,
                                const PsolaMode& mode);

// The grain walk of a prepared region, added into `out` (the region's
// output samples from `output_start`, zeroed by the caller): grains read
// from `samples`, skips and repeat alignment chosen on `placement` (empty:
// on `samples`), which must be the samples the set-up placed its marks on.
// Allocates nothing. `render_region_psola` is the set-up, a zeroed output
// and this.
void psola_grain_walk(const PsolaSetup& setup, std::span<const float> samples,
                      const VoicingProbe& probe, std::span<const TimeMapPoint> time_map,
                      const RenderCurves& curves, std::int64_t output_start,
                      const PsolaConfig& config, const PsolaMode& mode, std::span<float> out,
                      std::span<const float> placement = {});

// How alike the cycle after mark `previous` is to the one at `candidate`
// (the next mark when both are the same); minus infinity for an unvoiced or
// missing candidate.
double mark_similarity(std::span<const PitchMark> marks, std::size_t previous,
                       std::size_t candidate, std::span<const float> samples);

}  // namespace nv::render
