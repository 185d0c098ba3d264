/*
 * Adds an octave check to SwiftF0 pitch frames by comparing them with a second run at a raised
 * sample rate. The entry point computes one `OctaveShift` and passes it to one of three
 * arrangements, which differ in when and over how much audio the second run happens. All of them
 * turn that run into `OctaveAlternative` entries indexed by first-pass frame, and
 * `apply_octave_check` makes the replacements. Alternative pitches stay on the shifted scale until
 * that function divides them by the ratio, so dividing earlier would correct them twice.
 */
#include "analysis/pitch/swiftf0_octave.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "math/analysis_pool.hpp"
#include "platform/thread_name.hpp"

namespace nv {

namespace {

constexpr double kFrameSeconds = 0.016;  // SwiftF0 frame period

// Region runs use this sink, so they cannot be interrupted from inside; `regions` notices a stop
// request only between batches.
const auto keep_going = [](float) { return true; };

// Negative positions map to frame 0, because converting a negative double to an unsigned type is
// undefined.
std::size_t round_index(double x) {
  double r = std::round(x);
  return r <= 0.0 ? 0 : static_cast<std::size_t>(r);
}

SwiftF0Outcome stopped() {
  return {NeuralStatus::stopped, {}};
}

}  // namespace

OctaveShift octave_shift(double semitones, std::uint32_t sample_rate) {
  double ratio0 = std::pow(2.0, semitones / 12.0);
  double shifted = std::round(ratio0 * double(sample_rate));
  // The negated comparison also catches NaN, which would otherwise reach the integer cast below.
  if (!(shifted >= 0.0)) shifted = 0.0;
  shifted = std::min(shifted, 4294967295.0);
  OctaveShift s;
  s.shifted_rate = static_cast<std::uint32_t>(shifted);
  // Taken from the rounded rate so that it matches the rate the network is told. At 44100 Hz and 3
  // semitones the product is about 52444.03, the rate becomes 52444 and the ratio 52444 / 44100. A
  // zero sample rate gives 1 instead of a division by zero.
  s.ratio = sample_rate == 0 ? 1.0 : double(s.shifted_rate) / double(sample_rate);
  return s;
}

std::vector<OctaveRegion> find_octave_regions(const SwiftF0Frames& first,
                                              const CandidateLists& candidates, std::size_t hop,
                                              std::uint32_t sample_rate,
                                              const NeuralConfig& config) {
  std::vector<OctaveRegion> regions;
  const std::size_t n = first.pitch.size();
  const double e = double(hop) / double(sample_rate);
  const std::size_t pad = config.octave_region_pad_frames;
  for (std::size_t j = 0; j < n; ++j) {
    float p = first.pitch[j];
    // A frame without a confidence entry reads as 0 and is therefore not doubtful.
    float c = j < first.confidence.size() ? first.confidence[j] : 0.0f;
    if (!(p > 0.0f)) continue;
    bool doubtful = std::isnan(c) || (!(c <= 0.0f) && !(c >= config.octave_alt_max_confidence));
    if (!doubtful) continue;
    if (config.octave_alt_require_yin) {
      // Finds the candidate frames that fall within SwiftF0 frame j. With a 2.5 ms hop, frame 1
      // covers 16 to 32 ms, so 6.4 and 12.8 round down to candidate frames 6 up to but excluding
      // 12. The `k0 + 1` bound keeps at least one frame when the hop is longer than 16 ms.
      auto k0 = static_cast<std::size_t>(std::floor(kFrameSeconds * double(j) / e));
      auto k_end =
          std::max(k0 + 1, static_cast<std::size_t>(std::floor(kFrameSeconds * double(j + 1) / e)));
      bool confirmed = false;
      for (std::size_t k = k0; k < k_end && k < candidates.size() && !confirmed; ++k) {
        auto list = candidates[k];
        float best = std::numeric_limits<float>::infinity();
        for (const PitchCandidate& cand : list)
          if (!std::isnan(cand.dip)) best = std::min(best, cand.dip);
        for (const PitchCandidate& cand : list) {
          // Candidate periods are in samples. At 48000 Hz a period of 240 is 200 Hz; against p =
          // 400 that is -1200 cents, and the nested absolute values accept an octave in either
          // direction. The dip must also be close to the best in its list, and a NaN dip fails
          // that comparison.
          float cents = 1200.0f * std::log2(float(sample_rate) / cand.period / p);
          if (std::fabs(std::fabs(cents) - 1200.0f) <= config.octave_alt_cents &&
              cand.dip <= best + config.octave_alt_dip_margin) {
            confirmed = true;
            break;
          }
        }
      }
      if (!confirmed) continue;
    }
    // The test before subtracting keeps the unsigned start from wrapping near frame 0.
    OctaveRegion r{j > pad ? j - pad : 0, std::min(n, j + pad + 1)};
    // Frames are visited in ascending order, so only the last region can touch the new one. With a
    // pad of 2 and a merge gap of 3, doubtful frames 10 and 17 give [8, 13) and [15, 20), which
    // join into [8, 20).
    if (!regions.empty() && regions.back().end + config.octave_region_merge_frames >= r.start)
      regions.back().end = std::max(regions.back().end, r.end);
    else
      regions.push_back(r);
  }
  return regions;
}

std::optional<std::vector<OctaveAlternative>> run_octave_region(
    const NetModel& model, std::span<const float> samples, std::uint32_t sample_rate,
    const OctaveShift& shift, OctaveRegion region, double margin_seconds) {
  const double rate = double(sample_rate);
  double a =
      std::floor(std::max(0.0, (kFrameSeconds * double(region.start) - margin_seconds) * rate));
  double b = std::floor((kFrameSeconds * double(region.end) + margin_seconds) * rate) + 1.0;
  std::size_t end = std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, b)));
  // Limiting the start to `end` keeps the subspan valid, if empty, when the region lies beyond the
  // audio.
  std::size_t start = std::min(static_cast<std::size_t>(a), end);
  auto run = run_swiftf0_chunked(model, samples.subspan(start, end - start), shift.shifted_rate, 1,
                                 keep_going);
  if (run.status != NeuralStatus::done) return std::nullopt;
  std::vector<OctaveAlternative> out(region.end - region.start);
  const double start_seconds = double(start) / rate;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Declaring a higher rate shortens the audio as the network sees it, so real time since the
    // slice start is divided by the ratio. For region frame 100 (1.6 s), a slice starting at 1.1 s
    // and a ratio of 1.25, 0.5 / 0.02 gives second-pass frame 25.
    double at =
        (double(region.start + i) * kFrameSeconds - start_seconds) / (shift.ratio * kFrameSeconds);
    std::size_t k = round_index(at);
    if (k < run.frames.pitch.size() && k < run.frames.confidence.size())
      out[i] = {true, run.frames.pitch[k], run.frames.confidence[k]};
  }
  return out;
}

