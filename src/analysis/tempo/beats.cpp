#include "analysis/tempo/beats.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "analysis/tempo/beat_features.hpp"
#include "analysis/tempo/beat_level.hpp"
#include "analysis/tempo/beat_refine.hpp"
#include "analysis/tempo/beat_this.hpp"
#include "analysis/tempo/detail/pool.hpp"
#include "analysis/tempo/detail/tempo_math.hpp"
#include "analysis/tempo/neural_beats.hpp"
#include "analysis/tempo/tempo.hpp"
#include "math/analysis_pool.hpp"
#include "math/resampler.hpp"
#include "platform/large_buffer.hpp"

namespace nv {

namespace {

std::string fixed(double x, int decimals) {
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

bool too_short(std::size_t samples, std::uint32_t sample_rate) {
  return samples < sample_rate / 4;
}

// The network's input, when the beat features read it: none when told to
// stop, empty when they read the source.
std::optional<std::vector<float>> feature_input(std::span<const float> samples,
                                                std::uint32_t sample_rate,
                                                const BeatFeatureConfig& config,
                                                DetectProgress& progress) {
  if (!beat_features_read_network_input(sample_rate, config)) return std::vector<float>{};
  return resample_for_beat_this(samples, sample_rate, BeatThisParams{}, progress);
}

// Output samples of the network's input a block holds per thread of the
// analysis pool (each block's resampling, features' frames and log-mel
// frames run side by side, one after the other), and those resampled by
// one job.
constexpr std::size_t kStreamBlock = std::size_t{1} << 18;
constexpr std::size_t kResamplePiece = 16384;

std::optional<Beats> with_note(std::optional<Beats> tracker, std::string note) {
  if (tracker) tracker->tracker_note = std::move(note);
  return tracker;
}

// Steps shared by both entries once the network's result is known.
std::optional<Beats> choose_beats(std::span<const float> samples, std::uint32_t sample_rate,
                                  const TempoConfig& c, const BeatFeatures& features,
                                  std::optional<Beats> tracker,
                                  std::optional<std::expected<Beats, std::string>> neural) {
  std::optional<Beats> candidate;
  if (!neural) {
    candidate = std::move(tracker);
  } else if (!*neural) {
    candidate = with_note(std::move(tracker), std::move(neural->error()));
  } else if (auto reason = check_neural_beats((*neural)->beats, samples, sample_rate, c.neural)) {
    candidate = with_note(std::move(tracker), std::move(*reason));
  } else {
    const double rate = features.frame_rate;
    const std::vector<double> envelope = normalize_onset_envelope(
        features.onset_envelope, static_cast<std::size_t>(whole_count(c.mean_seconds * rate)));
    bool fits = false;
    double spread = 0.0;
    if (tracker) {
      std::vector<double> times;
      times.reserve(tracker->beats.size());
      for (std::int64_t b : tracker->beats) times.push_back(static_cast<double>(b) / sample_rate);
      std::tie(fits, spread) =
          refine_beat_grid(times, envelope, rate, c.beat_offset_seconds, c.neural.refine);
    }
    candidate = merge_neural_beats(std::move(**neural), std::move(tracker), fits, spread,
                                   sample_rate, envelope, rate, c.beat_offset_seconds, c.neural);
  }
  if (!candidate) return std::nullopt;
  return apply_beat_level(*candidate, sample_rate, c.level);
}

}  // namespace

namespace detail {

// The network's input made from the source a block at a time and read as it
// is made by the beat features' frames and, with `log_mel`, by the
// network's log-mel frames, so that it never exists whole (five minutes of
// it are 26 MB). Every sample is the resampler's fixed inner product
// whatever the block, and every frame reads a block that holds its window:
// block k holds the input from k L on (L a multiple of both hops) through
// L + 3 M samples, M half the longer window, and takes the frames whose
// window starts in [k L + M, (k + 1) L + M) (the first block those before
// too), so each window and what the log-mel frames mirror at the input's
// end lie inside it, and a frame is read at its place in the block as it
// would be in the whole input. None when told to stop; an empty inner value
// where the input could not be made (no resampler, or a length past its
// limit) or the features read nothing of it, which the whole-input path
// then tells as before.
std::optional<std::optional<NetworkInputReads>> stream_network_input(
    std::span<const float> samples, std::uint32_t sample_rate, const BeatFeatureConfig& config,
    bool log_mel, std::size_t block_samples, DetectProgress& progress) {
  using Out = std::optional<std::optional<NetworkInputReads>>;
  const Out whole{std::optional<NetworkInputReads>{}};
  auto resampler = Resampler::create(sample_rate, kBeatThisRate, ResampleGain::ratio,
                                     ResampleParams{32, 512, 8.6, 0.95});
  if (!resampler) return whole;
  const auto length = resampler->output_length(samples.size());
  if (!length || *length == 0) return whole;
  const std::size_t n = *length;
  // The features' sizes as source_beat_features sets them.
  BeatFeatureSizes own, sizes;
  if (!beat_feature_sizes(config, sample_rate, samples.size(), own)) return whole;
  BeatFeatureConfig scaled = config;
  scaled.window_seconds = static_cast<double>(own.fft_size) / sample_rate;
  if (!beat_feature_sizes(scaled, kBeatThisRate, n, sizes)) return whole;
  scaled.compression *= static_cast<double>(sample_rate) / kBeatThisRate *
                        static_cast<double>(own.fft_size) / static_cast<double>(sizes.fft_size);
  const BeatFeatureTables tables = make_beat_feature_tables(scaled, kBeatThisRate, sizes);
  const std::optional<BeatFrameWork> plan = make_beat_frame_work(tables);
  if (!plan) return whole;
  const BeatThisParams params;
  const bool mel = log_mel && n >= 2 && params.n_fft >= 2 && params.hop > 0;
  const std::size_t mel_hop = params.hop;
  const std::size_t feature_hop = sizes.hop;
  const std::size_t hops = mel ? std::lcm(feature_hop, mel_hop) : feature_hop;
  if (hops > block_samples) return whole;
  const std::size_t step = hops * std::max<std::size_t>(1, block_samples / hops);  // L
  const std::size_t margin = std::max<std::size_t>(sizes.fft_size, mel ? params.n_fft : 0) / 2 + 1;

  const std::size_t frames = sizes.frames;
  const std::size_t bands = tables.bands;
  auto values = large_vector<float>(frames * bands);
  std::vector<std::array<float, 12>> chroma;
  reserve_large(chroma, frames);
  chroma.assign(frames, {});
  const std::size_t mel_frames = mel ? n / mel_hop + 1 : 0;
  NetworkInputReads out;
  if (mel) out.log_mel = large_vector<float>(mel_frames * kBeatThisBands);
  std::optional<BeatThisLogMel> mel_frames_of;
  if (mel) mel_frames_of.emplace(params);

  // Frames whose window starts before `limit`: the window of frame f starts
  // at f hop - window / 2.
  auto frames_before = [](std::size_t limit, std::size_t hop, std::size_t window,
                          std::size_t count) {
    return std::min(count, (limit + window / 2 + hop - 1) / hop);
  };
  std::vector<float> block;
  std::size_t feature_done = 0, mel_done = 0;
  for (std::size_t lo = 0; feature_done < frames || mel_done < mel_frames; lo += step) {
    const std::size_t limit = lo + step + margin;
    const std::size_t feature_end = frames_before(limit, feature_hop, sizes.fft_size, frames);
    const std::size_t mel_end = mel ? frames_before(limit, mel_hop, params.n_fft, mel_frames) : 0;
    const std::size_t hi = std::min(n, lo + step + 3 * margin);
    if (hi <= lo) break;  // every frame's window starts before n
    block.resize(hi - lo);
    const std::size_t pieces = (block.size() + kResamplePiece - 1) / kResamplePiece;
    tempo_detail::pool_for(pieces, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        const std::size_t a = k * kResamplePiece;
        const std::size_t b = std::min(block.size(), a + kResamplePiece);
        resample_block_into(*resampler, samples, lo + a, std::span(block).subspan(a, b - a));
      }
    });
    // The frames read the block at their places in it: it starts on a
    // multiple of both hops.
    const std::size_t feature_base = lo / feature_hop;
    const std::size_t chunks = (feature_end - feature_done + 127) / 128;
    tempo_detail::pool_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
      BeatFrameWork work = *plan;
      for (std::size_t c = begin; c < end; ++c) {
        const std::size_t f0 = feature_done + c * 128;
        const std::size_t f1 = std::min(feature_end, f0 + 128);
        for (std::size_t f = f0; f < f1; ++f)
          beat_feature_frame(f - feature_base, block, tables, work,
                             std::span<float>(values.data() + f * bands, bands),
                             std::span<float, 12>(chroma[f]));
      }
    });
    if (mel) {
      const std::size_t mel_base = lo / mel_hop;
      const std::size_t jobs = (mel_end - mel_done + 255) / 256;
      tempo_detail::pool_for(jobs, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
          const std::size_t t0 = mel_done + j * 256;
          const std::size_t t1 = std::min(mel_end, t0 + 256);
          mel_frames_of->frames(block, t0 - mel_base, t1 - mel_base,
                                out.log_mel.data() + t0 * kBeatThisBands);
        }
      });
    }
    feature_done = feature_end;
    mel_done = mel_end;
    if (!report_share(progress, 0.0f, 0.7f, std::min(n, hi), n)) return std::nullopt;
  }
  block = {};
  // Its reports go on from 0.7.
  std::optional<BeatFeatures> features = beat_features_from_frames(
      values, std::move(chroma), kBeatThisRate, scaled, sizes, tables, progress);
  if (!features) return std::nullopt;
  features->source_scale = static_cast<double>(sample_rate) / kBeatThisRate;
  out.features = std::move(*features);
  return Out{std::move(out)};
}

}  // namespace detail

