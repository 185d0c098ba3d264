#pragma once
// The settings commands: dump, compare with the defaults, set one value by
// its dotted path, lay a settings file over the settings, and drop every
// change. They work on the project's settings overlays and installed
// settings only, never on the document, so they take no undo snapshot.
//
// Unlike the shared `nv::NoArgs`, the records here refuse keys that name no
// field: a misspelt key is an error, not silently nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/runtime/command_registry.hpp"
#include "model/storage/file_access.hpp"

namespace nv::cmd_settings {

struct NoArgs {};
struct Set {
  std::string path;
  json::Value value;
};
struct Load {
  std::string path;
};

constexpr auto json_record(json::Tag<NoArgs>) {
  return json::record<NoArgs>(
      {.name = "NoArgs", .unknown_keys = json::UnknownKeys::refuse, .null_as_empty = true});
}
constexpr auto json_record(json::Tag<Set>) {
  return json::record<Set>(
      {.name = "Set", .unknown_keys = json::UnknownKeys::refuse, .null_as_empty = true},
      json::field("path", &Set::path,
                  {.presence = json::required,
                   .description = "Dotted path of the field, starting with `detect`, `macros`, "
                                  "`render` or `harmony`."}),
      json::field("value", &Set::value,
                  {.presence = json::required, .description = "The new value."}));
}
constexpr auto json_record(json::Tag<Load>) {
  return json::record<Load>(
      {.name = "Load", .unknown_keys = json::UnknownKeys::refuse, .null_as_empty = true},
      json::field("path", &Load::path,
                  {.presence = json::required, .description = "The settings file."}));
}

// --- results ---------------------------------------------------------------------

struct DumpResult {
  std::uint32_t rules = 0;
  std::string hash;
  json::Value settings;
};
struct DiffResult {
  std::uint32_t rules = 0;
  json::Value diff;
};
struct PathHashResult {
  std::string path;
  std::string hash;
};
struct HashResult {
  std::string hash;
};

constexpr auto json_record(json::Tag<DumpResult>) {
  using R = DumpResult;
  return json::record<R>({.name = "DumpResult"},
                         json::field("rules", &R::rules, {.presence = json::required}),
                         json::field("hash", &R::hash, {.presence = json::required}),
                         json::field("settings", &R::settings, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<DiffResult>) {
  using R = DiffResult;
  return json::record<R>({.name = "DiffResult"},
                         json::field("rules", &R::rules, {.presence = json::required}),
                         json::field("diff", &R::diff, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<PathHashResult>) {
  using R = PathHashResult;
  return json::record<R>({.name = "PathHashResult"},
                         json::field("path", &R::path, {.presence = json::required}),
                         json::field("hash", &R::hash, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<HashResult>) {
  using R = HashResult;
  return json::record<R>({.name = "HashResult"},
                         json::field("hash", &R::hash, {.presence = json::required}));
}

// --- the pieces the handlers are made of -------------------------------------------

// The overlay that sets `value` at the dotted `path`: empty pieces (leading,
// trailing and doubled dots) are dropped; "settings: an empty path" when none
// is left. Paths of more names than any settings tree is deep are refused,
// so the overlay's depth stays bounded.
std::expected<json::Value, std::string> dotted_path_value(std::string_view path, json::Value value);

// The JSON object of a settings file, or "settings file {path}: {reason}".
std::expected<json::Value, std::string> read_settings_file(std::string_view path,
                                                           const FileAccess& access);

// What of `current` differs from `defaults`: objects member by member, any
// other value whole; none when nothing differs. Integers and floats are never
// equal; keys only the defaults have are never reported.
std::optional<json::Value> diff_settings_value(const json::Value& current,
                                               const json::Value& defaults);

}  // namespace nv::cmd_settings
