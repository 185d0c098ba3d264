// The note settings' named readers (their writers and the settings
// fingerprint are in notes_json_write.cpp).

#include "analysis/notes/notes_json.hpp"

namespace nv {

std::expected<AnatomyConfig, json::JsonError> decode_anatomy_config(json::Value v) {
  return json::read<AnatomyConfig>(std::move(v));
}

std::expected<OnsetPlacementConfig, json::JsonError> decode_onset_placement_config(json::Value v) {
  return json::read<OnsetPlacementConfig>(std::move(v));
}

// Reads one of the names "lanes", "events" or "scored".
std::expected<SegmentMethod, json::JsonError> decode_segment_method(json::Value v) {
  return json::read<SegmentMethod>(std::move(v));
}

std::expected<CentreStatistic, json::JsonError> decode_centre_statistic(json::Value v) {
  return json::read<CentreStatistic>(std::move(v));
}

std::expected<HistogramPeakConfig, json::JsonError> decode_histogram_peak_config(json::Value v) {
  return json::read<HistogramPeakConfig>(std::move(v));
}

// Starts from the raised-cosine mean, so `statistic` has to be given to get the centre that
// segmentation uses by default.
std::expected<CentreConfig, json::JsonError> decode_centre_config(json::Value v) {
  return json::read<CentreConfig>(std::move(v));
}

std::expected<AutoConfig, json::JsonError> decode_auto_config(json::Value v) {
  return json::read<AutoConfig>(std::move(v));
}

std::expected<ProgressShares, json::JsonError> decode_progress_shares(json::Value v) {
  return json::read<ProgressShares>(std::move(v));
}

// Starts from `default_segment_config()`, so an object with a single key changes that one setting
// and keeps the rest.
std::expected<SegmentConfig, json::JsonError> decode_segment_config(json::Value v) {
  return json::read<SegmentConfig>(std::move(v));
}

// `defer_beats` has no key in the record, so an object that names it is refused as having an
// unknown key. The search window limits apply here while reading, before `check_detect_config`
// sees the values.
std::expected<DetectConfig, json::JsonError> decode_detect_config(json::Value v) {
  return json::read<DetectConfig>(std::move(v));
}

}  // namespace nv
