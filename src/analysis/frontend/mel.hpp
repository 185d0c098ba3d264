#pragma once
// The detection front end shared by the neural stages: a log-mel
// spectrogram at 48 kHz with a 5 ms hop and 64 bands, and the frontend_net
// frame-class posteriors over it.
//
// Thread safety: a `MelFrontEnd` is immutable and may be shared; the frames
// are computed in chunks on the analysis pool, each chunk with its own FFT
// plan and buffers, so the result never depends on the chunking. Not
// real-time safe.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "nn/net_model.hpp"
#include "nn/networks.hpp"
#include "platform/error.hpp"

namespace nv {

// Constant: every caller passes these values.
struct MelConfig {
  std::size_t window_length = 960;  // Hann window, 20 ms
  std::size_t hop = 240;            // 5 ms
  std::size_t fft_size = 2048;      // the window fills its first window_length values
  std::size_t mel_bands = 64;
  std::size_t parallel_frames = 4096;  // frames per parallel chunk; 0: all on the caller
  std::size_t net_frames = 4096;       // frames per frontend_net run (at least 64); 0: one run
  // Mel frames made between two reads of the stop answer by the stoppable
  // front end; 0: all at once.
  std::size_t mel_frames_per_read = 1024;
  // Resampled samples made between two such reads; 0: all at once.
  std::size_t resample_per_read = std::size_t{1} << 18;
  std::uint32_t sample_rate = 48000;
  float min_hz = 50.0f;
  float max_hz = 8000.0f;
  float log_offset = 0.000001f;  // added to band power before the logarithm
  // The band whose power every frame also gives (FramePowers, below): its
  // edges, and the top of the power it is set against.
  double band_lo_hz = 4000.0;
  double band_hi_hz = 10000.0;
  double below_hz = 12000.0;
};

struct MelFilter {
  std::size_t first_bin = 0;
  std::vector<float> weights;  // for consecutive bins from first_bin
};

struct MelFrontEnd {
  MelConfig config;
  std::vector<float> window;  // periodic Hann, window_length values
  std::vector<MelFilter> filters;

  // Triangular filters on the HTK mel scale without area normalisation.
  static MelFrontEnd create(const MelConfig& config);
};

struct FrontendFeatures {
  MelFrontEnd front_end;
  NetModel model;  // frontend_net, loaded for these features
};

// Per mel frame, the power of two parts of its spectrum, read on the grid of
// a transform of half the size: every second bin, which is that transform's
// bin, as the window fills less than half of the transform. Each is the sum,
// in bin order and in double, of the bins' squared magnitudes (as floats):
// `band` over the bins in [band_lo_hz, band_hi_hz), `below` over those under
// below_hz. Made only for input already at the front end's rate, where the
// frames are the input's own (window_length samples, frame f centred on
// sample f * hop, zero outside); empty otherwise, or when the transform's
// size is odd or the window longer than half of it.
struct FramePowers {
  std::uint32_t sample_rate = 0;
  std::size_t hop = 0;
  std::size_t window_length = 0;
  std::size_t grid_size = 0;  // the half-size transform whose bins are read
  double band_lo_hz = 0.0, band_hi_hz = 0.0, below_hz = 0.0;
  std::vector<double> band;   // one per frame
  std::vector<double> below;  // one per frame
};

struct FrontendOutput {
  std::vector<float> mel;                // frames x mel_bands, frame-major, ln(P + offset)
  std::vector<PosteriorRow> posteriors;  // one row of six per mel frame
  double frame_seconds = 0.0;            // hop / sample_rate
  FramePowers powers;
};

// floor(len / hop) + 1 frames after resampling to the config's rate (the
// analysis resampler: 32 taps each side, 512 steps, Kaiser 8.6, cutoff
// 0.95). Frame f is centred on sample f * hop.
std::vector<float> compute_mel_spectrogram(const MelFrontEnd& front_end,
                                           std::span<const float> samples,
                                           std::uint32_t sample_rate);

// What frontend_net reads around a frame: the frames its convolution stack
// reaches on each side (kernels 5, 5 dilated 2, 5 dilated 4, 3 dilated 8);
// beyond them, the whole input's floor and peak (kFrontendAverage).
inline constexpr std::size_t kFrontendReach = 22;

// frontend_net over the mel frames (frame-major, 64 values each) in runs of
// `net_frames` frames, reading the stop answer (fraction done, 0 to 1) before
// each run; the same posteriors as one run over all frames. Each run holds
// its stretch with kFrontendReach frames of context; a graph that reads its
// range is given the whole input's, and for one that makes it from its
// frames, each run holds at a cut frames made so that the graph's clip floor
// and peak are those of the whole input.
// nullopt when told to stop; the network's error text on failure.
std::expected<std::optional<std::vector<PosteriorRow>>, Error> run_frontend_net_in_runs(
    const NetModel& model, std::span<const float> mel, std::size_t net_frames,
    DetectProgress& progress);

// The filter bank and the compiled-in frontend_net, loaded anew each call;
// fails with the loader's "embedded frontend model: ..." text.
std::expected<FrontendFeatures, Error> compute_frontend_mel(const MelConfig& config);

// Mel frames and the network's posteriors; the network's error text on failure.
std::expected<FrontendOutput, Error> frontend_posteriors(const FrontendFeatures& features,
                                                         std::span<const float> samples,
                                                         std::uint32_t sample_rate);

// The same, reading the stop answer between blocks of resampled samples, of
// mel frames and between the network's runs (fractions 0 to 1 of this
// work); nullopt when told to stop.
std::expected<std::optional<FrontendOutput>, Error> frontend_posteriors(
    const FrontendFeatures& features, std::span<const float> samples, std::uint32_t sample_rate,
    DetectProgress& progress);

}  // namespace nv
