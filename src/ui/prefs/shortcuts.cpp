/*
 * Turns the key presses of a frame into editor commands and edits, saves and loads the binding
 * sets that decide the mapping. A press is already a key text when it arrives. shortcut_commands
 * looks it up with find_bound_action, and shortcut_command builds the call, stepping through a
 * tool group where one applies. shortcut_action_usable is the shared gate: both lookup and binding
 * ask it, so a set may hold actions that never run. Apart from constant tables and a list of key
 * names built once, no state is kept here; callers own the sets and pass in the current tool.
 */
#include "ui/prefs/shortcuts.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/view_state.hpp"
#include "platform/folders.hpp"
#include "platform/unicode_text.hpp"
#include "ui/prefs/text_file.hpp"

namespace nv::ui {

namespace {

// An id with this prefix is judged by the tool names alone and never looked up in the command
// registry.
constexpr std::string_view tool_prefix = "tool:";

// The tool groups: a key of a group's first tool steps through the group.
constexpr std::array<std::array<std::string_view, 3>, 4> tool_groups{{
    {"pitch", "pitch_modulation", "pitch_drift"},
    {"amplitude", "fade", "sibilant_balance"},
    {"time", "time_handle", "attack_speed"},
    {"note_separation", "separation_type", ""},
}};

// The key names in the order of the list of names a key text may end with:
// the named keys, the digits, the letters, F1 to F35, then the system keys.
constexpr std::string_view named_keys[] = {"Down",
                                           "Left",
                                           "Right",
                                           "Up",
                                           "Escape",
                                           "Tab",
                                           "Backspace",
                                           "Enter",
                                           "Space",
                                           "Insert",
                                           "Delete",
                                           "Home",
                                           "End",
                                           "PageUp",
                                           "PageDown",
                                           "Copy",
                                           "Cut",
                                           "Paste",
                                           "Colon",
                                           "Comma",
                                           "Backslash",
                                           "Slash",
                                           "Pipe",
                                           "Questionmark",
                                           "Exclamationmark",
                                           "OpenBracket",
                                           "CloseBracket",
                                           "OpenCurlyBracket",
                                           "CloseCurlyBracket",
                                           "Backtick",
                                           "Minus",
                                           "Period",
                                           "Plus",
                                           "Equals",
                                           "Semicolon",
                                           "Quote"};
constexpr std::string_view system_keys[] = {"BrowserBack",
                                            "BrowserForward",
                                            "BrowserRefresh",
                                            "BrowserSearch",
                                            "BrowserHome",
                                            "BrowserFavorites",
                                            "BrowserStop",
                                            "MediaPlayPause",
                                            "MediaTrackNext",
                                            "MediaTrackPrevious",
                                            "MediaStop",
                                            "AudioVolumeMute",
                                            "AudioVolumeDown",
                                            "AudioVolumeUp",
                                            "LaunchMail",
                                            "LaunchApp1",
                                            "LaunchApp2",
                                            "ShiftLeft",
                                            "ShiftRight",
                                            "ControlLeft",
                                            "ControlRight",
                                            "AltLeft",
                                            "AltRight",
                                            "SuperLeft",
                                            "SuperRight",
                                            "IntlBackslash",
                                            "CapsLock",
                                            "NumLock",
                                            "ScrollLock",
                                            "PrintScreen",
                                            "Pause",
                                            "Menu",
                                            "Fn",
                                            "Eject",
                                            "Help",
                                            "Power",
                                            "Sleep",
                                            "Clear"};
constexpr int function_key_count = 35;  // F1 to F35

// The order of these steps is the order callers of shortcut_key_names see.
std::vector<std::string> build_key_names() {
  std::vector<std::string> names(std::begin(named_keys), std::end(named_keys));
  // The arguments (1, c) build a string of one character.
  for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
  for (char c = 'A'; c <= 'Z'; ++c) names.emplace_back(1, c);
  for (int f = 1; f <= function_key_count; ++f) names.push_back("F" + std::to_string(f));
  names.insert(names.end(), std::begin(system_keys), std::end(system_keys));
  return names;
}

// Cuts a table cell at each bar: "Delete|Backspace" gives two texts in that order. Empty pieces
// are dropped, so "" gives an empty list rather than a list holding one empty key.
std::vector<std::string> split_keys(std::string_view keys) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t bar = keys.find('|');
    // Without a further bar, find answers npos and substr takes all that is left, so the last
    // piece is stored before the loop ends.
    const std::string_view piece = keys.substr(0, bar);
    if (!piece.empty()) out.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    keys.remove_prefix(bar + 1);
  }
  return out;
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The editor's own actions that are not registry commands: the root takes
// them up before the dispatcher.
constexpr std::array<std::string_view, 1> editor_actions{"file.close"};

// Invalid UTF-8 sequences each replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // The longest valid sequence starting here (1 to 4 bytes), else one byte replaced.
    std::size_t take = 0;
    // Lengths are tried from one byte up and the first valid one is taken. No shorter part of a
    // multi-byte character is valid by itself, so each pass copies exactly one character.
    for (std::size_t n = 1; n <= 4 && i + n <= text.size(); ++n)
      if (is_valid_utf8(text.substr(i, n))) {
        take = n;
        break;
      }
    // Only one byte is skipped, so that a valid character right after a broken one survives: the
    // bytes E2 82 41 become two replacement characters and then "A".
    if (take == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, take));
      i += take;
    }
  }
  return out;
}

}  // namespace

