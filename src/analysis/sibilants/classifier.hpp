#pragma once
// The learned sibilant classifier: 37 features per analysis frame (the
// frame features, the edge features around the frame and the front end's
// posteriors), five tree models (presence, start/end edge score, start/end
// offset), presence runs turned into ranges, ranges inside notes away from
// their edges dropped, edges moved to the best nearby edge frame plus the
// learned offset.
//
// Fails only when the front end cannot be built or run, or when a model is
// not in this build; the caller then takes the edge refinement road
// (`detect_sibilant_ranges`). Rows and scores use the analysis pool for long
// tracks when `parallel_frames` is on; results do not depend on it. Not
// real-time safe.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "analysis/sibilants/edges.hpp"
#include "analysis/sibilants/sibilant_config.hpp"
#include "analysis/sibilants/trained_tables.hpp"
#include "model/document/note.hpp"
#include "platform/error.hpp"

namespace nv {

using ClassifierRow = std::array<float, kClassifierFeatureCount>;

// Rows made (and rows scored) between two reads of the stop answer, when
// the caller gives a progress callback.
inline constexpr std::size_t kClassifierStopRows = 4096;

// One row per analysis frame, or the front end's error text.
std::expected<std::vector<ClassifierRow>, Error> sibilant_classifier_rows(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    const SibilantConfig& config);
// The same rows, reading the stop answer inside the edge features, the front
// end (when not shared) and between groups of rows (always reporting
// fraction 0: the caller gives the stage's own range); absent when told to
// stop. The stop reads do not change the rows.
std::expected<std::optional<std::vector<ClassifierRow>>, Error> sibilant_classifier_rows(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    const SibilantConfig& config, DetectProgress& progress);

// The rows from front-end output already at hand (what the rows above use
// once the front end is computed or shared).
std::vector<ClassifierRow> sibilant_classifier_rows_with(const PitchTrack& data,
                                                         const SibilantEdgeFeatures& edges,
                                                         const FrontendOutput& frontend,
                                                         const SibilantConfig& config);
// The same, reading the stop answer between groups of rows; absent when
// told to stop.
std::optional<std::vector<ClassifierRow>> sibilant_classifier_rows_with(
    const PitchTrack& data, const SibilantEdgeFeatures& edges, const FrontendOutput& frontend,
    const SibilantConfig& config, DetectProgress& progress);

// The classifier's ranges in seconds, or an error text.
std::expected<std::vector<SecondsRange>, Error> sibilant_classifier_ranges(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    std::span<const SecondsRange> note_spans, const SibilantConfig& config);
// The same ranges, reading the stop answer while the rows are made and
// between groups of scored rows; absent when told to stop.
std::expected<std::optional<std::vector<SecondsRange>>, Error> sibilant_classifier_ranges(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    std::span<const SecondsRange> note_spans, const SibilantConfig& config,
    DetectProgress& progress);

// The classifier's part that reads no notes: every frame's row and its
// presence probability. The ranges below are made from it and the notes.
struct SibilantPresence {
  std::vector<ClassifierRow> rows;
  std::vector<float> presence;  // one per row
};
// Reads the stop answer as the ranges below do; absent when told to stop,
// an error text where the ranges would give one.
std::expected<std::optional<SibilantPresence>, Error> sibilant_classifier_presence(
    const PitchTrack& data, std::span<const float> samples, std::uint32_t sample_rate,
    const SibilantConfig& config, DetectProgress& progress);
// The ranges in seconds from a presence made for the same track and settings.
std::vector<SecondsRange> sibilant_classifier_ranges_from(const SibilantPresence& made,
                                                          const PitchTrack& data,
                                                          std::span<const SecondsRange> note_spans,
                                                          const SibilantConfig& config);

// On success the ranges are replaced by the classifier's and handed to the
// notes; on error nothing changes.
std::expected<void, Error> classify_sibilants(
    std::vector<Note>& notes, std::vector<SampleSpan>& ranges, const PitchTrack& data,
    std::span<const float> samples, std::uint32_t sample_rate, const SibilantConfig& config);
// The same, reading the stop answer as the ranges are made: false, with the
// notes and ranges untouched, when told to stop; true once they are handed on.
std::expected<bool, Error> classify_sibilants(
    std::vector<Note>& notes, std::vector<SampleSpan>& ranges, const PitchTrack& data,
    std::span<const float> samples, std::uint32_t sample_rate, const SibilantConfig& config,
    DetectProgress& progress);
// The same from a presence made before for this track and settings (nothing
// is read from the samples again).
void classify_sibilants_from(const SibilantPresence& made, std::vector<Note>& notes,
                             std::vector<SampleSpan>& ranges, const PitchTrack& data,
                             std::uint32_t sample_rate, const SibilantConfig& config);

}  // namespace nv
