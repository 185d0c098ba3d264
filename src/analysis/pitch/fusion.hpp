#pragma once
// Joins the neural pitch estimators to the YIN candidates: one FCPE salience
// row becomes at most three pitch peaks, and such peaks can join or replace
// one frame's YIN candidates before the tracker runs. Pure functions.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/pitch/frames.hpp"

namespace nv {

// The `fusion` section of the tracker settings. Only the candidate fields
// are read here; the rest steer the tracker.
struct FusionConfig {
  bool enabled = true;
  bool speech_only = true;
  float max_sustained_share = 0.4f;
  float time_offset_seconds = 0.009f;
  bool replace_yin = true;  // drop the frame's YIN candidates before adding peaks
  float min_peak_salience = 0.1f;
  float candidate_dip_floor = 0.05f;  // dip of an added candidate of salience 1
  float candidate_dip_slope = 0.5f;   // added dip per unit of missing salience
  float merge_semitones = 0.7f;       // a peak this near an existing candidate is not added
  float snap_semitones = 1.2f;        // candidates this near the first peak take its period
  float pull_weight = 1.0f;
  float voicing_weight = 4.0f;
  float voicing_midpoint = 0.1f;
  bool entropy_voicing = false;
  float guess_margin = -1.0f;
  float only_threshold = 0.33f;
  float prior_weight = 0.0f;
  float octave_down_bias = 0.0f;
  bool swiftf0_candidates = false;
};

// One frame of a neural estimate; entry 0 is the strongest peak.
struct PitchPeaks {
  std::array<float, 3> hz = {0.0f, 0.0f, 0.0f};  // 0: no peak
  std::array<float, 3> salience = {0.0f, 0.0f, 0.0f};
  float entropy = 1.0f;  // normalised entropy of the row, 0..1
  friend bool operator==(const PitchPeaks&, const PitchPeaks&) = default;
};

// Bins of an FCPE salience row: bin j stands for salience_bin_cents(j) cents
// above 10 Hz (32.70 Hz at bin 0, 1975.5 Hz at bin 359).
inline constexpr std::size_t kSalienceBins = 360;
float salience_bin_cents(std::size_t bin);

// At most three peaks at least 5 bins apart, each at the salience-weighted
// mean pitch of the nine bins around it. Rows of another length are read as
// far as they go (missing bins read 0).
PitchPeaks salience_peaks(std::span<const float> row);

// Edits one frame's candidate list in place: optionally empties it, snaps
// near candidates onto the first peak's period and appends the peaks that no
// candidate already stands for. The list is neither sorted nor cut.
void merge_neural_candidates(std::vector<PitchCandidate>& candidates, const PitchPeaks& peaks,
                             std::uint32_t sample_rate, const FusionConfig& config);

}  // namespace nv
