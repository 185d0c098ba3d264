#pragma once
// The system's own scale file (".mts"): one JSON text holding a scale with a
// name, a category, a comment, the reference pitch in force when it was
// saved, and the aspects (`Relevance`) that replace the project's when the
// file is opened again. Every reader and writer of such files goes through
// here, and every file through the file-access layer.
//
// The text is an object with the keys, in the order written, "format"
// ("norvane-vantone-scale"; the earlier "solvarine-scale" is still read),
// "version" (1), "name", "category", "comment", "relevant", "reference_pitch"
// and "scale"; all eight are required when reading, in any order, and keys
// the reader does not know are skipped at every level.
//
// Plain functions; they block while they touch the file system.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/runtime/command_error.hpp"
#include "model/document/host_records.hpp"
#include "model/music/scale.hpp"
#include "model/storage/file_access.hpp"

namespace nv {

inline constexpr std::string_view scale_file_format = "norvane-vantone-scale";
inline constexpr std::string_view scale_file_earlier_format = "solvarine-scale";
inline constexpr std::uint32_t scale_file_version = 1;

struct ScaleFile {
  std::string format{scale_file_format};
  std::uint32_t version = scale_file_version;  // carried, never tested
  std::string name;                            // the scale's name when written
  std::string category;                        // stored and returned, used nowhere else
  std::string comment;                         // shown in a listing
  Relevance relevant;
  double reference_pitch = 440.0;  // A4 in Hz when written
  Scale scale;
};

// Reads and checks one file. Failures are `Failed`: the file-access layer's
// text for a file that cannot be read; "<path>: <reader's message> at line L
// column C" for text that holds no complete scale file; "<path> is not a
// Norvane - Vantone scale file" for another format; "<path>: too many steps
// (more than 4096)" for a scale larger than any the system builds. The tonic
// read is taken modulo 12.
std::expected<ScaleFile, CommandError> read_scale_file(const std::filesystem::path& path,
                                                       const FileAccess& access);

// Writes the file with this system's format and version, two-space indented,
// keys in the order above, no line feed after the last brace, all or nothing.
// A number that is not finite is refused ("scale file not written: ..."):
// the reader could not take it back. Missing parent folders are made.
std::expected<void, CommandError> write_scale_file(const std::filesystem::path& path,
                                                   const ScaleFile& file, const FileAccess& access);

// The file's text as write_scale_file writes it, with the format and version
// set to this system's.
std::expected<std::string, CommandError> scale_file_text(const ScaleFile& file);

// `incoming`, with the current scale's cents, tonic offset, period and cyclic
// flag kept unless `tuning` and its kinds and names unless `mode` (both only
// when the step counts match; with neither, the current name too), the
// current stretch unless `stretch`, and the tonic given.
Scale apply_scale_aspects(const Scale& current, const Scale& incoming, bool mode, bool tuning,
                          bool stretch, std::uint8_t tonic);

}  // namespace nv