bool beat_features_read_network_input(std::uint32_t sample_rate, const BeatFeatureConfig& config) {
  return sample_rate > kBeatThisRate && config.max_hz <= kBeatFeatureNetworkTopHz;
}

std::optional<BeatFeatures> source_beat_features(std::span<const float> samples,
                                                 std::uint32_t sample_rate,
                                                 std::span<const float> network_input,
                                                 const BeatFeatureConfig& config,
                                                 DetectProgress& progress) {
  // An input the resampler could not make leaves the source to read.
  if (!beat_features_read_network_input(sample_rate, config) ||
      (network_input.empty() && !samples.empty()))
    return compute_beat_features(samples, sample_rate, config, progress);
  // The window holds what the source's own transform spans (its window,
  // set in seconds, is rounded up to a power of two at the source's rate:
  // 85 ms at 48 kHz, 46 ms at 44.1 kHz), and the compression is scaled by
  // the resampler's gain (22050 / rate of the source's level) and the
  // transforms' sizes, so that each band reads the level the source's own
  // transform gives it.
  BeatFeatureSizes own, input;
  if (!beat_feature_sizes(config, sample_rate, samples.size(), own))
    return compute_beat_features(samples, sample_rate, config, progress);
  BeatFeatureConfig scaled = config;
  scaled.window_seconds = static_cast<double>(own.fft_size) / sample_rate;
  if (!beat_feature_sizes(scaled, kBeatThisRate, network_input.size(), input))
    return compute_beat_features(samples, sample_rate, config, progress);
  scaled.compression *= static_cast<double>(sample_rate) / kBeatThisRate *
                        static_cast<double>(own.fft_size) / static_cast<double>(input.fft_size);
  std::optional<BeatFeatures> out =
      compute_beat_features(network_input, kBeatThisRate, scaled, progress);
  if (out) out->source_scale = static_cast<double>(sample_rate) / kBeatThisRate;
  return out;
}

