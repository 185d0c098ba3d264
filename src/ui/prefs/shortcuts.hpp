#pragma once
// Keyboard shortcut sets: which key texts run which editor action.
//
// A `ShortcutSet` is data in the user's preferences, never fixed in code. An
// action id is a command name ("edit.undo", "note.delete") or "tool:" and a
// tool id ("tool:pitch"); a key text is the held modifier words in the order
// "Ctrl", "Alt", "Shift", then the key's name, joined by "+"
// ("Ctrl+Shift+Z", "F2", "Delete").
//
// The set is ordered by action id (ascending bytes), and a key text is found
// by walking the actions in that order. Only actions the editor can carry out
// are ever bound or looked up: a command of the registry, the editor's own
// "file.close" (a file action of the editor root), or a known tool. A set read
// from a file may name other actions; they are kept, written back and shown
// (so that the user can remove their keys), but a key bound to them does
// nothing.
//
// JSON form (inside "preferences.json" and as a set file of its own):
//   {"name": "...", "edited": false, "bindings": {"edit.copy": ["Ctrl+C"], ...}}
// all three keys required, other keys skipped, a key given twice refused, and
// the array [name, edited, bindings] accepted too; inside "bindings" an action
// given twice keeps its later list.
//
// Thread safety: plain values and pure functions; the set files are read and
// written on the caller's thread.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/json.hpp"
#include "platform/error.hpp"
#include "ui/toolkit/command_call.hpp"

namespace nv::ui {

// Action id -> its key texts in the order they were bound (an empty list is
// kept: the action shows as unbound and is written). std::less<> compares the
// ids byte by byte, a text before every longer text it begins.
using ShortcutBindings = std::map<std::string, std::vector<std::string>, std::less<>>;

struct ShortcutSet {
  std::string name;
  bool edited = false;  // a binding was changed by hand since the set was reset, loaded or saved
  ShortcutBindings bindings;
  friend bool operator==(const ShortcutSet&, const ShortcutSet&) = default;
};

// One row of the default table: the action, the group the Shortcuts tab shows
// beside it, and its keys with "|" between alternatives ("" for none).
struct ShortcutTableRow {
  std::string_view action;
  std::string_view group;
  std::string_view keys;
};

// The 22 default actions in the order the Shortcuts tab lists them.
inline constexpr std::array<ShortcutTableRow, 22> default_shortcut_table{{
    {"file.close", "File", "Ctrl+W"},
    {"edit.undo", "Edit", "Ctrl+Z"},
    {"edit.redo", "Edit", "Ctrl+Shift+Z"},
    {"selection.all", "Edit", "Ctrl+A"},
    {"note.delete", "Edit", "Delete|Backspace"},
    {"edit.copy", "Edit", "Ctrl+C"},
    {"edit.paste", "Edit", "Ctrl+V"},
    {"tool:main", "Tools", "F1"},
    {"tool:pitch", "Tools", "F2"},
    {"tool:formant", "Tools", "F3"},
    {"tool:amplitude", "Tools", "F4"},
    {"tool:time", "Tools", "F5"},
    {"tool:note_separation", "Tools", "F6"},
    {"tool:scroll", "Tools", "F7"},
    {"tool:zoom", "Tools", "F8"},
    {"tool:pitch_modulation", "Tools", ""},
    {"tool:pitch_drift", "Tools", ""},
    {"tool:fade", "Tools", ""},
    {"tool:sibilant_balance", "Tools", ""},
    {"tool:time_handle", "Tools", ""},
    {"tool:attack_speed", "Tools", ""},
    {"tool:separation_type", "Tools", ""},
}};

inline constexpr std::string_view default_shortcut_set_name = "Norvane - Vantone";

// Named "Norvane - Vantone", not edited, bindings built from the table.
ShortcutSet default_shortcut_set();

// The table row of an action, or none for an action outside the table.
const ShortcutTableRow* shortcut_table_row(std::string_view action);

// The key names a key text may end with, in the toolkit-neutral spelling the
// sets store ("Down", "Escape", "A", "F12", "MediaPlayPause", ...).
std::span<const std::string> shortcut_key_names();

struct KeyModifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool command = false;  // the platform's command key; counts as "Ctrl"
};

// "Ctrl", "Alt", "Shift" (those held, in that order), then the key's name,
// joined with "+".
std::string shortcut_key_text(KeyModifiers held, std::string_view key_name);

// Whether the editor can carry out an action: "tool:" and a known tool, the
// editor's "file.close", or a command of the process registry.
bool shortcut_action_usable(std::string_view action);

// The first usable action, in the set's order, whose list holds exactly this
// key text; none when no usable action does.
std::optional<std::string> find_bound_action(const ShortcutSet& set, std::string_view key_text);

