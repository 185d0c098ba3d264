// The named readers and writer of the sibilant settings, compiled once here.

#include "analysis/sibilants/sibilant_json.hpp"

namespace nv {

std::expected<SibilantConfig, json::JsonError> decode_sibilant_config(json::Value v) {
  return json::read<SibilantConfig>(std::move(v));
}

std::expected<ClassifierConfig, json::JsonError> decode_classifier_config(json::Value v) {
  return json::read<ClassifierConfig>(std::move(v));
}

std::expected<SibilantsMode, json::JsonError> decode_sibilants_mode(json::Value v) {
  return json::read<SibilantsMode>(std::move(v));
}

std::expected<json::Value, json::JsonError> encode_sibilant_config(const SibilantConfig& c) {
  return json::write_value(c);
}

}  // namespace nv
