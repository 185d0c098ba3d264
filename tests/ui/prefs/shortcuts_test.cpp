// Shortcut sets: key texts, lookups and the commands they give, the tool
// keys' cycling, binding and removing keys, the JSON form and set files.

#include "ui/prefs/shortcuts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/prefs/prefs_fixture.hpp"

namespace nv::ui {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

TEST(ShortcutSet, DefaultSetHoldsTheTableInIdOrder) {
  const ShortcutSet set = default_shortcut_set();
  EXPECT_EQ(set.name, "Norvane - Vantone");
  EXPECT_FALSE(set.edited);
  ASSERT_EQ(set.bindings.size(), 22u);
  std::vector<std::string> ids;
  for (const auto& [id, keys] : set.bindings) ids.push_back(id);
  EXPECT_EQ(ids.front(), "edit.copy");
  EXPECT_EQ(ids.back(), "tool:zoom");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(set.bindings.at("note.delete"), (std::vector<std::string>{"Delete", "Backspace"}));
  std::vector<std::string> unbound;
  for (const auto& [id, keys] : set.bindings)
    if (keys.empty()) unbound.push_back(id);
  EXPECT_EQ(unbound, (std::vector<std::string>{"tool:attack_speed", "tool:fade", "tool:pitch_drift",
                                               "tool:pitch_modulation", "tool:separation_type",
                                               "tool:sibilant_balance", "tool:time_handle"}));
  // Every default action is one the editor can carry out.
  for (const ShortcutTableRow& row : default_shortcut_table) {
    SCOPED_TRACE(row.action);
    EXPECT_TRUE(shortcut_action_usable(row.action));
  }
}

TEST(ShortcutKeys, ModifierWordsComeInOneOrderWhateverIsHeld) {
  struct Case {
    KeyModifiers held;
    std::string_view key;
    std::string_view text;
  };
  const Case cases[] = {
      {{}, "F2", "F2"},
      {{.ctrl = true}, "W", "Ctrl+W"},
      {{.command = true}, "Z", "Ctrl+Z"},
      {{.ctrl = true, .shift = true}, "Z", "Ctrl+Shift+Z"},
      {{.ctrl = true, .alt = true, .shift = true}, "A", "Ctrl+Alt+Shift+A"},
      {{.alt = true, .shift = true, .command = true}, "A", "Ctrl+Alt+Shift+A"},
      {{.alt = true}, "Delete", "Alt+Delete"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortcut_key_text(c.held, c.key), c.text);
  const auto names = shortcut_key_names();
  EXPECT_EQ(names.front(), "Down");
  EXPECT_NE(std::find(names.begin(), names.end(), "F35"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Q"), names.end());
  EXPECT_EQ(names.back(), "Clear");
}

TEST(ShortcutLookup, DefaultKeysGiveTheirCommands) {
  struct Case {
    std::string_view key;
    std::string_view current_tool;
    std::string_view command;
    json::Value args;
  };
  const Case cases[] = {
      {"Ctrl+Shift+Z", "", "edit.redo", json::Value::object()},
      {"Ctrl+Z", "", "edit.undo", json::Value::object()},
      {"Ctrl+W", "", "file.close", json::Value::object()},
      {"Delete", "", "note.delete", {{"select", "selected"}}},
      {"Backspace", "", "note.delete", {{"select", "selected"}}},
      {"F2", "main", "view.set_tool", {{"tool", "pitch"}}},
      {"F2", "pitch_drift", "view.set_tool", {{"tool", "pitch"}}},
      {"F4", "fade", "view.set_tool", {{"tool", "sibilant_balance"}}},
      {"F2", "fade", "view.set_tool", {{"tool", "pitch"}}},
      {"F6", "note_separation", "view.set_tool", {{"tool", "separation_type"}}},
      {"F6", "separation_type", "view.set_tool", {{"tool", "note_separation"}}},
      {"F8", "zoom", "view.set_tool", {{"tool", "zoom"}}},
  };
  const ShortcutSet set = default_shortcut_set();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " with " + std::string(c.current_tool));
    const auto action = find_bound_action(set, c.key);
    ASSERT_TRUE(action.has_value());
    const CommandCall call = shortcut_command(*action, c.current_tool);
    EXPECT_EQ(call.name, c.command);
    EXPECT_EQ(call.args, c.args);
  }
  EXPECT_FALSE(find_bound_action(set, "ctrl+z").has_value());  // key texts match exactly
  EXPECT_FALSE(find_bound_action(set, "F9").has_value());
}

TEST(ShortcutLookup, SecondAndThirdToolsOfAGroupAreNeverStepped) {
  EXPECT_EQ(next_tool_in_group("fade", "amplitude"), "fade");
  EXPECT_EQ(next_tool_in_group("fade", "fade"), "fade");
  EXPECT_EQ(next_tool_in_group("main", "pitch"), "main");
  EXPECT_EQ(next_tool_in_group("", "pitch"), "");
  EXPECT_EQ(next_tool_in_group("time", "time"), "time_handle");
  EXPECT_EQ(next_tool_in_group("time", "attack_speed"), "time");
}

TEST(ShortcutLookup, SmallerActionIdWinsAKeyBoundTwice) {
  ShortcutSet set{"two", false, {{"edit.redo", {"Ctrl+C"}}, {"edit.undo", {"Ctrl+C"}}}};
  EXPECT_EQ(find_bound_action(set, "Ctrl+C"), "edit.redo");
  set.bindings = {{"edit.copy", {"Ctrl+C"}}, {"edit.paste", {"Ctrl+C"}}};
  EXPECT_EQ(find_bound_action(set, "Ctrl+C"), "edit.copy");
}

TEST(ShortcutFrame, PressesBecomeCommandsInOrderAndToolsStepWithinTheFrame) {
  const ShortcutSet set = default_shortcut_set();
  const std::vector<ShortcutPress> three_f2 = {{"F2"}, {"F2"}, {"F2"}};
  std::vector<std::string> tools;
  for (const CommandCall& c : shortcut_commands(set, three_f2, "main", false))
    tools.push_back(c.args["tool"].get<std::string>());
  EXPECT_EQ(tools, (std::vector<std::string>{"pitch", "pitch_modulation", "pitch_drift"}));

  // A held key gives one command; its automatic repeats give none.
  const std::vector<ShortcutPress> held = {{"Ctrl+Z", false}, {"Ctrl+Z", true}, {"Ctrl+Z", true}};
  EXPECT_EQ(shortcut_commands(set, held, "", false).size(), 1u);
  // Nothing while a text field holds the keyboard.
  EXPECT_TRUE(shortcut_commands(set, three_f2, "main", true).empty());
  // An unbound key is passed over; the next press still counts.
  const std::vector<ShortcutPress> mixed = {{"F12"}, {"Delete"}};
  const auto calls = shortcut_commands(set, mixed, "", false);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "note.delete");
}

TEST(ShortcutBinding, BindingMovesTheKeyAndMarksTheSetEdited) {
  ShortcutSet set = default_shortcut_set();
  ASSERT_TRUE(bind_key(set, "tool:zoom", "F2"));
  EXPECT_TRUE(set.edited);
  EXPECT_TRUE(set.bindings.at("tool:pitch").empty());
  EXPECT_EQ(set.bindings.at("tool:zoom"), (std::vector<std::string>{"F8", "F2"}));
  const auto action = find_bound_action(set, "F2");
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(shortcut_command(*action, "pitch").args, (json::Value{{"tool", "zoom"}}));

  // Binding a key the action already has moves it to the end of its list.
  ASSERT_TRUE(bind_key(set, "note.delete", "Delete"));
  EXPECT_EQ(set.bindings.at("note.delete"), (std::vector<std::string>{"Backspace", "Delete"}));

  // A key bound to a secondary tool selects it whatever the current tool.
  ASSERT_TRUE(bind_key(set, "tool:fade", "Ctrl+Shift+F"));
  EXPECT_EQ(shortcut_command(*find_bound_action(set, "Ctrl+Shift+F"), "time").args,
            (json::Value{{"tool", "fade"}}));
}

TEST(ShortcutBinding, RemovingAKeyMarksTheSetEditedOnlyForAPresentAction) {
  ShortcutSet set = default_shortcut_set();
  unbind_key(set, "edit.copy", "Ctrl+C");
  EXPECT_TRUE(set.bindings.at("edit.copy").empty());
  EXPECT_TRUE(set.edited);
  set.edited = false;
  unbind_key(set, "edit.copy", "Ctrl+Q");  // a key the action does not hold
  EXPECT_TRUE(set.edited);
  set.edited = false;
  unbind_key(set, "edit.cut", "Ctrl+X");  // no entry
  EXPECT_FALSE(set.edited);
  EXPECT_FALSE(set.bindings.contains("edit.cut"));
}

// The fault this guards: a set could bind any text as an action, and a key
// bound to a name the editor has no command for still reached the
// dispatcher; such a binding had no row in the Shortcuts tab either.
TEST(ShortcutBinding, OnlyCommandsOfTheRegistryAndKnownToolsAreBound) {
  ShortcutSet set = default_shortcut_set();
  EXPECT_FALSE(bind_key(set, "project.erase_everything", "Ctrl+E"));
  EXPECT_FALSE(bind_key(set, "tool:lasso", "Ctrl+E"));
  EXPECT_FALSE(set.edited);
  EXPECT_FALSE(set.bindings.contains("project.erase_everything"));
  // A registry command outside the default table may be bound.
  EXPECT_TRUE(bind_key(set, "selection.invert", "Ctrl+D"));
  EXPECT_EQ(find_bound_action(set, "Ctrl+D"), "selection.invert");

  // Read from a file, an action that names nothing is kept, written back
  // and can have its keys removed, but its key runs nothing, and a usable
  // action holding the same key still answers it.
  auto read = read_shortcut_set_json(
      R"({"name": "odd", "edited": false, "bindings": {"aaa.nothing": ["Ctrl+Z"], "edit.undo": ["Ctrl+Z"], "zzz": ["F9"]}})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(find_bound_action(*read, "Ctrl+Z"), "edit.undo");
  EXPECT_FALSE(find_bound_action(*read, "F9").has_value());
  EXPECT_NE(write_shortcut_set_json(*read)->find("\"zzz\": [\n"), std::string::npos);
  unbind_key(*read, "zzz", "F9");
  EXPECT_TRUE(read->bindings.at("zzz").empty());
  EXPECT_EQ(shortcut_table_row("zzz"), nullptr);
  EXPECT_EQ(shortcut_table_row("edit.undo")->group, "Edit");
}

TEST(ShortcutJson, FormRoundTripsAndReadsByItsRules) {
  ShortcutSet set = default_shortcut_set();
  bind_key(set, "edit.undo", "Alt+Backspace");
  set.name = "Mine \"quoted\"";
  set.bindings["weird \"id\"\\"] = {"F9"};
  const auto text = write_shortcut_set_json(set);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 47), "{\n  \"name\": \"Mine \\\"quoted\\\"\",\n  \"edited\": true");
  const auto back = read_shortcut_set_json(*text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, set);

