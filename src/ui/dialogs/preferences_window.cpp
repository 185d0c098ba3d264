/*
 * Draws the preferences record as tabs whose widgets write straight into it, and turns key presses
 * into command calls. `preferences_window` copies the record at the start of a frame, binds a key
 * that a row was waiting for, draws the selected tab, then compares record and copy to decide
 * whether to save, switch statistics and queue calls. What must outlast a frame, such as a waiting
 * action or calls held back during a drag, lives in `PreferencesWindowState`. `apply_shortcuts`
 * belongs after the window in a frame, since it needs to know whether the window took the key.
 * Both build key texts the same way, so a captured key matches when it is pressed later.
 */
#include "ui/dialogs/preferences_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "telemetry/telemetry.hpp"
#include "ui/dialogs/dialog_row.hpp"
#include "ui/prefs/shortcuts.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

namespace {

constexpr float window_width = 520;        // the window's default width
constexpr float window_height = 560;       // its first height (it can be resized)
constexpr float combo_width = 200;         // the choice lists' field width
constexpr float text_field_width = 200;    // one-line text fields
constexpr float filter_field_width = 120;  // the Shortcuts tab's filter fields
constexpr float gap_before_statistics = 12;
constexpr Color notice_colour{255, 170, 90, 255};

// These texts are both what the list shows and what the record stores, so rewording an entry
// leaves records with the old text matching no entry.
constexpr std::string_view pitch_label_choices[] = {"english", "german", "solfege"};
constexpr std::string_view chord_spelling_choices[] = {"symbols", "names"};
constexpr std::string_view recording_format_choices[] = {"wav", "aiff"};
constexpr std::uint32_t sample_rate_choices[] = {44100, 48000, 88200, 96000, 192000};
constexpr std::uint32_t buffer_size_choices[] = {64, 128, 256, 512, 1024, 2048};

constexpr float contrast_min = 0, contrast_max = 100;
constexpr float tuning_min_hz = 415, tuning_max_hz = 466;
constexpr float undo_min = 1, undo_max = 100;

// Folds the ASCII letters A to Z and leaves other bytes as they are, so accented letters still
// compare by exact case.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A choice list over texts: the stored text shown, each entry selectable.
void text_choices(Ui& ui, std::string_view label, std::string& field,
                  std::span<const std::string_view> entries) {
  // The stored text is shown even when it is not among the entries; it then stays unchanged until
  // the user picks one.
  ui.combo(label, field, combo_width, [&](Ui& list) {
    for (std::string_view entry : entries)
      if (list.selectable_label(field == entry, entry).activated()) field = std::string(entry);
  });
}

// The same list over numbers: a stored value outside the entries, say 22050 as a sample rate, is
// shown as it is and kept until an entry is picked.
void number_choices(Ui& ui, std::string_view label, std::uint32_t& field,
                    std::span<const std::uint32_t> entries) {
  ui.combo(label, std::to_string(field), combo_width, [&](Ui& list) {
    for (std::uint32_t entry : entries)
      if (list.selectable_label(field == entry, std::to_string(entry)).activated()) field = entry;
  });
}

// A choice list whose first entry stands for the empty text.
void named_choices(Ui& ui, std::string_view label, std::string& field, std::string_view empty_label,
                   const std::vector<std::string>& names) {
  // The empty label is for display; the record keeps an empty text, so the label can be reworded
  // without touching saved preferences.
  ui.combo(label, field.empty() ? empty_label : std::string_view(field), combo_width,
           [&](Ui& list) {
             if (list.selectable_label(field.empty(), empty_label).activated()) field.clear();
             for (const std::string& name : names)
               if (list.selectable_label(field == name, name).activated()) field = name;
           });
}

// Offers the known device names as a list. With no names to offer, a text field takes its place,
// so a device can still be typed in and a stored name stays visible.
void device_row(Ui& ui, std::string_view label, std::string& field,
                const std::vector<std::string>& devices) {
  if (!devices.empty()) {
    named_choices(ui, label, field, "System default", devices);
    return;
  }
  dialog_row(ui, [&](Ui& row) {
    row.label(label);
    row.text_edit(field, text_field_width);
  });
}

// The "Maximum undo levels" slider writes whole numbers; a value below 0
// gives 0 and one past the range saturates.
std::uint64_t undo_levels_from_slider(float value) {
  // Rounds to the nearest whole number, halves away from zero: 29.6 gives 30, 2.5 gives 3 and 0.4
  // gives 0.
  const double rounded = std::round(static_cast<double>(value));
  // Written as a negated comparison so that NaN, which compares false with everything, also gives
  // 0 and never reaches the cast.
  if (!(rounded > 0)) return 0;
  // The largest 64-bit value has no exact double and becomes 2^64 here, so the test must be "at
  // least": a double of 2^64 would be out of range for the cast below, which is undefined
  // behaviour.
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

void user_interface_tab(Ui& ui, PreferencesWindowState& s, Preferences& p) {
  ui.combo("Language", "English", combo_width, [&](Ui& list) {
    if (list.selectable_label(p.language == "english", "English").activated())
      p.language = "english";
  });
  text_choices(ui, "Pitch labels", p.pitch_labels, pitch_label_choices);
  text_choices(ui, "Chord spelling", p.chord_spelling, chord_spelling_choices);
  const Response contrast = ui.slider("Contrast", p.contrast, contrast_min, contrast_max, "%.0f");
  // The slider edits a float copy, written back when it reports a change, so that merely drawing
  // the tab does not replace the stored value with its float rounding. The undo levels below work
  // the same way.
  float tuning = static_cast<float>(p.default_tuning_hz);
  const Response tuning_slider =
      ui.slider("Default tuning A4 Hz", tuning, tuning_min_hz, tuning_max_hz, "%.1f");
  if (tuning_slider.changed) p.default_tuning_hz = tuning;
  float levels = static_cast<float>(p.undo_levels);
  const Response levels_slider =
      ui.slider("Maximum undo levels", levels, undo_min, undo_max, "%.0f");
  if (levels_slider.changed) p.undo_levels = undo_levels_from_slider(levels);
  // Read by `preferences_window` after the tabs are drawn, to hold back the carrying calls. A new
  // slider for a carried value must be added here, or its drag would queue calls for each step.
  s.slider_held = contrast.pressed || tuning_slider.pressed || levels_slider.pressed;
  ui.checkbox(p.show_tooltips, "Show tooltips");
  dialog_row(ui, [&](Ui& row) {
    row.label("External Scales Folder");
    row.text_edit(p.external_scales_folder, text_field_width);
  });
}

void audio_tab(Ui& ui, const PreferencesWindowState& s, Preferences& p) {
  // With one audio system or none there is nothing to choose, so the row is left out and the
  // stored choice stays as it is.
  if (s.audio_systems.size() > 1)
    named_choices(ui, "Audio system", p.audio_host, "Platform default", s.audio_systems);
  device_row(ui, "Master output", p.audio_device, s.output_devices);
  device_row(ui, "Default input", p.input_device, s.input_devices);
  number_choices(ui, "Sample rate", p.sample_rate, sample_rate_choices);
  number_choices(ui, "Buffer size", p.buffer_size, buffer_size_choices);
  ui.checkbox(p.ignore_buffer_underruns, "Ignore buffer underruns");
  for (const std::string& notice : s.audio_notices)
    ui.label_colored(notice, notice_colour, FontId{13, FontFamily::Proportional});
}

// What the rows of the Shortcuts tab asked for in this frame.
struct ShortcutRequests {
  std::optional<std::pair<std::string, std::string>> removal;  // action, key text
  std::optional<std::string> capture;
};

void shortcut_row(Ui& ui, std::string_view group, const std::string& action,
                  const std::vector<std::string>& keys, const std::optional<std::string>& waiting,
                  ShortcutRequests& requests) {
  // An action that is not usable still lists its keys with their remove buttons; it just gets no
  // "Assign" button.
  const bool usable = shortcut_action_usable(action);
  dialog_row(ui, [&](Ui& row) {
    std::string title = std::string(group) + ": " + action;
    if (!usable) title += " (not a command)";
    row.label(title);
    for (const std::string& key : keys) {
      row.label(key);
      if (row.button("x " + key).activated()) requests.removal = {action, key};
    }
    if (!usable) return;  // nothing can be assigned to it
    // Marks the row whose action is waiting. Pressing "Assign" on another row moves the wait
    // there, as one action can wait at a time.
    const bool capturing = waiting && *waiting == action;
    if (row.button(capturing ? "Press keys..." : "Assign").activated()) requests.capture = action;
  });
}

void shortcut_set_row(Ui& ui, PreferencesWindowState& s, ShortcutSet& set) {
  dialog_row(ui, [&](Ui& row) {
    row.label("Set file");
    row.text_edit(s.set_file, text_field_width);
    if (row.button("Save Set").activated() && !s.set_file.empty()) {
      const std::filesystem::path path(s.set_file);
      // The name is taken from the path before saving, so that the file is written with it; a path
      // that yields no name leaves the set's own.
      if (auto name = shortcut_set_name_for(path)) set.name = *name;
      // The edited mark goes away after a successful save; a failed one keeps it, so the title
      // still shows "(edited)".
      if (save_shortcut_set(set, path)) set.edited = false;
    }
    if (row.button("Load Set").activated()) {
      // A loaded set replaces the current one whole, its bindings, name and edited mark together.
      // When nothing could be loaded the current set stays.
      if (auto loaded = load_shortcut_set(std::filesystem::path(s.set_file)))
        set = std::move(*loaded);
    }
    if (row.button("Reset to Default").activated()) set = default_shortcut_set();
  });
}

void shortcuts_tab(Ui& ui, PreferencesWindowState& s, ShortcutSet& set) {
  ui.label("Set: " + set.name + (set.edited ? " (edited)" : ""));
  dialog_row(ui, [&](Ui& row) {
    row.label("Command");
    row.text_edit(s.command_filter, filter_field_width);
    row.label("Key");
    row.text_edit(s.key_filter, filter_field_width);
  });
  const std::optional<std::string> waiting = s.capture;
  ShortcutRequests requests;
  // Gives an action without bindings an empty list to refer to. Being static it outlives the
  // reference below, and no key list is copied per row.
  static const std::vector<std::string> no_keys;
  for (const ShortcutTableRow& row : default_shortcut_table) {
    const std::string action(row.action);
    const auto it = set.bindings.find(action);
    const auto& keys = it == set.bindings.end() ? no_keys : it->second;
    if (!shortcut_row_passes(action, keys, s.command_filter, s.key_filter)) continue;
    shortcut_row(ui, row.group, action, keys, waiting, requests);
  }
  // Actions outside the table keep a row of their own, so that what a set
  // file binds is always shown and can be removed.
  for (const auto& [action, keys] : set.bindings) {
    // Table actions were drawn by the loop above; without this test each bound one would appear
    // twice.
    if (shortcut_table_row(action) != nullptr) continue;
    if (!shortcut_row_passes(action, keys, s.command_filter, s.key_filter)) continue;
    shortcut_row(ui, "Other", action, keys, waiting, requests);
  }
  // Carried out after both loops, because removing a key changes the bindings that the loops and
  // the rows' key lists refer to.
  if (requests.removal) unbind_key(set, requests.removal->first, requests.removal->second);
  // The wait begins with the next frame's keys: this frame's were looked at before the tabs were
  // drawn.
  if (requests.capture) s.capture = requests.capture;
  shortcut_set_row(ui, s, set);
}

void updates_tab(Ui& ui, PreferencesWindowState& s, Preferences& p) {
  ui.checkbox(p.check_updates_at_launch, "Check for updates automatically at launch");
  ui.label(
      "The check asks the GitHub releases of the Norvane - Vantone repository for the newest "
      "version. Nothing is downloaded.");
  if (ui.button("Check Now").activated()) {
    // Created on first use and then kept, so a later press starts the same checker again and its
    // status survives closing the window.
    if (!s.updates) s.updates = std::make_shared<UpdateChecker>();
    s.updates->start();
  }
  const UpdateStatus status = s.updates ? s.updates->status() : UpdateStatus{NoCheckYet{}};
  ui.label(update_status_text(status, running_version));
  // The answer arrives from another thread, not as input, so frames are asked for until the status
  // changes; otherwise the old text could stay on screen.
  if (std::holds_alternative<CheckingForUpdate>(status)) ui.context().request_repaint();
  ui.add_space(gap_before_statistics);
  ui.checkbox(p.send_usage_statistics, "Send anonymous usage statistics");
  ui.label(
      "Sends Google Analytics a random installation id, the version, the operating system, the "
      "plug-in format, the host's name, how often each editor command is used, and how long the "
      "editor is open. Never file names, audio, notes or anything typed.");
  if (ui.button("Privacy policy").activated()) s.open_url = std::string(privacy_page);
}

// The first key press of the frame (repeats too) while an action waits.
void take_captured_key(PreferencesWindowState& s, Ui& ui, ShortcutSet& set) {
  s.took_key = false;
  if (!s.capture) return;
  for (const InputEvent& e : ui.context().input().events) {
    if (e.kind != InputEvent::Kind::Key || !e.pressed) continue;
    // Set before the key is examined, so Escape counts as taken too: it cancels the wait without
    // also running a command bound to it.
    s.took_key = true;
    if (e.key != Key::Escape) {
      const KeyModifiers held{.ctrl = e.modifiers.ctrl,
                              .alt = e.modifiers.alt,
                              .shift = e.modifiers.shift,
                              .command = e.modifiers.command};
      bind_key(set, *s.capture, shortcut_key_text(held, shortcut_key_name(e.key)));
    }
    // One press ends the wait, whether it bound something or not. Further presses in the same
    // frame are not bound.
    s.capture.reset();
    return;
  }
}

}  // namespace

void apply_shortcuts(Ui& ui, const ShortcutSet& set, std::string_view current_tool,
                     std::vector<CommandCall>& commands, bool key_taken) {
  if (key_taken) return;
  Context& ctx = ui.context();
  // The focus as the frame began: a text field that held the keyboard then
  // received this frame's keys.
  if (ctx.requests().wants_keyboard) return;
  // The frame's presses are collected in order and handed over together, so that a later press can
  // build on the tool an earlier one chose.
  std::vector<ShortcutPress> presses;
  const KeyClaims& claimed = ctx.requests().claimed_keys;
  for (const InputEvent& e : ctx.input().events) {
    if (e.kind != InputEvent::Kind::Key || !e.pressed) continue;
    if (claimed.claimed(e.key)) continue;  // a view took it this frame
    const KeyModifiers held{.ctrl = e.modifiers.ctrl,
                            .alt = e.modifiers.alt,
                            .shift = e.modifiers.shift,
                            .command = e.modifiers.command};
    // The text must be built exactly as in `take_captured_key`, or captured bindings would not be
    // found. Repeats are passed on with their flag, not dropped here.
    presses.push_back({shortcut_key_text(held, shortcut_key_name(e.key)), e.repeat});
  }
  if (presses.empty()) return;
  for (CommandCall& call : shortcut_commands(set, presses, current_tool, false))
    commands.push_back(std::move(call));
}

void start_update_check_at_launch(PreferencesWindowState& state, const Preferences& preferences) {
  if (!preferences.check_updates_at_launch) return;
  if (!state.updates) state.updates = std::make_shared<UpdateChecker>();
  state.updates->start();
}

// Six keys have a name in shortcut texts that is set here; the others use the toolkit's name.
// Bindings are stored as such texts, so changing a name here would leave existing bindings for
// that key without a match.
std::string_view shortcut_key_name(Key key) {
  switch (key) {
    case Key::ArrowLeft:
      return "Left";
    case Key::ArrowRight:
      return "Right";
    case Key::ArrowUp:
      return "Up";
    case Key::ArrowDown:
      return "Down";
    case Key::LeftBracket:
      return "OpenBracket";
    case Key::RightBracket:
      return "CloseBracket";
    default:
      return key_name(key);
  }
}

// Keep this in step with `preference_commands`: a carried field missing here would be saved when
// changed, but its change alone would not queue the calls for the open project.
bool carried_values_differ(const Preferences& a, const Preferences& b) {
  return a.pitch_labels != b.pitch_labels || a.undo_levels != b.undo_levels ||
         !(a.default_tuning_hz == b.default_tuning_hz);
}

bool shortcut_row_passes(std::string_view action, const std::vector<std::string>& keys,
                         std::string_view command_filter, std::string_view key_filter) {
  // An empty command filter is found in every action and so hides nothing. The filter "UNDO" lets
  // "edit.undo" through.
  if (lower(action).find(lower(command_filter)) == std::string::npos) return false;
  if (key_filter.empty()) return true;
  const std::string wanted = lower(key_filter);
  // Part of one key text is enough. An action without keys has nothing to match, so any key filter
  // hides it.
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
    return lower(key).find(wanted) != std::string::npos;
  });
}

