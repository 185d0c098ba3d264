#include "analysis/notes/note_settings.hpp"

namespace nv {

SegmentConfig default_segment_config() {
  // The member initialisers hold the segmentation's own defaults, including
  // the boundary values that differ from the stand-alone boundary record
  // (threshold 0.4, 0.06 s, sequence_v3).
  return SegmentConfig{};
}

DetectConfig default_detect_config_record() {
  DetectConfig config;
  config.segment = default_segment_config();
  return config;
}

}  // namespace nv