  struct Case {
    const char* name;
    std::string_view text;
    bool readable;
  };
  const Case cases[] = {
      {"all three keys", R"({"name": "a", "edited": false, "bindings": {}})", true},
      {"keys in any order, others skipped",
       R"({"bindings": {}, "x": [1], "edited": true, "name": "a"})", true},
      {"array form", R"(["a", false, {}])", true},
      {"array too short", R"(["a", false])", false},
      {"array too long", R"(["a", false, {}, 1])", false},
      {"missing edited", R"({"name": "a", "bindings": {}})", false},
      {"key twice", R"({"name": "a", "name": "b", "edited": false, "bindings": {}})", false},
      {"bindings not an object", R"({"name": "a", "edited": false, "bindings": []})", false},
      {"key text not a string", R"({"name": "a", "edited": false, "bindings": {"x": [1]}})", false},
      {"text after it", R"({"name": "a", "edited": false, "bindings": {}} x)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_shortcut_set_json(c.text).has_value(), c.readable);
  }
  // Inside "bindings" an action given twice keeps its later list.
  const auto twice = read_shortcut_set_json(
      R"({"name": "a", "edited": false, "bindings": {"edit.undo": ["Ctrl+Z"], "edit.undo": ["Ctrl+A"]}})");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->bindings.at("edit.undo"), (std::vector<std::string>{"Ctrl+A"}));
  // Sets that differ only in the order of one action's keys differ.
  ShortcutSet a{"s", false, {{"x", {"A", "B"}}}};
  ShortcutSet b{"s", false, {{"x", {"B", "A"}}}};
  EXPECT_NE(a, b);
}

