#pragma once
// The automatic choice of the detection algorithm, from four measures of the
// signal against the `auto` thresholds: tonal share, harmonic evidence,
// polyphonic share and decay share. A polyphonic algorithm, requested or
// chosen, becomes percussive when the audio has too little tonal content,
// with a notice saying so.
//
// Pure functions; the spectral measures spread over the analysis pool.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/notes/note_settings.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "math/analysis_pool.hpp"
#include "model/music/algorithm.hpp"

namespace nv {

struct AlgorithmChoice {
  Algorithm algorithm = Algorithm::percussive;
  std::vector<std::string> notices;
};

// The user-visible name of an algorithm ("Polyphonic Sustain").
std::string_view algorithm_display_name(Algorithm algorithm);

float tonal_share(const PitchTrack& track, float silence_db);
double harmonic_evidence(std::span<const float> samples, std::uint32_t sample_rate,
                         const PitchTrack& track, const AutoConfig& config);
double decay_share(const PitchTrack& track, const AutoConfig& config, float silence_db);
// The share of counted chroma frames with at least `min_sounding_notes`
// sounding notes.
double polyphonic_share(std::span<const float> samples, std::uint32_t sample_rate,
                        const AutoConfig& config);

Algorithm auto_choose_algorithm(std::span<const float> samples, std::uint32_t sample_rate,
                                const PitchTrack& track, const AutoConfig& config,
                                const DetectConfig& settings);

AlgorithmChoice choose_algorithm(std::span<const float> samples, std::uint32_t sample_rate,
                                 const PitchTrack& track, std::optional<Algorithm> requested,
                                 const AutoConfig& config, const DetectConfig& settings);

// The same four, reading the stop answer between groups of frames of their
// spectral measures (on the calling thread, never a pool thread); absent
// when told to stop. The values are those of the forms above.
std::optional<double> harmonic_evidence(std::span<const float> samples, std::uint32_t sample_rate,
                                        const PitchTrack& track, const AutoConfig& config,
                                        DetectProgress& progress);
std::optional<double> polyphonic_share(std::span<const float> samples, std::uint32_t sample_rate,
                                       const AutoConfig& config, DetectProgress& progress);
// Whether `passes(harmonic_evidence(...))`, for a test that every value
// above one it passes passes too (a bar). The frames are examined a group
// at a time until the side of the bar the median falls on no longer depends
// on the frames left, each group no more than the fewest frames that could
// decide it; the answer is the one the whole median gives.
std::optional<bool> harmonic_evidence_passes(std::span<const float> samples,
                                             std::uint32_t sample_rate, const PitchTrack& track,
                                             const AutoConfig& config,
                                             FunctionRef<bool(double)> passes,
                                             DetectProgress& progress);
std::optional<Algorithm> auto_choose_algorithm(std::span<const float> samples,
                                               std::uint32_t sample_rate, const PitchTrack& track,
                                               const AutoConfig& config,
                                               const DetectConfig& settings,
                                               DetectProgress& progress);
std::optional<AlgorithmChoice> choose_algorithm(std::span<const float> samples,
                                                std::uint32_t sample_rate, const PitchTrack& track,
                                                std::optional<Algorithm> requested,
                                                const AutoConfig& config,
                                                const DetectConfig& settings,
                                                DetectProgress& progress);

}  // namespace nv