std::optional<std::string> check_neural_beats(std::span<const std::int64_t> beats,
                                              std::span<const float> samples,
                                              std::uint32_t sample_rate,
                                              const NeuralBeatConfig& c) {
  const auto m = median_beat_interval(beats, sample_rate);
  if (!m) return std::string("Beat This found fewer than two beats");
  const double bpm = 60.0 / *m;
  if (bpm < c.min_bpm || bpm > c.max_bpm.value)
    return "Beat This read " + fixed(bpm, 1) + " BPM from " + std::to_string(beats.size()) +
           " beats, outside " + fixed(c.min_bpm, 0) + " to " + fixed(c.max_bpm.value, 0) +
           " BPM; the onset tracker's beats are used";
  if (c.max_sounding_gap_intervals > 0.0) {
    const std::size_t block =
        std::max<std::size_t>(static_cast<std::size_t>(0.05 * sample_rate), 1);
    const std::size_t blocks = (samples.size() + block - 1) / block;
    std::vector<double> rms(blocks, 0.0);
    double loudest = 0.0;
    for (std::size_t k = 0; k < blocks; ++k) {
      const std::size_t a = k * block;
      const std::size_t b = std::min(samples.size(), a + block);
      double sq = 0.0;
      for (std::size_t i = a; i < b; ++i)
        if (std::isfinite(samples[i])) sq += static_cast<double>(samples[i]) * samples[i];
      rms[k] = std::sqrt(sq / static_cast<double>(b - a));
      loudest = std::max(loudest, rms[k]);
    }
    // sounding[k + 1] - sounding[j] counts the sounding blocks j .. k.
    std::vector<std::size_t> sounding(blocks + 1, 0);
    const double limit = loudest * std::pow(10.0, -c.sounding_db / 20.0);
    for (std::size_t k = 0; k < blocks; ++k)
      sounding[k + 1] = sounding[k] + (loudest > 0.0 && rms[k] >= limit ? 1 : 0);
    auto block_of = [&](std::int64_t s) {
      const double x = std::floor(static_cast<double>(s) / sample_rate / 0.05);
      return x > 0.0 ? static_cast<std::size_t>(std::min(x, static_cast<double>(blocks))) : 0;
    };
    double largest = 0.0;
    for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
      const std::size_t from = std::min(block_of(beats[i]), blocks);
      const std::size_t to = std::min(block_of(beats[i + 1]), blocks);
      if (to > from)
        largest = std::max(largest, 0.05 * static_cast<double>(sounding[to] - sounding[from]));
    }
    if (largest > *m * c.max_sounding_gap_intervals)
      return "Beat This left " + fixed(largest, 1) +
             " s of sounding audio without a beat (median beat " + fixed(*m, 2) +
             " s); the onset tracker's beats are used";
  }
  return std::nullopt;
}

