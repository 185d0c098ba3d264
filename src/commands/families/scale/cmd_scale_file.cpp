// The scale window's commands and the folder listings behind them.

#include "commands/families/scale/cmd_scale_file.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/runtime/command_util.hpp"
#include "model/music/scala.hpp"
#include "model/music/scale_catalogue.hpp"
#include "platform/unicode_text.hpp"

namespace nv::cmd_scale_file {

namespace fs = std::filesystem;

namespace {

// The result converts to an expected of any value type, so handlers and set_reference_pitch can
// refuse with a plain return.
std::unexpected<CommandError> invalid(std::string message) {
  return std::unexpected(CommandError::invalid_arguments(std::move(message)));
}

// A file name as text: bytes that are not UTF-8 become U+FFFD, so the answer
// can always be written.
std::string name_text(const std::string& bytes) {
  // A valid name is returned byte for byte; the walk below runs only when some byte is bad.
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the length its sequence claims. A stray continuation byte such as 0x82
    // lands in the 2 case and is then turned down by the validity test.
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view piece = std::string_view(bytes).substr(i, n);
    // substr shortens the piece at the end of the name, so the size test catches a cut sequence. A
    // name ending in E2 82 claims three bytes and has two: E2 is replaced, then 82 on its own,
    // giving two U+FFFD.
    if (piece.size() == n && is_valid_utf8(piece)) {
      out += piece;
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // One byte is skipped rather than n, so good characters behind a bad byte survive: FF 41 42
      // 43 claims four bytes but becomes U+FFFD followed by "ABC".
      ++i;
    }
  }
  return out;
}

// Folds only A to Z, whatever the locale; all other bytes must match exactly. The sizes are
// compared first because std::equal reads as many characters from b as a has.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool is_scala_path(const fs::path& path) {
  return ascii_iequal(path.extension().string(), ".scl");
}

// The description line of a Scala text: the first line that does not start
// with "!" after leading blanks (a blank line qualifies), trimmed.
std::string scala_description(std::string_view text) {
  // Each pass takes one line off the front. "! a.scl", "!", " Fifths " gives "Fifths"; a text made
  // only of "!" lines runs out and gives an empty description.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a newline the rest must become empty by hand: npos + 1 wraps to 0, and a last line
    // starting with "!" would be read again for ever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = trim_unicode_space(line);
    if (!trimmed.starts_with('!')) return std::string(trimmed);
  }
  return {};
}

struct FolderEntry {
  fs::path name;  // the file name alone
  bool folder = false;
};

