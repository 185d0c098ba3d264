#pragma once
// Whole-file reading and writing of the editor's own JSON files (the
// preferences file and shortcut-set files).
//
// Thread safety: file access only; any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace nv::ui {

// The editor never writes files this large; a larger one is not its own.
inline constexpr std::size_t max_settings_file_bytes = 16u << 20;

// The whole file. A missing file, one that cannot be read or one larger than
// the limit is an error with the system's text.
std::expected<std::string, Error> read_text_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes = max_settings_file_bytes);

// Replaces the file with `text`: written under a temporary name in the same
// folder and renamed over it, so that a reader (another editor window, the
// usage statistics) never sees half a file and a failed write leaves the old
// file whole. The folder must exist.
std::expected<void, Error> write_text_file(const std::filesystem::path& path,
                                           std::string_view text);

}  // namespace nv::ui
