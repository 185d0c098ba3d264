#pragma once
// The row of chips at the end of the top bar: the current source's detection
// algorithm, the key at the playhead, the song tempo and the meter at the
// playhead. The algorithm chip drops down the algorithm menu, the key chip
// opens the Scale window, the tempo chip the tempo menu (standalone) or the
// Host Tempo window (plug-ins). The bar keeps no state; it queues commands
// and raises requests of the editor state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/runtime/project_state.hpp"
#include "model/music/algorithm.hpp"
#include "ui/shell/command_call.hpp"
#include "ui/toolkit/theme.hpp"

namespace nv::ui {

struct AlgorithmRow {
  Algorithm value;
  std::string_view name;     // sent with "source.set_algorithm"
  std::string_view display;  // shown
};
// In the menu's order.
inline constexpr std::array<AlgorithmRow, 6> kAlgorithmRows{{
    {Algorithm::universal, "universal", "Universal"},
    {Algorithm::percussive, "percussive", "Percussive"},
    {Algorithm::percussive_pitched, "percussive_pitched", "Percussive Pitched"},
    {Algorithm::melodic, "melodic", "Melodic"},
    {Algorithm::poly_sustain, "poly_sustain", "Polyphonic Sustain"},
    {Algorithm::poly_decay, "poly_decay", "Polyphonic Decay"},
}};

// The source the algorithm chip shows: the source of the first selected note,
// else the document's first source; none without sources.
std::optional<std::uint32_t> header_source_id(const ProjectState& project);
// Its algorithm's display name, or "None".
std::string current_algorithm_label(const ProjectState& project);
// The arguments of the menu's "source.set_algorithm": the algorithm and the
// source the chip shows, so the command acts on what the user sees.
json::Value algorithm_menu_args(const ProjectState& project, const AlgorithmRow& row);

// "<tonic> <mode>", e.g. "F# minor".
std::string key_label(std::uint8_t tonic, KeyMode mode);
// The key at the playhead (sample clamped to 0), else the first key, else "No key".
std::string header_key_text(const ProjectState& project, std::int64_t playhead);

struct TempoTexts {
  double song = 120.0;   // median of the tempo map
  double local = 120.0;  // at the playhead
  std::string hover;     // one line, or two when song and local differ by 0.005 or more
};
// Without `with_hover` the hover text stays empty (it is made only for the
// frames in which the chip is hovered).
TempoTexts header_tempo_texts(const ProjectState& project, std::int64_t playhead,
                              bool with_hover = true);

// "{}/{}" of the time signature in force at the playhead's bar.
std::string header_meter_text(const ProjectState& project, std::int64_t playhead);

// Which chips fit an available width w: none below 120; the algorithm chip
// from 120; the key chip above 220, tempo above 330, meter above 420.
struct HeaderChips {
  bool algorithm = false;
  bool key = false;
  bool tempo = false;
  bool meter = false;
};
HeaderChips header_chips_for_width(float available);

class Ui;
class HostBridge;
struct EditorApp;
// Draws the chips that fit into the rest of the region.
void draw_header_bar(EditorApp& app, Ui& ui, const ProjectState& project, HostBridge& host,
                     const EditorPalette& palette, CommandList& commands);

// "{:.2}" of a number.
std::string fixed2(double v);

}  // namespace nv::ui
