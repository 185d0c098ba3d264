/*
 * Turns audio into one beat and one downbeat value per frame by way of a neural network. Audio is
 * first brought to `kBeatThisRate`, which callers do themselves before `run_beat_this`; then come
 * the log mel spectrogram, the removal of steady low noise, and the network over overlapping
 * chunks whose inner parts are joined. Spectrograms are flat arrays with `kBeatThisBands` values
 * per frame, frame after frame. Long steps run in rounds on the analysis pool, and the stop answer
 * is read between rounds on the calling thread.
 */
#include "analysis/tempo/beat_this.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <span>
#include <system_error>

#include "math/analysis_pool.hpp"
#include "math/fft.hpp"
#include "math/logarithm.hpp"
#include "math/resampler.hpp"
#include "math/signal.hpp"
#include "nn/models.hpp"
#include "platform/large_buffer.hpp"

namespace nv {

namespace {

constexpr float kUnwritten = -1000.0f;  // value of a frame no chunk has covered

// Linear up to 1 kHz and logarithmic above; the two pieces meet at 15 mel, since 1000 / 66.67 =
// 15. For example 2000 Hz gives 15 + 0.693 / 0.06875, about 25.08.
double slaney_mel(double hz) {
  constexpr double kLinear = 66.66666666666667;     // Hz per mel below 1 kHz
  constexpr double kLogStep = 0.06875177742094912;  // ln 6.4 / 27
  return hz < 1000.0 ? hz / kLinear : 15.0 + std::log(hz / 1000.0) / kLogStep;
}

// The exact inverse of `slaney_mel`; the constants of both must stay equal or the band edges
// shift.
double slaney_hz(double mel) {
  constexpr double kLinear = 66.66666666666667;
  constexpr double kLogStep = 0.06875177742094912;
  return mel < 15.0 ? mel * kLinear : 1000.0 * std::exp((mel - 15.0) * kLogStep);
}

// 128 bands over n_fft / 2 + 1 bins, bin-major per band.
std::vector<float> beat_this_filters(const BeatThisParams& p) {
  const std::size_t bins = p.n_fft / 2 + 1;
  // Each band takes three neighbouring points as lower edge, centre and upper edge, so there are
  // two points more than bands, and adjacent bands overlap by half.
  std::vector<double> points(kBeatThisBands + 2);
  const double lo = slaney_mel(p.fmin), hi = slaney_mel(p.fmax);
  for (std::size_t k = 0; k < points.size(); ++k)
    points[k] = slaney_hz(lo + double(k) * (hi - lo) / double(kBeatThisBands + 1));
  std::vector<float> w(kBeatThisBands * bins, 0.0f);
  for (std::size_t b = 0; b < kBeatThisBands; ++b) {
    double l = points[b], c = points[b + 1], u = points[b + 2];
    for (std::size_t i = 0; i < bins; ++i) {
      double f = double(i) * (double(kBeatThisRate) / 2.0) / double(p.n_fft / 2);
      // The lower of the rising and the falling line, cut at 0. With edges 100 and 300 and centre
      // 200, a bin at 150 Hz gets min(0.5, 1.5) = 0.5. The peak is 1 for every band; the weights
      // are not divided by the band's width.
      double v = std::max(0.0, std::min((f - l) / (c - l), (u - f) / (u - c)));
      w[b * bins + i] = static_cast<float>(v);
    }
  }
  return w;
}

// Reflects an index at either end without repeating the end sample: for n = 5, -2 becomes 2 and 6
// becomes 2. One reflection is not enough when the signal is shorter than half a window, so the
// final clamp keeps the index in range. Needs n of at least 1.
std::size_t mirror(std::int64_t i, std::size_t n) {
  auto last = static_cast<std::int64_t>(n) - 1;
  if (i < 0) i = -i;
  if (i > last) i = 2 * last - i;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last));
}

bool is_file(const std::filesystem::path& p) {
  // The overload with an error code makes a path that can't be read count as no file instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::filesystem::path beat_this_model_path() {
  if (auto folder = executable_folder()) {
    auto candidate = *folder / "models" / "beat_this" / "model.onnx";
    if (is_file(candidate)) return candidate;
  }
  // This fallback path is returned without a check that it exists; `load_beat_this_model` tests it
  // before loading.
  return builtin_models_folder() / "beat_this" / "model.onnx";
}

