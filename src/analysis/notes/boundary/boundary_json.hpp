#pragma once
// The JSON forms of the boundary settings: `BoundaryConfig` (21 keys) with
// its nested `SeqFeatureConfig`, `V3Config` and `V4Config`, and the
// `BoundaryScorer` names. The tree model and the run-time slots have no key:
// every record read carries the defaults' tree model and empty slots.
//
// Readers take an object (unknown keys refused) or an array in declaration
// order; absent fields take the record's default (`default_boundary_config`
// for `BoundaryConfig`, the records' own constants for the nested ones).
// Pure functions; safe on any thread.

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "analysis/notes/boundary/boundary_config.hpp"
#include "model/json/json.hpp"

namespace nv {

// Limits of the settings that set loop lengths: readers refuse values
// beyond them, which would otherwise make a detection take hours. Mel bands
// drive a loop per frame; windows a loop per frame over their width.
inline constexpr double kMaxSequenceMelBands = 1024;
inline constexpr double kMaxBoundaryWindowMs = 5000;

namespace detail {
template <class Tuple>
std::optional<std::string> windows_within(const char* key, const Tuple& t) {
  std::optional<std::string> out;
  std::apply(
      [&](auto... v) {
        for (double x : {static_cast<double>(v)...})
          if (!out && x > kMaxBoundaryWindowMs) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "invalid value: `%s` holds %g, expected at most %g", key,
                          x, kMaxBoundaryWindowMs);
            out = buf;
          }
      },
      t);
  return out;
}
}  // namespace detail

constexpr auto json_enum(json::Tag<BoundaryScorer>) {
  return json::enumeration<BoundaryScorer>(
      {.name = "BoundaryScorer"}, json::variant("trees", BoundaryScorer::trees),
      json::variant("sequence", BoundaryScorer::sequence),
      json::variant("sequence_v3", BoundaryScorer::sequence_v3),
      json::variant("sequence_v4", BoundaryScorer::sequence_v4));
}

constexpr auto json_record(json::Tag<SeqFeatureConfig>) {
  using S = SeqFeatureConfig;
  return json::record<S>(
      {.name = "SeqFeatureConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("envelope_ms", &S::envelope_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("envelope_band_hz", &S::envelope_band_hz),
      json::field("mel_bands", &S::mel_bands, {.usize = true, .maximum = kMaxSequenceMelBands}),
      json::field("mel_range_hz", &S::mel_range_hz),
      json::field("formant_half_ms", &S::formant_half_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("formant_max_hz", &S::formant_max_hz),
      json::field("dip_window_ms", &S::dip_window_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("periodicity_ms", &S::periodicity_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("glide_half_ms", &S::glide_half_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("glide_smooth_ms", &S::glide_smooth_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("glide_min_cents_per_second", &S::glide_min_cents_per_second),
      json::field("step_ms", &S::step_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("event_rise_db", &S::event_rise_db),
      json::field("event_rise_ms", &S::event_rise_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("event_step_cents", &S::event_step_cents),
      json::field("event_envelope_db", &S::event_envelope_db),
      json::field("event_gap_ms", &S::event_gap_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("event_cap_seconds", &S::event_cap_seconds));
}

constexpr auto json_record(json::Tag<V3Config>) {
  return json::record<V3Config>({.name = "V3Config", .unknown_keys = json::UnknownKeys::refuse},
                                json::field("max_offset_ms", &V3Config::max_offset_ms));
}

constexpr auto json_record(json::Tag<V4Config>) {
  using V = V4Config;
  return json::record<V>({.name = "V4Config", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("offset_threshold", &V::offset_threshold),
                         json::field("presence_threshold", &V::presence_threshold),
                         json::field("presence_end", &V::presence_end),
                         json::field("min_note_seconds", &V::min_note_seconds),
                         json::field("offset_min_gap_seconds", &V::offset_min_gap_seconds));
}

constexpr auto json_record(json::Tag<BoundaryConfig>) {
  using B = BoundaryConfig;
  return json::record<B>(
      {.name = "BoundaryConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("scorer", &B::scorer), json::field("seq", &B::seq), json::field("v3", &B::v3),
      json::field("v4", &B::v4), json::field("share_frontend", &B::share_frontend),
      json::field("parallel_frames", &B::parallel_frames), json::field("threshold", &B::threshold),
      json::field("min_gap_seconds", &B::min_gap_seconds),
      json::field("level_far_ms", &B::level_far_ms),
      json::field("level_near_ms", &B::level_near_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("period_far_ms", &B::period_far_ms),
      json::field("short_ms", &B::short_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("jump_ms", &B::jump_ms), json::field("smooth_ms", &B::smooth_ms),
      json::field("flux_percentile", &B::flux_percentile), json::field("env_ms", &B::env_ms),
      json::field("env_context_ms", &B::env_context_ms),
      json::field("env_percentile", &B::env_percentile),
      json::field("formant_ms", &B::formant_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("voicing_ms", &B::voicing_ms, {.maximum = kMaxBoundaryWindowMs}),
      json::field("mfcc_delta_ms", &B::mfcc_delta_ms, {.maximum = kMaxBoundaryWindowMs}));
}
inline BoundaryConfig json_read_base(json::Tag<BoundaryConfig>) {
  return default_boundary_config();
}
inline std::optional<std::string> json_check(json::Tag<BoundaryConfig>, BoundaryConfig& c) {
  if (auto e = detail::windows_within("level_far_ms", c.level_far_ms)) return e;
  if (auto e = detail::windows_within("period_far_ms", c.period_far_ms)) return e;
  if (auto e = detail::windows_within("jump_ms", c.jump_ms)) return e;
  if (auto e = detail::windows_within("smooth_ms", c.smooth_ms)) return e;
  if (auto e = detail::windows_within("env_ms", c.env_ms)) return e;
  return detail::windows_within("env_context_ms", c.env_context_ms);
}
// Read and written by boundary_json.cpp (value trees) and boundary_json_text.cpp
// (text) alone.
NV_JSON_COMPILED_APART(BoundaryConfig);

std::expected<BoundaryConfig, json::JsonError> decode_boundary_config(json::Value v);
std::expected<SeqFeatureConfig, json::JsonError> decode_seq_feature_config(json::Value v);
std::expected<V3Config, json::JsonError> decode_v3_config(json::Value v);
std::expected<V4Config, json::JsonError> decode_v4_config(json::Value v);
std::expected<BoundaryScorer, json::JsonError> decode_boundary_scorer(json::Value v);

}  // namespace nv
