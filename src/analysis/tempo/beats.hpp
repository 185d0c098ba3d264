#pragma once
// The beat tracking entry: the beats, downbeats, confidence, tracker name and
// note of one source from its mono samples. The onset beat tracker always
// runs on the beat features; when neural beat tracking is on, the Beat This
// result is checked against the audio and the onset tracker and either kept
// (refined) or replaced by the onset tracker's beats with a note that says
// why. The chosen beats finally pass the beat-level step.
//
// Entries:
// - detect_beats runs everything itself, the network included;
// - detect_beats_with_neural_result takes the network's result from a task
//   that ran it on its own thread beside note detection;
// - detect_source_beats is the source commands' entry (a progress that never
//   cancels);
// - prepare_beats and finish_beats are detect_beats in two steps: the work
//   that does not depend on the onsets, started before they are known, then
//   the rest once they are counted.
// Every stored number is finite: broken samples count as silence, and no
// path puts NaN into a result.
//
// Thread safety: runs on the caller's thread; beat features and inference
// spread over the analysis pool. Results do not depend on its thread count.
// Not real-time safe.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/tempo/beat_features.hpp"
#include "analysis/tempo/tempo_config.hpp"
#include "model/document/detection_records.hpp"

namespace nv {

// The highest frequency the beat features may read for them to read the
// beat network's input: the network's resampler passes up to about 10.4 kHz.
inline constexpr double kBeatFeatureNetworkTopHz = 10000.0;

// Whether the beat features of a source at `sample_rate` read the beat
// network's 22050 Hz input instead of the source: where the source is
// faster and the features read nothing above kBeatFeatureNetworkTopHz.
// Their transform is then the power of two at 22050 Hz that holds the
// source's own one (its window is set in seconds and rounded up to a power
// of two at the source's rate): 2048 points (93 ms) for the 4096 (85 ms)
// at 48 kHz, 1024 for the 2048 at 44.1 kHz. Their hop is set in seconds as
// before.
bool beat_features_read_network_input(std::uint32_t sample_rate, const BeatFeatureConfig& config);

// The beat features of a source: made from `network_input` (the samples at
// 22050 Hz, as resample_for_beat_this makes them) where
// beat_features_read_network_input holds, else from the samples; their
// frame rate and `source_scale` place their frames in the source. None when
// told to stop.
std::optional<BeatFeatures> source_beat_features(std::span<const float> samples,
                                                 std::uint32_t sample_rate,
                                                 std::span<const float> network_input,
                                                 const BeatFeatureConfig& config,
                                                 DetectProgress& progress);

namespace detail {
// What the beat stage reads of the network's input where the features read
// it: the features and, when the network runs, its log-mel frames.
struct NetworkInputReads {
  BeatFeatures features;
  std::vector<float> log_mel;
};
// The network's input made from the source in blocks of about
// `block_samples` (rounded down to a whole number of both hops, at least
// one) and read as it is made: source_beat_features of the whole input
// and, with `log_mel`, beat_this_log_mel of it with the default
// parameters, bit for bit, without the whole input. None when told to
// stop; an empty inner value where the whole input would be empty, or the
// hops' common multiple is longer than a block (the caller then makes the
// input whole).
std::optional<std::optional<NetworkInputReads>> stream_network_input(
    std::span<const float> samples, std::uint32_t sample_rate, const BeatFeatureConfig& config,
    bool log_mel, std::size_t block_samples, DetectProgress& progress);
}  // namespace detail

// None when the audio is shorter than a quarter second, there are fewer than
// `min_onsets` onsets, or no tracker produced beats.
std::optional<Beats> detect_beats(std::span<const float> samples, std::uint32_t sample_rate,
                                  std::size_t onset_count, const TempoConfig& config,
                                  DetectProgress progress);

// The same with the network's result (beats, or its failure text), which is
// consumed whatever the path. `progress` only reads the stop answer of the
// onset tracker's steps (none when empty); absent too when told to stop.
// `network_input`, when not empty, is the network's input the task made
// (as resample_for_beat_this makes it), read by the beat features instead
// of making it again.
std::optional<Beats> detect_beats_with_neural_result(
    std::span<const float> samples, std::uint32_t sample_rate, std::size_t onset_count,
    const TempoConfig& config, std::expected<Beats, std::string> neural,
    DetectProgress progress = {}, std::span<const float> network_input = {});

// What detect_beats makes before it chooses, none of it depending on the
// onsets: the beat features, the onset tracker's beats and the network's
// result (when it is on); `made` is false for audio too short for beats.
struct PreparedBeats {
  bool made = false;
  BeatFeatures features;
  std::optional<Beats> tracker;
  std::optional<std::expected<Beats, std::string>> neural;
};

// The first step of detect_beats; none when told to stop.
std::optional<PreparedBeats> prepare_beats(std::span<const float> samples,
                                           std::uint32_t sample_rate, const TempoConfig& config,
                                           DetectProgress progress);

// The second: what detect_beats gives for these samples, settings and onset
// count, from what prepare_beats made of the same samples and settings.
std::optional<Beats> finish_beats(PreparedBeats prepared, std::span<const float> samples,
                                  std::uint32_t sample_rate, std::size_t onset_count,
                                  const TempoConfig& config);

// detect_beats with the number of onset events, the tempo section of the
// detection settings and a progress that never cancels.
std::optional<Beats> detect_source_beats(std::span<const float> samples, std::uint32_t sample_rate,
                                         std::span<const Event> onsets, const TempoConfig& tempo);

// The reason the network's beats are not used, or none.
std::optional<std::string> check_neural_beats(std::span<const std::int64_t> beats,
                                              std::span<const float> samples,
                                              std::uint32_t sample_rate,
                                              const NeuralBeatConfig& config);

// The onset tracker's beats ("onset_override") when its tempo differs and its
// onsets sit tightly on a grid; else the network's beats refined.
Beats merge_neural_beats(Beats neural, std::optional<Beats> tracker, bool grid_fits, double spread,
                         std::uint32_t sample_rate, std::span<const double> envelope,
                         double frame_rate, double beat_offset_seconds,
                         const NeuralBeatConfig& config);

}  // namespace nv
