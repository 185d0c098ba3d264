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
  RealFft fft;  // copied into each scratch
};

struct YinScratch {
  explicit YinScratch(const YinPlan& plan);
  RealFft fft;
  std::vector<float> span;   // the L span samples, zero-padded to the transform size
  std::vector<float> first;  // its first W samples, zero-padded
  std::vector<float> corr;
  std::vector<Complex> span_spectrum;
  std::vector<Complex> first_spectrum;
  std::vector<double> norm;  // cumulative-mean-normalised difference, Lmax + 2 values
  std::vector<double> sums;  // running sums of the difference, Lmax + 2 values
  std::vector<PitchCandidate> found;
};

// Whether a YIN span is silent: the sum of the squares of its values, added
// in order in double, lies below span.size() * 1e-10.
bool yin_span_is_silent(std::span<const float> span);

// The same answer, with the sum of the squares of the first `window` values
// (at most all of them), added in order in double, in `window_energy`.
bool yin_span_is_silent(std::span<const float> span, std::size_t window, double& window_energy);

// The YIN candidates of the extended frame whose span starts at `start`
// (samples outside the signal read as 0), written to `out` (at least
// plan.max_candidates values); returns how many were written.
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
  std::array<std::vector<float>, kYinLanes> span;
  std::array<std::vector<float>, kYinLanes> corr;
  std::vector<float> span_lanes;     // span[f][i] at i * kYinLanes + f
  std::vector<float> corr_lanes;     // corr[f][tau] at tau * kYinLanes + f
  std::vector<double> scaled_lanes;  // tau * d(tau), then the normalised difference
  std::vector<double> sums_lanes;    // running sums of the difference
  std::array<std::vector<PitchCandidate>, kYinLanes> found;  // each lane's dips
};

// Whether the lanes can run here: a window of at least one sample and a
// processor with 256-bit vectors.
bool yin_lanes_available(const YinPlan& plan);

// yin_frame_candidates of kYinLanes frames, whose spans start at starts[f]:
// lane f's candidates go to out[f] (at least plan.max_candidates values
// each), their number to counts[f]. Every value is the one the frame alone
// gives: each lane does that frame's operations in its order, the chains
// of dependent additions of the four frames overlapping.
void yin_lanes_candidates(const YinPlan& plan, std::span<const float> samples,
                          const std::array<std::int64_t, kYinLanes>& starts,
                          YinLanesScratch& scratch,
                          const std::array<std::span<PitchCandidate>, kYinLanes>& out,
                          std::array<std::size_t, kYinLanes>& counts);

}  // namespace nv::detail
