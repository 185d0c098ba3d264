/*
 * Gives each algorithm its starting parameters by overriding a few fields of a default-constructed
 * record; fields not named in a case keep the record's own defaults.
 */
#include "model/document/detection_records.hpp"

namespace nv {

AlgorithmParams algorithm_default_params(Algorithm algorithm) {
  AlgorithmParams params;
  // Without a default branch, compilers can warn when a new algorithm is not handled; a value
  // outside the list gets the plain defaults.
  switch (algorithm) {
    case Algorithm::melodic:
      params.playback_type = PlaybackType::tonal;
      params.sibilant_handling = true;
      params.robust_pitch_curve = false;
      break;
    case Algorithm::percussive_pitched:
      params.playback_type = PlaybackType::complex;
      params.sibilant_handling = false;
      params.robust_pitch_curve = false;
      break;
    case Algorithm::percussive:
      params.playback_type = PlaybackType::complex;
      // Only this case sets the transients percentage.
      params.transients_pct = 100.0f;
      params.sibilant_handling = false;
      params.robust_pitch_curve = true;
      break;
    case Algorithm::universal:
    case Algorithm::poly_sustain:
    case Algorithm::poly_decay:
      params.playback_type = PlaybackType::complex;
      params.sibilant_handling = false;
      params.robust_pitch_curve = true;
      break;
  }
  return params;
}

}  // namespace nv
