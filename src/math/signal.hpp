#pragma once
// Small signal helpers shared by analysis, rendering, the commands and the
// editor: level and pitch units, a zero-phase Butterworth low-pass with its
// band split, Catmull-Rom interpolation, the cosine fade curve, the
// periodic Hann window and the magnitudes of a spectrum.
//
// Every function here is pure and thread-safe. Only the vector-returning ones
// allocate; `cubic_sample_at`, `cosine_ramp`, the unit conversions,
// `fill_hann_window`, `windowed_frame` and `magnitudes` are real-time safe.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/error.hpp"

namespace nv {

// out[k] := |spectrum[k]| for the first min(sizes) values, two at a time in
// vector registers: the square root in 64-bit floats of the 64-bit sum of
// the squares, rounded once to 32 bits. That is how the C library's hypotf
// (and so std::abs of a complex float) computes a finite value, so the bits
// are the same; values with an infinite or NaN part go through std::abs.
void magnitudes(std::span<const std::complex<float>> spectrum, std::span<float> out);

// -200 dB is the level that means silence throughout the system.
inline constexpr float kSilenceDb = -200.0f;

// 0 at or below -200 dB, else 10^(db/20) in 32-bit floats.
// floor(x) as a 64-bit integer, saturating at the ends of the range; NaN
// gives 0, so a corrupt position never makes the conversion undefined.
std::int64_t saturating_floor(double x);

float db_to_gain(float db);
// 20 log10(gain); negative infinity for gain <= 0 (no floor on this side).
float gain_to_db(float gain);

// a4_hz * 2^((note - 69) / 12); MIDI note 69 is A4.
double midi_to_hz(double note, double a4_hz);
double cents_to_ratio(double cents);
// NaN or negative infinity for ratio <= 0, as the logarithm gives.
double ratio_to_cents(double ratio);

// Zero-phase second-order Butterworth low-pass, run forward then backward
// (6 dB down at the cutoff, no phase shift). `cutoff` is a fraction of the
// sample rate, clamped to [1e-6, 0.499]. The output has the input's length.
std::vector<float> butterworth_lowpass(std::span<const float> samples, double cutoff);

struct BandSplit {
  std::vector<float> low;
  std::vector<float> high;  // input minus low, so low + high gives the input back
};
BandSplit split_low_high(std::span<const float> samples, double cutoff);

// Four-point Catmull-Rom at fractional index x; samples outside the slice
// read as 0, so the curve falls towards 0 near the ends.
float cubic_sample_at(std::span<const float> samples, double x);

// 0.5 - 0.5 cos(pi * clamp(x, 0, 1)): 0 at x <= 0, 1 at x >= 1.
float cosine_ramp(float x);

// Longest window `hann_window` makes; longer requests are refused.
inline constexpr std::size_t kMaxWindowLength = std::size_t{1} << 24;

// Periodic Hann window (denominator n): w[0] = 0, w[n/2] = 1 for even n.
// n = 0 gives an empty vector; n above kMaxWindowLength is an error.
std::expected<std::vector<float>, Error> hann_window(std::size_t n);
// The same values written into a buffer the caller sized (any length).
void fill_hann_window(std::span<float> window);

// One windowed frame: frame[j] = samples[start + j] * window[j] where
// start + j lies inside `samples`, 0 elsewhere, for j below window.size()
// (frame holds at least that many).
inline void windowed_frame(std::span<float> frame, std::span<const float> samples,
                           std::int64_t start, std::span<const float> window) {
  const auto len = static_cast<std::int64_t>(samples.size());
  const auto n = static_cast<std::int64_t>(window.size());
  for (std::int64_t j = 0; j < n; ++j) {
    const std::int64_t at = start + j;
    frame[static_cast<std::size_t>(j)] =
        at >= 0 && at < len
            ? samples[static_cast<std::size_t>(at)] * window[static_cast<std::size_t>(j)]
            : 0.0f;
  }
}

}  // namespace nv
