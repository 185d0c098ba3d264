#pragma once
// The user's preferences ("preferences.json"): one file per user account,
// shared by the standalone application and every plug-in instance. Each
// editor window loads its own copy when it is built and writes the whole
// record back after every change; the last writer wins.
//
// File form: one JSON object with all 22 keys in declaration order, two
// spaces of indentation per level, one member or element per line, "[]" and
// "{}" for empty containers and no line break after the final "}"; floats as
// the shortest text that reads back as the same value, always with a fraction
// or an exponent ("50.0"). Reading is strict: one JSON value (an object by
// key, or an array by position) and then only JSON white space; a key given
// twice, a value of the wrong type or out of its type's range, or text that
// is not UTF-8 makes the whole file unreadable. Absent keys take their
// defaults; keys that name no field are skipped with their values.
//
// An unreadable file is never silently lost: before the editor starts from
// the defaults, the file is copied beside itself ("preferences.json.unreadable")
// and the reader says what could not be read. When no copy can be made, the
// editor is told not to save, so that its next change cannot replace the
// user's only copy.
//
// Location: NORVANE_VANTONE_PREFS, taken whole as the file's path (also when
// empty: then nothing can be saved); otherwise the user's roaming settings
// folder / "Norvane - Vantone" / "preferences.json". A file left in the former
// folder ("Solvarine") is copied over once when the new one does not exist.
//
// Thread safety: plain values and file access; the editor uses them on its
// window's thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/json.hpp"
#include "platform/error.hpp"
#include "ui/prefs/shortcuts.hpp"
#include "ui/toolkit/command_call.hpp"

namespace nv::ui {

struct Preferences {
  std::string language = "english";
  std::string pitch_labels = "english";  // carried into projects as the view option "pitch_names"
  std::string chord_spelling = "symbols";
  float contrast = 50.0f;
  double default_tuning_hz = 440.0;  // carried into projects, within 380 to 500 Hz
  std::uint64_t undo_levels = 25;    // carried into projects, within 1 to 100
  bool show_tooltips = true;
  bool detect_after_transfer = false;
  std::string audio_host;    // empty: the platform's default audio system
  std::string audio_device;  // empty: the system's default output
  std::string input_device;  // empty: the system's default input
  std::uint32_t sample_rate = 48000;
  std::uint32_t buffer_size = 512;
  bool ignore_buffer_underruns = false;
  std::string recording_format = "wav";
  bool check_updates_at_launch = false;
  bool send_usage_statistics = true;
  ShortcutSet shortcuts = default_shortcut_set();
  std::vector<std::string> recent_files;  // newest first
  std::uint64_t recent_files_max = 10;    // 0 counts as 1
  std::string external_scales_folder;     // empty: none chosen
  std::string theme = "dark";             // exactly "light" selects the light colours
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

constexpr auto json_record(json::Tag<Preferences>) {
  using P = Preferences;
  return json::record<P>(
      {.name = "Preferences", .description = "The user's preferences."},
      json::field("language", &P::language), json::field("pitch_labels", &P::pitch_labels),
      json::field("chord_spelling", &P::chord_spelling), json::field("contrast", &P::contrast),
      json::field("default_tuning_hz", &P::default_tuning_hz),
      json::field("undo_levels", &P::undo_levels, {.usize = true}),
      json::field("show_tooltips", &P::show_tooltips),
      json::field("detect_after_transfer", &P::detect_after_transfer),
      json::field("audio_host", &P::audio_host), json::field("audio_device", &P::audio_device),
      json::field("input_device", &P::input_device), json::field("sample_rate", &P::sample_rate),
      json::field("buffer_size", &P::buffer_size),
      json::field("ignore_buffer_underruns", &P::ignore_buffer_underruns),
      json::field("recording_format", &P::recording_format),
      json::field("check_updates_at_launch", &P::check_updates_at_launch),
      json::field("send_usage_statistics", &P::send_usage_statistics),
      json::field("shortcuts", &P::shortcuts), json::field("recent_files", &P::recent_files),
      json::field("recent_files_max", &P::recent_files_max, {.usize = true}),
      json::field("external_scales_folder", &P::external_scales_folder),
      json::field("theme", &P::theme));
}

Preferences default_preferences();

// The file's text for a record (see the file form above). Fails only for a
// text that is not UTF-8.
std::expected<std::string, json::JsonError> encode_preferences(const Preferences& prefs);
// One record from a file's whole text, by the strict rules above.
std::expected<Preferences, json::JsonError> decode_preferences(std::string_view text);

// --- the file ------------------------------------------------------------------

// NORVANE_VANTONE_PREFS when set, else preferences_path_in(the roaming
// settings folder), after the one-time copy from the former folder.
std::filesystem::path preferences_path();
// base / "Norvane - Vantone" / "preferences.json" and base / "Solvarine" /
// "preferences.json".
std::filesystem::path preferences_path_in(const std::filesystem::path& base);
std::filesystem::path former_preferences_path_in(const std::filesystem::path& base);
// When nothing is at `path` and a file is at `former`, creates the folder of
// `path` and copies the former file there; the former file stays. Errors are
// ignored (the defaults are then used).
void migrate_former_preferences(const std::filesystem::path& path,
                                const std::filesystem::path& former);

struct LoadedPreferences {
  Preferences preferences;
  // Set when a file is at the path but could not be used: what could not be
  // read and where the file was kept, as the status line shows it.
  std::optional<std::string> problem;
  // The unreadable file's copy beside it, when one was made (or found, the
  // same bytes kept earlier).
  std::optional<std::filesystem::path> kept_copy;
  // False when the file could not be read and no copy of it could be kept:
  // the editor then keeps its changes in memory instead of replacing the
  // user's only copy.
  bool may_save = true;
};

// Reads the file. A missing file gives the defaults and no problem.
LoadedPreferences read_preferences_file(const std::filesystem::path& path);

// The defaults for anything that cannot be used (read_preferences_file's
// record alone).
Preferences load_preferences(const std::filesystem::path& path);

// Creates the file's folder with its missing parents, then replaces the file
// with the record's text. Returns the file system's error.
std::expected<void, Error> save_preferences(const Preferences& prefs,
                                            const std::filesystem::path& path);

// Reads the file afresh, replaces only the theme and writes it back; a file
// that cannot be read and could not be kept is left alone (an error).
std::expected<void, Error> save_theme_preference(const std::filesystem::path& path,
                                                 const std::string& theme);

// What the builder of an editor window keeps: the loaded record and the path
// its changes are saved to (none when they must stay in memory).
struct EditorPreferences {
  Preferences preferences;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> problem;
};
EditorPreferences load_editor_preferences();

// --- what the record means elsewhere ---------------------------------------------

// The three calls that carry the preferences into an open project, in this
// order: "view.set_option" {"name": "pitch_names", "value": pitch_labels},
// "options.set_undo_levels" {"levels": undo_levels within 1 to 100} and
// "scale.set_default_reference_pitch" {"hz": default_tuning_hz within 380
// to 500}.
std::vector<CommandCall> preference_commands(const Preferences& prefs);

// Puts `path` first in recent_files (every equal entry removed) and keeps at
// most recent_files_max entries, at least one.
void add_recent_file(Preferences& prefs, std::string_view path);

// Exactly "light" selects the light colours; any other text the dark ones.
constexpr bool light_theme(std::string_view theme) {
  return theme == "light";
}

}  // namespace nv::ui
