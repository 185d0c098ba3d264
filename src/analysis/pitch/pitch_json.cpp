// The named readers of the frame and pitch settings, compiled once here.

#include "analysis/pitch/pitch_json.hpp"

namespace nv {

// The readers here take the value as an rvalue, so a caller should not count on its contents
// afterwards. Settings or an error come back in the `expected`; nothing is written to a caller's
// record.
std::expected<FrameConfig, json::JsonError> decode_frame_config(json::Value&& v) {
  return json::read<FrameConfig>(std::move(v));
}

// Takes in the nested `speech`, `fusion` and `octave` records as well, each by its own description
// in the header.
std::expected<TrackConfig, json::JsonError> decode_track_config(json::Value&& v) {
  return json::read<TrackConfig>(std::move(v));
}

std::expected<SpeechTune, json::JsonError> decode_speech_tune(json::Value&& v) {
  return json::read<SpeechTune>(std::move(v));
}

std::expected<FusionConfig, json::JsonError> decode_fusion_config(json::Value&& v) {
  return json::read<FusionConfig>(std::move(v));
}

std::expected<OctaveContextConfig, json::JsonError> decode_octave_context_config(json::Value&& v) {
  return json::read<OctaveContextConfig>(std::move(v));
}

// Expects one of the names in `pitch_tracker_names`, whose position there gives the enumerator.
std::expected<PitchTracker, json::JsonError> decode_tracker(json::Value&& v) {
  return json::read<PitchTracker>(std::move(v));
}

std::expected<NeuralConfig, json::JsonError> decode_neural_config(json::Value&& v) {
  return json::read<NeuralConfig>(std::move(v));
}

std::expected<DriftFilter, json::JsonError> decode_drift_filter(json::Value&& v) {
  return json::read<DriftFilter>(std::move(v));
}

std::expected<DriftConfig, json::JsonError> decode_drift_config(json::Value&& v) {
  return json::read<DriftConfig>(std::move(v));
}

std::expected<AssignConfig, json::JsonError> decode_assign_config(json::Value&& v) {
  return json::read<AssignConfig>(std::move(v));
}

}  // namespace nv
