#pragma once
// The tempo pane under the note canvas: a BPM scale, a row of bar lines and
// time signatures, a row for the pane's own beat-range selection, the curve
// area with the beat grid and the stepped tempo curve, and (while a source's
// own tempo is being assigned) the row of that source's tempo regions.
//
// The pane never changes the project: every edit is one CommandCall queued on
// the frame's list when its gesture ends. Drags on the curve are classified
// when they start (inside or outside the selection, near its ends, above or
// below the curve, near a beat line) and previewed from the pane's own state.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "model/music/file_tempo.hpp"
#include "model/music/tempo_map.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

struct TempoPaneMetrics {
  double fine_factor = 0.1;
  double key_step = 1.0;  // BPM of one Ctrl+Up / Ctrl+Down
  double fit_margin = 0.25;
  double minimum_span = 20.0;
  float pane_height = 210;
  float control_row_height = 24;
  float bar_row_height = 16;
  float range_row_height = 14;
  float file_tempo_row_height = 20;
  float axis_width = 52;
  float curve_band = 14;
  float edge_zone = 24;
  float beat_tolerance = 4;
  float line_tolerance = 4;
  float beat_insert_threshold = 16;
  float label_spacing = 24;
  float signature_label_width = 36;
};

enum class TempoDragKind : std::uint8_t {
  hill,
  plateau,
  wave,
  ramp_keep,
  ramp_return,
  raise,
  beat_plateau,
  move_beat,
  insert_or_remove_beat,
  shift_beats,
};

struct TempoCurveDrag {
  Vec2 press;
  double press_beat = 0;  // fractional beat of the shown map at the press x
  TempoDragKind kind = TempoDragKind::hill;
  double nearest_beat = 0;
};
struct TempoRangeDrag {
  double anchor = 0;
  bool extend = false;
  std::pair<double, double> previous{0, 0};
};
struct TempoBarLineDrag {
  std::int32_t bar = 0;
  float press_x = 0;
};
struct TempoAxisDrag {
  std::uint8_t third = 1;  // 0 upper, 1 middle, 2 lower
};
using TempoGesture =
    std::variant<std::monostate, TempoCurveDrag, TempoRangeDrag, TempoBarLineDrag, TempoAxisDrag>;

struct TempoPaneAreas {
  Rect control, bar, range, curve, file_row, axis;
};

struct SubdivisionDialog {
  bool open = false;
  double position = 0;  // timeline samples
  std::int32_t subdivision = 0;
};

// The tempo the pane shows this frame, in timeline samples.
struct ShownTempo {
  TempoMap map;
  std::optional<FileTempo> file_tempo;
  std::optional<std::uint32_t> source;
  double offset = 0;
};

// The shown tempo as last derived, and what it was derived from: frames in
// which none of that changed reuse it (and copy nothing).
struct ShownTempoCache {
  bool valid = false;
  std::uint8_t mode = 0;
  // A source's own file tempo is compared with `shown.file_tempo`; a
  // default one is known by the source, its analysed beats and the rate.
  bool stored = false;
  const void* beats = nullptr;
  std::size_t beat_count = 0;
  std::uint32_t rate = 0;
  ShownTempo shown;
};

struct TempoPaneState {
  std::optional<std::pair<double, double>> selection;  // whole beats, start <= end
  std::optional<std::pair<double, double>> bpm_range;  // lowest BPM, span; none = fit
  SubdivisionDialog subdivision_dialog;
  std::optional<std::int32_t> time_signature_dialog;
  TempoGesture gesture;
  TempoPaneMetrics metrics;
  TempoPaneAreas areas;
  std::optional<Vec2> pointer;
  bool fine = false;
  std::uint8_t mode = 0;  // 0 Edit Tempo, 1 Assign Tempo
  std::uint8_t synced_assignment_mode = 0;
  mutable ShownTempoCache shown;  // see shown_tempo
};

// Time to x of the note canvas: left and right x, first sample, samples across.
struct TimeToX {
  float left = 0, right = 1;
  double first = 0, across = 1;

  float x(double sample) const {
    return static_cast<float>(left + (sample - first) / across * (right - left));
  }
  double s(float px) const {
    return first + (px - left) / static_cast<double>(right - left) * across;
  }
};

// Beats to samples along a map, for beats that mostly rise: the values of
// tempo_map_beat_to_sample, found by walking the segments from the previous
// beat's instead of searching the whole map for each (a beat below the
// previous one is searched for).
class BeatToSample {
 public:
  explicit BeatToSample(const TempoMap& map) : map_(map) {}
  double operator()(double beat);

 private:
  const TempoMap& map_;
  std::size_t segment_ = 0;
};

// The style colour words the tempo views read (index = entry number).
using TempoStyle = std::array<Color, 24>;
TempoStyle tempo_style(bool dark);

// The tempo the pane shows (kept in the state's cache until what it is
// derived from changes).
const ShownTempo& shown_tempo(const TempoPaneState& state, const ProjectState& project);
TempoPaneAreas tempo_pane_areas(const Rect& pane, const TempoPaneMetrics& m, bool file_tempo);
std::pair<double, double> fit_bpm_range(const TempoMap& map, double fit_margin, double minimum_span,
                                        double maximum_bpm);

struct TempoPiece {
  double start = 0, end = 0, bpm = 0;
};
void tempo_segments(const TempoMap& map, double first, double last, std::vector<TempoPiece>& out);

struct BarLine {
  std::int32_t bar = 0;
  float x = 0;
};
// Bars between the mapping's ends, thinned to `spacing` px (signature bars kept).
void visible_bar_lines(const TimeSignatureMap& signatures, const TempoMap& map, const TimeToX& m,
                       float spacing, std::vector<BarLine>& out);

void push_tempo_command(std::vector<CommandCall>& calls, std::string name, json::Value args,
                        std::optional<std::uint32_t> source);

// The kind a curve drag pressed at `p` gets.
TempoDragKind classify_curve_drag(const TempoPaneState& state, const ShownTempo& shown,
                                  const TimeToX& m, Vec2 p);

// The command (zero or one) a finished curve drag sends, released at `q`.
void curve_drag_commands(const TempoCurveDrag& drag, Vec2 q, bool fine, const TempoPaneState& state,
                         const ShownTempo& shown, const TimeToX& m,
                         std::vector<CommandCall>& calls);

// The menu button of one tempo region in the file tempo row.
void region_menu_button(Ui& ui, std::size_t index, const TempoRegion& region, TempoPaneState& state,
                        std::uint32_t source, double region_sample,
                        std::vector<CommandCall>& calls);
// The control row: the mode switch, the tempo at the playhead, "Tempo Commands".
void tempo_commands_row(Ui& ui, TempoPaneState& state, std::optional<std::int64_t> playhead,
                        const ProjectState& project, const ShownTempo& shown,
                        std::vector<CommandCall>& calls);

// Draws the pane into `pane` and runs its pointer and key input.
void draw_tempo_pane(Ui& ui, TempoPaneState& state, const Rect& pane,
                     std::optional<std::int64_t> playhead, const ProjectState& project,
                     const TimeToX& m, const TempoStyle& style, std::vector<CommandCall>& calls);

}  // namespace nv::ui
