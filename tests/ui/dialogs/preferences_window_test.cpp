// The Preferences window through the headless seam: each control to the
// field it writes, the file written in the frame of the change with the
// three carrying calls, key capture, the Shortcuts tab's rows and set file
// row, and the Updates tab.

#include "ui/dialogs/preferences_window.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ui/dialogs/driver.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {
namespace {

using test::Driver;

// Reads the bytes unchanged, so the start of a saved file can be compared exactly. A file that
// cannot be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One editor's preferences, its file in a fresh folder, and the window.
struct Editor {
  // Only the folder is made here. The preferences file does not exist until the window writes it,
  // which lets a test check that drawing alone saves nothing.
  Editor() {
    char pattern[] = "/tmp/nv-prefs-window-XXXXXX";
    folder = ::mkdtemp(pattern);
    path = folder / "preferences.json";
    state.open = true;
  }
  // Runs at the end of each loop round and also when an ASSERT leaves the test early, so every
  // Editor starts and ends with its own folder.
  ~Editor() { std::filesystem::remove_all(folder); }

  // Builds the frame's data anew for each draw, so a test may change any member between two steps.
  // Calls to the statistics callback are recorded in order, which makes both their number and
  // their values checkable.
  void draw(Ui& ui) {
    PreferencesFrame frame{
        preferences, path, calls, {}, [&](bool on) { statistics.push_back(on); }};
    preferences_window(state, ui, frame);
    // Sticky on purpose: a key press spans several frames, and a later frame without a capture
    // must not erase the fact that an earlier one took the key.
    took_a_key = took_a_key || state.took_key;
  }
  // Reads the file again each time, so it shows what is on disk and not what is in memory. It
  // needs a path, so it cannot be used once a test has reset that.
  Preferences saved() const { return load_preferences(*path); }

