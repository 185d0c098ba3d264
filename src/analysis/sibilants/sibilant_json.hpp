#pragma once
// The JSON forms of the sibilant settings: `SibilantConfig` (26 keys),
// `ClassifierConfig` (12 keys) and the `SibilantsMode` names. The built-in
// tree models and the shared front end have no key: every record read
// carries the built-in models of the defaults, whatever the JSON says.
//
// Readers take an object (keys matched with their case, unknown keys
// refused) or an array in declaration order (shorter arrays leave the rest
// at the defaults); every absent field takes the record's default.
// Pure functions; safe on any thread.

#include <cstdio>
#include <expected>
#include <optional>
#include <string>

#include "analysis/sibilants/sibilant_config.hpp"
#include "model/json/json.hpp"

namespace nv {

// Limits of the settings that set sizes and loop lengths (transform size,
// frame count, window widths); readers refuse values beyond them, which
// would otherwise make a detection take hours.
inline constexpr double kMaxSibilantWindowMs = 5000;  // feature windows, milliseconds
inline constexpr double kMaxSibilantWindowS = 5;      // classifier windows, seconds
inline constexpr double kMaxEdgeWindowS = 1;          // edge transform window
inline constexpr double kMinEdgeHopS = 0.001;         // edge frames per second at most 1000
inline constexpr double kMaxEdgeSmoothFrames = 1001;

namespace detail {
inline std::optional<std::string> pair_within(const char* key, const std::pair<double, double>& p,
                                              double limit) {
  for (double v : {p.first, p.second})
    if (v > limit) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "invalid value: `%s` holds %g, expected at most %g", key, v,
                    limit);
      return std::string(buf);
    }
  return std::nullopt;
}
}  // namespace detail

constexpr auto json_enum(json::Tag<SibilantsMode>) {
  return json::enumeration<SibilantsMode>({.name = "SibilantsMode"},
                                          json::variant("rule", SibilantsMode::rule),
                                          json::variant("learned", SibilantsMode::learned));
}

constexpr auto json_record(json::Tag<ClassifierConfig>) {
  using C = ClassifierConfig;
  return json::record<C>(
      {.name = "ClassifierConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("threshold", &C::threshold), json::field("bridge_s", &C::bridge_s),
      json::field("min_s", &C::min_s), json::field("constraint_edge_s", &C::constraint_edge_s),
      json::field("constraint_orphan_s", &C::constraint_orphan_s),
      json::field("edge_search_s", &C::edge_search_s),
      json::field("edge_min_score", &C::edge_min_score),
      json::field("change_half_s", &C::change_half_s),
      json::field("dip_window_s", &C::dip_window_s, {.maximum = kMaxSibilantWindowS}),
      json::field("posterior_offsets_s", &C::posterior_offsets_s),
      json::field("curve_offsets_s", &C::curve_offsets_s),
      json::field("level_window_s", &C::level_window_s, {.maximum = kMaxSibilantWindowS}));
}
inline ClassifierConfig json_read_base(json::Tag<ClassifierConfig>) {
  return default_classifier_config();
}

constexpr auto json_record(json::Tag<SibilantConfig>) {
  using S = SibilantConfig;
  return json::record<S>(
      {.name = "SibilantConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("threshold", &S::threshold), json::field("unvoiced_only", &S::unvoiced_only),
      json::field("context_ms", &S::context_ms),
      json::field("voicing_ms", &S::voicing_ms, {.maximum = kMaxSibilantWindowMs}),
      json::field("slope_ms", &S::slope_ms, {.maximum = kMaxSibilantWindowMs}),
      json::field("flux_percentile", &S::flux_percentile), json::field("loud_ms", &S::loud_ms),
      json::field("orphan_ratio", &S::orphan_ratio), json::field("edge_refine", &S::edge_refine),
      json::field("edge_ratio", &S::edge_ratio),
      json::field("edge_hysteresis", &S::edge_hysteresis),
      json::field("merge_gap_s", &S::merge_gap_s), json::field("edge_min_s", &S::edge_min_s),
      json::field("edge_search_s", &S::edge_search_s),
      json::field("edge_window_s", &S::edge_window_s, {.maximum = kMaxEdgeWindowS}),
      json::field("edge_hop_s", &S::edge_hop_s,
                  {.minimum = kMinEdgeHopS, .maximum = kMaxEdgeWindowS}),
      json::field("edge_half_level", &S::edge_half_level),
      json::field("edge_smooth_frames", &S::edge_smooth_frames,
                  {.usize = true, .maximum = kMaxEdgeSmoothFrames}),
      json::field("edge_side_s", &S::edge_side_s, {.maximum = kMaxSibilantWindowS}),
      json::field("edge_drop_unconfirmed", &S::edge_drop_unconfirmed),
      json::field("breath_min_s", &S::breath_min_s),
      json::field("breath_max_share", &S::breath_max_share),
      json::field("classifier", &S::classifier), json::field("classifier_cfg", &S::classifier_cfg),
      json::field("start_at_end_s", &S::start_at_end_s),
      json::field("parallel_frames", &S::parallel_frames));
}
inline SibilantConfig json_read_base(json::Tag<SibilantConfig>) {
  return default_sibilant_config();
}
inline std::optional<std::string> json_check(json::Tag<SibilantConfig>, SibilantConfig& c) {
  if (auto e = detail::pair_within("context_ms", c.context_ms, kMaxSibilantWindowMs)) return e;
  return detail::pair_within("loud_ms", c.loud_ms, kMaxSibilantWindowMs);
}
// Read and written by sibilant_json.cpp (value trees) and sibilant_json_text.cpp
// (text) alone.
NV_JSON_COMPILED_APART(SibilantConfig);

std::expected<SibilantConfig, json::JsonError> decode_sibilant_config(json::Value v);
std::expected<ClassifierConfig, json::JsonError> decode_classifier_config(json::Value v);
std::expected<SibilantsMode, json::JsonError> decode_sibilants_mode(json::Value v);

// The 26 keys as a value tree (32-bit floats widened exactly), for the
// parent record's `sibilant` member.
std::expected<json::Value, json::JsonError> encode_sibilant_config(const SibilantConfig& c);

}  // namespace nv
