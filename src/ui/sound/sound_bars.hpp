#pragma once
// The sound bars: one area of a source's sound-editor settings (Lo,
// Harmonics, Hi or EQ) as a row of bars in decibels about a 0 dB line, the
// measured spectrum over them, the selection zone above them and, outside
// EQ, the formant strip below. Every finished gesture is one
// "sound_editor.*" CommandCall; a drag sends its command once, at release.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/document/sound_settings.hpp"
#include "ui/sound/spectrum_worker.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

struct SoundBarsParams {
  float min_db = -40.0f;
  float max_db = 12.0f;
  float bars_height = 120.0f;
  float formant_height = 16.0f;
  float fine_shift_factor = 0.1f;
  float formant_cents_per_point = 2.0f;
  float formant_cents_per_half_bar = 1200.0f;
  float edit_max_db = 24.0f;
  float zone_height = 12.0f;
  float zone_scale_db = 12.0f;
};

struct FormantDrag {
  std::uint64_t band = 0;
  float start_cents = 0;
  float origin_x = 0;
};

// The bars' part of the pane state, kept between frames.
struct SoundBarsState {
  std::vector<std::uint64_t> selected_bars;  // ascending, no repeats
  std::uint32_t selected_bars_source = 0;
  std::uint8_t selected_bars_area = 5;  // 5: no area yet
  std::optional<Vec2> bars_drag_origin;
  std::optional<Vec2> zone_drag_origin;
  std::optional<FormantDrag> formant_drag;
  bool double_pressed = false;        // the press of the click was a double click's second
  std::vector<Vec2> spectrum_points;  // the spectrum line drawn, its storage kept
};

// One area: 0 Lo, 1 Harmonics, 2 Hi, 3 EQ (above 3 counts as Harmonics).
struct SoundArea {
  std::uint8_t mode;
  const char* name;     // in commands
  std::uint64_t count;  // bars after the "<" bar
  const char* array_key;
  const char* below_key;
};
const SoundArea& sound_area(std::uint8_t mode);
const std::vector<float>& area_array(const SoundEditorSettings& s, const SoundArea& area);
float area_below(const SoundEditorSettings& s, const SoundArea& area);
// "<", the harmonic number, or in EQ the note name with octave ("C4").
std::string bar_label(const SoundArea& area, std::uint64_t bar);

struct BarsLayout {
  std::uint64_t count = 0;
  float min_db = 0, max_db = 0;
  float left = 0, bar_width = 0;
  float top = 0, bottom = 0;
  float zero_y = 0;
  float px_per_db = 0;
};

// The bar under x, limited to 0 .. count.
std::uint64_t bar_at(const BarsLayout& layout, float x);
// The one command of a finished bars drag.
CommandCall commit_bars_drag(std::uint32_t source, const SoundEditorSettings& settings,
                             const SoundArea& area, const BarsLayout& layout, Vec2 origin,
                             Vec2 release, bool alt, const SoundBarsParams& params);
// The selection of a double click: the bar and its octaves (EQ: its pitch class).
std::vector<std::uint64_t> octave_bars(std::uint64_t bar, const SoundArea& area);
// The measured spectrum as a line relative to its own peak.
std::vector<Vec2> spectrum_points(std::span<const float> values, std::uint64_t first_bar,
                                  const BarsLayout& layout);
// The same points into `out` (cleared first), reusing its storage.
void spectrum_points_into(std::vector<Vec2>& out, std::span<const float> values,
                          std::uint64_t first_bar, const BarsLayout& layout);
CommandCall formant_band_command(std::uint32_t source, std::uint64_t band, float cents);

// Draws the bars with their zone and formant strip. A source that does not
// exist draws nothing and takes no space. `px_per_db` <= 0 fits the dB range
// to the bars' height.
void draw_sound_bars(Ui& ui, SoundBarsState& state, SpectrumCache& spectrum,
                     const SoundBarsParams& params, const ProjectState& project,
                     std::uint32_t source, std::uint8_t area, float px_per_db,
                     std::vector<CommandCall>& out);

}  // namespace nv::ui