// The tool a key of the tool `name` selects while `current` is the tool: the
// first tool of a group steps through the group when the current tool is in
// it (the last back to the first) and selects the group's first tool
// otherwise; every other name is answered unchanged.
std::string next_tool_in_group(std::string_view name, std::string_view current);

// "view.set_tool" {"tool": ...} for a tool action, "note.delete"
// {"select": "selected"}, any other action the command of that name with {}.
CommandCall shortcut_command(std::string_view action, std::string_view current_tool);

// One key press of a frame, as the editor collected it.
struct ShortcutPress {
  std::string key_text;
  bool repeat = false;  // an automatic repeat of a held key
};

// The commands of a frame's key presses, in event order: repeats are
// ignored, nothing happens while a widget holds the keyboard focus, and a
// "view.set_tool" makes its tool the current one for the presses after it.
std::vector<CommandCall> shortcut_commands(const ShortcutSet& set,
                                           std::span<const ShortcutPress> presses,
                                           std::string_view current_tool, bool keyboard_focus);

// Moves the key text to the end of the action's list (removing it from every
// other action first) and marks the set edited. An action the editor cannot
// carry out is refused: nothing changes and the answer is false.
bool bind_key(ShortcutSet& set, std::string_view action, std::string_view key_text);

// Removes every copy of the key text from the action's list and marks the set
// edited; an action without an entry changes nothing. Works on any action, so
// that keys of actions the editor cannot carry out can be cleared.
void unbind_key(ShortcutSet& set, std::string_view action, std::string_view key_text);

// The set's JSON text in the preferences file's pretty layout.
std::expected<std::string, json::JsonError> write_shortcut_set_json(const ShortcutSet& set);
// One set read from JSON text: one value, then only JSON white space.
std::expected<ShortcutSet, json::JsonError> read_shortcut_set_json(std::string_view text);

// Writes a copy whose `edited` is false to the path (the folder must exist).
std::expected<void, Error> save_shortcut_set(const ShortcutSet& set,
                                             const std::filesystem::path& path);
// The set stored in the file; none for a missing or unreadable file, text
// that is not UTF-8, malformed JSON or text after the value.
std::optional<ShortcutSet> load_shortcut_set(const std::filesystem::path& path);

// The name "Save Set" gives a set saved to `path`: the file name without its
// last extension ("my keys.json" -> "my keys"), invalid UTF-8 replaced; none
// when the path has no file name.
std::optional<std::string> shortcut_set_name_for(const std::filesystem::path& path);

}  // namespace nv::ui

namespace nv::json {

// The bindings object: action ids as keys (any text), each with an array of
// key texts. Written through the value tree so that every id is escaped and
// the ids come in the map's byte order.
template <>
struct Codec<nv::ui::ShortcutBindings> {
  static constexpr bool nullable = false;

  template <class Src>
  static bool read(Src& src, nv::ui::ShortcutBindings& out, ReadContext& ctx,
                   const FieldOptions& o) {
    const Kind k = src.kind(ctx);
    if (k == Kind::invalid) return false;
    if (k != Kind::object) return invalid_type(src, ctx, "a map");
    if (!src.enter_object(ctx)) return false;
    nv::ui::ShortcutBindings bindings;
    for (;;) {
      std::string_view key;
      const Step s = src.next_key(ctx, key);
      if (s == Step::error) return false;
      if (s == Step::end) break;
      std::string action(key);
      std::vector<std::string> keys;
      if (!Codec<std::vector<std::string>>::read(src, keys, ctx, o)) return false;
      bindings.insert_or_assign(std::move(action), std::move(keys));  // a repeat keeps the later
    }
    out = std::move(bindings);
    return true;
  }

  template <class W>
  static bool write(W& w, const nv::ui::ShortcutBindings& v, WriteContext& ctx) {
    Value object = Value::object();
    for (const auto& [action, keys] : v) {
      Value list = Value::array();
      for (const auto& key : keys) list.push_back(key);
      object[action] = std::move(list);
    }
    if (w.value(object)) return true;
    ctx.fail("string is not valid UTF-8");
    return false;
  }

  static Value schema(SchemaRegistry&, const FieldOptions&) {
    return Value{{"type", "object"},
                 {"additionalProperties", {{"type", "array"}, {"items", {{"type", "string"}}}}}};
  }
};

}  // namespace nv::json

namespace nv::ui {

constexpr auto json_record(json::Tag<ShortcutSet>) {
  return json::record<ShortcutSet>(
      {.name = "ShortcutSet", .description = "A named set of key bindings."},
      json::field("name", &ShortcutSet::name, {.presence = json::required}),
      json::field("edited", &ShortcutSet::edited, {.presence = json::required}),
      json::field("bindings", &ShortcutSet::bindings, {.presence = json::required}));
}

}  // namespace nv::ui
