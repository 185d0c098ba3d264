#pragma once
// The transfer folder, where the playback engine writes the audio it captures
// from the host, one WAV file per take ("transfer-<numbers>.wav"), and the
// listing of its take files against a project's transferred sources. Nothing
// here creates, deletes or moves a file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace nv {

struct ProjectState;

enum class TransferFileState : std::uint8_t {
  in_use,   // a file of the folder that a transferred source uses
  unused,   // a file of the folder that no transferred source uses
  missing,  // the path of a transferred source whose file cannot be found
};

struct TransferFile {
  std::filesystem::path path;
  TransferFileState state = TransferFileState::unused;
  friend bool operator==(const TransferFile&, const TransferFile&) = default;
};

// The default transfer folder; creates nothing. First rule that applies (a
// variable set to the empty text counts as unset):
//   NORVANE_VANTONE_TRANSFER_DIR, unchanged;
//   LOCALAPPDATA/"Norvane - Vantone"/"Transfers";
//   the temporary folder/"norvane-vantone-transfers".
std::filesystem::path transfer_dir();

// The folder of a project: its own transfer path when set, else transfer_dir().
std::filesystem::path project_transfer_folder(const std::optional<std::string>& transfer_path);

// Whether a folder entry's file name marks a take file: valid UTF-8, longer
// than 8 bytes, beginning with "transfer-" and ending with ".wav" (letter case
// counts).
bool is_take_file_name(std::string_view file_name);

// The take files of `folder` (not descending into subfolders) marked in use
// or unused against `source_paths` (the paths of the transferred sources, in
// source order), plus one `missing` row per source path whose file cannot be
// reached; sorted by path, component by component. An unreadable folder has
// no take files; unreadable entries are skipped.
std::vector<TransferFile> list_transfer_files(const std::filesystem::path& folder,
                                              std::span<const std::filesystem::path> source_paths);

// One entry read from a folder: its path, or the error that reading it gave.
using FolderEntry = std::expected<std::filesystem::path, std::error_code>;
// Reads a folder's entries one at a time: the next entry, or nothing at the end.
using FolderReader = std::function<std::optional<FolderEntry>()>;

// The same listing over the entries that `next_entry` reads (the folder
// overload reads the folder's own): an entry that fails to read is skipped
// and the reading goes on.
std::vector<TransferFile> list_transfer_files(const FolderReader& next_entry,
                                              std::span<const std::filesystem::path> source_paths);

// The listing of a project's folder against its transferred sources (those
// whose `transfer_host_start` is set), for the editor's list of transfer
// files. Reads the document only: call it with the project's lock held.
std::vector<TransferFile> list_transfer_files(const ProjectState& state);

}  // namespace nv