std::expected<BeatThisModel, Error> load_beat_this_model_file(const std::filesystem::path& path,
                                                              const BeatThisParams& params) {
  auto model = load_model_file(path);
  if (!model) return std::unexpected(model.error());
  return BeatThisModel{std::move(*model), params};
}

std::optional<BeatThisModel> load_beat_this_model() {
  auto path = beat_this_model_path();
  if (is_file(path)) {
    auto model = load_beat_this_model_file(path, BeatThisParams{});
    // A file that is present but fails to load ends the attempt: the embedded model is used only
    // when there is no file, so a broken file does not go unnoticed behind it.
    if (!model) return std::nullopt;
    return std::move(*model);
  }
  auto model = load_beat_this_embedded();
  if (!model) return std::nullopt;
  return BeatThisModel{std::move(*model), BeatThisParams{}};
}

namespace {

// Output samples and frames a pool thread works through between two stop
// reads: each stretch stays well under a tenth of a second.
constexpr std::size_t kResampleStopSamples = 16384;
constexpr std::size_t kLogMelStopFrames = 256;

// Runs `work(begin, end)` over [0, n) in jobs of at most `job` items on the
// pool (when there is one), reading the stop answer after every round of
// one job per pool thread; false when told to stop.
template <class Work>
bool run_with_stop_reads(std::size_t n, std::size_t job, bool parallel, DetectProgress& progress,
                         Work&& work) {
  auto pool = parallel ? analysis_thread_pool() : nullptr;
  const std::size_t threads = pool ? std::max<std::size_t>(pool->thread_count(), 1) : 1;
  // With a job of 16384 and four threads a round covers 65536 items, so 100000 items take two
  // rounds, the second with 34464. Without a pool a round is a single job. `job` must not be 0, or
  // the loop would never advance; both callers clamp it to at least 1.
  const std::size_t round = job * threads;
  for (std::size_t a = 0; a < n; a += round) {
    const std::size_t b = std::min(n, a + round);
    if (pool)
      pool->install([&] {
        // `parallel_for` counts from 0 within the round, so the round's start is added back to get
        // positions in the whole range.
        parallel_for(b - a, job, [&](std::size_t i0, std::size_t i1) { work(a + i0, a + i1); });
      });
    else
      for (std::size_t i = a; i < b; i += job) work(i, std::min(b, i + job));
    // The reported value stays at 0 because this call serves to read the stop answer, not to show
    // how far the work has come.
    if (!report_progress(progress, 0.0f)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<float>> resample_for_beat_this(std::span<const float> samples,
                                                         std::uint32_t sample_rate,
                                                         const BeatThisParams& params,
                                                         DetectProgress& progress) {
  // At the network's own rate the samples are copied unchanged. The two kinds of empty result
  // differ: an absent value means told to stop, while an empty vector means no resampler or no
  // output length could be had.
  if (sample_rate == kBeatThisRate) return std::vector<float>(samples.begin(), samples.end());
  auto resampler = Resampler::create(sample_rate, kBeatThisRate, ResampleGain::ratio,
                                     ResampleParams{32, 512, 8.6, 0.95});
  if (!resampler) return std::vector<float>{};
  const auto n = resampler->output_length(samples.size());
  if (!n) return std::vector<float>{};
  auto out = large_vector<float>(*n);
  const std::size_t job = std::clamp<std::size_t>(params.resample_chunk, 1, kResampleStopSamples);
  const bool go = run_with_stop_reads(out.size(), job, params.parallel, progress,
                                      [&](std::size_t begin, std::size_t end) {
                                        resample_block(*resampler, samples, out, begin, end);
                                      });
  if (!go) return std::nullopt;
  return out;
}

std::vector<float> resample_for_beat_this(std::span<const float> samples, std::uint32_t sample_rate,
                                          const BeatThisParams& params) {
  DetectProgress none;
  // The dereference relies on a default `DetectProgress` never asking to stop, the one case in
  // which the result is absent.
  return *resample_for_beat_this(samples, sample_rate, params, none);
}

std::vector<float> prepare_beat_this_audio(std::span<const float> samples,
                                           std::uint32_t sample_rate) {
  return resample_for_beat_this(samples, sample_rate, BeatThisParams{});
}

BeatThisLogMel::BeatThisLogMel(const BeatThisParams& p)
    : params_(p), filters_(beat_this_filters(p)), window_(p.n_fft) {
  const std::size_t bins = p.n_fft / 2 + 1;
  fill_hann_window(window_);
  // Scales magnitudes by one over the root of the window length: 1/32 for an `n_fft` of 1024.
  scale_ = 1.0f / std::sqrt(float(p.n_fft));
  // Each band's bins with a non-zero weight: the zero weights add nothing,
  // so the sums over these spans are the sums over all bins.
  band_lo_.assign(kBeatThisBands, 0);
  band_hi_.assign(kBeatThisBands, 0);
  for (std::size_t b = 0; b < kBeatThisBands; ++b) {
    const float* w = filters_.data() + b * bins;
    // A band whose weights are all zero ends with both limits at `bins`: an empty span whose sum
    // is 0.
    std::size_t k0 = 0;
    while (k0 < bins && w[k0] == 0.0f) ++k0;
    std::size_t k1 = bins;
    while (k1 > k0 && w[k1 - 1] == 0.0f) --k1;
    band_lo_[b] = k0;
    band_hi_[b] = k1;
  }
}

// Writes frames f0 to f1 - 1, with f0 at the start of `rows`, so the caller passes a pointer
// already moved to its first frame. The plan and work buffers are local and the tables are only
// read, which lets several threads run this at once on separate ranges.
void BeatThisLogMel::frames(std::span<const float> x, std::size_t f0, std::size_t f1,
                            float* rows) const {
  const BeatThisParams& p = params_;
  const std::size_t n = x.size();
  const std::size_t bins = p.n_fft / 2 + 1;
  auto plan = RealFft::create(p.n_fft);
  if (!plan) return;
  std::vector<float> buffer(p.n_fft);
  std::vector<Complex> spectrum(bins);
  std::vector<float> magnitude(bins);
  const auto half = static_cast<std::int64_t>(p.n_fft / 2);
  for (std::size_t t = f0; t < f1; ++t) {
    // Frame t is centred on sample t * hop, so the first frames start before the signal. With a
    // hop of 441 and an `n_fft` of 1024, frame 0 starts at -512 and frame 2 at 370, the first that
    // needs no mirroring at the front.
    auto first = static_cast<std::int64_t>(t * p.hop) - half;
    if (first >= 0 && first + static_cast<std::int64_t>(p.n_fft) <= static_cast<std::int64_t>(n)) {
      // Wholly inside: no sample is mirrored.
      const float* from = x.data() + first;
      for (std::size_t i = 0; i < p.n_fft; ++i) buffer[i] = from[i] * window_[i];
    } else {
      for (std::size_t i = 0; i < p.n_fft; ++i)
        buffer[i] = x[mirror(first + static_cast<std::int64_t>(i), n)] * window_[i];
    }
    real_fft_forward(*plan, buffer, spectrum);
    magnitudes(spectrum, magnitude);
    for (float& m : magnitude) m *= scale_;
    // Four bands' sums side by side while all four have bins left (four
    // chains of dependent additions that overlap), then each goes on
    // alone: every band's products in its bin order, as one at a time.
    static_assert(kBeatThisBands % 4 == 0);
    float* row = rows + (t - f0) * kBeatThisBands;
    for (std::size_t b = 0; b < kBeatThisBands; b += 4) {
      float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      std::size_t length[4];
      const float* wq[4];
      const float* mq[4];
      for (std::size_t q = 0; q < 4; ++q) {
        length[q] = band_hi_[b + q] - band_lo_[b + q];
        wq[q] = filters_.data() + (b + q) * bins + band_lo_[b + q];
        mq[q] = magnitude.data() + band_lo_[b + q];
      }
      // Span lengths 3, 4, 4, 6 give three shared steps, after which the bands add 0, 1, 1 and 3
      // products alone. Changing the order of additions within a band would change the rounding of
      // its sum.
      const std::size_t common = std::min({length[0], length[1], length[2], length[3]});
      for (std::size_t j = 0; j < common; ++j)
        for (std::size_t q = 0; q < 4; ++q) sums[q] += wq[q][j] * mq[q][j];
      for (std::size_t q = 0; q < 4; ++q) {
        for (std::size_t j = common; j < length[q]; ++j) sums[q] += wq[q][j] * mq[q][j];
        // The added 1 makes silence come out as exactly 0 after the logarithm and keeps its
        // argument positive.
        row[b + q] = 1.0f + p.log_scale * sums[q];
      }
    }
    log_floats(std::span(row, kBeatThisBands), std::span(row, kBeatThisBands));
  }
}

std::optional<std::vector<float>> beat_this_log_mel(std::span<const float> x,
                                                    const BeatThisParams& p,
                                                    DetectProgress& progress) {
  const std::size_t n = x.size();
  if (n < 2 || p.n_fft < 2 || p.hop == 0) return std::vector<float>{};
  // One frame per hop plus the one centred on sample 0: 22050 samples at a hop of 441 give 51
  // frames. The last centre may lie at the end of the signal, where `frames` mirrors what is
  // missing.
  const std::size_t frames = n / p.hop + 1;
  const BeatThisLogMel log_mel(p);
  auto out = large_vector<float>(frames * kBeatThisBands);
  // The upper limit keeps the stop answer prompt however large the configured job is; the lower
  // one keeps a setting of 0 from stalling the loop.
  const std::size_t job = std::clamp<std::size_t>(p.spect_job_frames, 1, kLogMelStopFrames);
  auto run_job = [&](std::size_t f0, std::size_t f1) {
    log_mel.frames(x, f0, f1, out.data() + f0 * kBeatThisBands);
  };
  if (!run_with_stop_reads(frames, job, p.parallel, progress, run_job)) return std::nullopt;
  return out;
}

std::vector<float> beat_this_log_mel(std::span<const float> x, const BeatThisParams& p) {
  DetectProgress none;
  return *beat_this_log_mel(x, p, none);
}

// Subtracts constant background noise from the lowest bands, in place. For each band it finds a
// near-minimum level over time, and takes that off only if the band's quieter frames lie close to
// it, a sign of steady noise and not of pauses in the music. All floors are measured before any
// band is changed, so the comparison with neighbours never sees a band already lifted.
void lift_steady_low_floor(std::span<float> spectrogram, std::size_t frames, float log_scale) {
  constexpr std::size_t kFloorBands = 30;
  // From this band up a floor is taken off only where it is broadband: a
  // rumble's floor changes little from one band to the next, a hum's
  // harmonics stand in some bands and not in their neighbours.
  constexpr std::size_t kBroadbandFrom = 12;
  constexpr float kBroadband = 1.3f;    // the largest of a band's and its neighbours' floors
                                        // against the smallest
  constexpr double kFloorShare = 0.02;  // the floor: this share of the frames lies under it
  constexpr double kSpreadShare = 0.10;
  constexpr float kSteady = 0.6f;  // the floor against the level at kSpreadShare
  if (spectrogram.size() < frames * kBeatThisBands || !(log_scale > 0.0f)) return;
  // One band more than are lifted: the neighbour of the highest.
  constexpr std::size_t kRead = kFloorBands + 1;
  std::array<float, kRead> floors{}, levels{};
  std::vector<float> sorted;
  sorted.reserve(frames);
  for (std::size_t b = 0; b < kRead; ++b) {
    sorted.clear();
    for (std::size_t t = 0; t < frames; ++t) {
      const float v = spectrogram[t * kBeatThisBands + b];
      // Undoes the log(1 + scale * x) of the spectrogram, since a noise floor adds to the linear
      // level, not to its logarithm.
      if (std::isfinite(v)) sorted.push_back(std::expm1(v) / log_scale);
    }
    // A band without a finite value keeps floor and level 0, which the test on `level` below then
    // skips.
    if (sorted.empty()) continue;
    auto at = [&](double share) {
      return std::min(sorted.size() - 1, static_cast<std::size_t>(share * double(sorted.size())));
    };
    // For 1000 frames these are the values at sorted positions 20 and 100. Partial selection finds
    // both without a full sort.
    const std::size_t low = at(kFloorShare), spread = at(kSpreadShare);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(low),
                     sorted.end());
    floors[b] = sorted[low];
    // Everything after `low` is at least the floor, so the spread level is found there.
    std::nth_element(sorted.begin() + static_cast<std::ptrdiff_t>(low),
                     sorted.begin() + static_cast<std::ptrdiff_t>(spread), sorted.end());
    levels[b] = sorted[spread];
  }
  for (std::size_t b = 0; b < kFloorBands; ++b) {
    const float floor = floors[b], level = levels[b];
    // A floor of 0.5 under a level of 0.7 has a ratio of 0.71 and counts as steady; 0.3 under 0.7
    // has 0.43 and is left alone.
    if (!(level > 0.0f) || !(floor >= kSteady * level) || !(floor > 0.0f)) continue;
    if (b >= kBroadbandFrom) {
      // Neighbouring floors of 1.0, 1.2 and 1.25 pass the 1.3 limit; 1.0, 2.0 and 1.1 do not, and
      // the middle band keeps its hum. The index b + 1 stays valid because one extra band was
      // measured.
      const float lo = std::min({floors[b - 1], floor, floors[b + 1]});
      const float hi = std::max({floors[b - 1], floor, floors[b + 1]});
      if (!(hi <= kBroadband * lo)) continue;
    }
    for (std::size_t t = 0; t < frames; ++t) {
      float& v = spectrogram[t * kBeatThisBands + b];
      if (!std::isfinite(v)) continue;
      // With a scale of 1000 and a floor of 0.002, a value of ln 6 stands for 0.005, becomes 0.003
      // and is stored as ln 4. Levels under the floor become 0, the value of silence.
      v = std::log1p(log_scale * std::max(std::expm1(v) / log_scale - floor, 0.0f));
    }
  }
}

// Sums, per frame, how much the lowest bands rose since the frame before; falls count as nothing,
// so a decaying note can't cancel a new one. Frame 0 has no predecessor and stays 0.
std::vector<float> beat_this_low_onsets(std::span<const float> spectrogram, std::size_t frames,
                                        std::size_t bands) {
  // Limits the frame count to the rows the spectrogram really holds.
  frames = std::min(frames, spectrogram.size() / kBeatThisBands);
  bands = std::min(bands, kBeatThisBands);
  std::vector<float> out(frames, 0.0f);
  for (std::size_t t = 1; t < frames; ++t) {
    const float* now = spectrogram.data() + t * kBeatThisBands;
    const float* before = now - kBeatThisBands;
    float rise = 0.0f;
    for (std::size_t b = 0; b < bands; ++b) {
      const float d = now[b] - before[b];
      // NaN already fails the comparison with 0; the second test keeps out an infinite rise.
      if (d > 0.0f && std::isfinite(d)) rise += d;
    }
    out[t] = rise;
  }
  return out;
}

// Start frames of the chunks. Only the part of a chunk inside its borders is used, so starts lie
// chunk - 2 * border apart, and the first is negative to make frame 0 the first inner frame. For
// 3000 frames, chunks of 1500 and a border of 6 the starts are -6, 1482 and 1506.
std::vector<std::int64_t> beat_this_chunk_starts(std::size_t frames, std::size_t chunk_frames,
                                                 std::size_t border_frames) {
  const auto t = static_cast<std::int64_t>(frames);
  const auto border = static_cast<std::int64_t>(border_frames);
  const auto step = static_cast<std::int64_t>(chunk_frames) - 2 * border;
  std::vector<std::int64_t> starts;
  if (t == 0 || step <= 0) return {-border};
  for (std::int64_t s = -border; s < t - border; s += step) starts.push_back(s);
  if (starts.empty()) starts.push_back(-border);
  // The last chunk is pulled back so that its inner part ends exactly at the last frame, giving
  // the network real context instead of padding; above, 2970 becomes 1506. It then overlaps the
  // chunk before it, which the joining step has to allow for.
  if (t > step) starts.back() = t + border - static_cast<std::int64_t>(chunk_frames);
  return starts;
}

std::vector<float> beat_this_chunk_input(std::span<const float> spectrogram, std::size_t frames,
                                         std::int64_t start, std::size_t chunk_frames) {
  std::vector<float> input(chunk_frames * kBeatThisBands, 0.0f);
  for (std::size_t j = 0; j < chunk_frames; ++j) {
    std::int64_t f = start + static_cast<std::int64_t>(j);
    // Positions before the first or after the last frame keep their zeros, which in this log scale
    // mean silence.
    if (f < 0 || f >= static_cast<std::int64_t>(frames)) continue;
    auto from = spectrogram.begin() + static_cast<std::ptrdiff_t>(std::size_t(f) * kBeatThisBands);
    std::copy(from, from + kBeatThisBands,
              input.begin() + static_cast<std::ptrdiff_t>(j * kBeatThisBands));
  }
  return input;
}

std::expected<BeatThisLogits, Error> run_beat_this_chunk(const BeatThisModel& model,
                                                         std::span<const float> chunk_input,
                                                         std::size_t intra_threads) {
  const std::size_t chunk = model.params.chunk_frames;
  TensorInput inputs[] = {
      {"spect",
       {1, static_cast<std::int64_t>(chunk), static_cast<std::int64_t>(kBeatThisBands)},
       chunk_input}};
  static constexpr OutputRequest outputs[] = {{"beat", 2}, {"downbeat", 2}};
  auto run = model.model.run(inputs, outputs, RunOptions{intra_threads});
  if (!run) return std::unexpected(run.error());
  auto beat = take_output(*run, 0, "no beat output");
  if (!beat) return std::unexpected(beat.error());
  auto downbeat = take_output(*run, 1, "no downbeat output");
  if (!downbeat) return std::unexpected(downbeat.error());
  // Too few values is an error, while extra ones are cut off below. Joining the chunks can then
  // index up to the chunk length without a check of its own.
  for (const auto* o : {&*beat, &*downbeat})
    if (o->values.size() < chunk)
      return std::unexpected(make_error(std::string(o == &*beat ? "beat" : "downbeat") +
                                        " output has " + std::to_string(o->values.size()) +
                                        " values for a chunk of " + std::to_string(chunk) +
                                        " frames"));
  beat->values.resize(chunk);
  downbeat->values.resize(chunk);
  return BeatThisLogits{std::move(beat->values), std::move(downbeat->values), {}};
}

std::expected<BeatThisLogits, Error> run_beat_this_chunks(const BeatThisModel& model,
                                                          std::span<const float> spectrogram,
                                                          std::size_t frames,
                                                          DetectProgress& progress) {
  const BeatThisParams& p = model.params;
  BeatThisLogits out{
      std::vector<float>(frames, kUnwritten), std::vector<float>(frames, kUnwritten), {}};
  std::vector<bool> written(frames, false);
  // Reads the stop answer once before the first, costly network run.
  if (!report_progress(progress, 0.0f)) return std::unexpected(make_error("cancelled"));

  const auto starts = beat_this_chunk_starts(frames, p.chunk_frames, p.border_frames);
  auto pool = p.parallel ? analysis_thread_pool() : nullptr;
  // One chunk per pool thread makes up a round, so at most one round runs on after a stop is asked
  // for.
  const std::size_t batch = pool ? std::max<std::size_t>(pool->thread_count(), 1) : 1;
  const auto border = static_cast<std::int64_t>(p.border_frames);
  // The test comes first because the unsigned subtraction would wrap around for borders that fill
  // the whole chunk. A step of 0 copies nothing, and all frames keep `kUnwritten`.
  const std::size_t step =
      p.chunk_frames > 2 * p.border_frames ? p.chunk_frames - 2 * p.border_frames : 0;
  std::size_t done = 0;

  for (std::size_t b = 0; b < starts.size(); b += batch) {
    const std::size_t e = std::min(starts.size(), b + batch);
    std::vector<std::optional<BeatThisLogits>> results(e - b);
    std::optional<Error> failure;
    if (pool && e - b > 1) {
      std::mutex failure_mutex;
      std::atomic<bool> failed{false};
      pool->install([&] {
        parallel_for(e - b, 1, [&](std::size_t i0, std::size_t i1) {
          for (std::size_t i = i0; i < i1; ++i) {
            // Once one chunk has failed, jobs not yet begun are skipped. Their results stay empty,
            // which is why `failure` must be checked before any result is read.
            if (failed.load()) return;
            auto input = beat_this_chunk_input(spectrogram, frames, starts[b + i], p.chunk_frames);
            auto r = run_beat_this_chunk(model, input, p.inference_threads);
            if (r) {
              results[i] = std::move(*r);
            } else {
              std::lock_guard lock(failure_mutex);
              if (!failure) failure = r.error();  // the first to arrive is kept
              failed.store(true);
            }
          }
        });
      });
    } else {
      // Also taken with a pool when the round holds a single chunk. The configured
      // `inference_threads` applies only to chunks run side by side; here 0 is passed.
      for (std::size_t i = 0; i < e - b && !failure; ++i) {
        auto input = beat_this_chunk_input(spectrogram, frames, starts[b + i], p.chunk_frames);
        auto r = run_beat_this_chunk(model, input, 0);
        if (r)
          results[i] = std::move(*r);
        else
          failure = r.error();
      }
    }
    if (failure) return std::unexpected(*failure);
    // Joining happens after the round, in order of chunk and on the calling thread, so the output
    // does not depend on which thread finished first.
    for (std::size_t i = 0; i < results.size(); ++i) {
      const BeatThisLogits& chunk = *results[i];
      for (std::size_t k = 0; k < step; ++k) {
        std::int64_t frame = starts[b + i] + border + static_cast<std::int64_t>(k);
        if (frame < 0 || frame >= static_cast<std::int64_t>(frames)) continue;
        auto f = static_cast<std::size_t>(frame);
        // Where the pulled-back last chunk overlaps its predecessor, the earlier chunk's value
        // stays. In the example above, frames 1512 to 2975 come from the second chunk and only
        // 2976 to 2999 from the third.
        if (written[f]) continue;
        out.beat[f] = chunk.beat[p.border_frames + k];
        out.downbeat[f] = chunk.downbeat[p.border_frames + k];
        written[f] = true;
      }
    }
    done += e - b;
    if (!report_progress(progress, float(done) / float(starts.size())))
      return std::unexpected(make_error("cancelled"));
  }
  return out;
}

// Expects samples already at `kBeatThisRate`, as it does no resampling itself. A stop comes back
// as the error "cancelled", like a failure of the network.
std::expected<BeatThisLogits, Error> run_beat_this(const BeatThisModel& model,
                                                   std::span<const float> samples,
                                                   DetectProgress progress) {
  auto spectrogram = beat_this_log_mel(samples, model.params, progress);
  if (!spectrogram) return std::unexpected(make_error("cancelled"));
  return run_beat_this_on_log_mel(model, std::move(*spectrogram), std::move(progress));
}

std::expected<BeatThisLogits, Error> run_beat_this_on_log_mel(const BeatThisModel& model,
                                                              std::vector<float> spectrogram,
                                                              DetectProgress progress) {
  std::size_t frames = spectrogram.size() / kBeatThisBands;
  // Must come before the network and the onset sums, as both are meant to read the lifted values.
  // The spectrogram is taken by value because this step rewrites it.
  lift_steady_low_floor(spectrogram, frames, model.params.log_scale);
  auto logits = run_beat_this_chunks(model, spectrogram, frames, progress);
  // The chunk runs leave `low_onset` empty; it is filled here, and only when the network
  // succeeded.
  if (logits) logits->low_onset = beat_this_low_onsets(spectrogram, frames, kBeatThisLowOnsetBands);
  return logits;
}

Beats clone_beats(const Beats& beats) {
  return beats;
}

}  // namespace nv
