#pragma once
// The Beat This beat and downbeat network over a whole recording: the audio
// at 22050 Hz, its log-mel spectrogram (50 frames per second, 128 bands),
// the network over overlapping 1500-frame chunks in batches on the analysis
// pool, and the chunk outputs joined into one beat and one downbeat logit
// per spectrogram frame. Picking beats from the logits, and the fallback
// when there is no network, belong to the caller.
//
// The graph is loaded for each analysis (a models/beat_this/model.onnx
// beside the executable, else the compiled-in graph) and kept by the caller
// for that analysis only. `run_beat_this` runs on the caller's thread and
// waits for its parallel parts; the tasks of a batch share the model
// read-only and results never depend on timing. Not real-time safe.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "model/document/detection_records.hpp"
#include "nn/net_model.hpp"
#include "platform/error.hpp"

namespace nv {

struct BeatThisParams {
  std::uint64_t n_fft = 1024;  // FFT size and window length
  std::uint64_t hop = 441;     // samples at 22050 Hz between frames
  double fmin = 30.0;          // Hz, lower edge of the lowest band
  double fmax = 11000.0;       // Hz, upper edge of the highest band
  std::uint64_t chunk_frames = 1500;
  std::uint64_t border_frames = 6;        // dropped at each end of a chunk when joining
  std::uint64_t spect_job_frames = 2048;  // frames per spectrogram job; 0 counts as 1
  std::uint64_t resample_chunk = 65536;   // output samples per parallel resampling job
  std::uint64_t inference_threads = 0;    // >0: a private runtime pool of this size per worker
  float log_scale = 1000.0f;
  bool parallel = true;  // resample, spectrogram and chunk batches on the analysis pool
};

inline constexpr std::uint32_t kBeatThisRate = 22050;
inline constexpr std::size_t kBeatThisBands = 128;
// The lowest bands whose onsets run_beat_this gives beside the logits (up
// to 260 Hz with the default parameters).
inline constexpr std::size_t kBeatThisLowOnsetBands = 8;

struct BeatThisModel {
  NetModel model;
  BeatThisParams params;
};

struct BeatThisLogits {
  std::vector<float> beat;
  std::vector<float> downbeat;
  // The onset strength of the lowest bands of the network's input, one per
  // frame (see beat_this_low_onsets); empty where only the network ran.
  std::vector<float> low_onset;
};

// The graph from beat_this_model_path() when that is a regular file (a
// file that fails to load gives no model; the compiled-in graph is not
// tried then), else the compiled-in graph. No reason is reported.
std::optional<BeatThisModel> load_beat_this_model();

// "<path>: <runtime text>" on failure.
std::expected<BeatThisModel, Error> load_beat_this_model_file(const std::filesystem::path& path,
                                                              const BeatThisParams& params);

// <executable folder>/models/beat_this/model.onnx when that is a regular
// file, else beat_this/model.onnx under the built-in models folder.
std::filesystem::path beat_this_model_path();

std::vector<float> resample_for_beat_this(std::span<const float> samples, std::uint32_t sample_rate,
                                          const BeatThisParams& params);

// The same, reading the stop answer between rounds of jobs (one job of at
// most 16384 output samples per pool thread); none when told to stop.
std::optional<std::vector<float>> resample_for_beat_this(std::span<const float> samples,
                                                         std::uint32_t sample_rate,
                                                         const BeatThisParams& params,
                                                         DetectProgress& progress);

// The input of run_beat_this, with the default parameters.
std::vector<float> prepare_beat_this_audio(std::span<const float> samples,
                                           std::uint32_t sample_rate);

// Frame-major, 128 values per frame; empty for fewer than 2 samples.
std::vector<float> beat_this_log_mel(std::span<const float> samples, const BeatThisParams& params);

// The frames of beat_this_log_mel, a stretch at a time: its tables made
// once, frames [f0, f1) of the spectrogram of `x` written to `rows` (128
// each, frame f0 first), each as beat_this_log_mel makes it. Frame t is
// centred on sample t * hop and mirrored at the ends of `x`; `x` may be a
// stretch of a longer signal starting on a multiple of the hop, for frames
// whose window (and what it mirrors) lies inside it. Thread safety: frames
// may be called from several threads at once.
class BeatThisLogMel {
 public:
  explicit BeatThisLogMel(const BeatThisParams& params);
  void frames(std::span<const float> x, std::size_t f0, std::size_t f1, float* rows) const;