std::vector<OctaveAlternative> align_octave_frames(const SwiftF0Frames& second, double ratio,
                                                   std::size_t first_count) {
  std::vector<OctaveAlternative> out(first_count);
  for (std::size_t i = 0; i < first_count; ++i) {
    // The second pass yields fewer frames for the same samples: with a ratio of 1.25, first-pass
    // frame 100 reads frame 80. Frames past its end stay not present.
    std::size_t k = round_index(double(i) / ratio);
    if (k < second.pitch.size() && k < second.confidence.size())
      out[i] = {true, second.pitch[k], second.confidence[k]};
  }
  return out;
}

SwiftF0Frames apply_octave_check(SwiftF0Frames first,
                                 const std::vector<OctaveAlternative>* alternatives, double ratio,
                                 float octave_check_cents) {
  if (alternatives == nullptr) return first;
  std::size_t count = std::min({first.pitch.size(), first.confidence.size(), alternatives->size()});
  for (std::size_t i = 0; i < count; ++i) {
    const OctaveAlternative& alt = (*alternatives)[i];
    if (!alt.present) continue;
    double m = double(alt.pitch) / ratio;
    float mf = static_cast<float>(m);
    float p = first.pitch[i];
    // Both pitches must be positive, which also rejects NaN, so the check never turns an unvoiced
    // frame voiced or the reverse.
    if (!(mf > 0.0f) || !(p > 0.0f)) continue;
    float cents = 1200.0f * std::log2(mf / p);
    // With a first pitch of 220 Hz, an alternative of 550 and a ratio of 1.25, the second pass
    // says 440 Hz, 1200 cents away. It wins only with strictly higher confidence; ties and NaN
    // keep the first.
    if (std::fabs(cents) > octave_check_cents && alt.confidence > first.confidence[i]) {
      first.pitch[i] = mf;
      first.confidence[i] = alt.confidence;
    }
  }
  return first;
}

