/*
 * Turns audio samples into pitch estimates from two networks, without keeping state between calls.
 * For SwiftF0, the signal is cut into 60 s pieces with context on both sides, each piece is
 * resampled to 16 kHz and inferred, and the frames past the context are appended in time order to
 * one 16 ms track. That track, or the one from the octave check, is then read at each analysis
 * frame's time to form the guide. FCPE takes the whole signal in one run and reduces each salience
 * row to peaks. A failed or stopped pass yields a status without a guide.
 */
#include "analysis/pitch/neural_pitch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/pitch/swiftf0_octave.hpp"
#include "math/analysis_pool.hpp"
#include "nn/models.hpp"

namespace nv {

namespace {

constexpr double kSwiftF0FrameSeconds = 0.016;
// At 62.5 frames per second, 60 s is exactly 3750 SwiftF0 frames, so each piece starts on a frame
// boundary of the joined track.
constexpr std::size_t kPieceSeconds = 60;

// Input samples per 16 ms frame, kept as a double because it need not be whole: 768 at 48000 Hz,
// but 705.6 at 44100 Hz.
double frame_input_samples(std::uint32_t rate) {
  return double(rate) * 256.0 / 16000.0;
}

const auto keep_going = [](float) { return true; };

// Runs a callable over [0, count) on the analysis pool when one exists.
void on_pool(std::size_t count, FunctionRef<void(std::size_t, std::size_t)> body) {
  if (auto pool = analysis_thread_pool())
    pool->install([&] { parallel_for(count, 1, body); });
  else
    parallel_for(count, 1, body);
}

}  // namespace

SwiftF0ChunkOutcome run_swiftf0_chunk(const NetModel& model, std::span<const float> samples,
                                      std::uint32_t sample_rate, std::size_t start,
                                      ProgressSink progress) {
  std::size_t len = samples.size();
  std::size_t half = sample_rate / 2;
  std::size_t piece = kPieceSeconds * sample_rate;
  // Tested before subtracting, since the unsigned difference would wrap for the first piece, which
  // has no context before it.
  std::size_t from = start > half ? start - half : 0;
  std::size_t to = std::min(len, start + half + piece);
  from = std::min(from, to);
  std::vector<float> audio = resample_to_16k(samples.subspan(from, to - from), sample_rate);
  auto run = run_swiftf0(model, audio, progress);
  SwiftF0ChunkOutcome out;
  // The outer level of the result is empty on failure, the inner one when the progress callback
  // ended the run.
  if (!run) return out;  // failed; the text is not kept
  if (!run->has_value()) {
    out.status = NeuralStatus::stopped;
    return out;
  }
  out.status = NeuralStatus::done;
  out.frames = std::move(**run);
  // Half a second is 31.25 frames, so a later piece skips 31; the first piece skips 0.
  out.skip =
      static_cast<std::size_t>(std::round(double(start - from) / frame_input_samples(sample_rate)));
  return out;
}

SwiftF0Outcome run_swiftf0_chunked(const NetModel& model, std::span<const float> samples,
                                   std::uint32_t sample_rate, std::size_t pieces,
                                   ProgressSink progress) {
  const std::size_t len = samples.size();
  const std::size_t piece = kPieceSeconds * std::size_t{sample_rate};
  const double c = frame_input_samples(sample_rate);
  const float len_f = static_cast<float>(std::max<std::size_t>(len, 1));
  SwiftF0Outcome result;
  // A zero sample rate gives a zero step, with which the loop over starts would never end; the
  // status stays failed.
  if (piece == 0) return result;

  std::vector<std::size_t> starts;
  for (std::size_t s = 0; s < len; s += piece) starts.push_back(s);
  // An empty signal still runs one piece, so its status comes from the network; join then adds no
  // frames.
  if (starts.empty()) starts.push_back(0);
  pieces = std::max<std::size_t>(pieces, 1);

  // Must be called in time order, because the frames already joined decide how many to take.
  auto join = [&](SwiftF0ChunkOutcome& chunk, std::size_t start) {
    std::size_t r = result.frames.pitch.size();
    // The frame count due by the end of this piece is computed from the signal's start, so
    // rounding does not add up over pieces. At 48000 Hz the second full piece ends at frame 7500;
    // with 3750 joined, it adds 3750, which also cuts off its trailing context.
    auto g = static_cast<std::size_t>(std::floor(double(std::min(len, start + piece)) / c));
    if (g <= r) return;
    std::size_t from = std::min(chunk.skip, chunk.frames.pitch.size());
    std::size_t to = std::min(chunk.skip + (g - r), chunk.frames.pitch.size());
    to = std::min(to, chunk.frames.confidence.size());
    from = std::min(from, to);
    auto& p = chunk.frames.pitch;
    auto& q = chunk.frames.confidence;
    result.frames.pitch.insert(result.frames.pitch.end(), p.begin() + std::ptrdiff_t(from),
                               p.begin() + std::ptrdiff_t(to));
    result.frames.confidence.insert(result.frames.confidence.end(),
                                    q.begin() + std::ptrdiff_t(from),
                                    q.begin() + std::ptrdiff_t(to));
  };

  for (std::size_t b = 0; b < starts.size(); b += pieces) {
    std::size_t e = std::min(starts.size(), b + pieces);
    std::vector<SwiftF0ChunkOutcome> chunks(e - b);
    if (e - b == 1) {
      std::size_t start = starts[b];
      float base = static_cast<float>(start) / len_f;
      // For a 90 s signal the second piece reports from 2/3 to 1.
      float span = static_cast<float>(std::min(len - std::min(len, start), piece)) / len_f;
      auto sink = [&](float x) { return progress(base + x * span); };
      chunks[0] = run_swiftf0_chunk(model, samples, sample_rate, start, sink);
    } else {
      // Each index writes only its own chunk, so no lock is needed. The caller's progress is not
      // touched from the pool, so a stop takes effect only between batches.
      on_pool(e - b, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
          chunks[i] = run_swiftf0_chunk(model, samples, sample_rate, starts[b + i], keep_going);
      });
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      // The earliest piece that is not done sets the status, and frames joined from earlier
      // batches are dropped too.
      if (chunks[i].status != NeuralStatus::done) {
        result.status = chunks[i].status;
        result.frames = {};
        return result;
      }
      join(chunks[i], starts[b + i]);
    }
    if (e - b > 1) {
      float done = static_cast<float>(std::min(len, starts[e - 1] + piece)) / len_f;
      if (!progress(done)) {
        result.status = NeuralStatus::stopped;
        result.frames = {};
        return result;
      }
    }
  }
  result.status = NeuralStatus::done;
  return result;
}

