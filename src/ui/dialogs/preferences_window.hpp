#pragma once
// The Preferences window: six tabs (User Interface, Audio Cache, Audio,
// Recording, Shortcuts, Updates) over the editor window's `Preferences`. It
// has no OK button: at the end of every frame in which anything changed, the
// record is written to "preferences.json" (when the editor holds its path),
// the usage-statistics switch follows its preference, and the three calls
// that carry preferences into the open project are queued.
//
// The three carrying calls are queued only when a carried value (pitch
// labels, undo levels, default tuning) changed, and for a slider once, when
// its drag ends: "options.set_undo_levels" is an undo step of the project,
// so queueing the calls for every change (a contrast drag, a check box)
// would mark the project changed and, at thirty steps a second, push the
// user's own edits out of the undo history.
//
// Key capture: "Assign" on a row makes the window wait for a key; the next
// key press (also while the window is closed) is bound to that action
// (Escape binds nothing). The press that is captured is reported in
// `PreferencesWindowState::took_key`, so that the editor does not also run
// what that key was bound to before.
//
// The Shortcuts tab lists the 22 default actions and, after them, every
// other action the set binds, so that a binding read from a set file stays
// visible and can be removed; keys are only ever assigned to actions the
// editor can carry out.
//
// Thread safety: the editor's window thread; the update status is shared
// with the release check's thread (release_check.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/prefs/preferences.hpp"
#include "ui/prefs/release_check.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/input.hpp"

namespace nv::ui {

class Ui;

enum class PreferencesTab : std::uint8_t {
  UserInterface,
  AudioCache,
  Audio,
  Recording,
  Shortcuts,
  Updates
};
inline constexpr std::string_view preferences_tab_labels[] = {
    "User Interface", "Audio Cache", "Audio", "Recording", "Shortcuts", "Updates"};

struct PreferencesWindowState {
  bool open = false;
  PreferencesTab tab = PreferencesTab::UserInterface;
  std::string command_filter;
  std::string key_filter;
  std::string set_file;
  std::optional<std::string> capture;  // the action waiting for a key press
  bool took_key = false;               // this frame's first key press went to the capture
  bool slider_held = false;            // a slider of the window is being dragged
  bool carry_pending = false;          // a carried value changed; its calls are not queued yet
  // Names the Audio tab offers and the host's audio set-up messages; kept
  // up to date by the editor root (empty in the plug-ins).
  std::vector<std::string> audio_systems;
  std::vector<std::string> output_devices;
  std::vector<std::string> input_devices;
  std::vector<std::string> audio_notices;
  // The release check; made at the first "Check Now" unless given.
  std::shared_ptr<UpdateChecker> updates;
  // A page the user asked to open ("Privacy policy"), for the window glue.
  std::optional<std::string> open_url;
};

// What the window works on in one frame.
struct PreferencesFrame {
  Preferences& preferences;
  const std::optional<std::filesystem::path>& path;  // none: changes stay in memory
  std::vector<CommandCall>& commands;
  // The Audio Cache tab's body (the editor root's); it edits the switch and
  // returns its command calls. Without one the tab shows the switch alone.
  std::function<std::vector<CommandCall>(Ui&, bool& detect_after_transfer)> audio_cache_tab;
  // Switches the running usage statistics; without one, the process's
  // usage-statistics service, when it runs.
  std::function<void(bool on)> set_usage_statistics;
};

inline constexpr std::string_view privacy_page = "https://norvane.example/privacy";

// Once per frame, after the layout, with the root region.
void preferences_window(PreferencesWindowState& state, Ui& ui, PreferencesFrame& frame);

// Whether two records differ in what preference_commands carries.
bool carried_values_differ(const Preferences& a, const Preferences& b);

// The window's contents: the tab row and the selected tab.
void preferences_tabs(PreferencesWindowState& state, Ui& ui, PreferencesFrame& frame);

// The standalone application's one check at start-up, when the preference
// asks for it; its outcome shows on the Updates tab.
void start_update_check_at_launch(PreferencesWindowState& state, const Preferences& preferences);

// The frame's key presses turned into the bound command calls (called by the
// editor root once per frame, after the windows): nothing while a text field holds
// the keyboard or when the Preferences window took this frame's key for a
// capture (`PreferencesWindowState::took_key`); repeats are ignored, and a
// tool key steps from the tool an earlier press of the frame chose.
void apply_shortcuts(Ui& ui, const ShortcutSet& set, std::string_view current_tool,
                     std::vector<CommandCall>& commands, bool key_taken = false);

// The name a shortcut key text ends with for a toolkit key ("Up", "F5", "A").
std::string_view shortcut_key_name(Key key);

// Whether the Shortcuts tab shows an action under the two filters: the
// command filter, lower-cased, in the action id; the key filter empty or,
// lower-cased, in one of its key texts lower-cased.
bool shortcut_row_passes(std::string_view action, const std::vector<std::string>& keys,
                         std::string_view command_filter, std::string_view key_filter);

}  // namespace nv::ui