namespace {

SwiftF0Outcome checked_with(SwiftF0Outcome first, SwiftF0Outcome second, double ratio,
                            float cents) {
  // Callers handle a stopped second pass beforehand, since its frames must not be used as
  // alternatives.
  if (second.status == NeuralStatus::failed) return first;
  auto alternatives = align_octave_frames(second.frames, ratio, first.frames.pitch.size());
  second.frames = {};  // released before the check
  first.frames = apply_octave_check(std::move(first.frames), &alternatives, ratio, cents);
  return first;
}

SwiftF0Outcome sequential(const NetModel& model, std::span<const float> samples, std::uint32_t rate,
                          const OctaveShift& shift, const NeuralConfig& config,
                          DetectProgress& progress) {
  // Each pass fills half of the progress range, so the reported value does not fall back when the
  // second one starts.
  auto first_sink = [&](float x) { return report_progress(progress, x * 0.5f); };
  SwiftF0Outcome first =
      run_swiftf0_chunked(model, samples, rate, config.parallel_pieces, first_sink);
  if (first.status != NeuralStatus::done) return first;
  auto second_sink = [&](float x) { return report_progress(progress, 0.5f + 0.5f * x); };
  SwiftF0Outcome second =
      run_swiftf0_chunked(model, samples, shift.shifted_rate, config.parallel_pieces, second_sink);
  if (second.status == NeuralStatus::stopped) return stopped();
  return checked_with(std::move(first), std::move(second), shift.ratio, config.octave_check_cents);
}

SwiftF0Outcome parallel(const NetModel& model, std::span<const float> samples, std::uint32_t rate,
                        const OctaveShift& shift, const NeuralConfig& config,
                        DetectProgress& progress) {
  std::atomic<float> cell{0.0f};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  // Written by the worker alone and read here only after the join, so it needs no lock.
  SwiftF0Outcome second;
  auto worker_main = [&] {
    set_current_thread_name("norvane-vantone-octave-check");
    auto shared_sink = [&](float x) {
      cell.store(x);
      return !stop.load();
    };
    // An exception leaving a thread function would terminate the process, so it must be caught
    // here.
    try {
      second = run_swiftf0_chunked(model, samples, shift.shifted_rate, config.parallel_pieces,
                                   shared_sink);
    } catch (...) {
      second = {};  // a worker that died counts as a failed second pass
    }
    // Reached on both the normal and the exception path; without it the waiting loop below would
    // not end by itself.
    finished.store(true);
  };
  std::thread worker;
  try {
    worker = std::thread(worker_main);
  } catch (...) {
    // No thread exists if its construction throws, so there is nothing to join and the passes run
    // one after the other.
    return sequential(model, samples, rate, shift, config, progress);
  }

  auto paired_sink = [&](float x) {
    // Progress is the mean of both passes. The callback is called from this side only; the worker
    // just stores its value in `cell`.
    bool go = report_progress(progress, (x + cell.load()) * 0.5f);
    if (!go) stop.store(true);
    return go;
  };
  SwiftF0Outcome first =
      run_swiftf0_chunked(model, samples, rate, config.parallel_pieces, paired_sink);
  if (first.status == NeuralStatus::stopped) {
    stop.store(true);
  } else {
    // The first pass counts as 1 from here on. Polling keeps progress moving and lets the caller
    // stop the worker while it finishes.
    while (!finished.load()) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::min(config.passes_poll_ms, kMaxPassesPollMs)));
      if (finished.load()) break;
      if (!report_progress(progress, (cell.load() + 1.0f) * 0.5f)) {
        stop.store(true);
        break;
      }
    }
  }
  // Joining must come before any read of `second`, including the status test on the next line.
  worker.join();
  if (first.status == NeuralStatus::stopped || second.status == NeuralStatus::stopped)
    return stopped();
  if (first.status == NeuralStatus::failed) return first;
  return checked_with(std::move(first), std::move(second), shift.ratio, config.octave_check_cents);
}