 private:
  BeatThisParams params_;
  std::vector<float> filters_;
  std::vector<float> window_;
  std::vector<std::size_t> band_lo_, band_hi_;
  float scale_ = 1.0f;
};

// The same, reading the stop answer between rounds of jobs (one job of at
// most 256 frames per pool thread); none when told to stop.
std::optional<std::vector<float>> beat_this_log_mel(std::span<const float> samples,
                                                    const BeatThisParams& params,
                                                    DetectProgress& progress);

// Takes a steady floor out of the lowest bands of frames made with
// `log_scale` (log(1 + log_scale x) of the band magnitudes x): in each of
// the 30 lowest bands (up to about 820 Hz with the default parameters),
// where the quietest frames hold steady (the band's 2nd percentile over the
// piece at least 0.6 of its 10th), that 2nd percentile is taken off every
// frame's magnitude (down to 0); from the 13th band up (360 Hz) only where
// that floor is broadband, the largest of its own and its two neighbours'
// 2nd percentiles at most 1.3 times the smallest. A mains hum or a drone
// then no longer covers the kick and the bass that tell the bar, nor a
// rumble the comping above them, while the random floor of a noise (whose
// quietest frames spread widely) stays as the network learnt it, and so do
// the higher harmonics of a hum, which stand in some bands and not in
// their neighbours. Frames that are not finite are left as they are and
// not counted.
void lift_steady_low_floor(std::span<float> spectrogram, std::size_t frames, float log_scale);

// Per frame, the rise of the `bands` lowest bands over the frame before
// (the sum of their positive differences; 0 at the first frame), on frames
// as run_beat_this gives them to the network, after the steady floor is
// lifted: where the kick and the bass tell the bar. A band that is not
// finite in either frame adds nothing.
std::vector<float> beat_this_low_onsets(std::span<const float> spectrogram, std::size_t frames,
                                        std::size_t bands);

// Signed chunk starts; the first is -border_frames.
std::vector<std::int64_t> beat_this_chunk_starts(std::size_t frames, std::size_t chunk_frames,
                                                 std::size_t border_frames);

// chunk_frames x 128 values; frames outside [0, frames) are zeros.
std::vector<float> beat_this_chunk_input(std::span<const float> spectrogram, std::size_t frames,
                                         std::int64_t start, std::size_t chunk_frames);

// One chunk: chunk_frames logits per output, or an error text.
// `intra_threads` > 0 runs on a private runtime pool of that size.
std::expected<BeatThisLogits, Error> run_beat_this_chunk(const BeatThisModel& model,
                                                         std::span<const float> chunk_input,
                                                         std::size_t intra_threads);

// All chunks, joined: `frames` logits per output; "cancelled" when the
// progress callback answers stop.
std::expected<BeatThisLogits, Error> run_beat_this_chunks(const BeatThisModel& model,
                                                          std::span<const float> spectrogram,
                                                          std::size_t frames,
                                                          DetectProgress& progress);

// Spectrogram, its steady low floor lifted, then all chunks, and the
// onsets of the kBeatThisLowOnsetBands lowest bands. `samples` are at
// 22050 Hz.
std::expected<BeatThisLogits, Error> run_beat_this(const BeatThisModel& model,
                                                   std::span<const float> samples,
                                                   DetectProgress progress);

// The same from the spectrogram beat_this_log_mel makes with the model's
// parameters.
std::expected<BeatThisLogits, Error> run_beat_this_on_log_mel(const BeatThisModel& model,
                                                              std::vector<float> spectrogram,
                                                              DetectProgress progress);

// An independent copy of a beat analysis.
Beats clone_beats(const Beats& beats);

}  // namespace nv
