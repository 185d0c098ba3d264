/*
 * Reads, writes and applies the preferences record as one JSON file. `load_editor_preferences`
 * finds the path, with a first copy from the former folder where one is due, and
 * `read_preferences_file` then yields a usable record whatever the file holds. Its `may_save` flag
 * decides whether the editor gets a path to save to, so a file that could be neither read nor
 * copied is not replaced. Other functions keep the recent list and turn some fields into project
 * commands.
 */
#include "ui/prefs/preferences.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform/folders.hpp"
#include "platform/unicode_text.hpp"
#include "ui/prefs/text_file.hpp"

namespace nv::ui {

namespace {

constexpr std::string_view folder_name = "Norvane - Vantone";
constexpr std::string_view former_folder_name = "Solvarine";
constexpr std::string_view file_name = "preferences.json";

// The carrying commands' ranges.
constexpr std::uint64_t fewest_undo_levels = 1;
constexpr std::uint64_t most_undo_levels = 100;
constexpr double lowest_reference_hz = 380.0;
constexpr double highest_reference_hz = 500.0;
constexpr double concert_pitch_hz = 440.0;

// How many numbered copies of unreadable files are tried before giving up.
constexpr int max_kept_copies = 100;

// The reader's text with where in the record it failed.
std::string reading_failure(const json::JsonError& e) {
  std::string text = e.text();
  if (!e.path.empty()) text += " (at " + e.path + ")";
  return text;
}

// A copy of an unreadable file's bytes beside it: "<name>.unreadable", or
// "<name>.unreadable-2" and on when an earlier, different copy is there
// already. A copy holding the same bytes is used again.
std::optional<std::filesystem::path> keep_unreadable_copy(const std::filesystem::path& path,
                                                          std::string_view bytes) {
  for (int n = 1; n <= max_kept_copies; ++n) {
    std::filesystem::path copy = path;
    copy += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
    std::error_code ec;
    // The status is taken without following links, so a dangling link counts as a taken name and
    // nothing is written through it.
    const auto status = std::filesystem::symlink_status(copy, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
      if (!write_text_file(copy, bytes)) return std::nullopt;
      return copy;
    }
    if (status.type() != std::filesystem::file_type::regular) continue;
    // Matching bytes end the search, so starting again and again with one broken file does not
    // pile up copies.
    const auto held = read_text_file(copy);
    if (held && *held == bytes) return copy;
  }
  return std::nullopt;
}

std::string file_label(const std::filesystem::path& path) {
  return path.filename().string();
}

}  // namespace

Preferences default_preferences() {
  return Preferences{};
}

std::expected<std::string, json::JsonError> encode_preferences(const Preferences& prefs) {
  return json::write_text(prefs,
                          {.pretty = true, .indent = 2, .non_finite = json::NonFinite::null});
}

std::expected<Preferences, json::JsonError> decode_preferences(std::string_view text) {
  if (!is_valid_utf8(text)) {
    json::JsonError e;
    e.message = "the text is not UTF-8";
    return std::unexpected(std::move(e));
  }
  return json::read_text<Preferences>(text);
}

std::filesystem::path preferences_path_in(const std::filesystem::path& base) {
  return base / folder_name / file_name;
}

std::filesystem::path former_preferences_path_in(const std::filesystem::path& base) {
  return base / former_folder_name / file_name;
}

void migrate_former_preferences(const std::filesystem::path& path,
                                const std::filesystem::path& former) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Only a definite absence goes on; a status that fails for another reason, such as a denied
  // folder, also returns here.
  if (status.type() != std::filesystem::file_type::not_found) return;
  if (!std::filesystem::is_regular_file(former, ec)) return;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Another instance may have written the file since the check above; skipping an existing file
  // keeps that one.
  std::filesystem::copy_file(former, path, std::filesystem::copy_options::skip_existing, ec);
}

std::filesystem::path preferences_path() {
  // Taken whole, also when empty (nothing can then be saved).
  if (const char* chosen = std::getenv("NORVANE_VANTONE_PREFS")) return chosen;
  // Reached only without a chosen path, so a chosen file is never filled from the former folder.
  const std::filesystem::path base = roaming_data_folder();
  const std::filesystem::path path = preferences_path_in(base);
  migrate_former_preferences(path, former_preferences_path_in(base));
  return path;
}