SwiftF0Outcome regions(const NetModel& model, std::span<const float> samples, std::uint32_t rate,
                       const OctaveShift& shift, const NeuralConfig& config,
                       const CandidateLists& candidates, std::size_t hop,
                       DetectProgress& progress) {
  auto first_sink = [&](float x) { return report_progress(progress, x * 0.5f); };
  SwiftF0Outcome first =
      run_swiftf0_chunked(model, samples, rate, config.parallel_pieces, first_sink);
  if (first.status != NeuralStatus::done) return first;
  std::vector<OctaveRegion> found =
      find_octave_regions(first.frames, candidates, hop, rate, config);
  // Entries start as not present, so frames outside every region keep their first-pass values.
  std::vector<OctaveAlternative> alternatives(first.frames.pitch.size());
  std::size_t total = 0;
  for (const OctaveRegion& r : found) total += r.end - r.start;
  total = std::max<std::size_t>(total, 1);
  // At least 1, or the loop below would not advance.
  const std::size_t batch = std::max<std::size_t>(config.parallel_pieces, 1);
  std::size_t done = 0;
  bool complete = true;
  for (std::size_t b = 0; b < found.size(); b += batch) {
    std::size_t e = std::min(found.size(), b + batch);
    std::vector<std::optional<std::vector<OctaveAlternative>>> results(e - b);
    // Each index writes its own slot in `results`, so the jobs share no mutable entry; merging
    // waits until the whole batch is done.
    auto body = [&](std::size_t i0, std::size_t i1) {
      for (std::size_t i = i0; i < i1; ++i)
        results[i] = run_octave_region(model, samples, rate, shift, found[b + i],
                                       config.octave_region_margin_seconds);
    };
    if (e - b == 1) {
      body(0, 1);
    } else if (auto pool = analysis_thread_pool()) {
      pool->install([&] { parallel_for(e - b, 1, body); });
    } else {
      body(0, e - b);
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      const OctaveRegion& r = found[b + i];
      // Failed regions are counted too, so progress still reaches 1. With 30 of 120 region frames
      // done it reports 0.625.
      done += r.end - r.start;
      if (!results[i]) {
        complete = false;
        continue;
      }
      for (std::size_t k = 0; k < results[i]->size() && r.start + k < alternatives.size(); ++k)
        alternatives[r.start + k] = (*results[i])[k];
    }
    if (!report_progress(progress, 0.5f + 0.5f * float(done) / float(total))) return stopped();
  }
  // One failed region drops the correction for the whole signal, not just for its own frames.
  if (!complete) return first;
  first.frames = apply_octave_check(std::move(first.frames), &alternatives, shift.ratio,
                                    config.octave_check_cents);
  return first;
}

}  // namespace

SwiftF0Outcome octave_checked_swiftf0(const NetModel& model, std::span<const float> samples,
                                      std::uint32_t sample_rate, const NeuralConfig& config,
                                      const CandidateLists& candidates, std::size_t hop,
                                      DetectProgress& progress) {
  OctaveShift shift = octave_shift(config.octave_check_semitones, sample_rate);
  // This setting takes precedence over `passes_together`, and only this arrangement reads the
  // candidates and the hop.
  if (config.octave_check_runs_only)
    return regions(model, samples, sample_rate, shift, config, candidates, hop, progress);
  if (config.passes_together) return parallel(model, samples, sample_rate, shift, config, progress);
  return sequential(model, samples, sample_rate, shift, config, progress);
}

}  // namespace nv
