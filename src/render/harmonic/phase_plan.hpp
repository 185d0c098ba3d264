#pragma once
// Phase plan of the harmonic synthesis: per frame the fundamental phase and
// angular frequency, the cubic that carries the phase to a continuous next
// frame, each partial's phase deviation from a multiple of the fundamental,
// and the runs of continuous frames; and the queries the block synthesis
// makes at a position (frame location with edge fades, shift ratios, block
// state, the phase offset that carries a pitch edit).
//
// Thread safety: the plan is built once per synthesis call and read only
// afterwards; every query is pure (the run-change tracker belongs to one
// call). The channels of a region meet in one `SharedHeldFrames`: the
// planning channel's hold appends to it while the others read it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/document/detection_data.hpp"
#include "render/common/channel_share.hpp"
#include "render/common/harmonic_config.hpp"
#include "render/common/render_curves.hpp"
#include "render/common/time_map.hpp"
#include "render/harmonic/harmonic_frame.hpp"

namespace nv::render {

// What the region render hands to the synthesis. Without shift curves and
// time map the call resynthesises the source at its own pitch.
struct SynthesisContext {
  const RenderCurves* shifts = nullptr;     // pitch and formant cents per analysis frame
  const DetectionData* analysis = nullptr;  // its hop places the curve points
  std::span<const float> source;            // given only for `edge_fade_level`
  std::size_t source_length = 0;
  const TimeMap* time_map = nullptr;
  // The phase offsets of the output's block states (start, middle and end
  // of each block, in order), planned once for all channels of a region
  // (`plan_phase_offsets`): each channel's fundamental keeps its own
  // measured phase and every channel is turned by the same angle, so the
  // channels keep their phase relation. Read only where it holds three per
  // block of the span; otherwise each synthesis integrates its own.
  const std::vector<double>* shared_offsets = nullptr;
};

struct PhaseSegment {
  bool continuous = false;
  double b = 0.0;  // phase = phi + omega*d + b*d^2 + c*d^3, d samples after the frame
  double c = 0.0;
};

struct PhasePlanEntry {
  double phi = 0.0;    // fundamental phase at the frame, radians
  double omega = 0.0;  // radians per sample
  PhaseSegment segment;
  HarmonicTable deviations;  // partial phase minus k * fundamental phase
  std::size_t run = 0;
};

using HarmonicPhasePlan = std::vector<PhasePlanEntry>;

struct FrameLocation {
  bool valid = false;
  std::size_t index = 0;
  double fraction = 0.0;
  double phase = 0.0;
  double omega = 0.0;
  double gain = 0.0;
};

struct BlockState {
  bool valid = false;
  std::size_t index = 0;
  double fraction = 0.0;
  double source_phase = 0.0;
  double omega = 0.0;
  double gain = 0.0;
  double source_position = 0.0;
  double total_phase = 0.0;  // phase offset + source fundamental phase
  double pitch_ratio = 1.0;
  double formant_ratio = 1.0;
};

// The run seen last by `phase_offset_at_run_change`; one per synthesis call.
struct PhaseChangeTracker {
  std::optional<std::size_t> run;
};

struct ShiftRatios {
  double pitch = 1.0;
  double formant = 1.0;
};

// Are frames `previous` and `next` (in that order) continuous?
bool frames_continuous(const HarmonicFrame& previous, const HarmonicFrame& next, double rate,
                       const HarmonicConfig& config);

HarmonicPhasePlan build_phase_plan(std::span<const HarmonicFrame> frames, double rate,
                                   const HarmonicConfig& config, bool with_shift_curves);

// The same plan, the frames' phases moved into it (the frames are left
// without phases): for a caller that keeps the plan and not the phases.
HarmonicPhasePlan take_phase_plan(std::span<HarmonicFrame> frames, double rate,
                                  const HarmonicConfig& config, bool with_shift_curves);

ShiftRatios shift_ratios_at(const RenderCurves* shifts, const DetectionData* analysis,
                            double source_position);

// One frame as the planning channel of a region held it: at the frame's
// source position, the window's correction of the fundamental's phase and
// frequency, and by how much each partial's phase was turned from its
// measured phase (the held deviation less the measured one, after the
// window's correction).
struct HeldFrame {
  double position = 0.0;
  double dphi = 0.0;
  double domega = 0.0;
  std::size_t partials = 0;  // the frame's partials
  // One per partial; empty when no partial was turned.
  std::vector<double> turns;
};

// The held frames the channels of one region share. Each channel's frames
// are its own analysis (their own amplitudes and measured phases), which may
// start or end a run at other frames; the planning channel's hold decides
// the fundamental's correction and every partial's turn, frame by frame, and
// appends them in batches as it goes; every other channel's hold gives each
// of its own frames the turns of the planning channel's frame at its
// position, so the channels' partials keep their measured relation inside a
// shifted stretch and after it. The planning hold finishes the log once it
// has held its last frame, and its render on any way out; the others read
// behind it, side by side.
using SharedHeldFrames = SharedLog<HeldFrame>;

// A channel's part in its region's held frames; a mono render has none.
struct HoldShare {
  SharedHeldFrames* shared = nullptr;
  bool plans = false;  // the channel whose hold decides and appends
};

// How long the deviations take to return to the measured ones after a held
// stretch, in seconds.
inline constexpr double kDeviationReturnSeconds = 0.03;

// The edited output's deviations: inside a stretch of a run shifted by at
// least `from_cents` (either way), every partial keeps the deviation it had
// where the stretch began, so the shifted partials stay harmonic to the
// fundamental and the rendered pitch follows the source's fundamental times
// the ratio; the step into the first frame after the stretch is held too.
// From that frame on the deviations return to the measured ones (whole
// turns apart) by a raised cosine of `kDeviationReturnSeconds`, so what the
// measured deviations did during the stretch is not carried on through the
// rest of the run. Elsewhere the measured changes are kept. Where the shift
// is that large the fundamental also takes off the averaging of the
// analysis window (`window_periods` periods at `rate`), which leaves a fast
// swing of the source's f0 shallower (not across a step of the pitch).
void hold_partial_deviations(HarmonicPhasePlan& plan, std::span<const HarmonicFrame> frames,
                             const RenderCurves& shifts, const DetectionData& analysis,
                             double from_cents, double rate, double window_periods,
                             HoldShare share = {});

// `hold_partial_deviations` a stretch of frames at a time, in order. The
// window's corrections are read from the plan as it is when the hold is
// made; each `advance` then takes them and holds the deviations of the
// frames before `end` not held yet (their fundamental's phase and frequency,
// the segment from the frame before and their deviations change). Held in
// one call or in stretches, the plan comes out the same. Only the next
// frame's hold reads a held frame again (its deviations, phase and
// frequency), so a caller may let go of the deviations before
// `held() - 1`; frames from `held()` on are as made. With a share, the
// planning channel's hold logs every frame it holds; another channel's
// frame within a quarter period of a logged frame takes that frame's
// correction and turns (partials beyond the logged frame's and frames with
// none near hold as alone), waiting for the log to reach past it.
class DeviationHold {
 public:
  DeviationHold(const HarmonicPhasePlan& plan, std::span<const HarmonicFrame> frames,
                const RenderCurves& shifts, const DetectionData& analysis, double from_cents,
                double rate, double window_periods, HoldShare share = {});
  void advance(HarmonicPhasePlan& plan, std::span<const HarmonicFrame> frames, std::size_t end);
  std::size_t held() const { return next_; }

