// The named readers and writers of the tempo and rhythm settings, compiled once
// here.

#include "analysis/tempo/tempo_json.hpp"

namespace nv {

// The value is taken by rvalue reference and moved on, so a caller must treat its document as
// consumed. A refusal comes back as the JsonError in place of a record.
std::expected<OnsetConfig, json::JsonError> decode_onset_config(json::Value&& v) {
  return json::read<OnsetConfig>(std::move(v));
}

std::expected<BeatFeatureConfig, json::JsonError> decode_beat_feature_config(json::Value&& v) {
  return json::read<BeatFeatureConfig>(std::move(v));
}

std::expected<DownbeatConfig, json::JsonError> decode_downbeat_config(json::Value&& v) {
  return json::read<DownbeatConfig>(std::move(v));
}

std::expected<RefineConfig, json::JsonError> decode_refine_config(json::Value&& v) {
  return json::read<RefineConfig>(std::move(v));
}

// The nested refine object is read through its own description, so an unknown key inside it fails
// this read too.
std::expected<NeuralBeatConfig, json::JsonError> decode_neural_beat_config(json::Value&& v) {
  return json::read<NeuralBeatConfig>(std::move(v));
}

std::expected<BeatLevelConfig, json::JsonError> decode_beat_level_config(json::Value&& v) {
  return json::read<BeatLevelConfig>(std::move(v));
}

// Reads the nested features, downbeat, neural and level records in the same call; a window_seconds
// of 6 inside features is enough to refuse the whole tempo record.
std::expected<TempoConfig, json::JsonError> decode_tempo_config(json::Value&& v) {
  return json::read<TempoConfig>(std::move(v));
}

// Fails on combinations of values as well as on single ones, because rhythm_config_problem is this
// record's check.
std::expected<RhythmConfig, json::JsonError> decode_rhythm_config(json::Value&& v) {
  return json::read<RhythmConfig>(std::move(v));
}

// The record goes under its own key, so `parent` is the object that holds the section, not the
// section itself.
std::expected<void, json::JsonError> encode_onset_config(json::Value& parent,
                                                         const OnsetConfig& c) {
  return json::write_value_into(parent, "onset", c);
}

std::expected<void, json::JsonError> encode_beat_feature_config(json::Value& parent,
                                                                const BeatFeatureConfig& c) {
  return json::write_value_into(parent, "features", c);
}

std::expected<void, json::JsonError> encode_downbeat_config(json::Value& parent,
                                                            const DownbeatConfig& c) {
  return json::write_value_into(parent, "downbeat", c);
}

// The keys of the nested writers equal the field names in the descriptions of TempoConfig and
// NeuralBeatConfig. Both places have to change together, since those records refuse unknown keys.
std::expected<void, json::JsonError> encode_refine_config(json::Value& parent,
                                                          const RefineConfig& c) {
  return json::write_value_into(parent, "refine", c);
}

std::expected<void, json::JsonError> encode_neural_beat_config(json::Value& parent,
                                                               const NeuralBeatConfig& c) {
  return json::write_value_into(parent, "neural", c);
}

std::expected<void, json::JsonError> encode_beat_level_config(json::Value& parent,
                                                              const BeatLevelConfig& c) {
  return json::write_value_into(parent, "level", c);
}

// Writes features, downbeat, neural and level along with it, so their own writers are not needed
// on the same document.
std::expected<void, json::JsonError> encode_tempo_config(json::Value& parent,
                                                         const TempoConfig& c) {
  return json::write_value_into(parent, "tempo", c);
}

std::expected<void, json::JsonError> encode_rhythm_config(json::Value& parent,
                                                          const RhythmConfig& c) {
  return json::write_value_into(parent, "rhythm", c);
}

}  // namespace nv
