#include "analysis/notes/note_settings.hpp"

namespace nv {

SegmentConfig default_segment_config() {
  SegmentConfig config;
  // The boundary base values with the segmentation's own threshold, gap and
  // scorer (a `boundary` object read on its own starts from the stand-alone
  // boundary defaults instead).
  config.boundary = boundary_config_base();
  config.boundary.threshold = 0.4f;
  config.boundary.min_gap_seconds = 0.06;
  config.boundary.scorer = BoundaryScorer::sequence_v3;
  config.sibilant = default_sibilant_config();
  return config;
}

DetectConfig default_detect_config_record() {
  DetectConfig config;
  config.segment = default_segment_config();
  return config;
}

}  // namespace nv
