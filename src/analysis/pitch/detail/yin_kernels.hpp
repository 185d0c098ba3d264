#pragma once
// The YIN frames of the frame analysis: one frame at a time, or four frames
// side by side in vector lanes. A plan is built once per call (see
// make_yin_plan); each parallel piece owns one scratch, so no frame allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/pitch/frames.hpp"
#include "math/aligned.hpp"
#include "math/fft.hpp"

namespace nv::detail {

struct YinPlan {
  std::size_t hop = 1;
  std::size_t window = 0;   // W
  std::size_t max_lag = 0;  // Lmax
  std::size_t min_lag = 2;  // Lmin
  std::size_t span = 0;     // L = W + Lmax
  std::size_t fft_size = 4;
  std::size_t max_candidates = 1;
  float threshold = 0.6f;
  float keep_dip = 0.1f;
  // Whether frames 2k and 2k + 1 take their correlations from one
  // transformed stretch: the second span, a hop later, still fits in the
  // transform after the first one's start.
  bool shared_pairs = false;
  // Samples of each transformed stretch (the rest of the transform is 0):
  // L, or with shared_pairs hop + L.
  std::size_t stretch = 0;
  RealFft fft;  // copied into each scratch
};

// The start of the stretch of plan.stretch samples frame `frame` correlates its
// window with: its own start, or with shared_pairs the start of the even
// frame of its pair. Frame t's span starts at first_start + t * hop. The
// stretch depends only on the frame's index, so every grouping of frames
// into pieces and lanes gives the same values.
std::int64_t yin_shared_start(const YinPlan& plan, std::size_t frame, std::int64_t first_start);

struct YinScratch {
  explicit YinScratch(const YinPlan& plan);
  RealFft fft;
  AlignedVector<float> span;   // the L span samples, zero-padded to the transform size
  AlignedVector<float> first;  // its first W samples, zero-padded
  AlignedVector<float> corr;
  AlignedVector<float> stretch;          // the shared stretch's samples, zero-padded to fft_size
  AlignedVector<Complex> span_spectrum;  // the shared stretch's spectrum
  AlignedVector<Complex> first_spectrum;
  // Which stretch span_spectrum holds, so that the second frame of a pair
  // reuses the first one's transform within one call; `stretch_of` is null
  // until one is made, and each call starts without one.
  const float* stretch_of = nullptr;
  std::size_t stretch_samples = 0;  // the length of the signal it was read from
  std::int64_t stretch_start = 0;
  std::size_t first_end = 0;   // `first` is zero from here on
  AlignedVector<double> norm;  // cumulative-mean-normalised difference, Lmax + 2 values
  AlignedVector<double> sums;  // running sums of the difference, Lmax + 2 values
  std::vector<PitchCandidate> found;
};

// The placing's sums of squared differences: the sum over j < n of
// (x[j] - y[j])^2 (of x[j]^2 where y is null), term j added in float into
// lane j % 32 and the 32 lanes added in order in double. The three form
// gives the sums against y, y + 1 and y + 2. With `vectors` false the plain
// loop runs, as on processors without AVX: both give the same bits.
double yin_squares(const float* x, const float* y, std::size_t n, bool vectors = true);
void yin_squares_three(const float* x, const float* y, std::size_t n, double* out,
                       bool vectors = true);
// yin_squares(a, nullptr, na) and yin_squares(b, nullptr, nb) to out[0] and
// out[1], formed side by side.
void yin_energies_two(const float* a, std::size_t na, const float* b, std::size_t nb, double* out,
                      bool vectors = true);

// Whether a YIN span is silent: the sum of the squares of its values, added
// in order in double, lies below span.size() * 1e-10.
bool yin_span_is_silent(std::span<const float> span);

// The same answer, with the sum of the squares of the first `window` values
// (at most all of them), added in order in double, in `window_energy`.
bool yin_span_is_silent(std::span<const float> span, std::size_t window, double& window_energy);

// The YIN candidates of the extended frame whose span starts at `start`
// (samples outside the signal read as 0), its correlation taken from the
// stretch starting at `shared_start` (at most a hop before `start`; see
// yin_shared_start), written to `out` (at least plan.max_candidates
// values); returns how many were written.
std::size_t yin_frame_candidates(const YinPlan& plan, std::span<const float> samples,
                                 std::int64_t start, std::int64_t shared_start, YinScratch& scratch,
                                 std::span<PitchCandidate> out);

// The same with the frame's own stretch (shared_start = start).
std::size_t yin_frame_candidates(const YinPlan& plan, std::span<const float> samples,
                                 std::int64_t start, YinScratch& scratch,
                                 std::span<PitchCandidate> out);

// Frames whose YIN sums run side by side, one frame in each lane.
inline constexpr std::size_t kYinLanes = 4;

// The scratch of kYinLanes frames at once: each lane's span and
// correlation, the same values interleaved lane by lane, and one frame's
// transform buffers shared by the lanes in turn.
struct YinLanesScratch {
  explicit YinLanesScratch(const YinPlan& plan);
  YinScratch work;
  std::array<AlignedVector<float>, kYinLanes> span;
  std::array<AlignedVector<float>, kYinLanes> corr;
  AlignedVector<float> span_lanes;     // span[f][i] at i * kYinLanes + f
  AlignedVector<float> corr_lanes;     // corr[f][tau] at tau * kYinLanes + f
  AlignedVector<double> scaled_lanes;  // tau * d(tau), then the normalised difference
  AlignedVector<double> sums_lanes;    // running sums of the difference
  std::array<std::vector<PitchCandidate>, kYinLanes> found;  // each lane's dips
};

// Whether the lanes can run here: a window of at least one sample and a
// processor with 256-bit vectors.
bool yin_lanes_available(const YinPlan& plan);

// yin_frame_candidates of kYinLanes frames, whose spans start at starts[f]
// and whose stretches at shared[f]: lane f's candidates go to out[f] (at
// least plan.max_candidates values each), their number to counts[f]. Every
// value is the one the frame alone gives: each lane does that frame's
// operations in its order, the chains of dependent additions of the four
// frames overlapping. Lanes whose stretches start alike share its transform.
void yin_lanes_candidates(const YinPlan& plan, std::span<const float> samples,
                          const std::array<std::int64_t, kYinLanes>& starts,
                          const std::array<std::int64_t, kYinLanes>& shared,
                          YinLanesScratch& scratch,
                          const std::array<std::span<PitchCandidate>, kYinLanes>& out,
                          std::array<std::size_t, kYinLanes>& counts);

// Candidates found on the signal at a k-th of the rate, placed at the full
// rate: each coarse period, times k, starts a search for the nearest dip of the
// full-rate difference, formed directly at the few lags the search reads.
// The cumulative mean the difference is normalised by comes from the coarse
// frame's running sums, scaled by the two windows' energies (so the energy
// the lower rate leaves out, above its band, still counts), because forming
// it at the full rate would need every lag.
struct YinRefineScratch {
  explicit YinRefineScratch(const YinPlan& plan);
  AlignedVector<float> span;        // the frame's L samples
  std::vector<double> normalised;   // per lag once formed, else NaN
  std::vector<std::size_t> formed;  // the lags formed for this frame
  std::vector<std::size_t> lags;    // the lags of the dips found
  std::vector<float> coarse;        // the coarse periods, times the factor
  std::vector<PitchCandidate> found;
};

// The coarse frame the refinement reads: the factor k its rate was divided
// by, its span's start in the signal at that rate, its window's length, and
// its running sums of the difference, lag j at sums[j * stride] for
// j = 0 .. max_lag.
struct YinCoarseFrame {
  std::size_t factor = 2;
  std::span<const float> samples;
  std::int64_t start = 0;
  std::size_t window = 0;
  std::size_t max_lag = 0;
  const double* sums = nullptr;
  std::size_t stride = 1;
};

// The full-rate candidates (at most plan.max_candidates, chosen as
// yin_frame_candidates chooses) of the frame whose span starts at `start`
// in `samples`, from the `coarse` periods of the same frame at the coarse
// rate, written to `out` (which may be where `coarse` lies); returns how
// many were written. A search that finds no dip within a few lags, or a
// dip not below the threshold, drops its candidate.
std::size_t yin_refine_candidates(const YinPlan& plan, std::span<const float> samples,
                                  std::int64_t start, const YinCoarseFrame& frame,
                                  std::span<const PitchCandidate> coarse, YinRefineScratch& scratch,
                                  std::span<PitchCandidate> out);

}  // namespace nv::detail