Beats merge_neural_beats(Beats neural, std::optional<Beats> tracker, bool grid_fits, double spread,
                         std::uint32_t sample_rate, std::span<const double> envelope,
                         double frame_rate, double beat_offset_seconds, const NeuralBeatConfig& c) {
  if (tracker && grid_fits && spread <= c.override_max_spread_seconds) {
    const auto g = median_beat_interval(neural.beats, sample_rate);
    const auto h = median_beat_interval(tracker->beats, sample_rate);
    if (g && h && std::abs(*g / *h - 1.0) > c.tempo_tolerance) {
      Beats out;
      out.beats = std::move(tracker->beats);
      out.downbeats = std::move(tracker->downbeats);
      out.confidence = tracker->confidence;
      out.tracker = "onset_override";
      out.tracker_note = "the model read " + fixed(60.0 / *g, 1) + " BPM and the onset tracker " +
                         fixed(60.0 / *h, 1) + " BPM on onsets within " +
                         fixed(spread * 1000.0, 1) + " ms of a constant grid";
      return out;
    }
  }
  return refine_neural_beats(neural, sample_rate, envelope, frame_rate, beat_offset_seconds,
                             c.refine);
}

std::optional<PreparedBeats> prepare_beats(std::span<const float> samples,
                                           std::uint32_t sample_rate, const TempoConfig& c,
                                           DetectProgress progress) {
  PreparedBeats out;
  if (too_short(samples.size(), sample_rate)) return out;
  // Shares of the stage: the network's input (where the features read it,
  // it is made once for both), the features, the onset tracker, then the
  // network.
  const float tracked_at = c.neural.enabled ? 0.6f : 1.0f;
  const float features_at = 0.6f * tracked_at;
  const float input_at = 0.1f * features_at;
  bool go = true;
  DetectProgress recorded = [&](float x) { return go = report_progress(progress, x); };
  // Where the features read the network's input, it is made and read a
  // block at a time, by the network's log-mel frames too.
  std::optional<detail::NetworkInputReads> streamed;
  if (beat_features_read_network_input(sample_rate, c.features)) {
    DetectProgress streamed_part = part_progress(recorded, 0.0f, features_at);
    // The block's length changes no value, only how much of the input is
    // held at once and how many threads each of its steps can keep busy.
    const auto pool = analysis_thread_pool();
    const std::size_t threads = pool ? std::max<std::size_t>(pool->thread_count(), 1) : 1;
    auto made = detail::stream_network_input(samples, sample_rate, c.features, c.neural.enabled,
                                             kStreamBlock * threads, streamed_part);
    if (!made) return std::nullopt;
    streamed = std::move(*made);
  }
  std::optional<std::vector<float>> input;
  std::optional<BeatFeatures> features;
  if (streamed) {
    features = std::move(streamed->features);
  } else {
    DetectProgress input_part = part_progress(recorded, 0.0f, input_at);
    input = feature_input(samples, sample_rate, c.features, input_part);
    if (!input) return std::nullopt;
    DetectProgress features_part = part_progress(recorded, input_at, features_at);
    features = source_beat_features(samples, sample_rate, *input, c.features, features_part);
    if (!features) return std::nullopt;
  }
  DetectProgress tracker_part = part_progress(recorded, features_at, tracked_at);
  out.tracker = track_onset_beats(*features, c, tracker_part);
  if (!go) return std::nullopt;
  if (c.neural.enabled) {
    DetectProgress neural_part = part_progress(recorded, 0.6f, 1.0f);
    if (streamed)
      out.neural = run_neural_beats_on_log_mel(samples, sample_rate, std::move(streamed->log_mel),
                                               c.neural, std::move(neural_part));
    else
      out.neural =
          input->empty()
              ? run_neural_beats(samples, sample_rate, c.neural, std::move(neural_part))
              : run_neural_beats(samples, sample_rate, *input, c.neural, std::move(neural_part));
  }
  if (!go) return std::nullopt;
  out.features = std::move(*features);
  out.made = true;
  return out;
}