void preferences_tabs(PreferencesWindowState& state, Ui& ui, PreferencesFrame& frame) {
  Preferences& p = frame.preferences;
  dialog_row(ui, [&](Ui& row) {
    for (std::size_t i = 0; i < std::size(preferences_tab_labels); ++i) {
      // The position in the label list is taken as the enum value, so labels and `PreferencesTab`
      // must keep the same order and count.
      const auto tab = static_cast<PreferencesTab>(i);
      if (row.selectable_label(state.tab == tab, preferences_tab_labels[i]).activated())
        state.tab = tab;
    }
  });
  ui.separator();
  switch (state.tab) {
    case PreferencesTab::UserInterface:
      user_interface_tab(ui, state, p);
      break;
    case PreferencesTab::AudioCache:
      // The supplied body edits the switch in place through the reference, so the change is
      // noticed by the record comparison like any other; its calls join the frame's list.
      if (frame.audio_cache_tab) {
        for (CommandCall& call : frame.audio_cache_tab(ui, p.detect_after_transfer))
          frame.commands.push_back(std::move(call));
      } else {
        ui.checkbox(p.detect_after_transfer, "Detect audio after transfer");
      }
      break;
    case PreferencesTab::Audio:
      audio_tab(ui, state, p);
      break;
    case PreferencesTab::Recording:
      text_choices(ui, "Recording file format", p.recording_format, recording_format_choices);
      break;
    case PreferencesTab::Shortcuts:
      shortcuts_tab(ui, state, p.shortcuts);
      break;
    case PreferencesTab::Updates:
      updates_tab(ui, state, p);
      break;
  }
}

