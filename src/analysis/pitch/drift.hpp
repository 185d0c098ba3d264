#pragma once
// Pitch drift: the slow part of a note's pitch curve, what is left when
// vibrato and fast wobble are filtered away. Curves are per-frame pitch
// values in cents, NaN where a frame has no pitch; every result has the
// input's length and is NaN exactly where the input is NaN.
//
// Pure functions on the calling thread; each call allocates its own buffers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "model/document/note.hpp"
#include "platform/error.hpp"

namespace nv {

enum class DriftFilter : std::uint8_t {
  butterworth = 0,
  smoother = 1,
  stable_only = 2,
  stable_butterworth = 3,
  laplace = 4,
  slope_gate = 5,
};

// The `drift` section of the segmentation settings.
struct DriftConfig {
  double cutoff_hz = 2.5;  // Butterworth cut-off; must lie below half the frame rate
  DriftFilter kind = DriftFilter::butterworth;
  double time_constant_seconds = 0.34;  // one-pole smoother
  double gate_fade_seconds = 0.05;      // fade at the edges of stable ranges
  double edge_taper_seconds = 0.1;      // taper at both ends (smoother kinds)
  double laplace_tau_seconds = 0.142;
  double laplace_gain = 0.764;
  double laplace_reach_seconds = 1.5;  // half-width of the Laplace kernel
  double trust_cents = 0.0;            // outlier guard distance from the median; 0 or less: off
  double lead_in_seconds = 0.0;        // read by the note analysis refresh
  double lead_in_cents = 400.0;        // read by the note analysis refresh
  double slope_gate_cents_per_second = 1e9;
  double slope_window_seconds = 0.04;
};

// Gaps filled by linear interpolation, the ends held at the nearest finite
// value; none when no value is finite.
std::optional<std::vector<double>> fill_curve_gaps(std::span<const float> curve);

// Zero-phase second-order Butterworth low-pass of the gap-filled curve,
// extended by odd reflection and started in steady state. Refuses a cutoff
// that is not positive or not below half the frame rate.
std::expected<std::vector<float>, Error> pitch_drift_curve(std::span<const float> curve,
                                                           double frame_rate,
                                                           const DriftConfig& config);

// Zero-phase one-pole smoothing with the given time constant.
std::vector<float> smooth_curve(std::span<const float> curve, double frame_rate,
                                double time_constant_seconds);

// Multiplies both ends by a half raised cosine over `taper_seconds`.
void taper_curve_edges(std::span<float> curve, double frame_rate, double taper_seconds);

// 1 inside the stable ranges, 0 outside, with a raised-cosine ramp of up to
// `ramp_frames` at each range edge; later ranges overwrite earlier ones.
std::vector<float> stable_weights(std::size_t length, std::span<const FrameSpan> stable,
                                  std::size_t ramp_frames);

// The drift of the filter that `config.kind` names. Only the Butterworth
// kinds can fail (a refused cutoff).
std::expected<std::vector<float>, Error> drift_by_filter(std::span<const float> curve,
                                                         double frame_rate,
                                                         const DriftConfig& config,
                                                         std::span<const FrameSpan> stable);

namespace detail {

// The Laplace kinds' drift (`slope_gate`: the gated one). With
// `side_by_side` false every frame's sums run alone; both give the same bits.
std::vector<float> laplace_drift(std::span<const float> curve, double frame_rate,
                                 const DriftConfig& config, bool slope_gate,
                                 bool side_by_side = true);

}  // namespace detail

// The entry used for notes: values farther than `trust_cents` from the
// median are left out and their drift interpolated, then `drift_by_filter`.
std::expected<std::vector<float>, Error> note_drift_curve(std::span<const float> curve,
                                                          double frame_rate,
                                                          const DriftConfig& config,
                                                          std::span<const FrameSpan> stable);

}  // namespace nv