std::optional<Beats> finish_beats(PreparedBeats prepared, std::span<const float> samples,
                                  std::uint32_t sample_rate, std::size_t onset_count,
                                  const TempoConfig& c) {
  if (!prepared.made || too_short(samples.size(), sample_rate) || onset_count < c.min_onsets)
    return std::nullopt;
  return choose_beats(samples, sample_rate, c, prepared.features, std::move(prepared.tracker),
                      std::move(prepared.neural));
}

std::optional<Beats> detect_beats(std::span<const float> samples, std::uint32_t sample_rate,
                                  std::size_t onset_count, const TempoConfig& c,
                                  DetectProgress progress) {
  if (too_short(samples.size(), sample_rate) || onset_count < c.min_onsets) return std::nullopt;
  std::optional<PreparedBeats> prepared =
      prepare_beats(samples, sample_rate, c, std::move(progress));
  if (!prepared) return std::nullopt;
  return finish_beats(std::move(*prepared), samples, sample_rate, onset_count, c);
}

std::optional<Beats> detect_beats_with_neural_result(std::span<const float> samples,
                                                     std::uint32_t sample_rate,
                                                     std::size_t onset_count, const TempoConfig& c,
                                                     std::expected<Beats, std::string> neural,
                                                     DetectProgress progress,
                                                     std::span<const float> network_input) {
  if (too_short(samples.size(), sample_rate) || onset_count < c.min_onsets) return std::nullopt;
  bool go = true;
  DetectProgress recorded = [&](float x) { return go = report_progress(progress, x); };
  std::optional<std::vector<float>> made;
  if (network_input.empty()) {
    DetectProgress input_part = part_progress(recorded, 0.0f, 0.06f);
    made = feature_input(samples, sample_rate, c.features, input_part);
    if (!made) return std::nullopt;
    network_input = *made;
  }
  DetectProgress features_part = part_progress(recorded, 0.06f, 0.6f);
  const std::optional<BeatFeatures> features =
      source_beat_features(samples, sample_rate, network_input, c.features, features_part);
  if (!features) return std::nullopt;
  DetectProgress tracker_part = part_progress(recorded, 0.6f, 1.0f);
  std::optional<Beats> tracker = track_onset_beats(*features, c, tracker_part);
  if (!go) return std::nullopt;
  std::optional<std::expected<Beats, std::string>> given;
  if (c.neural.enabled) given = std::move(neural);
  return choose_beats(samples, sample_rate, c, *features, std::move(tracker), std::move(given));
}

std::optional<Beats> detect_source_beats(std::span<const float> samples, std::uint32_t sample_rate,
                                         std::span<const Event> onsets, const TempoConfig& tempo) {
  return detect_beats(samples, sample_rate, onsets.size(), tempo, DetectProgress{});
}

}  // namespace nv