void preferences_window(PreferencesWindowState& state, Ui& ui, PreferencesFrame& frame) {
  // Cleared before the early return below, so that a key captured in one frame does not go on
  // blocking shortcuts in later ones.
  state.took_key = false;
  // Closed and waiting for no key, the window can change nothing (and a
  // steady frame copies nothing).
  if (!state.open && !state.capture && !state.carry_pending) return;
  Preferences& p = frame.preferences;
  // Copied before the key capture, so that a newly bound key counts as a change and is saved, even
  // while the window is closed.
  const Preferences before = p;
  take_captured_key(state, ui, p.shortcuts);
  // Drawing the User Interface tab sets this again. If the window is closed or another tab chosen
  // in mid-drag, it stays false and the pending calls go out instead of waiting for ever.
  state.slider_held = false;
  if (state.open) {
    WindowSpec spec;
    spec.title = "Preferences";
    spec.open = &state.open;
    spec.default_size = Vec2{window_width, window_height};
    ui.window(spec, [&](Ui& body) { preferences_tabs(state, body, frame); });
  }
  if (p != before) {
    if (frame.path) (void)save_preferences(p, *frame.path);  // a failed save is tried again later
    // Acts when the switch itself changed, not on each save. A function given by the frame takes
    // precedence over the process's service, and with neither the preference is just stored.
    if (p.send_usage_statistics != before.send_usage_statistics) {
      if (frame.set_usage_statistics) {
        frame.set_usage_statistics(p.send_usage_statistics);
      } else if (auto running = telemetry::current_telemetry()) {
        telemetry::set_usage_statistics_enabled(*running, p.send_usage_statistics);
      }
    }
    // Adds to what is already pending: the frame in which a drag ends may show no change of its
    // own, and must not forget those before it.
    state.carry_pending = state.carry_pending || carried_values_differ(p, before);
  }
  // Dragging the tuning from 440 to 442 marks the calls pending in each frame that changes it,
  // while the held slider keeps them back; on release they are queued once, with 442. A new pitch
  // label choice holds no slider, so its calls go out in the same frame.
  if (state.carry_pending && !state.slider_held) {
    for (CommandCall& call : preference_commands(p)) frame.commands.push_back(std::move(call));
    state.carry_pending = false;
  }
}

}  // namespace nv::ui