 private:
  // The logged frame nearest `position` within `reach`, if any.
  const HeldFrame* logged_at(double position, double reach);

  double rate_ = 0.0;
  HoldShare share_;
  std::vector<HeldFrame> made_;  // held by the planning channel, not yet appended
  std::vector<HeldFrame> read_;  // taken from the log, from `read_at_` on still ahead
  std::size_t read_at_ = 0;
  std::size_t taken_ = 0;  // frames taken from the log
  bool log_ended_ = false;

  std::vector<bool> shifted_;          // shifted by `from_cents` or more
  std::vector<double> dphi_, domega_;  // the window's corrections
  bool corrected_ = false;
  std::vector<double> source_before_;  // the previous frame's measured deviations
  bool shifted_before_ = false;
  // The return after a held stretch: from the source position
  // `return_from_`, over `return_length_` samples, each partial's
  // deviation is the measured one plus `turns_` plus `left_` times the
  // fade.
  bool returning_ = false;
  double return_from_ = 0.0;
  double return_length_ = 0.0;
  std::vector<double> turns_, left_;
  std::size_t next_ = 0;
};

FrameLocation locate_in_frames(std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                               double source_position, double rate, double edge_fade_periods);

BlockState block_state_at(const SynthesisContext& context, std::span<const HarmonicFrame> frames,
                          const HarmonicPhasePlan& plan, double output_position,
                          double phase_offset, double rate, double edge_fade_periods);

// Output positions where the time map's slope changes (by more than 1e-9;
// slope 1 before the first and after the last point), in map order.
std::vector<double> time_map_breakpoints(const TimeMap* map);

// Radians per output sample by which the output fundamental runs ahead of
// the source phase.
double phase_offset_rate(const SynthesisContext& context, std::span<const HarmonicFrame> frames,
                         const HarmonicPhasePlan& plan, double output_position, double rate,
                         double edge_fade_periods);

// The offset gained over [start, start + length): midpoint rule, split at
// the breakpoints inside.
double integrate_phase_offset(std::span<const double> breakpoints, const SynthesisContext& context,
                              std::span<const HarmonicFrame> frames, const HarmonicPhasePlan& plan,
                              double start, double length, double midpoint, double rate,
                              double edge_fade_periods);

// With `phase_reset_at_run_change`, re-anchors the offset so it reaches 0 in
// the middle of a new run's fade-in; otherwise `offset` unchanged.
double phase_offset_at_run_change(PhaseChangeTracker& tracker, std::span<const double> breakpoints,
                                  const SynthesisContext& context,
                                  std::span<const HarmonicFrame> frames,
                                  const HarmonicPhasePlan& plan, double output_position,
                                  double offset, double rate, const HarmonicConfig& config);

}  // namespace nv::render
