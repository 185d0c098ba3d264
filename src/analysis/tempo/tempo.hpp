#pragma once
// The onset beat tracker: beats from the beat features of a source without
// any network. The onset envelope is normalised, the first strong onset
// becomes an anchor, tempo selection proposes ranked beat periods, and a
// dynamic-programming path is tracked for each until one yields two beats;
// downbeat detection then gives the bar phase. It is the classic tracker of
// beat tracking and the whole of estimate_tempo_from_onsets, which the tempo
// commands run on stored detection data.
//
// Thread safety: pure functions. Not real-time safe.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/tempo/beat_features.hpp"
#include "analysis/tempo/tempo_config.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/detection_records.hpp"

namespace nv {

// Local mean over j - w .. j + w removed (w = 0 counts as 1), negative values
// set to 0, scaled to unit RMS.
std::vector<double> normalize_onset_envelope(std::span<const double> values, std::size_t window);

// The first frame reaching `fraction` of the mean of the top 5 % of values.
std::optional<std::size_t> find_onset_anchor(std::span<const double> envelope, double fraction);

// Unnormalised triangular smoothing of half-width h (0 copies).
std::vector<double> smooth_triangular(std::span<const double> values, std::size_t half_width);

// Whether the best comb period of each half of s agrees within `tolerance`.
bool is_steady_tempo(std::span<const double> smoothed, double period, double range,
                     double tolerance);
// The same, counting its work on `poll` (its answer means nothing once
// `poll` is stopped).
bool is_steady_tempo(std::span<const double> smoothed, double period, double range,
                     double tolerance, StopPoll& poll);

// `tracker` "onset"; none when no tempo candidate yields two beats.
std::optional<Beats> track_onset_beats(const BeatFeatures& features, const TempoConfig& config);
// The same, reading the stop answer between its steps and every
// kStopCheckFrames frames of its search; absent too when told to stop (the
// caller tells the two apart by the answer it gave).
std::optional<Beats> track_onset_beats(const BeatFeatures& features, const TempoConfig& config,
                                       DetectProgress& progress);

// The tracker on stored detection data (its per-frame onset strength);
// none below `min_onsets` onsets or 16 frames.
std::optional<Beats> estimate_tempo_from_onsets(const DetectionData& data, std::size_t onset_count,
                                                const TempoConfig& config);

}  // namespace nv
