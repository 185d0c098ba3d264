#pragma once
// The beat features of a source: an onset envelope (spectral flux over mel
// bands, each band's rise measured against the loudest neighbouring band of
// the previous frame, then whitened by its local level), the raw flux of the
// lowest bands (bass onsets, for downbeats) and a 12-bin chroma vector per
// frame (harmonic change, for downbeats). Both beat trackers and the
// downbeat detection read them.
//
// The per-frame spectra run as a data-parallel map on the analysis pool
// (the pool the caller works for, else the process-wide one, else the
// calling thread); each worker chunk owns its FFT plan and buffers, and the
// result never depends on the thread count. Only the band values are kept
// per frame (the flux is derived from them twice), so memory is linear in
// the audio's length with a small factor. Not real-time safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/tempo/tempo_config.hpp"
#include "math/fft.hpp"

namespace nv {

struct BeatFeatures {
  std::vector<double> onset_envelope;         // one value per frame
  std::vector<double> low_band_flux;          // one per frame, or empty
  std::vector<std::array<float, 12>> chroma;  // one per frame, or empty
  double frame_rate = 0.0;                    // frames per second of the source
  std::uint32_t hop = 0;                      // samples per frame of the signal read
  // Source samples per sample of the signal the features read: 1 where
  // they read the source itself, the source's rate over 22050 where they
  // read the beat network's input (source_beat_features).
  double source_scale = 1.0;
};

// The tables one call of compute_beat_features builds and its frames share.
struct BeatFeatureTables {
  std::size_t fft_size = 1;  // S
  std::uint32_t hop = 1;     // H
  std::size_t bands = 0;
  std::vector<double> mel_edges;  // bands + 1 fractional bins
  std::vector<int> chroma_class;  // per bin 0 .. S/2: pitch class, or -1
  // The bins [chroma_first_bin, chroma_end_bin) hold every bin with a class.
  std::size_t chroma_first_bin = 0, chroma_end_bin = 0;
  // The bins of the pitch classes side by side: entry j * 12 + c is class c's
  // j-th bin in bin order, or S/2 + 1 (a magnitude that stays 0) once its
  // bins are used up; chroma_steps rows of 12.
  std::vector<std::uint32_t> chroma_bins;
  std::size_t chroma_steps = 0;
  std::vector<float> window;  // periodic Hann, S points
  // Per band: its first bin and the triangle weights of its bins (w > 0 only
  // where a bin is inside; zero weights are kept so the bins stay contiguous).
  std::vector<std::size_t> band_first_bin;
  std::vector<std::vector<float>> band_weights;
  // Per band, made from the weights: the stretch [first, end) of weights
  // holding every positive one (when they are contiguous, else empty), and
  // their sum in order, the weight sum every frame divides by.
  std::vector<std::size_t> band_positive_first, band_positive_end;
  std::vector<float> band_weight_sum;
  // Bins 0 .. magnitude_bins - 1 hold every bin a band or a pitch class
  // reads: a frame's magnitudes are formed for those only.
  std::size_t magnitude_bins = 0;
  double compression = 100.0;
};

// Hop, FFT size and frame count for `samples` samples; false when the
// settings give no analysis (see beat_feature_config_problem, or a window
// past the largest FFT).
struct BeatFeatureSizes {
  std::uint32_t hop = 1;
  std::size_t fft_size = 1;
  std::size_t frames = 0;
};
bool beat_feature_sizes(const BeatFeatureConfig& config, std::uint32_t sample_rate,
                        std::size_t samples, BeatFeatureSizes& out);

BeatFeatureTables make_beat_feature_tables(const BeatFeatureConfig& config,
                                           std::uint32_t sample_rate, const BeatFeatureSizes& s);

// Work buffers of one worker: its FFT plan, the frame, the spectrum and the
// magnitudes (S/2 + 2 of them: the last one stays 0). None when no plan of
// the tables' size can be made.
struct BeatFrameWork {
  RealFft fft;
  std::vector<float> frame;
  std::vector<Complex> spectrum;
  std::vector<float> magnitude;
};
std::optional<BeatFrameWork> make_beat_frame_work(const BeatFeatureTables& tables);

// One frame: `bands` band values and 12 chroma values, written into the
// caller's spans. `work` must come from make_beat_frame_work for `tables`.
void beat_feature_frame(std::size_t frame, std::span<const float> samples,
                        const BeatFeatureTables& tables, BeatFrameWork& work,
                        std::span<float> bands_out, std::span<float, 12> chroma_out);

namespace detail {
// The flux's rises of a frame's `bands` values `cur` (two or more) over the
// frame before, `prev`, at the default reach: band b's value less the
// largest of 0 and the previous frame's bands b - 1 .. b + 1 (those that
// exist), in double, at least 0, into `out`. The plain form and the one the
// features use, four bands at a time where the processor has SSE2; the two
// give the same values bit for bit.
void beat_neighbour_rises_plain(const float* cur, const float* prev, std::size_t bands,
                                double* out);
void beat_neighbour_rises(const float* cur, const float* prev, std::size_t bands, double* out);
// The whitened envelope's terms of a frame at a whitening exponent of 1:
// band b's rise over max(its window's level, `floor_level`) / `scale`
// (at least 1e-9), its level window_sum[b] / count, into `out`. The plain
// form and the one the features use, four bands at a time where the
// processor has AVX (else two with SSE2); the same values bit for bit.
void beat_whitened_terms_plain(const double* rise, const double* window_sum, std::size_t bands,
                               double count, double floor_level, double scale, double* out);
void beat_whitened_terms(const double* rise, const double* window_sum, std::size_t bands,
                         double count, double floor_level, double scale, double* out);
}  // namespace detail

// The features from the band values (sizes.frames x tables.bands,
// frame-major) and the chroma that beat_feature_frame made for every frame
// of a source at `sample_rate`, as compute_beat_features makes them after
// its frames, reading the stop answer as it does there (its reports from
// 0.7 on); absent when told to stop.
std::optional<BeatFeatures> beat_features_from_frames(
    std::span<const float> values, std::vector<std::array<float, 12>> chroma,
    std::uint32_t sample_rate, const BeatFeatureConfig& config, const BeatFeatureSizes& sizes,
    const BeatFeatureTables& tables, DetectProgress& progress);

// Empty features (no frames, frame rate 0) when the settings give no analysis.
BeatFeatures compute_beat_features(std::span<const float> samples, std::uint32_t sample_rate,
                                   const BeatFeatureConfig& config);
// The same, reading the stop answer every kStopCheckFrames frames on the
// calling thread (never from a pool thread); absent when told to stop.
std::optional<BeatFeatures> compute_beat_features(std::span<const float> samples,
                                                  std::uint32_t sample_rate,
                                                  const BeatFeatureConfig& config,
                                                  DetectProgress& progress);

}  // namespace nv