// Rows without keys still get an entry with an empty list, so each action of the table is present
// in the set.
ShortcutSet default_shortcut_set() {
  ShortcutSet set{std::string(default_shortcut_set_name), false, {}};
  for (const ShortcutTableRow& row : default_shortcut_table)
    set.bindings.insert_or_assign(std::string(row.action), split_keys(row.keys));
  return set;
}

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed.
const ShortcutTableRow* shortcut_table_row(std::string_view action) {
  for (const ShortcutTableRow& row : default_shortcut_table)
    if (row.action == action) return &row;
  return nullptr;
}

// The list is built on the first call and kept until the program ends, so the returned span does
// not dangle.
std::span<const std::string> shortcut_key_names() {
  static const std::vector<std::string> names = build_key_names();
  return names;
}

// Lookup compares whole texts, so the modifier order here must match the stored one. Ctrl and
// command together still add a single "Ctrl+": command and shift with "Z" give "Ctrl+Shift+Z".
std::string shortcut_key_text(KeyModifiers held, std::string_view key_name) {
  std::string text;
  if (held.ctrl || held.command) text += "Ctrl+";
  if (held.alt) text += "Alt+";
  if (held.shift) text += "Shift+";
  text += key_name;
  return text;
}

// The prefix settles the matter: an unknown tool is refused at once.
bool shortcut_action_usable(std::string_view action) {
  if (starts_with(action, tool_prefix))
    return tool_from_name(action.substr(tool_prefix.size())).has_value();
  if (std::find(editor_actions.begin(), editor_actions.end(), action) != editor_actions.end())
    return true;
  return find_command(action) != nullptr;
}

std::optional<std::string> find_bound_action(const ShortcutSet& set, std::string_view key_text) {
  for (const auto& [action, keys] : set.bindings) {
    if (std::find(keys.begin(), keys.end(), key_text) == keys.end()) continue;
    // An unusable action does not end the search, so a usable one later in the order can still
    // take the key. If "edit.copy" and "tool:main" both hold it, "edit.copy" wins by byte order.
    if (shortcut_action_usable(action)) return action;
  }
  return std::nullopt;
}

std::string next_tool_in_group(std::string_view name, std::string_view current) {
  for (const auto& group : tool_groups) {
    if (group[0] != name) continue;
    // The last group has two tools and an empty third place; counting that place would make the
    // step after "separation_type" select an empty name.
    const std::size_t size = group[2].empty() ? 2 : 3;
    // The remainder wraps the step: for "pitch" with "pitch_drift" current, i is 2 and (2 + 1) % 3
    // is 0, which gives "pitch" again.
    for (std::size_t i = 0; i < size; ++i)
      if (group[i] == current) return std::string(group[(i + 1) % size]);
    return std::string(group[0]);
  }
  return std::string(name);
}

