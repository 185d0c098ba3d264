#pragma once
// The per-frame operations of the frame analysis and the plans they share
// (the YIN frames' own in yin_kernels.hpp).
// A plan is built once per call and read by every piece; each parallel piece
// owns one scratch, so no frame allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "analysis/pitch/detail/spectral_sweeps.hpp"
#include "analysis/pitch/detail/yin_kernels.hpp"
#include "analysis/pitch/frames.hpp"
#include "math/aligned.hpp"
#include "math/fft.hpp"
#include "platform/error.hpp"

namespace nv::detail {

struct SpectralPlan {
  std::size_t hop = 1;
  std::size_t size = 4;  // N
  std::size_t bands = 0;
  std::size_t mfcc_count = 0;
  std::size_t high_band_bin = 0;
  std::size_t flux_lo_bin = 1;
  std::size_t flux_end_bin = 0;  // one past the last band_flux bin
  double mel_floor = 0.0;
  double formant_lo = 0.0;
  double formant_hi = 0.0;
  std::vector<float> window;
  // Filter b weighs bins filter_first[b] + j for j < its weight count;
  // weights are kept flat, filter b's from filter_offsets[b].
  std::vector<std::size_t> filter_first;
  std::vector<std::size_t> filter_offsets;
  std::vector<float> filter_weights;
  std::vector<float> centres;  // band centre in Hz
  std::vector<float> cosines;  // mfcc_count rows of `bands` values
  CosineTables cepstrum;       // the same values as the cepstrum's sums read them
  RealFft fft;
};

struct SpectralScratch {
  explicit SpectralScratch(const SpectralPlan& plan);
  RealFft fft;
  AlignedVector<float> raw;
  AlignedVector<float> windowed;
  AlignedVector<Complex> spectrum;
  std::vector<double> power;  // |X_k|^2, bins 0 .. N/2
  std::vector<float> lifted;  // 1 + 10 |X_k|, bins 0 .. N/2
  std::vector<double> band_log;
  std::vector<double> envelope;      // per band, padded as cepstrum.bands_stride
  std::vector<double> coefficients;  // the cepstral coefficients before rounding to f32, padded
};

struct SpectralValues {
  float rms = 0.0f;
  float flatness = 0.0f;
  float high_ratio = 0.0f;
  float zcr = 0.0f;
  std::array<float, 2> formants = {0.0f, 0.0f};
};

// sqrt(sum of the squares / count) as f32, the squares added in order in
// double: the `rms` of a spectral frame.
float spectral_rms(std::span<const float> samples);

// Frame t's measures; `mfcc` receives mfcc_count values and `log_spectrum`
// the N/2 + 1 values ln(1 + 10 |X_k|) the flux is formed from.
SpectralValues spectral_frame(const SpectralPlan& plan, std::span<const float> samples,
                              std::size_t frame, SpectralScratch& scratch, std::span<float> mfcc,
                              std::span<float> log_spectrum);

// The plans for validated sizes (see frame_sizes).
std::expected<YinPlan, Error> make_yin_plan(const FrameSizes& sizes, const FrameConfig& config);
std::expected<SpectralPlan, Error> make_spectral_plan(const FrameSizes& sizes,
                                                      const FrameConfig& config,
                                                      std::uint32_t sample_rate);

}  // namespace nv::detail
