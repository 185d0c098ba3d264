#pragma once
// Spectral envelopes of harmonic frames: the level in dB a harmonic would
// have at any frequency, estimated from one frame's harmonic amplitudes by a
// three-point smoothing, an iterated cepstral smoothing or the true envelope,
// and read at any frequency.
//
// Transforms run in single precision, levels and interpolation in double.
// Transform sizes are held to [4, 2^16] and iteration counts to
// kMaxEnvelopeIterations, whatever the settings say (a low voice at 48 kHz
// needs 2^13 at most).
//
// Thread safety: pure functions; each estimate builds its own plan and
// buffers, so frames may be estimated on several threads at once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "math/fft.hpp"
#include "render/common/harmonic_config.hpp"
#include "render/harmonic/harmonic_frame.hpp"

namespace nv::render {

inline constexpr std::uint64_t kMaxEnvelopeIterations = 100;
inline constexpr std::uint32_t kMaxEnvelopeFftLog2 = 16;
inline constexpr std::size_t kMaxEnvelopeFftSize = std::size_t{1} << kMaxEnvelopeFftLog2;

// 2^fft_log2 held to [4, 2^16] (a log2 of 64 or more would overflow).
std::size_t envelope_fft_size(std::uint32_t fft_log2);

// The cepstral order for a fundamental: max(order_scale * rate / (2 f0), 1),
// truncated, saturating (and bounded so that 4 * order stays a valid size).
std::size_t cepstral_order(double order_scale, double sample_rate, double f0);

// The smallest power of two >= 4 * order, at least `base`, at most 2^16.
std::size_t envelope_transform_size(std::size_t base, std::size_t order);

// The envelope at harmonics 1..K of the frame (K = number of amps).
std::vector<double> estimate_envelope(const HarmonicFrame& frame, double sample_rate,
                                      const HarmonicConfig& config);

// N/2 + 1 dB values smoothed by keeping quefrencies up to `order` (with a
// Hamming-like taper when asked).
std::vector<double> cepstral_smooth(std::span<const double> spectrum, std::size_t order,
                                    std::size_t size, RealFft& plan, bool taper);

// The iterated cepstral smoothing that stops once no bin exceeds the
// envelope by more than `tolerance_db` (at least one pass).
std::vector<double> true_envelope(std::span<const double> spectrum, std::size_t order,
                                  std::size_t size, std::uint64_t iterations, double tolerance_db,
                                  RealFft& plan);

// Harmonic levels spread over `bins` uniform bins from 0 Hz to Nyquist.
std::vector<double> harmonic_levels_on_bins(std::span<const double> levels, double f0,
                                            double sample_rate, std::size_t bins);

// The frame's envelope at a frequency (from its curve when it carries one),
// sloping below the first and above the last harmonic.
double envelope_db_at(const HarmonicFrame& frame, double frequency, double below_db_per_octave,
                      double above_db_per_octave);

}  // namespace nv::render
