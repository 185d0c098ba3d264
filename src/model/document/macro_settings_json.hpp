/*
 * Maps the macro settings to and from JSON by giving the engine a compile-time description of each
 * type involved. The json_enum, json_record and json_variants overloads ignore the value of their
 * Tag argument, whose type alone selects the overload. The MacroConfig record ties the other
 * descriptions together, since its fields hold the enums and the quantize law. decode_macro_config
 * and encode_macro_config then convert between a value tree and the struct using that record.
 */
#pragma once
// The JSON form of the macro settings (macro_settings.hpp): the "macros"
// section of a settings document.
//
// The section refuses keys it does not know; every key is optional in the
// object form and the array form may stop early, the rest keeping their
// defaults. Written, all 24 keys appear, none left out.

#include <expected>
#include <utility>

#include "model/document/macro_settings.hpp"
#include "model/json/json.hpp"

namespace nv {

// The JSON spellings come from the percent_law_names table, so a change to that table changes the
// stored form. The other three enums take theirs from tables in the same way.
constexpr auto json_enum(json::Tag<PercentLaw>) {
  return json::enumeration_of<PercentLaw>(
      {.name = "PercentLaw", .description = "How correct pitch applies its percentage."},
      percent_law_names);
}
constexpr auto json_enum(json::Tag<QuantizeAnchor>) {
  return json::enumeration_of<QuantizeAnchor>(
      {.name = "QuantizeAnchor", .description = "The point of a note that quantizing places."},
      quantize_anchor_names);
}
constexpr auto json_enum(json::Tag<LevelLaw>) {
  return json::enumeration_of<LevelLaw>(
      {.name = "LevelLaw", .description = "The law of the level macro."}, level_law_names);
}
constexpr auto json_enum(json::Tag<LevelMeasure>) {
  return json::enumeration_of<LevelMeasure>(
      {.name = "LevelMeasure", .description = "How a note's level is measured."},
      level_measure_names);
}

// This alternative has no fields: choosing it is all the information it holds. The same goes for
// QuantizeProportional.
constexpr auto json_record(json::Tag<QuantizeWindow>) {
  return json::record<QuantizeWindow>({.name = "variant QuantizeLaw::Window"});
}
constexpr auto json_record(json::Tag<QuantizeProportional>) {
  return json::record<QuantizeProportional>({.name = "variant QuantizeLaw::Proportional"});
}
// Only unit_seconds is required. An object holding just unit_seconds is complete, while one
// holding just offset_seconds is an error.
constexpr auto json_record(json::Tag<QuantizeTolerance>) {
  return json::record<QuantizeTolerance>(
      {.name = "variant QuantizeLaw::Tolerance"},
      json::field("unit_seconds", &QuantizeTolerance::unit_seconds,
                  {.presence = json::required, .description = "Tolerance unit, seconds."}),
      json::field("offset_seconds", &QuantizeTolerance::offset_seconds,
                  {.description = "Offset, seconds."}),
      json::field("median_offset", &QuantizeTolerance::median_offset,
                  {.description = "Take the offset from the median."}));
}
// The entries name no C++ type, so their order has to follow the order of the alternatives in
// QuantizeLaw. Swapping two of them would tie a name to the wrong law.
constexpr auto json_variants(json::Tag<QuantizeLaw>) {
  return json::variants<QuantizeLaw>(
      {.name = "QuantizeLaw", .description = "How quantize time applies its percentage."},
      json::Alternative{"window", "Window"}, json::Alternative{"proportional", "Proportional"},
      json::Alternative{"tolerance", "Tolerance"});
}

// The order of the fields is part of the format, because the array form is read by position. An
// array of three values sets quantize_coarse_share, quantize_window_share and
// quantize_point_lead_seconds and leaves the other 21 fields alone. A field inserted in the middle
// would shift the meaning of the later entries in such arrays, whereas one added at the end would
// not.
constexpr auto json_record(json::Tag<MacroConfig>) {
  using M = MacroConfig;
  // Refusing unknown keys turns a misspelt key into an error; otherwise its setting would quietly
  // stay at the default. The keys are strings separate from the member pointers, so renaming a
  // member leaves the JSON unchanged.
  return json::record<M>(
      {.name = "MacroConfig",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "The tuning constants of the macros."},
      json::field("quantize_coarse_share", &M::quantize_coarse_share,
                  {.description = "Share used by the coarse quantize stage."}),
      json::field("quantize_window_share", &M::quantize_window_share,
                  {.description = "Share that sets the quantize window."}),
      json::field("quantize_point_lead_seconds", &M::quantize_point_lead_seconds,
                  {.description = "Lead of the quantize point, seconds."}),
      json::field("time_handle_lead_seconds", &M::time_handle_lead_seconds,
                  {.description = "Lead of a time handle, seconds."}),
      json::field("auto_triplet_margin", &M::auto_triplet_margin,
                  {.description = "Margin for choosing a triplet grid automatically."}),
      json::field("time_handle_min_next_seconds", &M::time_handle_min_next_seconds,
                  {.description = "Least distance from a time handle to the next, seconds."}),
      json::field("floor_tolerance_cents", &M::floor_tolerance_cents,
                  {.description = "Floor tolerance, cents."}),
      json::field("short_quiet_seconds", &M::short_quiet_seconds,
                  {.description = "Length threshold of short quiet notes, seconds."}),
      json::field("short_quiet_db", &M::short_quiet_db,
                  {.description = "Level threshold of short quiet notes, dB."}),
      json::field("level_unvoiced_share", &M::level_unvoiced_share,
                  {.description = "Unvoiced share used by the level macro."}),
      json::field("pitch_percent_law", &M::pitch_percent_law),
      json::field("recenter_below_pct", &M::recenter_below_pct,
                  {.description = "Recentring threshold, percent."}),
      json::field("quantize_anchor", &M::quantize_anchor),
      json::field("quantize_coarse_anchor", &M::quantize_coarse_anchor,
                  {.description = "Anchor of the coarse stage; null for none."}),
      json::field("quantize_percent_law", &M::quantize_percent_law),
      json::field("quantize_stretch_limits", &M::quantize_stretch_limits,
                  {.description = "Limits [low, high] of the stretch that quantizing may apply; "
                                  "null for none."}),
      json::field("level_law", &M::level_law), json::field("level_measure", &M::level_measure),
      json::field("level_raise_slope", &M::level_raise_slope,
                  {.description = "Slope of raising quiet notes."}),
      json::field("level_lower_slope", &M::level_lower_slope,
                  {.description = "Slope of lowering loud notes."}),
      json::field("level_dead_zone_db", &M::level_dead_zone_db,
                  {.description = "Dead zone of the level macro, dB."}),
      json::field("level_percent_points", &M::level_percent_points,
                  {.description = "Points [x, y] of the level macro's percentage curve."}),
      json::field("quantize_rhythm", &M::quantize_rhythm,
                  {.description = "Quantize against the rhythm."}),
      json::field("rhythm_anchor", &M::rhythm_anchor));
}
// Pairs with the NV_JSON_COMPILE_APART lines for nv::MacroConfig, which supply reading from text
// and tree and writing as text and value.
NV_JSON_COMPILED_APART(MacroConfig);

// Takes the tree by rvalue and moves it into the reader, so the caller should not rely on its
// contents afterwards. A failed read returns the error in place of a config.
inline std::expected<MacroConfig, json::JsonError> decode_macro_config(json::Value&& value) {
  return json::read<MacroConfig>(std::move(value));
}
// The section as a value tree: sorted keys, 32-bit floats widened, a
// non-finite number as null.
inline json::Value encode_macro_config(const MacroConfig& config) {
  auto v = json::write_value(config, json::NonFinite::null);
  // A failed write drops its error and gives an empty object. As no key is required,
  // decode_macro_config reads that object as a config of defaults.
  return v ? std::move(*v) : json::Value::object();
}

}  // namespace nv