// The entries of a folder, by name; none when it cannot be listed (or a
// confined caller may not list it). A link to a folder counts as a folder.
std::vector<FolderEntry> folder_entries(const fs::path& dir, const FileAccess& access) {
  std::vector<FolderEntry> out;
  // Listed through the folder held open, so the names are the checked
  // folder's even when a race swaps it for a link.
  auto held = hold_named_path(access, dir);
  if (!held) return out;
  std::error_code ec;
  // The iterator walks the path of `held`, so `held` has to stay alive until the loop is done.
  fs::directory_iterator it(held->path(), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while stepping ends the listing but keeps the entries gathered so far.
    if (ec) break;
    std::error_code kind_error;
    // is_directory follows links, which is what makes a link to a folder count as one. A link
    // whose target is gone is no folder and reaches the scan as a file.
    const bool folder = it->is_directory(kind_error);
    out.push_back({it->path().filename(), folder && !kind_error});
  }
  // The order of a folder's listing is the file system's own; names make it
  // the same on every machine.
  std::sort(out.begin(), out.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

using Scan = void (*)(const fs::path& file, const std::string& category, const FileAccess& access,
                      std::vector<ScaleLibraryEntry>& list);

void scan_scale_file(const fs::path& file, const std::string& category, const FileAccess& access,
                     std::vector<ScaleLibraryEntry>& list) {
  // The extension is tested before the read, so files of other kinds are not opened for the
  // listing.
  if (file.extension() != ".mts") return;
  auto read = read_scale_file(file, access);
  if (!read) return;
  list.push_back(
      {name_text(file.string()), std::move(read->name), category, std::move(read->comment)});
}

// Unlike scan_scale_file, this keeps a file that cannot be read: the name comes from the path, and
// only the comment needs the text.
void scan_scala_file(const fs::path& file, const std::string& category, const FileAccess& access,
                     std::vector<ScaleLibraryEntry>& list) {
  if (!is_scala_path(file)) return;
  auto text = read_named_file(file, FileKind::scale, access);
  list.push_back({name_text(file.string()), name_text(file.stem().string()), category,
                  text ? scala_description(*text) : std::string()});
}

// Lists `dir` and one level of subfolders. `scan` decides for each file whether it adds an entry,
// so both library listings share this walk and the sort; folders inside a subfolder are passed
// over.
std::vector<ScaleLibraryEntry> list_folder(const fs::path& dir, const FileAccess& access,
                                           const std::string& own_category, Scan scan) {
  std::vector<ScaleLibraryEntry> list;
  const auto entries = folder_entries(dir, access);
  for (const FolderEntry& e : entries)
    if (!e.folder) scan(dir / e.name, own_category, access, list);
  for (const FolderEntry& e : entries) {
    if (!e.folder) continue;
    const fs::path sub = dir / e.name;
    const std::string category = name_text(e.name.string());
    for (const FolderEntry& f : folder_entries(sub, access))
      if (!f.folder) scan(sub / f.name, category, access, list);
  }
  // Stability matters when category and name are equal: the entries stay in scan order, with the
  // folder's own files before those of subfolders. A subfolder named "User" shares its category
  // with the own files of list_scale_files, and the two groups are sorted together by name.
  std::stable_sort(list.begin(), list.end(),
                   [](const ScaleLibraryEntry& a, const ScaleLibraryEntry& b) {
                     if (a.category != b.category) return a.category < b.category;
                     return a.name < b.name;
                   });
  return list;
}

// Shared by applying and loading. The document is written only after the range test, and the
// source becomes `typed` even when the pitch came from a file.
std::expected<void, CommandError> set_reference_pitch(Document& doc, double hz) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(hz >= cmd_scale::kMinReferenceHz && hz <= cmd_scale::kMaxReferenceHz))
    return invalid(cmd_scale::kReferenceRangeMessage);
  doc.reference_pitch = hz;
  doc.reference_source = ReferenceSource::typed;
  return {};
}

CommandOutcome<ApplyResult> handle_scale_apply_preset(ProjectState& state, ApplyPreset args) {
  Document& doc = state.document;
  // The tonic is settled before any file is opened, because a Scala file is built on it in
  // open_scale_file.
  std::uint8_t tonic = doc.scale.tonic;
  if (!args.tonic.is_null()) {
    auto t = cmd_scale::parse_tonic_argument(args.tonic);
    if (!t) return std::unexpected(std::move(t.error()));
    tonic = *t;
  }
  OpenedScale incoming;
  // A name wins over a path when both are given; with neither the command is refused before the
  // document changes.
  if (args.name) {
    auto found = find_builtin_scale(*args.name);
    if (!found) return invalid("no scale " + *args.name);
    incoming.scale = std::move(*found);
  } else if (args.path) {
    auto opened = open_scale_file(*args.path, tonic, state.file_access);
    if (!opened) return std::unexpected(std::move(opened.error()));
    incoming = std::move(*opened);
  } else {
    return invalid("give name or path");
  }
  doc.scale =
      apply_scale_aspects(doc.scale, incoming.scale, args.mode, args.tuning, args.stretch, tonic);
  std::optional<double> pitch = args.pitch;
  // An explicit pitch wins over the stored one. A library scale or a Scala file carries no pitch,
  // so preset_pitch then leaves the project's pitch alone.
  if (!pitch && args.preset_pitch) pitch = incoming.reference_pitch;
  if (pitch) {
    // The dispatcher puts the scale back when this refuses.
    if (auto ok = set_reference_pitch(doc, *pitch); !ok) return std::unexpected(ok.error());
  }
  return ApplyResult{doc.scale.name, doc.scale.steps.size(), tonic};
}

CommandOutcome<SaveFileResult> handle_scale_save_file(ProjectState& state, SaveFile args) {
  const Document& doc = state.document;
  ScaleFile file;
  file.scale = doc.scale;
  // A blank name counts as absent and the project scale's name is used; any other name is stored
  // untrimmed. Only the copy in `file` is renamed, not the project scale.
  if (args.name && !trim_unicode_space(*args.name).empty()) file.scale.name = *args.name;
  file.name = file.scale.name;
  file.category = std::move(args.category);
  file.comment = std::move(args.comment);
  file.relevant = args.relevant;
  file.reference_pitch = doc.reference_pitch;
  // The path is still needed here, so it is moved into the result only after the write has
  // succeeded.
  if (auto w = write_scale_file(args.path, file, state.file_access); !w)
    return std::unexpected(std::move(w.error()));
  return SaveFileResult{file.name, std::move(args.path)};
}