CommandCall shortcut_command(std::string_view action, std::string_view current_tool) {
  if (starts_with(action, tool_prefix)) {
    const std::string tool = next_tool_in_group(action.substr(tool_prefix.size()), current_tool);
    return CommandCall{"view.set_tool", json::Value{{"tool", tool}}};
  }
  // This command is sent with an argument naming the selected notes; the actions below go out with
  // an empty object.
  if (action == "note.delete")
    return CommandCall{"note.delete", json::Value{{"select", "selected"}}};
  return CommandCall{std::string(action), json::Value::object()};
}

std::vector<CommandCall> shortcut_commands(const ShortcutSet& set,
                                           std::span<const ShortcutPress> presses,
                                           std::string_view current_tool, bool keyboard_focus) {
  std::vector<CommandCall> out;
  if (keyboard_focus) return out;
  // A local copy follows the tool through the frame, as the calls have not run yet. Two F2 presses
  // under the default set, starting from "main", give "pitch" and then "pitch_modulation".
  std::string tool(current_tool);
  for (const ShortcutPress& press : presses) {
    if (press.repeat) continue;
    const auto action = find_bound_action(set, press.key_text);
    if (!action) continue;
    CommandCall call = shortcut_command(*action, tool);
    if (call.name == "view.set_tool") tool = call.args["tool"].get<std::string>();
    out.push_back(std::move(call));
  }
  return out;
}

bool bind_key(ShortcutSet& set, std::string_view action, std::string_view key_text) {
  // Checked before anything is touched, so a refused action costs no other action its key.
  if (!shortcut_action_usable(action)) return false;
  // The action's own list is included, so binding a key it already has moves it to the end without
  // a duplicate. Lists emptied here stay in the set.
  for (auto& [id, keys] : set.bindings) std::erase(keys, key_text);
  auto it = set.bindings.find(action);
  if (it == set.bindings.end())
    it = set.bindings.emplace(std::string(action), std::vector<std::string>{}).first;
  it->second.emplace_back(key_text);
  set.edited = true;
  return true;
}

// The entry remains even when its last key goes, and the set counts as edited even when the list
// did not hold the key text.
void unbind_key(ShortcutSet& set, std::string_view action, std::string_view key_text) {
  const auto it = set.bindings.find(action);
  if (it == set.bindings.end()) return;
  std::erase(it->second, key_text);
  set.edited = true;
}

std::expected<std::string, json::JsonError> write_shortcut_set_json(const ShortcutSet& set) {
  return json::write_text(set, {.pretty = true, .indent = 2});
}

std::expected<ShortcutSet, json::JsonError> read_shortcut_set_json(std::string_view text) {
  // Tested before parsing, so that such input gets this message instead of a parser's.
  if (!is_valid_utf8(text)) {
    json::JsonError e;
    e.message = "the text is not UTF-8";
    return std::unexpected(std::move(e));
  }
  return json::read_text<ShortcutSet>(text);
}

std::expected<void, Error> save_shortcut_set(const ShortcutSet& set,
                                             const std::filesystem::path& path) {
  // The flag is cleared on a copy; the caller's set keeps its own value, whether or not the write
  // succeeds.
  ShortcutSet copy = set;
  copy.edited = false;
  // The text is complete before the file is touched, so a set that cannot be encoded leaves an
  // existing file as it was.
  auto text = write_shortcut_set_json(copy);
  if (!text) return std::unexpected(make_error(text.error().message));
  return write_text_file(path, *text);
}

// Every failure gives the same empty answer; the reason is dropped. The edited flag comes back as
// the file states it.
std::optional<ShortcutSet> load_shortcut_set(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto set = read_shortcut_set_json(*text);
  if (!set) return std::nullopt;
  return std::move(*set);
}

// Only the last extension goes: "my.keys.json" gives "my.keys", while ".json" counts as a whole
// name and stays. A path ending in a separator has no file name. File names may hold arbitrary
// bytes, and read_shortcut_set_json refuses text that is not UTF-8, hence the replacement.
std::optional<std::string> shortcut_set_name_for(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  return replace_invalid_utf8(path.stem().native());
}

}  // namespace nv::ui