LoadedPreferences read_preferences_file(const std::filesystem::path& path) {
  LoadedPreferences out;
  std::error_code ec;
  if (path.empty() ||
      std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found)
    return out;  // no file yet: the defaults, and the first save makes one
  // A path whose status is unclear still goes to the reader, so that its error is reported instead
  // of passing for a missing file.
  const auto text = read_text_file(path);
  std::string reason;
  if (text) {
    auto prefs = decode_preferences(*text);
    if (prefs) {
      out.preferences = std::move(*prefs);
      return out;
    }
    reason = reading_failure(prefs.error());
    // A copy needs the bytes; when the read itself failed there are none, `kept_copy` stays empty
    // and saving is turned off below.
    out.kept_copy = keep_unreadable_copy(path, *text);
  } else {
    reason = text.error().message;
  }
  const std::string name = file_label(path);
  if (out.kept_copy) {
    out.problem = name + " could not be read (" + reason +
                  "); the defaults are in use and the file is kept as " +
                  file_label(*out.kept_copy);
  } else {
    out.may_save = false;
    out.problem =
        name + " could not be read (" + reason +
        "); the defaults are in use and changes are not saved, so the file stays as it is";
  }
  return out;
}

// `may_save` is dropped here, so code that means to write the record back needs
// `read_preferences_file`.
Preferences load_preferences(const std::filesystem::path& path) {
  return read_preferences_file(path).preferences;
}

std::expected<void, Error> save_preferences(const Preferences& prefs,
                                            const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(make_error("no preferences file path"));
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return std::unexpected(
          make_error("cannot create " + path.parent_path().string() + ": " + ec.message()));
  }
  // Encoding comes before the file is touched, so a record that cannot be encoded leaves the old
  // file as it was.
  auto text = encode_preferences(prefs);
  if (!text) return std::unexpected(make_error(text.error().message));
  return write_text_file(path, *text);
}

std::expected<void, Error> save_theme_preference(const std::filesystem::path& path,
                                                 const std::string& theme) {
  LoadedPreferences loaded = read_preferences_file(path);
  // `problem` is certain to be set here, since the reader sets it wherever it clears `may_save`.
  if (!loaded.may_save) return std::unexpected(make_error(*loaded.problem));
  loaded.preferences.theme = theme;
  return save_preferences(loaded.preferences, path);
}

EditorPreferences load_editor_preferences() {
  const std::filesystem::path path = preferences_path();
  LoadedPreferences loaded = read_preferences_file(path);
  EditorPreferences out{std::move(loaded.preferences), std::nullopt, std::move(loaded.problem)};
  if (loaded.may_save) out.path = path;
  return out;
}

std::vector<CommandCall> preference_commands(const Preferences& prefs) {
  const std::uint64_t levels = std::clamp(prefs.undo_levels, fewest_undo_levels, most_undo_levels);
  // `std::clamp` would let NaN through, hence the test first; an infinite pitch gives 440 and not
  // 500, while 300 gives 380.
  const double hz =
      std::isfinite(prefs.default_tuning_hz)
          ? std::clamp(prefs.default_tuning_hz, lowest_reference_hz, highest_reference_hz)
          : concert_pitch_hz;
  std::vector<CommandCall> calls;
  calls.push_back(CommandCall{"view.set_option",
                              json::Value{{"name", "pitch_names"}, {"value", prefs.pitch_labels}}});
  calls.push_back(CommandCall{"options.set_undo_levels", json::Value{{"levels", levels}}});
  calls.push_back(CommandCall{"scale.set_default_reference_pitch", json::Value{{"hz", hz}}});
  return calls;
}

// `path` must not be a view into this list, because the erase moves or frees the strings before
// the copy is taken. With a, b, c and a limit of 3, adding c gives c, a, b, and then adding d
// gives d, c, a. Paths are compared as plain text, so two spellings of one file are two entries.
void add_recent_file(Preferences& prefs, std::string_view path) {
  std::erase(prefs.recent_files, path);
  prefs.recent_files.insert(prefs.recent_files.begin(), std::string(path));
  const std::uint64_t keep = std::max<std::uint64_t>(prefs.recent_files_max, 1);
  if (prefs.recent_files.size() > keep) prefs.recent_files.resize(static_cast<std::size_t>(keep));
}

}  // namespace nv::ui
