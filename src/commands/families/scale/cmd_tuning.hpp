#pragma once
// The degree-editing commands of the tuning, mode and scale rulers (the
// family table `cmd_tuning::commands`): inserting and removing intervals,
// the chromatic non-scale degrees, the first degree, degree names, rounding
// to equal temperament, renaming, the scale lock, the notes-reflect mode and
// the related library scales. Their argument and result records are here,
// each described once for the decoder and the published schema.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/json_forms.hpp"
#include "model/json/named.hpp"
#include "model/music/scale_catalogue.hpp"

namespace nv {

constexpr auto json_record(json::Tag<BuiltinScaleMatch>) {
  using R = BuiltinScaleMatch;
  return json::record<R>({.name = "RelatedScale"},
                         json::field("name", &R::name, {.presence = json::required}),
                         json::field("tonic", &R::tonic, {.presence = json::required}));
}

}  // namespace nv

namespace nv::cmd_tuning {

struct Insert {
  std::uint64_t after = 0;
  std::optional<double> cents;
};
struct Index {
  std::uint64_t index = 0;
};
// The degree name presets of the Tuning Ruler.
enum class NamePreset : std::uint8_t { roman, indian, number, solfege };
constexpr auto json_enum(json::Tag<NamePreset>) {
  return json::enumeration<NamePreset>(
      {.name = "NamePreset"}, json::variant("roman", NamePreset::roman),
      json::variant("indian", NamePreset::indian), json::variant("number", NamePreset::number),
      json::variant("solfege", NamePreset::solfege));
}
struct Names {
  std::optional<json::Named<NamePreset>> preset;
  std::optional<std::vector<std::string>> names;
};
struct Based {
  std::string name;
};
struct Lock {
  bool on = false;
};
// How notes follow a change of the project scale (the document keeps the name).
enum class NotesReflect : std::uint8_t { none, tuning, tuning_and_mode };
constexpr auto json_enum(json::Tag<NotesReflect>) {
  return json::enumeration<NotesReflect>(
      {.name = "NotesReflect"}, json::variant("none", NotesReflect::none),
      json::variant("tuning", NotesReflect::tuning),
      json::variant("tuning_and_mode", NotesReflect::tuning_and_mode));
}
struct Reflect {
  json::Named<NotesReflect> mode;
};

constexpr auto json_record(json::Tag<Insert>) {
  return json::record<Insert>(
      {.name = "Insert", .null_as_empty = true},
      json::field("after", &Insert::after, {.presence = json::required, .usize = true}),
      json::field("cents", &Insert::cents));
}
constexpr auto json_record(json::Tag<Index>) {
  return json::record<Index>(
      {.name = "Index", .null_as_empty = true},
      json::field("index", &Index::index, {.presence = json::required, .usize = true}));
}
constexpr auto json_record(json::Tag<Names>) {
  return json::record<Names>({.name = "Names", .null_as_empty = true},
                             json::field("preset", &Names::preset),
                             json::field("names", &Names::names));
}
constexpr auto json_record(json::Tag<Based>) {
  return json::record<Based>({.name = "Based", .null_as_empty = true},
                             json::field("name", &Based::name, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<Lock>) {
  return json::record<Lock>({.name = "Lock", .null_as_empty = true},
                            json::field("on", &Lock::on, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<Reflect>) {
  return json::record<Reflect>({.name = "Reflect", .null_as_empty = true},
                               json::field("mode", &Reflect::mode, {.presence = json::required}));
}

// --- results ----------------------------------------------------------------------

// "scale.insert_interval": where the new degree went.
struct InsertResult {
  double cents = 0.0;
  std::uint64_t index = 0;
};
// "scale.set_tonic_degree": the tonic the first degree now has.
struct TonicDegreeResult {
  std::uint8_t tonic = 0;
  double tonic_offset_cents = 0.0;
};

constexpr auto json_record(json::Tag<InsertResult>) {
  return json::record<InsertResult>(
      {.name = "InsertResult"},
      json::field("cents", &InsertResult::cents,
                  {.presence = json::required, .description = "Cents of the new degree."}),
      json::field("index", &InsertResult::index,
                  {.presence = json::required, .description = "Index of the new degree."}));
}
constexpr auto json_record(json::Tag<TonicDegreeResult>) {
  return json::record<TonicDegreeResult>(
      {.name = "TonicDegreeResult"},
      json::field("tonic", &TonicDegreeResult::tonic, {.presence = json::required}),
      json::field("tonic_offset_cents", &TonicDegreeResult::tonic_offset_cents,
                  {.presence = json::required}));
}

}  // namespace nv::cmd_tuning
