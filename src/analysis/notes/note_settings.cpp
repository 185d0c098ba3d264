/*
 * Builds the default settings of segmentation and detection and refuses search windows that are
 * too long. The defaults live in the member initialisers of the records, so only the boundary
 * record is put together here.
 */
#include "analysis/notes/note_settings.hpp"

#include <string>
#include <utility>

namespace nv {

// Runs inside the initialiser of `SegmentConfig::boundary`, so it must not create a
// `SegmentConfig` itself, or the construction would never end.
BoundaryConfig segment_boundary_defaults() {
  BoundaryConfig boundary = boundary_config_base();
  boundary.threshold = 0.4f;
  boundary.min_gap_seconds = 0.06;
  boundary.scorer = BoundaryScorer::sequence_v3;
  return boundary;
}

SegmentConfig default_segment_config() {
  return SegmentConfig{};
}

std::expected<void, Error> check_detect_config(const DetectConfig& config) {
  const SegmentConfig& s = config.segment;
  // These are the settings that carry `kMaxSearchSeconds` in the JSON records; a new search window
  // belongs in both places.
  const std::pair<const char*, double> windows[] = {
      {"segment.dip_window_seconds", s.dip_window_seconds},
      {"segment.onset_window_seconds", s.onset_window_seconds},
      {"segment.soft_jump_seconds", s.soft_jump_seconds},
      {"segment.onsets.window_seconds", s.onsets.window_seconds},
      {"segment.onsets.voiced_search_seconds", s.onsets.voiced_search_seconds},
      {"segment.onsets.min_voiced_run_seconds", s.onsets.min_voiced_run_seconds},
      {"segment.onsets.step_search_seconds", s.onsets.step_search_seconds},
      {"auto.harmonic_window_seconds", config.auto_.harmonic_window_seconds},
  };
  for (const auto& [path, seconds] : windows) {
    // Exactly 1.0 passes, 1.5 is refused, and the first offender in table order is the one
    // reported.
    if (!(seconds > kMaxSearchSeconds)) continue;  // NaN and negative values give 0 frames
    return std::unexpected(
        make_error(std::string(path) + " must be at most 1 second, so its scan stays linear"));
  }
  return {};
}

DetectConfig default_detect_config_record() {
  return DetectConfig{};
}

}  // namespace nv
