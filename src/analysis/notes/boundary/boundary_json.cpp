// The named readers of the boundary settings, compiled once here.

#include "analysis/notes/boundary/boundary_json.hpp"

#include "model/json/compile_apart.hpp"

// The boundary settings read from and written to value trees; their text
// forms are in boundary_json_text.cpp.
NV_JSON_COMPILE_APART_READ_TREE(nv::BoundaryConfig);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::BoundaryConfig);

namespace nv {

std::expected<BoundaryConfig, json::JsonError> decode_boundary_config(json::Value v) {
  return json::read<BoundaryConfig>(std::move(v));
}

std::expected<SeqFeatureConfig, json::JsonError> decode_seq_feature_config(json::Value v) {
  return json::read<SeqFeatureConfig>(std::move(v));
}

std::expected<V3Config, json::JsonError> decode_v3_config(json::Value v) {
  return json::read<V3Config>(std::move(v));
}

std::expected<V4Config, json::JsonError> decode_v4_config(json::Value v) {
  return json::read<V4Config>(std::move(v));
}

std::expected<BoundaryScorer, json::JsonError> decode_boundary_scorer(json::Value v) {
  return json::read<BoundaryScorer>(std::move(v));
}

}  // namespace nv
