/*
 * Lists a project's take files and tells which are in use, unused or missing. The three
 * list_transfer_files overloads form a chain: the project form picks the folder and source paths,
 * the folder form wraps a directory iterator as a FolderReader, and the reader form builds and
 * sorts the rows. Only that last one decides states, so it gives the same answers for entries from
 * another reader.
 */
#include "commands/server/transfer_folder.hpp"

#include <algorithm>
#include <system_error>

#include "commands/runtime/project_state.hpp"
#include "commands/server/detail/request_line.hpp"
#include "platform/folders.hpp"
#include "platform/unicode_text.hpp"

namespace nv {

namespace {

namespace fs = std::filesystem;

// fs::canonical needs the path to exist, so a missing file gives none and can match by spelling
// alone.
std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// A source names a take file when the paths agree component by component, or
// when both resolve to the same canonical path (links, "." and ".." resolved).
bool names_same_file(const fs::path& take, const std::optional<fs::path>& take_canonical,
                     const fs::path& source) {
  // The comparison of spellings touches no disk and comes first. "/t/./transfer-1.wav" and
  // "/t/transfer-1.wav" differ here and are matched by their canonical forms below.
  if (take == source) return true;
  if (!take_canonical) return false;
  const auto source_canonical = canonical_form(source);
  return source_canonical && *source_canonical == *take_canonical;
}

}  // namespace

fs::path transfer_dir() {
  if (auto dir = env_nonempty("NORVANE_VANTONE_TRANSFER_DIR")) return *dir;
  if (auto local = env_nonempty("LOCALAPPDATA")) {
    return fs::path(*local) / "Norvane - Vantone" / "Transfers";
  }
  return temp_folder() / "norvane-vantone-transfers";
}

fs::path project_transfer_folder(const std::optional<std::string>& transfer_path) {
  if (transfer_path) return *transfer_path;
  return transfer_dir();
}

bool is_take_file_name(std::string_view file_name) {
  // Both ends must match, with nothing required between them: "transfer-.wav" is the shortest name
  // accepted.
  return file_name.size() > 8 && file_name.starts_with("transfer-") &&
         file_name.ends_with(".wav") && is_valid_utf8(file_name);
}

std::vector<TransferFile> list_transfer_files(const fs::path& folder,
                                              std::span<const fs::path> source_paths) {
  std::error_code open_ec;
  fs::directory_iterator it(folder, open_ec);
  bool started = false;
  // Captures the iterator and flags by reference, so it may be called only while this function
  // runs. The outer none ends the listing; an error inside the optional stands for one unreadable
  // entry.
  const FolderReader next_entry = [&]() -> std::optional<FolderEntry> {
    // An unreadable folder has no entries; a failed step may leave the
    // iterator at its end, and then the error was the last entry.
    if (open_ec || it == fs::directory_iterator()) return std::nullopt;
    // A new iterator already stands on the first entry, so the first call must not advance;
    // otherwise that entry would be lost.
    if (started) {
      std::error_code ec;  // the error_code form: the plain ++ throws
      it.increment(ec);
      if (ec) return std::unexpected(ec);
      if (it == fs::directory_iterator()) return std::nullopt;
    }
    started = true;
    return it->path();
  };
  return list_transfer_files(next_entry, source_paths);
}

std::vector<TransferFile> list_transfer_files(const FolderReader& next_entry,
                                              std::span<const fs::path> source_paths) {
  std::vector<TransferFile> rows;
  while (std::optional<FolderEntry> entry = next_entry()) {
    if (!*entry) continue;  // an entry that cannot be read is skipped
    const fs::path& take = **entry;
    if (!is_take_file_name(take.filename().native())) continue;
    // Resolved once per take, outside the search, since each source may be compared with it.
    const auto take_canonical = canonical_form(take);
    const bool used = std::any_of(source_paths.begin(), source_paths.end(), [&](const auto& s) {
      return names_same_file(take, take_canonical, s);
    });
    rows.push_back({take, used ? TransferFileState::in_use : TransferFileState::unused});
  }

  // Sources are checked wherever they lie, not just in the folder; one that exists elsewhere gets
  // no row. fs::status follows links, so a link to a deleted file counts as missing, as does a
  // path whose status cannot be read.
  for (const fs::path& source : source_paths) {
    std::error_code status_ec;
    const fs::file_status status = fs::status(source, status_ec);
    if (status_ec || !fs::exists(status)) rows.push_back({source, TransferFileState::missing});
  }

  // Directory order is unspecified, so sorting by path gives a repeatable list. A missing path
  // named by two sources keeps both rows.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TransferFile& a, const TransferFile& b) { return a.path < b.path; });
  return rows;
}

std::vector<TransferFile> list_transfer_files(const ProjectState& state) {
  const Document& document = state.document;
  std::vector<fs::path> source_paths;
  for (const Source& source : document.sources) {
    // Sources without `transfer_host_start` take no part: they neither mark a take as used nor
    // show up as missing.
    if (source.transfer_host_start) source_paths.emplace_back(source.path);
  }
  return list_transfer_files(project_transfer_folder(document.prefs.transfer_path), source_paths);
}

}  // namespace nv