  std::filesystem::path folder;
  std::optional<std::filesystem::path> path;
  Preferences preferences;
  PreferencesWindowState state;
  std::vector<CommandCall> calls;
  std::vector<bool> statistics;
  bool took_a_key = false;  // some frame's key press went to a capture
  // Declared last, so the members its lambda draws from are constructed before it and destroyed
  // after it. The lambda holds this, which means that an Editor must stay where it was created and
  // not be copied or moved.
  Driver driver{[this](Ui& ui) { draw(ui); }};
};

TEST(PreferencesWindow, AChangeIsSavedAtOnceAndCarriedValuesReachTheProject) {
  Editor e;
  ASSERT_TRUE(e.driver.shows("Preferences"));
  EXPECT_TRUE(e.calls.empty());  // nothing changed, nothing queued
  // Drawing the window is not a change: the file appears only after the first click on a control.
  EXPECT_FALSE(std::filesystem::exists(*e.path));
  ASSERT_TRUE(e.driver.click("Show tooltips"));
  EXPECT_FALSE(e.preferences.show_tooltips);
  EXPECT_FALSE(e.saved().show_tooltips);
  // A preference the project does not carry queues nothing: the undo levels
  // call would be an undo step of the project.
  EXPECT_TRUE(e.calls.empty());
  // A combo's accessible label is its name and the value shown. The first click opens the list and
  // the second chooses the entry; once the value changes, so does the label to look for.
  ASSERT_TRUE(e.driver.click("Pitch labels: english"));
  ASSERT_TRUE(e.driver.click("german"));
  ASSERT_EQ(e.calls.size(), 3u);
  EXPECT_EQ(e.calls[0],
            (CommandCall{"view.set_option", {{"name", "pitch_names"}, {"value", "german"}}}));
  // One carried change sends all three calls, in this order, with the current values of the other
  // two: 25 levels and 440 Hz are the defaults, untouched here. Later tests rely on the undo
  // levels being at index 1.
  EXPECT_EQ(e.calls[1], (CommandCall{"options.set_undo_levels", {{"levels", 25}}}));
  EXPECT_EQ(e.calls[2], (CommandCall{"scale.set_default_reference_pitch", {{"hz", 440.0}}}));
  EXPECT_EQ(e.saved().pitch_labels, "german");
}

// The fault this guards: every frame of a slider drag queued the carrying
// calls, each "options.set_undo_levels" an undo step of the project, so a
// second of dragging pushed the user's own edits out of the undo history.
TEST(PreferencesWindow, ASliderDragIsSavedAsItGoesAndCarriedOnceAtTheEnd) {
  // One slider whose value the project carries and one whose value it does not. Both must save
  // during the drag, but only the first may queue calls.
  for (const char* slider : {"Maximum undo levels", "Contrast"}) {
    SCOPED_TRACE(slider);
    Editor e;
    const AccessNode* n = e.driver.node(slider);
    ASSERT_NE(n, nullptr);
    // The rectangle is copied because the node belongs to the last drawn frame, and the drag below
    // draws new ones.
    const Rect field = n->rect;
    const Vec2 from{field.min.x + 20, field.center().y};
    const Vec2 to{field.min.x + 150, field.center().y};
    std::vector<std::size_t> calls_per_frame;
    // Goes past the driver to the headless run, so that each frame can be wrapped. The growth of
    // calls in one frame is what tells a single carrying at the end from one per frame.
    e.driver.headless().run(Script{}.drag(from, to, 10).frames(), [&](Ui& ui) {
      const std::size_t before = e.calls.size();
      e.draw(ui);
      calls_per_frame.push_back(e.calls.size() - before);
    });
    EXPECT_EQ(e.saved(), e.preferences);  // the file follows the drag
    const bool carried = std::string_view(slider) == "Maximum undo levels";
    if (carried) {
      EXPECT_NE(e.preferences.undo_levels, 25u);
      ASSERT_EQ(e.calls.size(), 3u);  // one carrying of the whole gesture
      EXPECT_EQ(e.calls[1].args["levels"], e.preferences.undo_levels);
      // The total is 3 and the last frame alone accounts for 3, so every earlier frame of the drag
      // queued nothing.
      EXPECT_EQ(calls_per_frame.back(), 3u);  // in the frame of the release
    } else {
      EXPECT_NE(e.preferences.contrast, 50.0f);
      EXPECT_TRUE(e.calls.empty());
    }
  }
}

TEST(PreferencesWindow, ChoiceListsWriteTheirValues) {
  struct Case {
    PreferencesTab tab;
    const char* list;   // the combo's label as shown ("Label: shown")
    const char* entry;  // the entry clicked
    // A plain function pointer is enough because the checks capture nothing. The same check runs
    // on the preferences in memory and on those read back from the file.
    void (*check)(const Preferences&);
    // Rows that leave this out expect no calls. A preference that becomes carried by the project
    // needs its count set in its row.
    std::size_t calls = 0;  // the carrying calls (pitch labels only)
  };
  const Case cases[] = {
      {PreferencesTab::UserInterface, "Pitch labels: english", "solfege",
       [](const Preferences& p) { EXPECT_EQ(p.pitch_labels, "solfege"); }, 3},
      {PreferencesTab::UserInterface, "Chord spelling: symbols", "names",
       [](const Preferences& p) { EXPECT_EQ(p.chord_spelling, "names"); }},
      {PreferencesTab::Audio, "Sample rate: 48000", "96000",
       [](const Preferences& p) { EXPECT_EQ(p.sample_rate, 96000u); }},
      {PreferencesTab::Audio, "Buffer size: 512", "64",
       [](const Preferences& p) { EXPECT_EQ(p.buffer_size, 64u); }},
      {PreferencesTab::Recording, "Recording file format: wav", "aiff",
       [](const Preferences& p) { EXPECT_EQ(p.recording_format, "aiff"); }},
      {PreferencesTab::Audio, "Master output: System default", "Speakers",
       [](const Preferences& p) { EXPECT_EQ(p.audio_device, "Speakers"); }},
      {PreferencesTab::Audio, "Audio system: ALSA", "Platform default",
       [](const Preferences& p) { EXPECT_EQ(p.audio_host, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Editor e;
    // Set in memory before the first draw, so that the combo's label reads "Audio system: ALSA"
    // and the case can find it. Two systems are listed below because with a single one the choice
    // is not shown.
    e.preferences.audio_host = "ALSA";
    e.state.tab = c.tab;
    e.state.audio_systems = {"ALSA", "JACK"};
    e.state.output_devices = {"Speakers", "Headphones"};
    ASSERT_TRUE(e.driver.click(c.list));
    ASSERT_TRUE(e.driver.click(c.entry));
    c.check(e.preferences);
    c.check(e.saved());
    EXPECT_EQ(e.calls.size(), c.calls);
  }
}

TEST(PreferencesWindow, AudioTabWithoutDeviceListsShowsTextFields) {
  Editor e;
  e.state.tab = PreferencesTab::Audio;
  e.state.audio_systems = {"ALSA"};  // one system: no choice to offer
  e.state.audio_notices = {"The output device could not be opened."};
  // No device lists are given, so the output and the input are text fields; with a list of outputs
  // the same tab offers a combo, as in the table above. The missing system choice leaves exactly
  // two fields.
  e.driver.idle();
  EXPECT_FALSE(e.driver.shows("Audio system: Platform default"));
  EXPECT_TRUE(e.driver.shows("Master output"));
  EXPECT_TRUE(e.driver.shows("Default input"));
  EXPECT_EQ(e.driver.headless().last().nodes_of(AccessRole::TextInput).size(), 2u);
  EXPECT_TRUE(e.driver.shows("The output device could not be opened."));
  // Index 1 is the second text field on the tab, the default input. A new field placed before it
  // would shift this index.
  ASSERT_TRUE(e.driver.type(1, "USB Mic"));
  EXPECT_EQ(e.saved().input_device, "USB Mic");
}

TEST(PreferencesWindow, TabsAndTheCloseBox) {
  Editor e;
  for (std::string_view label : preferences_tab_labels) {
    ASSERT_TRUE(e.driver.click(label));
    // The labels are indexed by the enum's value, so the two must keep the same order. A tab added
    // to one and not the other, or in another place, fails here.
    EXPECT_EQ(preferences_tab_labels[static_cast<std::size_t>(e.state.tab)], label);
  }
  // The loop ends on the last tab, Updates, whose button is used to tell an open window from a
  // closed one.
  EXPECT_TRUE(e.driver.shows("Check Now"));
  e.state.open = false;
  EXPECT_FALSE(e.driver.shows("Check Now"));
  EXPECT_EQ(e.state.tab, PreferencesTab::Updates);  // kept while closed
}

TEST(PreferencesWindow, KeyCaptureBindsTheNextKeyAndEscapeBindsNothing) {
  Editor e;
  e.state.tab = PreferencesTab::Shortcuts;
  // The filter leaves a single row, so that "Assign" names just one button.
  e.state.command_filter = "edit.redo";
  ASSERT_TRUE(e.driver.click("Assign"));
  EXPECT_EQ(e.state.capture, "edit.redo");
  EXPECT_TRUE(e.driver.shows("Press keys..."));
  e.calls.clear();
  // Escape ends the capture and is not bound itself. The set stays equal to the default one, so it
  // is not marked as edited either.
  e.driver.key(Key::Escape);
  EXPECT_FALSE(e.state.capture.has_value());
  EXPECT_EQ(e.preferences.shortcuts, default_shortcut_set());
  EXPECT_TRUE(e.calls.empty());

  // A capture is taken also while the window is closed.
  e.state.command_filter = "edit.copy";
  ASSERT_TRUE(e.driver.click("Assign"));
  // Closed between the click and the key press: the capture lives in the state, not in the visible
  // window, and still has to end with the next key.
  e.state.open = false;
  e.driver.key(Key::Z, Modifiers{.ctrl = true, .shift = true});
  EXPECT_FALSE(e.state.capture.has_value());
  EXPECT_TRUE(e.took_a_key);
  // The new key is added after the default one instead of replacing it.
  EXPECT_EQ(e.preferences.shortcuts.bindings.at("edit.copy"),
            (std::vector<std::string>{"Ctrl+C", "Ctrl+Shift+Z"}));
  // Ctrl+Shift+Z belonged to edit.redo in the default set. A key serves one command at a time, so
  // binding it elsewhere takes it away there and leaves an empty list, not a missing entry.
  EXPECT_TRUE(e.preferences.shortcuts.bindings.at("edit.redo").empty());
  EXPECT_TRUE(e.preferences.shortcuts.edited);
  EXPECT_EQ(e.saved().shortcuts, e.preferences.shortcuts);
  EXPECT_TRUE(e.calls.empty());
}

TEST(PreferencesWindow, AssignOnASecondRowMovesTheCapture) {
  Editor e;
  e.state.tab = PreferencesTab::Shortcuts;
  // The capture is planted on a row that the filter then hides. Assign on the visible row must
  // take it over, so that the key goes to the row clicked last.
  e.state.capture = "edit.undo";
  e.state.command_filter = "tool:zoom";
  ASSERT_TRUE(e.driver.click("Assign"));
  EXPECT_EQ(e.state.capture, "tool:zoom");
  e.driver.key(Key::ArrowUp, Modifiers{.alt = true});
  EXPECT_EQ(e.preferences.shortcuts.bindings.at("tool:zoom"),
            (std::vector<std::string>{"F8", "Alt+Up"}));
}

TEST(PreferencesWindow, ShortcutFiltersChooseTheRows) {
  struct Case {
    const char* command;
    const char* key;
    std::vector<std::string> rows;
  };
  // Both filters ignore case. "ctrl+z" finds edit.undo alone, since the text does not occur in the
  // Ctrl+Shift+Z of edit.redo. "TOOL:P" matches three tools, and the rows are compared in order.
  const Case cases[] = {
      {"undo", "", {"Edit: edit.undo"}},
      {"", "ctrl+z", {"Edit: edit.undo"}},
      {"", "CTRL+Z", {"Edit: edit.undo"}},
      {"TOOL:P",
       "",
       {"Tools: tool:pitch", "Tools: tool:pitch_modulation", "Tools: tool:pitch_drift"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + "/" + c.key);
    Editor e;
    e.state.tab = PreferencesTab::Shortcuts;
    e.state.command_filter = c.command;
    e.state.key_filter = c.key;
    e.driver.idle();
    std::vector<std::string> rows;
    // Command rows are picked out of all the labels by their ": ". The line with the set's name
    // has one as well, so labels that start with "Set: " are left out.
    for (const AccessNode* n : e.driver.headless().last().nodes_of(AccessRole::Label))
      if (n->label.find(": ") != std::string::npos && n->label.rfind("Set: ", 0) != 0)
        rows.push_back(n->label);
    EXPECT_EQ(rows, c.rows);
  }
  // The key filter f shows every row with a function key.
  EXPECT_TRUE(shortcut_row_passes("tool:main", {"F1"}, "", "f"));
  EXPECT_FALSE(shortcut_row_passes("edit.undo", {"Ctrl+Z"}, "", "f"));
  // The f in "tool:fade" does not count, because the key filter looks only at keys. A command
  // without keys cannot pass a key filter that has text in it.
  EXPECT_FALSE(shortcut_row_passes("tool:fade", {}, "", "f"));
}

// The fault this guards: an action that the set binds outside the default
// table had no row, so its keys could be neither seen nor removed.
TEST(PreferencesWindow, BindingsOutsideTheTableHaveRowsAndCanBeRemoved) {
  Editor e;
  e.state.tab = PreferencesTab::Shortcuts;
  // Written straight into the bindings, since neither action is in the default table. The first is
  // a real command and may be assigned keys; the second is not, so its row only offers removal.
  e.preferences.shortcuts.bindings["selection.invert"] = {"Ctrl+I"};
  e.preferences.shortcuts.bindings["zzz.gone"] = {"F11"};
  e.state.command_filter = "zzz";
  EXPECT_TRUE(e.driver.shows("Other: zzz.gone (not a command)"));
  EXPECT_FALSE(e.driver.shows("Assign"));  // nothing can be assigned to it
  ASSERT_TRUE(e.driver.click("x F11"));
  // Removal empties the list but keeps the entry: at() would throw if the entry had been erased.
  EXPECT_TRUE(e.preferences.shortcuts.bindings.at("zzz.gone").empty());
  e.state.command_filter = "invert";
  EXPECT_TRUE(e.driver.shows("Other: selection.invert"));
  EXPECT_TRUE(e.driver.shows("Assign"));
  ASSERT_TRUE(e.driver.click("x Ctrl+I"));
  EXPECT_TRUE(e.saved().shortcuts.bindings.at("selection.invert").empty());
}

TEST(PreferencesWindow, RemovingTheOnlyKeyLeavesTheLabelAndAssign) {
  Editor e;
  e.state.tab = PreferencesTab::Shortcuts;
  e.state.command_filter = "file.close";
  ASSERT_TRUE(e.driver.click("x Ctrl+W"));
  EXPECT_TRUE(e.preferences.shortcuts.bindings.at("file.close").empty());
  EXPECT_TRUE(e.driver.shows("Set: Norvane - Vantone (edited)"));
  // The row and its Assign button must outlive the last key, or the command could not be given a
  // key again from this window.
  EXPECT_TRUE(e.driver.shows("File: file.close"));
  EXPECT_TRUE(e.driver.shows("Assign"));
  EXPECT_FALSE(e.driver.shows("Ctrl+W"));
}

TEST(PreferencesWindow, SetFileRowSavesLoadsAndResets) {
  Editor e;
  e.state.tab = PreferencesTab::Shortcuts;
  // Hides all command rows, leaving the set file row to work on. The extra key bound below makes
  // the set differ from the default, so that saving, resetting and loading can be told apart.
  e.state.command_filter = "nothing matches this";
  bind_key(e.preferences.shortcuts, "edit.undo", "Ctrl+U");
  const std::string file = (e.folder / "my keys.json").string();
  e.state.set_file = file;
  ASSERT_TRUE(e.driver.click("Save Set"));
  // Saving names the set after the file without its extension, so "my keys.json" gives "my keys",
  // and clears the edited mark.
  EXPECT_EQ(e.preferences.shortcuts.name, "my keys");
  EXPECT_FALSE(e.preferences.shortcuts.edited);
  // rfind with position 0 returning 0 means "starts with". The order of the keys and the indent of
  // two spaces are thereby part of what is checked.
  EXPECT_EQ(read_all(file).rfind("{\n  \"name\": \"my keys\",\n  \"edited\": false,\n", 0), 0u);

  ASSERT_TRUE(e.driver.click("Reset to Default"));
  EXPECT_EQ(e.preferences.shortcuts, default_shortcut_set());
  EXPECT_EQ(e.saved().shortcuts, default_shortcut_set());

  // set_file still holds the path used for saving, so this loads what was written before the
  // reset: the default Ctrl+Z followed by the added Ctrl+U.
  ASSERT_TRUE(e.driver.click("Load Set"));
  EXPECT_EQ(e.preferences.shortcuts.name, "my keys");
  EXPECT_EQ(e.preferences.shortcuts.bindings.at("edit.undo"),
            (std::vector<std::string>{"Ctrl+Z", "Ctrl+U"}));

  // A file that cannot be read leaves the set as it is.
  e.state.set_file = (e.folder / "missing.json").string();
  // A full copy taken before the failed load, so that the name, the bindings and the edited mark
  // are all compared.
  const ShortcutSet before = e.preferences.shortcuts;
  ASSERT_TRUE(e.driver.click("Load Set"));
  EXPECT_EQ(e.preferences.shortcuts, before);
}

TEST(PreferencesWindow, UsageStatisticsSwitchFollowsInTheSameFrame) {
  Editor e;
  e.state.tab = PreferencesTab::Updates;
  ASSERT_TRUE(e.driver.click("Send anonymous usage statistics"));
  // One call with false: the switch was on by default, and one click reports one change. Opening
  // the tab reports nothing.
  EXPECT_EQ(e.statistics, (std::vector<bool>{false}));
  EXPECT_FALSE(e.saved().send_usage_statistics);
  ASSERT_TRUE(e.driver.click("Check for updates automatically at launch"));
  EXPECT_EQ(e.statistics.size(), 1u);  // only that switch reaches the service
  EXPECT_TRUE(e.saved().check_updates_at_launch);
}

TEST(PreferencesWindow, CheckNowShowsTheStatusOfTheCheck) {
  Editor e;
  e.state.tab = PreferencesTab::Updates;
  // A checker with a function that returns a fixed answer takes the place of a network request, so
  // the result does not depend on a connection.
  e.state.updates = std::make_shared<UpdateChecker>(
      [](RunCancel&) -> std::expected<std::string, std::string> {
        return R"({"tag_name": "v0.7.0", "html_url": "https://r.example/0.7.0"})";
      },
      "https://r.example");
  ASSERT_TRUE(e.driver.click("Check Now"));
  // The check finishes on its own time, so the test waits for it, at most 30 seconds, before it
  // reads the status. Drawing at once could still show a running check.
  ASSERT_TRUE(e.state.updates->wait_idle(std::chrono::seconds(30)));
  // The v of the tag is dropped for display, and the page's address is shown beside the version.
  EXPECT_TRUE(e.driver.shows("Version 0.7.0 is available: https://r.example/0.7.0"));
  EXPECT_TRUE(e.calls.empty());  // a check changes no preference
}

TEST(PreferencesWindow, WithoutAPathChangesStillReachTheProject) {
  Editor e;
  // Without a path the window has nowhere to save. The project must still get its three calls, and
  // no file may appear under another name in the folder.
  e.path.reset();
  ASSERT_TRUE(e.driver.click("Pitch labels: english"));
  ASSERT_TRUE(e.driver.click("solfege"));
  EXPECT_EQ(e.calls.size(), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(e.folder));
}

TEST(PreferencesWindow, KeyNamesFollowTheSetsSpelling) {
  EXPECT_EQ(shortcut_key_name(Key::ArrowDown), "Down");
  EXPECT_EQ(shortcut_key_name(Key::LeftBracket), "OpenBracket");
  EXPECT_EQ(shortcut_key_name(Key::F5), "F5");
  EXPECT_EQ(shortcut_key_name(Key::Num7), "7");
  EXPECT_EQ(shortcut_key_name(Key::Delete), "Delete");
  for (Key k : {Key::ArrowDown, Key::Backtick, Key::Quote, Key::Space, Key::Z}) {
    // The list is kept in a variable so that begin and end belong to the same object. Each name
    // made from a key must also occur in the list of known names, or a captured key could be
    // stored under an unknown spelling.
    const auto names = shortcut_key_names();
    EXPECT_NE(std::find(names.begin(), names.end(), shortcut_key_name(k)), names.end())
        << shortcut_key_name(k);
  }
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

TEST(PreferencesWindow, TheLaunchCheckRunsOnlyWhenThePreferenceAsks) {
  PreferencesWindowState state;
  Preferences p;
  // With the default preferences the launch starts nothing and does not even create a checker.
  start_update_check_at_launch(state, p);
  EXPECT_EQ(state.updates, nullptr);
  p.check_updates_at_launch = true;
  // A checker already in the state is used as it is, so the failing function given here is the one
  // that runs. Its error text then reaches the status line.
  state.updates = std::make_shared<UpdateChecker>(
      [](RunCancel&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("offline"));
      },
      "https://r.example");
  start_update_check_at_launch(state, p);
  ASSERT_TRUE(state.updates->wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(update_status_text(state.updates->status(), running_version),
            "The update check failed: offline");
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

// A frame with these key presses (and their releases) and nothing else.
FrameInput keys_frame(double time, std::vector<std::pair<Key, Modifiers>> keys,
                      bool repeat = false) {
  // Each pair becomes one pressed key event, in the order given, and repeat applies to all of
  // them. Building the frame by hand allows several presses in a single frame.
  FrameInput in;
  in.time = time;
  for (auto [key, mods] : keys) {
    InputEvent down;
    down.kind = InputEvent::Kind::Key;
    down.key = key;
    down.pressed = true;
    down.repeat = repeat;
    down.modifiers = mods;
    in.events.push_back(down);
  }
  return in;
}

TEST(Shortcuts, KeyPressesOfAFrameBecomeTheirCommands) {
  const ShortcutSet set = default_shortcut_set();
  std::string field;
  // Read by the draw lambda through a reference, so the text field can be added and removed
  // between frames. The same holds for taken.
  bool with_field = false;
  bool taken = false;
  std::vector<CommandCall> calls;
  Headless h;
  auto draw = [&](Ui& ui) {
    if (with_field) ui.text_edit(field, 200);
    apply_shortcuts(ui, set, "main", calls, taken);
  };
  double t = 0;
  h.frame(keys_frame(t += 0.1, {}), draw);
  // The current tool passed in stays "main", yet three presses of F2 in one frame give three
  // different tools. Each press must therefore step on from the tool chosen by the one before it,
  // not from the tool passed in.
  h.frame(keys_frame(t += 0.1, {{Key::F2, {}}, {Key::F2, {}}, {Key::F2, {}}}), draw);
  std::vector<std::string> tools;
  for (const CommandCall& c : calls) tools.push_back(c.args["tool"].get<std::string>());
  EXPECT_EQ(tools, (std::vector<std::string>{"pitch", "pitch_modulation", "pitch_drift"}));

  calls.clear();
  h.frame(keys_frame(t += 0.1, {{Key::Z, Modifiers{.ctrl = true, .shift = true}}}), draw);
  h.frame(keys_frame(t += 0.1, {{Key::Z, Modifiers{.ctrl = true, .shift = true}}}, true), draw);
  ASSERT_EQ(calls.size(), 1u);  // the repeat gives nothing
  EXPECT_EQ(calls[0], (CommandCall{"edit.redo", json::Value::object()}));

  calls.clear();
  // The key is delivered as usual but has already been used by a capture, so no command may come
  // of it. Otherwise assigning Delete to a command would also delete.
  taken = true;  // the Preferences window's capture took the key
  h.frame(keys_frame(t += 0.1, {{Key::Delete, {}}}), draw);
  EXPECT_TRUE(calls.empty());
  taken = false;

  // While a text field is being edited, F2 does nothing.
  Headless typing;
  with_field = true;
  // The field has to be drawn once before its position can be read. A separate Headless is used,
  // so its focus does not depend on the frames above.
  typing.run(Script{}.idle().frames(), draw);
  const Vec2 at = typing.last().nodes_of(AccessRole::TextInput).front()->rect.center();
  calls.clear();
  // The click gives the field the keyboard, and the idle step lets that take effect before F2
  // arrives.
  typing.run(Script{}.click(at).idle().key(Key::F2).frames(), draw);
  EXPECT_TRUE(calls.empty());
  // Without the field the same key selects the tool.
  with_field = false;
  // The field is no longer drawn, so the idle frames let the toolkit notice that nothing is being
  // edited. The same F2 then gives one command, which shows that the field alone had held it back.
  typing.run(Script{}.idle(3).key(Key::F2).frames(), draw);
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace nv::ui
