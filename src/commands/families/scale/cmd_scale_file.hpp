#pragma once
// The commands behind the scale window (the family table
// `cmd_scale_file::commands`): apply a library scale or a scale file as the
// project scale, save the project scale to a scale file, open one, and list
// the scale files and the Scala files of a folder and its subfolders. The
// listings and the opening are also called by the editor directly.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/families/scale/cmd_scale.hpp"
#include "commands/families/scale/scale_file.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/storage/file_access.hpp"

namespace nv::cmd_scale_file {

// One entry of a folder listing.
struct ScaleLibraryEntry {
  std::string path;  // the listed folder joined with the file name
  std::string name;
  std::string category;
  std::string comment;
  friend bool operator==(const ScaleLibraryEntry&, const ScaleLibraryEntry&) = default;
};

// A scale opened from a file, with the reference pitch a file of the
// system's own format carries.
struct OpenedScale {
  Scale scale;
  std::optional<double> reference_pitch;
};

// The scale files of the system's own format directly in `dir` (category
// "User") and in each immediate subfolder (the subfolder's name), sorted by
// category, then name, byte-wise and stable. Files that do not read are left
// out; a folder that cannot be listed adds nothing. Never fails.
std::vector<ScaleLibraryEntry> list_scale_files(const std::filesystem::path& dir,
                                                const FileAccess& access);
// The same for Scala scale files (".scl" in any case), the folder's own
// category being "External", the name the file's stem and the comment its
// description line (empty when the file cannot be read).
std::vector<ScaleLibraryEntry> list_scala_scales(const std::filesystem::path& dir,
                                                 const FileAccess& access);
// A Scala file (".scl" in any case) built on `tonic`, or a file of the
// system's own format (any other extension) with its reference pitch.
std::expected<OpenedScale, CommandError> open_scale_file(const std::filesystem::path& path,
                                                         std::uint8_t tonic,
                                                         const FileAccess& access);

using PathArg = cmd_scale::PathArg;

struct ApplyPreset {
  std::optional<std::string> name;
  std::optional<std::string> path;
  json::Value tonic;  // null: the project's tonic
  bool mode = true;
  bool tuning = true;
  bool stretch = true;
  std::optional<double> pitch;
  bool preset_pitch = false;
};
struct SaveFile {
  std::string path;
  std::optional<std::string> name;
  std::string category;
  std::string comment;
  Relevance relevant;
};
struct Dir {
  std::string dir;
};

constexpr auto json_record(json::Tag<ApplyPreset>) {
  using A = ApplyPreset;
  return json::record<A>(
      {.name = "ApplyPreset", .null_as_empty = true},
      json::field("name", &A::name, {.description = "A library scale name."}),
      json::field("path", &A::path,
                  {.description = "A Norvane - Vantone scale file, used when no name is given."}),
      json::field("tonic", &A::tonic,
                  {.description = "Pitch class 0 to 11 or a name; the project's tonic when "
                                  "absent."}),
      json::field("mode", &A::mode), json::field("tuning", &A::tuning),
      json::field("stretch", &A::stretch),
      json::field("pitch", &A::pitch,
                  {.description = "A4 in Hz to set; the pitch is left alone when absent."}),
      json::field("preset_pitch", &A::preset_pitch,
                  {.description = "Use the reference pitch stored in the scale file."}));
}
constexpr auto json_record(json::Tag<SaveFile>) {
  using S = SaveFile;
  return json::record<S>(
      {.name = "SaveFile", .null_as_empty = true},
      json::field("path", &S::path, {.presence = json::required}),
      json::field("name", &S::name,
                  {.description = "The scale's name; the project scale's name when absent."}),
      json::field("category", &S::category), json::field("comment", &S::comment),
      json::field("relevant", &S::relevant,
                  {.description = "Which aspects of a saved scale are relevant when it is opened "
                                  "again (the checkmarks of Save Scale As)."}));
}
constexpr auto json_record(json::Tag<Dir>) {
  return json::record<Dir>({.name = "Dir", .null_as_empty = true},
                           json::field("dir", &Dir::dir, {.presence = json::required}));
}

// --- results ----------------------------------------------------------------------

// "scale.apply_preset".
struct ApplyResult {
  std::string scale;
  std::uint64_t steps = 0;
  std::uint8_t tonic = 0;
};
// "scale.save_file".
struct SaveFileResult {
  std::string name;
  std::string path;
};

constexpr auto json_record(json::Tag<ApplyResult>) {
  return json::record<ApplyResult>(
      {.name = "ApplyResult"},
      json::field("scale", &ApplyResult::scale, {.presence = json::required}),
      json::field("steps", &ApplyResult::steps, {.presence = json::required}),
      json::field("tonic", &ApplyResult::tonic, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<SaveFileResult>) {
  return json::record<SaveFileResult>(
      {.name = "SaveFileResult"},
      json::field("name", &SaveFileResult::name, {.presence = json::required}),
      json::field("path", &SaveFileResult::path, {.presence = json::required}));
}
constexpr auto json_record(json::Tag<ScaleLibraryEntry>) {
  using E = ScaleLibraryEntry;
  return json::record<E>({.name = "ScaleLibraryEntry"},
                         json::field("path", &E::path, {.presence = json::required}),
                         json::field("name", &E::name, {.presence = json::required}),
                         json::field("category", &E::category, {.presence = json::required}),
                         json::field("comment", &E::comment, {.presence = json::required}));
}

}  // namespace nv::cmd_scale_file
