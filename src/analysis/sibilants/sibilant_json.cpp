// The named readers and writer of the sibilant settings, compiled once here.

#include "analysis/sibilants/sibilant_json.hpp"

#include "model/json/compile_apart.hpp"

// The sibilant settings read from and written to value trees; their text
// forms are in sibilant_json_text.cpp.
NV_JSON_COMPILE_APART_READ_TREE(nv::SibilantConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::SibilantConfig);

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
