// The detection metadata written as its compact text.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "model/json/walk.hpp"
#include "model/storage/detail/detection_meta.hpp"
#include "model/storage/detail/detection_meta_json.hpp"

namespace nv::detail {

namespace {

const char* non_finite_name(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

// Replaces every non-finite number by 0 and returns the list of what it was,
// in the order of the record's description.
std::vector<std::pair<std::string, const char*>> take_non_finite(DetectionMeta& m) {
  std::vector<std::pair<std::string, const char*>> out;
  json::for_each_float(m, [&](auto path, auto& v) {
    if (!std::isfinite(v)) {
      out.emplace_back(path(), non_finite_name(static_cast<double>(v)));
      v = 0;
    }
  });
  return out;
}

}  // namespace

std::expected<std::string, ProjectError> write_detection_meta(DetectionMeta meta) {
  const auto patches = take_non_finite(meta);
  std::string text;
  text.reserve(128);
  json::WriteOptions options;
  options.pretty = false;
  options.non_finite = json::NonFinite::refuse;  // none are left; never write null for one
  if (auto r = json::append_text(text, meta, options); !r) {
    return std::unexpected(ProjectError::json(r.error().text()));
  }
  if (!patches.empty() && !text.empty() && text.back() == '}') {
    text.pop_back();
    text += ",\"";
    text += kNonFiniteKey;
    text += "\":{";
    for (std::size_t i = 0; i < patches.size(); ++i) {
      if (i > 0) text += ',';
      json::append_quoted(text, patches[i].first);
      text += ':';
      json::append_quoted(text, patches[i].second);
    }
    text += "}}";
  }
  return text;
}

}  // namespace nv::detail