PitchGuide guide_on_frames(const SwiftF0Frames& frames, std::uint32_t sample_rate, std::size_t hop,
                           std::size_t frame_count, double time_offset_seconds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::size_t n = frames.pitch.size();
  const std::size_t nc = frames.confidence.size();
  // With no frames this is 0, and the bounds checks below then give NaN pitch and zero confidence.
  const std::size_t last = std::max<std::size_t>(n, 1) - 1;
  PitchGuide guide;
  guide.pitch_hz.resize(frame_count);
  guide.confidence.resize(frame_count);
  for (std::size_t i = 0; i < frame_count; ++i) {
    double t = double(i * hop) / double(sample_rate) + time_offset_seconds;
    // A negative offset could put the first frames before zero, where the conversion to an
    // unsigned index is undefined.
    t = std::max(t, 0.0);
    double pos = t / kSwiftF0FrameSeconds;
    auto k0 = std::min(static_cast<std::size_t>(std::floor(pos)), last);
    std::size_t k1 = std::min(k0 + 1, last);
    float p0 = k0 < n ? frames.pitch[k0] : nan;
    float p1 = k1 < n ? frames.pitch[k1] : nan;
    float c0 = k0 < nc ? frames.confidence[k0] : 0.0f;
    float c1 = k1 < nc ? frames.confidence[k1] : 0.0f;
    double f = std::clamp(pos - double(k0), 0.0, 1.0);
    float pitch;
    // About one semitone. Halfway between 440 and 450 Hz gives 445 Hz, while 220 to 440 Hz is a
    // jump and keeps 220 until halfway. A NaN on either side fails the test and also takes the
    // nearer frame, so an unvoiced gap is not smeared.
    if (std::fabs(p0 / p1 - 1.0f) < 0.06f)
      pitch = static_cast<float>(double(p0) * std::pow(double(p1) / double(p0), f));
    else
      pitch = static_cast<float>(f) < 0.5f ? p0 : p1;
    guide.pitch_hz[i] = pitch;
    // Confidence is blended linearly even across a pitch jump.
    guide.confidence[i] = static_cast<float>(double(c1) * f + (1.0 - f) * double(c0));
  }
  return guide;
}

GuideOutcome estimate_swiftf0_guide(std::span<const float> samples, std::uint32_t sample_rate,
                                    std::size_t hop, std::size_t frame_count,
                                    const NeuralConfig& config, const CandidateLists& candidates,
                                    DetectProgress& progress) {
  GuideOutcome out;
  auto model = swiftf0_model();
  // The rate is a divisor when the guide is placed on frames, so zero is refused here as failed.
  if (!model || sample_rate == 0) return out;
  SwiftF0Outcome pass;
  if (config.octave_check) {
    pass = octave_checked_swiftf0(*model, samples, sample_rate, config, candidates, hop, progress);
  } else {
    auto sink = [&](float f) { return report_progress(progress, f); };
    pass = run_swiftf0_chunked(*model, samples, sample_rate, config.parallel_pieces, sink);
  }
  out.status = pass.status;
  if (pass.status != NeuralStatus::done) return out;
  out.guide =
      guide_on_frames(pass.frames, sample_rate, hop, frame_count, config.time_offset_seconds);
  return out;
}

std::optional<std::vector<PitchPeaks>> fcpe_pitch_frames_with(const NetModel& model,
                                                              std::span<const float> samples,
                                                              std::uint32_t sample_rate) {
  std::vector<float> audio = resample_to_16k(samples, sample_rate);
  auto salience = run_fcpe(model, audio);
  if (!salience) return std::nullopt;
  std::vector<PitchPeaks> frames;
  frames.reserve(salience->frames);
  for (std::size_t f = 0; f < salience->frames; ++f)
    frames.push_back(salience_peaks(salience_row(salience->values, f)));
  return frames;
}

std::optional<std::vector<PitchPeaks>> fcpe_pitch_frames(std::span<const float> samples,
                                                         std::uint32_t sample_rate) {
  auto model = fcpe_model();
  if (!model) return std::nullopt;
  return fcpe_pitch_frames_with(*model, samples, sample_rate);
}

}  // namespace nv
