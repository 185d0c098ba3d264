#pragma once
// The tuning offset of a source: by how many cents, in (-50, 50], its notes
// sit as a whole away from the 440 Hz semitone grid, with a confidence and
// the number of notes that took part. Six estimators; the default is a
// weighted circular mean of the note centres on a 100-cent circle.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis/harmony/harmony_config.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/note.hpp"

namespace nv {

struct TuningEstimate {
  double cents = 0.0;  // 0 when no estimate is made
  double confidence = 0.0;
  std::uint64_t notes_used = 0;
};

TuningEstimate estimate_tuning_offset(const DetectionData& detection, std::span<const Note> notes,
                                      double shift, const TuningOffsetConfig& config);

// One (pitch cents, weight) pair per pitched frame of the usable notes, the
// weight being the frame's level (0 past the end of `levels`).
std::vector<std::pair<double, double>> collect_frame_pitches(std::span<const float> levels,
                                                             std::span<const Note> notes,
                                                             double shift);

}  // namespace nv
