#pragma once
// Sample-rate conversion of mono 32-bit audio with a Kaiser-windowed sinc
// kernel read from a precomputed table (64 taps with linear interpolation
// between table entries per output sample; zero input samples are skipped).
// Multi-channel audio is converted channel by channel with one Resampler.
//
// When the two rates have a rational ratio L / M with at most
// kMaxResamplePhases output phases (every pair of common audio rates), the
// whole-signal forms (`resample`, `resample_parallel`, `resample_block`,
// `resample_range`) place output sample i at the exact input position
// i * M / L and take its 2 x half_width weights from one of L phases made
// once from the table, with the same interpolation, so each output sample is
// one inner product in a fixed order of eight running sums. Those outputs
// agree with `resample_sample_at(i / ratio)` to within float rounding (the
// per-sample form rounds the position to a double and sums tap by tap); they
// do not depend on the chunking, the pool's thread count or the processor's
// vector width. Other ratios use the per-sample form throughout.
//
// Two output levels exist, chosen when the resampler is made:
//   ResampleGain::unity  keeps the input's level at every ratio. Use it for
//                        audio a user hears or exports: import to the
//                        project rate, export, playback hand-over.
//   ResampleGain::ratio  scales the output by min(ratio, 1): downsampling
//                        comes out at about `ratio` times the input's level
//                        (48 kHz to 16 kHz gives about one third). The
//                        analysis front end and the neural-network inputs
//                        use it: their thresholds were tuned on that level.
//
// Thread safety: a Resampler is immutable once made and may be shared by
// threads. `resample_sample_at` and `resample_range` are real-time safe;
// `resample` and `resample_parallel` allocate their output.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/error.hpp"

namespace nv {

struct ResampleParams {
  std::uint64_t half_width = 32;   // taps on each side, in input samples
  std::uint64_t table_size = 512;  // table intervals between distance 0 and half_width
  double beta = 8.6;               // Kaiser window's beta
  double cutoff = 0.95;            // pass-band edge, fraction of the lower Nyquist frequency
};

enum class ResampleGain { unity, ratio };

// Limits on what a resampler is made for and produces; larger requests are
// refused with an error value instead of running away.
inline constexpr std::uint64_t kMaxResampleHalfWidth = 4096;
inline constexpr std::uint64_t kMaxResampleTableSize = std::uint64_t{1} << 20;
inline constexpr std::size_t kMaxResampleOutput = std::size_t{1} << 31;  // samples
// The most output phases, and phase weights, a resampler precomputes.
inline constexpr std::uint64_t kMaxResamplePhases = 8192;
inline constexpr std::uint64_t kMaxResamplePhaseWeights = std::uint64_t{1} << 20;

class Resampler {
 public:
  // Fails for a rate of 0, parameters out of range (half_width 1 to 4096,
  // table_size 1 to 2^20, finite beta >= 0, cutoff in (0, 1]).
  static std::expected<Resampler, Error> create(std::uint32_t input_rate, std::uint32_t output_rate,
                                                ResampleGain gain, ResampleParams params = {});

  double ratio() const { return ratio_; }  // output rate / input rate
  ResampleGain gain() const { return gain_; }
  const ResampleParams& params() const { return params_; }
  std::span<const float> table() const { return table_; }  // table_size + 1 entries
  // Output samples that `resample` makes from `input_length` samples, or an
  // error when that exceeds kMaxResampleOutput.
  std::expected<std::size_t, Error> output_length(std::size_t input_length) const;
  // Output phases of the precomputed kernels (0 when the ratio has none).
  std::uint64_t phases() const { return up_; }

 private:
  friend float resample_sample_at(const Resampler&, std::span<const float>, double);
  friend void resample_outputs(const Resampler&, std::span<const float>, float*, std::size_t,
                               std::size_t, std::size_t);
  Resampler() = default;
  std::vector<float> table_;
  // Phase p's weights at [p * taps_, (p + 1) * taps_): tap j sits at input
  // offset j + 1 - half_width from the floor of the output's position.
  std::vector<float> weights_;
  std::uint64_t up_ = 0;    // L: output samples per period (0: no phases)
  std::uint64_t down_ = 0;  // M: input samples per period
  std::uint64_t taps_ = 0;
  ResampleParams params_;
  double ratio_ = 1.0;
  float output_scale_ = 1.0f;  // min(ratio, 1) for ResampleGain::ratio, else 1
  ResampleGain gain_ = ResampleGain::unity;
};

// One output sample at position x, in input samples; input outside the
// slice reads as silence.
float resample_sample_at(const Resampler& resampler, std::span<const float> input, double x);

// round(input length * ratio) output samples.
std::expected<std::vector<float>, Error> resample(const Resampler& resampler,
                                                  std::span<const float> input);

// The same samples as `resample`, computed in chunks of `chunk_size` output
// samples (0 counts as 1) spread over the pool the caller runs in (see
// analysis_pool.hpp); outside a pool it runs on the calling thread.
std::expected<std::vector<float>, Error> resample_parallel(const Resampler& resampler,
                                                           std::span<const float> input,
                                                           std::size_t chunk_size);

// Output samples [begin, end) of what `resample` makes from `input`, written
// to output[begin, end) (clamped to output's size); real-time safe.
void resample_block(const Resampler& resampler, std::span<const float> input,
                    std::span<float> output, std::size_t begin, std::size_t end);

// Output samples [first, first + out.size()) of what `resample` makes from
// `input`, written to out (the same values); real-time safe.
void resample_block_into(const Resampler& resampler, std::span<const float> input,
                         std::size_t first, std::span<float> out);

// After input[first, end) changed: rewrites the output samples that depend on
// that stretch (the stretch widened by half_width + 1 input samples on each
// side, mapped to output positions) and no others.
void resample_range(const Resampler& resampler, std::span<const float> input,
                    std::span<float> output, std::size_t first, std::size_t end);

}  // namespace nv
