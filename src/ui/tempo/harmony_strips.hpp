#pragma once
// The key and chord strips above the note canvas ("Key Track" over "Chord
// Track"), their context menus, their keyboard commands and the small entry
// window in which a chord symbol or a key is typed for a beat range.
//
// The strips never change the project: a click selects, a border drag is one
// "move_border" command on release, a double-click splits a span or opens the
// entry window, and every edit is a CommandCall queued on the frame's list.
// Only the focused strip takes keys; a key it used is marked in the state
// (`took_keys`) so that the editor's shortcuts do not run it a second time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "model/music/chord_key.hpp"
#include "model/music/tempo_map.hpp"
#include "ui/tempo/tempo_pane.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

// Strip indices; `no_strip` where a strip is optional.
inline constexpr std::uint8_t chord_strip = 0;
inline constexpr std::uint8_t key_strip = 1;
inline constexpr std::uint8_t no_strip = 2;

struct HarmonyEntry {
  std::string text;
  double start_beat = 0;
  double end_beat = 0;
  std::uint8_t strip = chord_strip;
  bool focus_request = false;  // the text field takes the keyboard on the next frame
};

struct StripRow {
  std::uint8_t strip = chord_strip;
  Rect rect;
};

struct HarmonySpanLabel {
  std::string display;     // drawn in the box
  std::string entry_text;  // for commands and the entry window
  double start_beat = 0;
  double end_beat = 0;
};

struct HarmonyStripState {
  bool context_has_target = false;
  std::size_t context_target = 0;
  // Per strip (chord, key), in the order the spans were added; the last is
  // the current span, the first the one typing opens the entry window on.
  std::array<std::vector<std::size_t>, 2> selection;
  std::vector<StripRow> rows;  // this frame's rows
  std::optional<HarmonyEntry> entry;
  std::optional<std::vector<double>> pending_audition;  // Hz, taken by the layout
  std::size_t drag_index = 0;
  std::uint8_t drag_strip = chord_strip;
  std::uint8_t drag_edge = 2;  // 0 start, 1 end, 2 none
  double snap_beats = 1.0;
  double fine_snap_beats = 0.25;
  double split_margin_beats = 0.25;
  double new_span_beats = 4.0;
  double audition_base_note = 48.0;
  float row_height = 22.0F;
  float edge_tolerance = 5.0F;
  bool church_modes = false;
  bool audition_chords = false;
  bool export_lead_sheet_requested = false;
  std::uint8_t focused_strip = no_strip;

  // Set when a key press of this frame went to the focused strip; the
  // caller hands it to the shortcuts and clears it.
  bool took_keys = false;
  // The second release of a double-click is no click.
  bool after_double_click = false;
  // The labels per strip, and the spans and chord options they were made
  // from: they are made again only when those change.
  std::array<std::vector<HarmonySpanLabel>, 2> labels;
  std::vector<ChordSpan> labelled_chords;
  std::vector<KeySpan> labelled_keys;
  std::optional<ChordStyle> labelled_style;
  bool keys_labelled = false;
};

// The strip's labels for the project as it is now (harmony_span_labels, kept
// in the state while the spans and the chord options stay the same).
const std::vector<HarmonySpanLabel>& strip_labels(HarmonyStripState& state,
                                                  const ProjectState& project, std::uint8_t strip);

// The strips' colours (premultiplied RGBA) for the dark or the light theme.
struct HarmonyStripColors {
  Color background, title, label, chord_fill, key_fill, outline, selection;
};
HarmonyStripColors harmony_strip_colors(bool dark);

// The canvas's time axis: the time area's left and right x and the view
// window in samples, with the map that places beats on it.
struct StripTimeAxis {
  TimeToX x;
  const TempoMap* tempo = nullptr;

  float beat_x(double beat) const;
  double x_beat(float px) const;
};

// The strips shown, top to bottom (at most two; made without allocating).
struct VisibleStrips {
  std::array<std::uint8_t, 2> items{};
  std::size_t count = 0;

  const std::uint8_t* begin() const { return items.data(); }
  const std::uint8_t* end() const { return items.data() + count; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::uint8_t operator[](std::size_t i) const { return items[i]; }
};
// [key, chord] as the view flags show them, the key strip always first.
VisibleStrips visible_harmony_strips(const ProjectState& project);
std::string_view strip_title(std::uint8_t strip);
// "F# minor": the tonic's sharp name and the lower-case mode word.
std::string harmony_key_label(std::uint8_t tonic, KeyMode mode);
void harmony_span_labels(const ProjectState& project, std::uint8_t strip,
                         std::vector<HarmonySpanLabel>& out);
// The seven keys that share the key's notes, from the parent major; none for
// an open key.
std::vector<std::pair<std::uint8_t, KeyMode>> relative_keys(std::uint8_t tonic, KeyMode mode);

// "keys.enter" or "chords.set" for a typed text over a beat range.
CommandCall submit_harmony_entry(std::uint8_t strip, std::string_view text, double start_beat,
                                 double end_beat);
// The current chord's frequencies into pending_audition, while Audition
// Chords is on.
void queue_chord_audition(HarmonyStripState& state, std::uint8_t strip,
                          const ProjectState& project);

// The whole band: every visible strip, the focus release and the keys.
void draw_harmony_strips(HarmonyStripState& state, Ui& ui, const Rect& area,
                         const StripTimeAxis& axis, const ProjectState& project,
                         const HarmonyStripColors& colors, std::vector<CommandCall>& calls);
void draw_harmony_strip(HarmonyStripState& state, Ui& ui, const StripRow& row,
                        const StripTimeAxis& axis, const ProjectState& project,
                        const HarmonyStripColors& colors, std::vector<CommandCall>& calls);

// The menu body of a strip row, for the target of the latest secondary click.
void harmony_context_menu(HarmonyStripState& state, Ui& ui, std::uint8_t strip,
                          const std::vector<HarmonySpanLabel>& labels, const ProjectState& project,
                          std::vector<CommandCall>& calls);

// The focused strip's keys.
void harmony_strip_keys(HarmonyStripState& state, Ui& ui, const ProjectState& project,
                        std::vector<CommandCall>& calls);
void step_strip_selection(std::vector<std::size_t>& selection, std::size_t count, int delta,
                          bool extend);
void transpose_strip_selection(std::uint8_t strip, const std::vector<std::size_t>& selection,
                               int steps, bool diatonic, std::vector<CommandCall>& calls);

// The entry window ("Chord Track entry" or "Key Track entry") while open.
void draw_harmony_windows(HarmonyStripState& state, Ui& ui, std::vector<CommandCall>& calls);
// Its body; raises accept or cancel.
void harmony_entry_body(Ui& ui, HarmonyEntry& entry, bool& accept, bool& cancel);

}  // namespace nv::ui