TEST(ShortcutFiles, SavedSetReadsBackUneditedAndBadFilesGiveNothing) {
  TempFolder dir;
  ShortcutSet set = default_shortcut_set();
  bind_key(set, "edit.undo", "Ctrl+U");
  ASSERT_TRUE(set.edited);
  const auto path = dir / "my keys.json";
  ASSERT_TRUE(save_shortcut_set(set, path).has_value());
  EXPECT_TRUE(set.edited);  // the set itself is not changed
  const auto loaded = load_shortcut_set(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->edited);
  EXPECT_EQ(loaded->bindings, set.bindings);
  EXPECT_EQ(read_file(path).back(), '}');

  write_file(dir / "trailing.json", read_file(path) + "\n  \r\n");
  EXPECT_TRUE(load_shortcut_set(dir / "trailing.json").has_value());
  write_file(dir / "extra.json", read_file(path) + "{}");
  EXPECT_FALSE(load_shortcut_set(dir / "extra.json").has_value());
  write_file(dir / "latin1.json", "{\"name\": \"\xE9\", \"edited\": false, \"bindings\": {}}");
  EXPECT_FALSE(load_shortcut_set(dir / "latin1.json").has_value());
  EXPECT_FALSE(load_shortcut_set(dir / "missing.json").has_value());
  EXPECT_FALSE(load_shortcut_set("").has_value());
  // Saving does not create folders.
  EXPECT_FALSE(save_shortcut_set(set, dir / "no" / "such.json").has_value());
}

TEST(ShortcutFiles, SaveSetNamesTheSetAfterItsFile) {
  EXPECT_EQ(shortcut_set_name_for("/k/my keys.json"), "my keys");
  EXPECT_EQ(shortcut_set_name_for("/k/keys.tar.json"), "keys.tar");
  EXPECT_EQ(shortcut_set_name_for("plain"), "plain");
  EXPECT_EQ(shortcut_set_name_for("/k/bad\xFF.json"), "bad\xEF\xBF\xBD");
  EXPECT_FALSE(shortcut_set_name_for("/k/").has_value());
}

}  // namespace
}  // namespace nv::ui