CommandOutcome<cmd_scale::ScaleResult> handle_scale_load_file(ProjectState& state, PathArg args) {
  auto file = read_scale_file(args.path, state.file_access);
  if (!file) return std::unexpected(std::move(file.error()));
  Document& doc = state.document;
  const Relevance& r = file->relevant;
  // A tonic not marked as relevant is replaced by the project's, so the merge below gets a
  // definite tonic either way.
  const std::uint8_t tonic = r.tonic ? file->scale.tonic : doc.scale.tonic;
  doc.scale = apply_scale_aspects(doc.scale, file->scale, r.mode, r.tuning, r.stretch, tonic);
  if (r.pitch) {
    // doc.scale has already been replaced here, so a refused pitch relies on the same restoring as
    // in handle_scale_apply_preset.
    if (auto ok = set_reference_pitch(doc, file->reference_pitch); !ok)
      return std::unexpected(ok.error());
  }
  return cmd_scale::ScaleResult{doc.scale.name, tonic};
}

CommandOutcome<std::vector<ScaleLibraryEntry>> handle_scale_list_files(ProjectState& state,
                                                                       Dir args) {
  return list_scale_files(args.dir, state.file_access);
}

CommandOutcome<std::vector<ScaleLibraryEntry>> handle_scale_list_scala(ProjectState& state,
                                                                       Dir args) {
  return list_scala_scales(args.dir, state.file_access);
}

}  // namespace

std::vector<ScaleLibraryEntry> list_scale_files(const fs::path& dir, const FileAccess& access) {
  return list_folder(dir, access, "User", &scan_scale_file);
}

std::vector<ScaleLibraryEntry> list_scala_scales(const fs::path& dir, const FileAccess& access) {
  return list_folder(dir, access, "External", &scan_scala_file);
}

// The error keeps its origin: a failed read of a Scala file is translated from the I/O error, a
// failed parse carries the parser's message, and read_scale_file's error is passed on as it is.
// `tonic` is used for Scala files only.
std::expected<OpenedScale, CommandError> open_scale_file(const fs::path& path, std::uint8_t tonic,
                                                         const FileAccess& access) {
  if (is_scala_path(path)) {
    auto text = read_named_file(path, FileKind::scale, access);
    if (!text) return std::unexpected(command_error_from_io(text.error()));
    auto scale = parse_scl(*text, tonic);
    if (!scale) return std::unexpected(CommandError::failed(scale.error().message));
    return OpenedScale{std::move(*scale), std::nullopt};
  }
  auto file = read_scale_file(path, access);
  if (!file) return std::unexpected(std::move(file.error()));
  return OpenedScale{std::move(file->scale), file->reference_pitch};
}

CommandRows commands() {
  // Static, so the table outlives the call that returns its rows. Saving and listing are marked
  // Effect::view because they leave the document alone; applying and loading replace its scale.
  static constexpr CommandSpec rows[] = {
      make_command<&handle_scale_apply_preset>(
          "scale.apply_preset",
          "Scale window Apply: set a library scale or a scale file as the project scale, taking "
          "its mode (degree kinds), tuning (degree cents) and stretching only when asked, on a "
          "tonic, and optionally a reference pitch.",
          Effect::document),
      make_command<&handle_scale_save_file>(
          "scale.save_file",
          "Scale window Save Scale As: write the project scale to a Norvane - Vantone scale file "
          "(.mts) with a name, category, comment and the aspects that are relevant when it is "
          "opened again.",
          Effect::view),
      make_command<&handle_scale_load_file>(
          "scale.load_file",
          "Open a Norvane - Vantone scale file (.mts): only the aspects the file marks as "
          "relevant replace the project's.",
          Effect::document),
      make_command<&handle_scale_list_files>(
          "scale.list_files",
          "List the Norvane - Vantone scale files in a folder: the files directly inside it "
          "(category User) and in each subfolder (the subfolder is the category).",
          Effect::view),
      make_command<&handle_scale_list_scala>(
          "scale.list_scala",
          "List the Scala scale files (.scl) in the External Scales Folder: the files directly "
          "inside it and in each subfolder (one level).",
          Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace nv::cmd_scale_file
