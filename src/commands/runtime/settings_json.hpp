#pragma once
// The JSON value form of settings records: one reader and one writer per
// record, both derived from the record's description on the JSON record
// engine, so every settings record follows the same rules and message texts.
//
// Reading: an object by field name (keys visited in ascending byte order,
// extra key names honoured, unknown keys skipped or refused as the record
// says) or an array in field order; absent fields take their defaults; null
// is not a record ("invalid type: unit value, expected struct <Name>"). The
// value handed in is consumed; strings are moved out of it, never copied.
// Writing: an object of every field, keys in ascending byte order, 32-bit
// floats widened exactly to 64 bits, non-finite floats as null.
//
// Also the whole settings document: the four sections under their keys.
//
// Pure functions; safe on any thread.

#include <expected>
#include <optional>
#include <string>

#include "analysis/harmony/harmony_json.hpp"
#include "analysis/notes/notes_json.hpp"
#include "commands/runtime/settings_sections.hpp"
#include "model/document/macro_settings_json.hpp"
#include "model/json/json.hpp"
#include "render/common/render_config_json.hpp"

namespace nv {

// Reads a settings record from `v` (handed over). The failure carries the
// reader's message alone, without a position: callers put it in their own
// frame.
template <class T>
std::expected<T, std::string> decode_settings_record(json::Value&& v) {
  static_assert(!json::record_desc<T>.options.null_as_empty,
                "a settings record does not read null as an empty object");
  if (json::nesting_exceeds(v, json::max_depth)) return std::unexpected("recursion limit exceeded");
  auto r = json::read<T>(std::move(v));
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

// The record as a JSON object value.
template <class T>
json::Value encode_settings_record(const T& record) {
  auto v = json::write_value(record, json::NonFinite::null);
  // Writing to a value tree fails only for text that is not UTF-8, which no
  // reader would take back; such a record is written as null.
  return v ? std::move(*v) : json::Value();
}

// --- the whole settings ------------------------------------------------------------

// The effective settings as one document of four sections, each read and
// written by its own section's description. Settings travel as value trees
// (overlays are merged in one, dumps are written from one): settings_json.cpp
// compiles the tree reader once and settings_json_write.cpp the value writer.
// The text reader and writer are compiled nowhere; a caller that needs them
// adds a unit with NV_JSON_COMPILE_APART_READ_TEXT / _WRITE_TEXT.
constexpr bool json_compiled_apart(json::Tag<EffectiveSettings>) {
  return true;
}

constexpr auto json_record(json::Tag<EffectiveSettings>) {
  using S = EffectiveSettings;
  return json::record<S>(
      {.name = "Settings",
       .unknown_keys = json::UnknownKeys::refuse,
       .description = "The settings of a project: detection, macros, render and harmony."},
      json::field("detect", &S::detect), json::field("macros", &S::macros),
      json::field("render", &S::render), json::field("harmony", &S::harmony));
}

// An absent section takes the defaults of the current rule set.
EffectiveSettings json_read_base(json::Tag<EffectiveSettings>);

// The settings as a JSON object of the four sections (keys sorted).
json::Value settings_to_value(const EffectiveSettings& settings);

}  // namespace nv
