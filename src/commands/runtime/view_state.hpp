#pragma once
// The Note Editor's view options of one open project and the transport as the
// commands report and set it. Neither is saved with the project; each
// `ProjectState` holds one of each.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/music/sample_span.hpp"

namespace nv {

// The editing tools, in the order of their stored values.
enum class Tool : std::uint8_t {
  main = 0,
  pitch,
  pitch_modulation,
  pitch_drift,
  formant,
  amplitude,
  fade,
  sibilant_balance,
  time,
  time_handle,
  attack_speed,
  note_separation,
  separation_type,
  scroll,
  zoom,
  activation,
  starting_point,
  sibilant_range,
  energy_share,
};

inline constexpr std::array<std::string_view, 19> tool_names{"main",
                                                             "pitch",
                                                             "pitch_modulation",
                                                             "pitch_drift",
                                                             "formant",
                                                             "amplitude",
                                                             "fade",
                                                             "sibilant_balance",
                                                             "time",
                                                             "time_handle",
                                                             "attack_speed",
                                                             "note_separation",
                                                             "separation_type",
                                                             "scroll",
                                                             "zoom",
                                                             "activation",
                                                             "starting_point",
                                                             "sibilant_range",
                                                             "energy_share"};

std::string_view tool_name(Tool tool);
std::optional<Tool> tool_from_name(std::string_view name);

// The display options that each state of Note Assignment Mode keeps for itself.
struct DisplayOptions {
  float blob_height_pct = 100.0f;
  bool show_pitch_curve = true;
  bool show_separations = true;
  bool show_tails = true;
  bool show_sibilants = true;
  bool show_fades = true;
  bool show_blob_info = false;
  bool show_intended_notes = false;
  bool highlight_playback = true;
  bool highlight_track_affiliation = false;
  bool spread_unison = false;
  friend bool operator==(const DisplayOptions&, const DisplayOptions&) = default;
};

// The view options of one project. The eleven display options are the
// `DisplayOptions` base: switching Note Assignment Mode exchanges them whole
// with `other_mode_options`, and the JSON form writes them at the top level.
struct ViewState : DisplayOptions {
  double start = 0.0;           // first project sample shown
  double length = 480000.0;     // project samples shown
  double pitch_low = 3600.0;    // cents above MIDI note 0
  double pitch_range = 4800.0;  // cents
  Tool tool = Tool::main;
  bool follow_host_selection = true;
  bool zoom_to_host_selection = false;
  bool clip_mode = false;  // Clip Mode (true) or Track Mode (false)
  std::optional<std::uint32_t> clip_source;
  bool auto_scroll = true;
  bool show_sound_editor = false;
  bool show_tempo_editor = false;
  bool show_chords = true;
  bool show_keys = true;
  bool chord_slash = true;
  bool chord_expanded = true;
  bool chord_less_thirds = false;
  bool show_info_pane = true;
  bool show_clip_borders = true;
  bool pitch_labels_degrees = false;
  bool show_scale_ruler = false;
  bool show_mode_ruler = false;
  bool show_tuning_ruler = false;
  bool show_ratio_ruler = false;
  bool show_reference_ruler = false;
  std::string interval_display = "cents";
  bool interval_monitoring = false;
  bool ratio_all = false;
  std::uint64_t ruler_degree = 0;
  std::string pitch_background = "keyboard";
  std::string pitch_names = "english";
  std::string info_pane = "left";
  DisplayOptions other_mode_options;
  float start_parenthesis = 0.5f;  // kept within 0 to 1
  float start_ball = 0.25f;        // kept within 0 to start_parenthesis
  friend bool operator==(const ViewState&, const ViewState&) = default;
};

ViewState default_view_state();

struct TransportState {
  std::optional<SampleSpan> punch;  // punch range of the next recording
  std::int64_t position = 0;        // playhead, project samples
  float master_db = 0.0f;
  bool playing = false;
  bool recording = false;
  bool cycle = false;
  bool metronome = false;
  bool auto_stretch = false;
};

}  // namespace nv
