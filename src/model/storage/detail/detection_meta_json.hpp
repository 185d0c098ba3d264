#pragma once
// The description of the detection metadata record, for the two units that
// write and read its text (detection_meta_write.cpp, detection_meta_read.cpp).

#include <string>
#include <string_view>

#include "model/document/detection_data.hpp"
#include "model/document/json_forms.hpp"
#include "model/json/json.hpp"

namespace nv {

// The metadata record: the first six fields and `tracker` are required in an
// object; the array form may leave off only `settings_hash`.
constexpr auto json_record(json::Tag<DetectionMeta>) {
  return json::record<DetectionMeta>(
      {.name = "DetectionMeta"},
      json::field("version", &DetectionMeta::version, {.presence = json::required}),
      json::field("algorithm", &DetectionMeta::algorithm, {.presence = json::required}),
      json::field("params", &DetectionMeta::params, {.presence = json::required}),
      json::field("events", &DetectionMeta::events, {.presence = json::required}),
      json::field("sibilants", &DetectionMeta::sibilants, {.presence = json::required}),
      json::field("beats", &DetectionMeta::beats, {.presence = json::required_in_array}),
      json::field("chords", &DetectionMeta::chords, {.presence = json::required_in_array}),
      json::field("keys", &DetectionMeta::keys, {.presence = json::required_in_array}),
      json::field("tracker", &DetectionMeta::tracker, {.presence = json::required}),
      json::field("settings_hash", &DetectionMeta::settings_hash)
          .omit_when(json_forms::is_empty<std::string>));
}

namespace detail {
// The key of the non-finite numbers' list, after the record's own keys.
inline constexpr std::string_view kNonFiniteKey = "non_finite";
}  // namespace detail

}  // namespace nv
