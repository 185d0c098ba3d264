#pragma once
// The file commands: a new project, opening, saving, reverting and upgrading
// a project file, and writing the edits over the sources' audio files. Their
// table `cmd_file::commands` (command_families.hpp) registers six commands;
// the argument and result records are here.
//
// Every file named goes through the caller's file access (`ProjectState::
// file_access`). "file.new", "file.open" and "file.revert" replace the whole
// project state; the caller's file access, the overlays and the import-beat
// switch carry over.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/command_results.hpp"
#include "model/document/json_forms.hpp"

namespace nv::cmd_file {

// --- argument records --------------------------------------------------------------

struct New {
  std::uint32_t sample_rate = 48000;
};
struct PathArg {
  std::string path;
};
struct Save {
  std::optional<std::string> path;
  bool copy_audio = false;
};

constexpr auto json_record(json::Tag<New>) {
  return json::record<New>({.name = "New", .null_as_empty = true},
                           json::field("sample_rate", &New::sample_rate));
}
constexpr auto json_record(json::Tag<PathArg>) {
  return json::record<PathArg>({.name = "PathArg", .null_as_empty = true},
                               json::field("path", &PathArg::path, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<Save>) {
  return json::record<Save>({.name = "Save", .null_as_empty = true},
                            json::field("path", &Save::path),
                            json::field("copy_audio", &Save::copy_audio));
}

// --- result records ----------------------------------------------------------------

using NewResult = KeyedResult<"sample_rate", std::uint32_t>;

struct OpenResult {
  std::vector<std::uint32_t> missing;  // sources whose audio was not found, in document order
  std::string path;
  std::uint64_t sources = 0;
};
constexpr auto json_record(json::Tag<OpenResult>) {
  using R = OpenResult;
  return json::record<R>({.name = "OpenResult"},
                         json::field("missing", &R::missing, {.presence = json::required}),
                         json::field("path", &R::path, {.presence = json::required}),
                         json::field("sources", &R::sources, {.presence = json::required}));
}

struct SaveResult {
  std::uint64_t bytes = 0;
  std::string path;
};
constexpr auto json_record(json::Tag<SaveResult>) {
  using R = SaveResult;
  return json::record<R>({.name = "SaveResult"},
                         json::field("bytes", &R::bytes, {.presence = json::required}),
                         json::field("path", &R::path, {.presence = json::required}));
}

struct UpgradeResult {
  std::uint32_t rules = 0;
  std::optional<std::uint32_t> from;
  bool upgraded = false;
  std::optional<std::vector<std::uint64_t>> changed_notes;
};
constexpr auto json_record(json::Tag<UpgradeResult>) {
  using R = UpgradeResult;
  using json_forms::is_absent;
  return json::record<R>({.name = "UpgradeResult"},
                         json::field("rules", &R::rules, {.presence = json::required}),
                         json::field("from", &R::from).omit_when(is_absent<std::uint32_t>),
                         json::field("upgraded", &R::upgraded, {.presence = json::required}),
                         json::field("changed_notes", &R::changed_notes)
                             .omit_when(is_absent<std::vector<std::uint64_t>>));
}

struct ReplacedFile {
  std::string path;      // the source's path as stored
  std::string original;  // where the unedited file was kept
};
constexpr auto json_record(json::Tag<ReplacedFile>) {
  return json::record<ReplacedFile>(
      {.name = "ReplacedFile"},
      json::field("path", &ReplacedFile::path, {.presence = json::required}),
      json::field("original", &ReplacedFile::original, {.presence = json::required}));
}
using ReplaceResult = KeyedResult<"replaced", std::vector<ReplacedFile>>;

// --- shared by the units of the family ---------------------------------------------

// The whole of "file.open", also "file.revert".
CommandOutcome<OpenResult> open_project(ProjectState& state, const std::string& path);

namespace detail {
CommandRows project_rows();
CommandRows upgrade_rows();
CommandRows replace_rows();
}  // namespace detail

}  // namespace nv::cmd_file
