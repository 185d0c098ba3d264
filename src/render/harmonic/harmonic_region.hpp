#pragma once
// Region render by harmonic resynthesis: the source around the region
// analysed into harmonic frames, the harmonics resynthesised at the edited
// pitch and timing, everything else carried as a residual (notched,
// formant-warped, placed along the time map), blended with the resampling
// engine where the shift is small, and optionally runs that lost
// periodicity replaced by the resampling engine.
//
// Never fails: exactly `length` samples.
//
// Thread safety: called from the render driver's per-channel threads; the
// analysis, the synthesis and the weight curve run their parallel parts on
// the analysis pool. The channels of a region meet where the planning
// channel offers its phase offsets (`SharedPhaseOffsets`), and follow its
// held frames as its hold logs them.

#include <cstdint>
#include <span>
#include <vector>

#include "render/common/channel_share.hpp"
#include "render/common/harmonic_config.hpp"
#include "render/common/pitch_marks.hpp"
#include "render/common/render_config.hpp"
#include "render/common/render_curves.hpp"
#include "render/common/time_map.hpp"
#include "render/harmonic/harmonic_frame.hpp"
#include "render/harmonic/phase_plan.hpp"
#include "render/harmonic/run_choice.hpp"

namespace nv::render {

// The phase offsets the channels of one region share: one channel (the
// driver's placing channel, the loudest) plans them from its own frames
// before its syntheses and offers them (or none, on any way out: then every
// channel plans its own), the other channels wait for them before theirs,
// so the channels still analyse and synthesise side by side. Beside them,
// the planning channel's held frames (`SharedHeldFrames`) and its run
// choice (`SharedRunChoice`), which it ends on any way out.
class SharedPhaseOffsets : public OfferedOnce<std::vector<double>> {
 public:
  SharedHeldFrames& held_frames() { return held_frames_; }
  SharedRunChoice& run_choice() { return run_choice_; }

 private:
  SharedHeldFrames held_frames_;
  SharedRunChoice run_choice_;
};

// A channel's part in its region's shared offsets; a mono render has none.
struct ChannelPhase {
  SharedPhaseOffsets* shared = nullptr;
  bool plans = false;              // the channel that plans and offers them
  std::span<const float> placing;  // the planning channel's source
};

// Output samples [start, start + length) of the region. Where the region
// covers most of the source, the buffer has room for the output from its
// start to the source's end, so that a whole output can be made in it.
std::vector<float> render_region_harmonic(std::span<const float> source,
                                          const VoicingProbe& voicing, const TimeMap& time_map,
                                          const RenderCurves& shifts, std::int64_t start,
                                          std::size_t length, const PsolaConfig& psola,
                                          const HarmonicConfig& config, ChannelPhase phase = {});

// Small-shift blend weights of the frames (`small_shift_ramp`).
void set_blend_weights(std::span<HarmonicFrame> frames, const RenderCurves& shifts,
                       const DetectionData& analysis, const HarmonicConfig& config);

// Marks the frames more than `fitted_beyond_cents` from the period-weighted
// median f0 as off pitch, and drops them with `drop_off_pitch`.
void mark_off_pitch_frames(std::vector<HarmonicFrame>& frames, const NeighborInterpConfig& config);

// Frees what the synthesis does not read once the phase plans are made: the
// frequencies, the measured levels of frames whose blend weight is 1 (the
// amplitude model reads them only below 1), and the envelope at the
// harmonics of frames that carry an envelope curve and their mean deviation
// (the model reads the same values from the curve).
void release_planned_measurements(std::span<HarmonicFrame> frames);

}  // namespace nv::render
