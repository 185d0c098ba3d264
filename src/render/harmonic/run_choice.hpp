#pragma once
// Per-run engine choice: after a harmonic region render, runs of the output
// that lost too much periodicity against the source are replaced by the
// resampling engine's rendering of the same region, with linear crossfades
// whose gain keeps the power of the join (`blend_runs`).
//
// Thread safety: runs on the caller's thread; the resampling engine's own
// parallel parts use the analysis pool. The channels of a region meet in one
// `SharedRunChoice`: the planning channel offers its choice, the others wait
// for it.

#include <cstdint>
#include <span>
#include <vector>

#include "render/common/channel_share.hpp"
#include "render/common/harmonic_config.hpp"
#include "render/common/pitch_marks.hpp"
#include "render/common/resample_signal.hpp"
#include "render/common/time_map.hpp"
#include "render/harmonic/harmonic_frame.hpp"
#include "render/resample/grain_walk.hpp"

namespace nv::render {

// Bookkeeping of one run of the output.
struct RunRecord {
  double loss_sum = 0.0;
  std::size_t frame_count = 0;
  bool excluded = false;
};

// The run choice the channels of one region share: a run chosen in one
// channel and not in the other would leave the resampling engine's phases
// in one and the harmonic engine's turned ones in the other. The planning
// channel measures the runs on its own output and offers which it chose
// (or none, on any way out); the others wait for the choice after their
// syntheses and blend the same runs, each with the resampling render of
// its own samples, whose grains the planning channel's walk places
// (`grains`).
// `offer` once (later offers are ignored): one flag per run; empty: none
// chosen.
class SharedRunChoice : public OfferedOnce<std::vector<bool>> {
 public:
  SharedGrainLog& grains() { return grains_; }

 private:
  SharedGrainLog grains_;
};

// A channel's part in its region's run choice; a mono render has none.
struct RunShare {
  SharedRunChoice* shared = nullptr;
  bool plans = false;  // the channel that measures and offers the choice
  // The planning channel's source, on which every channel's resampling
  // render places its grains.
  std::span<const float> placing;
};

// Replaces the runs of `output` (the region's output samples, starting at
// output sample `output_start`) that lost more periodicity than
// `run_choice_min_loss`; `region_length` samples of the resampling render
// are made only when some run was chosen. Never fails; output samples
// outside every chosen run and its fades are left as they are.
void choose_runs(std::span<const float> source, std::span<float> output,
                 const VoicingProbe& voicing, std::span<const HarmonicFrame> frames,
                 std::span<const TimeMapPoint> time_map, const ShiftCurve& shifts,
                 std::int64_t output_start, std::uint64_t region_length, const PsolaConfig& psola,
                 const HarmonicConfig& config, RunShare share = {});

// The run weights `choose_runs` blends with (1 over chosen runs, fades of
// round(rate * fade_seconds) samples on both sides; one per output sample,
// and none when no run is chosen), and the records it measured. Exposed so
// the choice can be checked without the blend.
struct RunChoice {
  std::vector<RunRecord> runs;
  std::vector<bool> chosen;  // one per run
  std::vector<double> weights;
  bool any_chosen = false;
};
RunChoice measure_runs(std::span<const float> source, std::span<const float> output,
                       const VoicingProbe& voicing, std::span<const HarmonicFrame> frames,
                       std::span<const TimeMapPoint> time_map, const ShiftCurve& shifts,
                       std::int64_t output_start, const HarmonicConfig& config);

// Blends `z` into `output` by `weights` (z where a weight is 1, the output
// where it is 0 or not a number). Over each stretch of weights between 0
// and 1 (a fade) the linear blend z w + y (1 - w) is raised by
// sqrt(T / (T - w (1 - w) D)), capped at `kMaxJoinGain`: with Pz, Py the
// power of z and of the output over the stretch and D that of their
// difference, T = w Pz + (1 - w) Py is the power the join should have and
// w (1 - w) D what the linear blend loses of it. Two renders whose
// harmonics do not line up in phase then join without a dip; where z
// equals the output over a fade the samples are the linear blend's, bit
// for bit.
inline constexpr double kMaxJoinGain = 4.0;
void blend_runs(std::span<float> output, std::span<const float> z, std::span<const double> weights);

// Linear fades of `fade` samples on both sides of every raised stretch:
// forward w[i] = max(w[i], w[i-1] - 1/fade), then backward. A weight that
// is not a number takes the bound. Nothing for fewer than 2 values or fade 0.
void fade_run_weights(std::span<double> weights, std::int64_t fade);

}  // namespace nv::render
