#pragma once
// The Beat This network as a beat tracker: where the model comes from, the
// text that describes each failure, and how beats and downbeats are picked
// from the network's activations (50 frames per second, logits). Running
// the network itself is beat_this.hpp's. Every failure is returned as text
// for the caller's `tracker_note`; none aborts a detection.
//
// Thread safety: run_neural_beats runs on the caller's thread (the
// inference spreads over the analysis pool); the rest are pure functions.
// Not real-time safe.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/tempo/tempo_config.hpp"
#include "model/document/detection_records.hpp"

namespace nv {

inline constexpr double kBeatThisFrameRate = 50.0;

// The text when neither a model beside the executable nor a compiled-in one exists.
inline constexpr const char* kBeatThisNotInstalled =
    "the Beat This model is not installed (none beside the executable or compiled in)";

// The network's beats (`tracker` "beat_this"), or the reason there are none.
std::expected<Beats, std::string> run_neural_beats(std::span<const float> samples,
                                                   std::uint32_t sample_rate,
                                                   const NeuralBeatConfig& config,
                                                   DetectProgress progress);
// The same on the network's input made already: `network_input` is
// `samples` at 22050 Hz as resample_for_beat_this makes them.
std::expected<Beats, std::string> run_neural_beats(std::span<const float> samples,
                                                   std::uint32_t sample_rate,
                                                   std::span<const float> network_input,
                                                   const NeuralBeatConfig& config,
                                                   DetectProgress progress);

// The same on the network's log-mel frames made already, as
// beat_this_log_mel makes them with the default parameters from the
// network's input; where the model's parameters are not those, on the
// samples resampled here.
std::expected<Beats, std::string> run_neural_beats_on_log_mel(std::span<const float> samples,
                                                              std::uint32_t sample_rate,
                                                              std::vector<float> log_mel,
                                                              const NeuralBeatConfig& config,
                                                              DetectProgress progress);

// Peak frames: above `threshold`, the largest within `peak_radius`, and peaks
// at most `merge_frames` apart merged into their running mean. Ascending.
std::vector<double> pick_activation_peaks(std::span<const float> activations,
                                          const NeuralBeatConfig& config);

// None with fewer than two beat peaks.
std::optional<Beats> beats_from_activations(std::span<const float> beat,
                                            std::span<const float> downbeat,
                                            std::uint32_t sample_rate,
                                            const NeuralBeatConfig& config);

// The network's beats without the irregular ones at either end, where it
// keeps reading beats into noise before or after the music: the kept run
// starts and ends with four intervals within 15 % of their median, and
// reaches outward over beats one or two of its intervals apart (within 12 %
// of one interval). Nothing is dropped when fewer than six beats exist, no
// such run exists or less than 60 % of the beats would remain. Downbeats
// follow the beats they sit on.
void trim_irregular_ends(Beats& beats);

// The downbeats, decoded over the whole piece from the network's downbeat
// logits at the beats (the largest within two frames of each): bars of 2,
// 3 or 4 beats, whichever explains the logits best, with the downbeats
// where each beat's logit less 1 sums highest. A beat off the count (a bar
// position that does not follow the one before) costs 6 between two beats
// the network is sure of (a beat logit of 2 or more within two frames of
// each), 3 beside a beat it is not sure of, where noise brings extra beats
// and shifts the downbeat logits, and 0.5 after an interval more than 20 %
// off the median of the 17 around it, where a missed or extra beat breaks
// the count. Where the network reads bars of four as two, it gives the half
// bars a weaker logit than the downbeats, and those under 1 count against
// the shorter bar. Needs four beats; the downbeats stay as they are with
// fewer, or where no downbeat logit can be read at a beat. Without beat
// logits every beat counts as unsure. Once the logits have chosen the bar
// length, the downbeats are decoded again at that length with the low
// bands' onsets at the beats (`low_onsets`, one per network frame, read
// like the logits) added to the logits: less their median over the beats,
// in units of their spread there, clipped at 3 and weighed 2. Where noise
// washes out the logits' bar phase, the kick and the bass on beat one
// still tell it. Without low onsets, or where they do not vary or are not
// finite at a beat, the logits decide alone. Where bars of two win and
// `samples` (the audio the beats were found in) are given, a band that
// plays beat one louder than beat three tells bars of four read as two:
// the level at each beat (the loudest 10 ms frame of the samples' first
// difference from it through the next 40 ms, in dB) is compared between
// each downbeat and the mean of the downbeats on either side, which a
// level swelling over a few bars does not move, and where the one half
// stands out by a median of 1 dB or more at 80 % of the downbeats or more
// (at least eight downbeats), only the louder half's downbeats stay. `offset_seconds` is the one
// the beats were placed with.
void decode_bars(Beats& beats, std::span<const float> beat_logits,
                 std::span<const float> downbeat_logits, std::span<const float> low_onsets,
                 std::uint32_t sample_rate, double offset_seconds,
                 std::span<const float> samples = {});

}  // namespace nv
