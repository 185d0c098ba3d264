// The detection metadata read from its compact text.

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "model/json/walk.hpp"
#include "model/storage/detail/detection_meta.hpp"
#include "model/storage/detail/detection_meta_json.hpp"

namespace nv::detail {

namespace {

// Puts back the numbers listed under "non_finite" of the metadata text.
std::expected<void, ProjectError> restore_non_finite(DetectionMeta& m, std::string_view text) {
  // The typed read has already filled `m`; this second parse gives a generic tree in which the
  // extra key can be looked up.
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(ProjectError::json(tree.error().text()));
  // The record's array form has no keys, so it cannot carry the list.
  if (!tree->is_object()) return {};
  const auto it = tree->find(kNonFiniteKey);
  // The caller's substring search also matches the word inside a string value, so a missing key is
  // no error.
  if (it == tree->end()) return {};
  if (!it->is_object()) {
    return std::unexpected(ProjectError::json("invalid type: " + json::found_text(*it) +
                                              ", expected a map of non-finite numbers"));
  }
  std::map<std::string, double, std::less<>> values;
  for (const auto& [path, v] : it->items()) {
    // Null for any value that is not a string, which then falls through to the error below.
    const std::string* word = v.get_ptr<const std::string*>();
    double x = 0;
    if (word != nullptr && *word == "NaN") {
      x = std::numeric_limits<double>::quiet_NaN();
    } else if (word != nullptr && *word == "inf") {
      x = std::numeric_limits<double>::infinity();
    } else if (word != nullptr && *word == "-inf") {
      x = -std::numeric_limits<double>::infinity();
    } else {
      return std::unexpected(ProjectError::json("invalid value: " + json::found_text(v) +
                                                ", expected `NaN`, `inf` or `-inf`"));
    }
    values.emplace(path, x);
  }
  // Paths that name no number of this record are left alone.
  json::for_each_float(m, [&](auto path, auto& v) {
    // Matches because the writer took its paths from the same walk: a number written as 0 and
    // listed as "inf" becomes infinity again.
    const auto found = values.find(path());
    // NaN and both infinities survive the narrowing where the field is a float.
    if (found != values.end()) v = static_cast<std::remove_reference_t<decltype(v)>>(found->second);
  });
  return {};
}

}  // namespace

std::expected<DetectionMeta, ProjectError> read_detection_meta(std::string_view text) {
  auto meta = json::read_text<DetectionMeta>(text);
  if (!meta) return std::unexpected(ProjectError::json(meta.error().text()));
  // Spares texts without the word a second parse.
  if (text.find(kNonFiniteKey) != std::string_view::npos) {
    if (auto r = restore_non_finite(*meta, text); !r) return std::unexpected(r.error());
  }
  return std::move(*meta);
}

}  // namespace nv::detail
