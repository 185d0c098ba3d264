// The named readers and writers of the harmony settings and results, compiled
// once here.

#include "analysis/harmony/harmony_json.hpp"

namespace nv {

std::expected<HarmonyConfig, json::JsonError> decode_harmony_config(json::Value&& v) {
  // A named rvalue reference is itself an lvalue, so std::move is needed again to hand the value
  // on; the same holds in each reader below. The caller should treat its value as spent, whether
  // the read succeeds or not.
  return json::read<HarmonyConfig>(std::move(v));
}

std::expected<json::Value, json::JsonError> encode_harmony_config(const HarmonyConfig& c) {
  // The one json_record of HarmonyConfig serves writing as well as reading, so a field added there
  // is both stored and read back.
  return json::write_value(c);
}

std::expected<ChromaConfig, json::JsonError> decode_chroma_config(json::Value&& v) {
  return json::read<ChromaConfig>(std::move(v));
}

std::expected<NamingConfig, json::JsonError> decode_naming_config(json::Value&& v) {
  return json::read<NamingConfig>(std::move(v));
}

std::expected<KeyTableConfig, json::JsonError> decode_key_table_config(json::Value&& v) {
  return json::read<KeyTableConfig>(std::move(v));
}

std::expected<OneVoiceHarmony, json::JsonError> decode_one_voice_harmony(json::Value&& v) {
  return json::read<OneVoiceHarmony>(std::move(v));
}

std::expected<std::optional<Chord>, json::JsonError> decode_optional_chord(json::Value&& v) {
  // Success holding an empty optional means no chord and is not an error: test the expected first,
  // then the optional inside it.
  return json::read<std::optional<Chord>>(std::move(v));
}

std::expected<ChordQuality, json::JsonError> decode_chord_quality(json::Value&& v) {
  return json::read<ChordQuality>(std::move(v));
}

std::expected<KeyMode, json::JsonError> decode_key_mode(json::Value&& v) {
  return json::read<KeyMode>(std::move(v));
}

std::expected<std::vector<HostKey>, json::JsonError> decode_host_keys(json::Value&& v) {
  return json::read<std::vector<HostKey>>(std::move(v));
}

std::expected<TuningOffsetConfig, json::JsonError> decode_tuning_offset_config(json::Value&& v) {
  return json::read<TuningOffsetConfig>(std::move(v));
}

}  // namespace nv
