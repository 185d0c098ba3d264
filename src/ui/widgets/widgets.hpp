#pragma once
// The editor's painted widgets: one immediate-mode call per control and
// frame. Each takes its size at the Ui's layout cursor, senses input, paints
// in the palette's colours through the primitives of paint.hpp, describes
// itself to the accessibility output (the accessible label is never drawn),
// and returns the toolkit's Response, with the edited value where it edits
// one. None changes the document: the caller reads the result and queues a
// command or changes its own view state.
//
// Two looks: idle (a raised face in `base` on two soft shadows) and pressed
// in (a `base` face with a sunken rim), for widgets that are on, selected or
// held down.
//
// Gestures: `value_slider` and `knob` show the running value while dragged
// and report `changed` once, when the drag ends (or on a double click or an
// arrow key), so a caller that commits on `changed` makes one command, one
// undo step, per gesture. `track_slider` follows the pointer and sets the
// response's `changed` every frame the value moves; commit it on
// `drag_stopped` or `clicked` of the returned response for one step.
//
// Widget ids come from the Ui's automatic sequence: draw the same widgets
// in the same order each frame. GUI thread only.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/painter.hpp"
#include "ui/toolkit/theme.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/widgets/paint.hpp"

namespace nv::ui {

// The caption style: the monospace family at `size`, letter spacing
// 0.16 x size, no wrapping.
TextJob text_job(std::string_view text, float size, Color colour);

// A section heading: the caption of `text` at 10.5 in `text_faint`.
Response section_caption(Ui& ui, std::string_view text, const EditorPalette& palette);

struct SliderOutput {
  bool changed = false;
  float value = 0;
  Response response;
};

// A 40-point well showing a label and "N %", dragged sideways: `speed`
// value units per point (halved). The value passed in is what the caller
// holds; while dragged the shown value runs ahead of it, and on release
// the rounded value comes back with `changed` set if it differs. A double
// click sets 0 kept in the range.
SliderOutput value_slider(Ui& ui, std::string_view label, std::string_view accessible_label,
                          float value, float min, float max, float speed, float width,
                          const EditorPalette& palette);

// Its read-only twin: the label and a value text.
Response labeled_value_field(Ui& ui, std::string_view label, std::string_view value_text,
                             float width, const EditorPalette& palette);

struct KnobSpec {
  std::string_view label;
  std::string_view accessible_label;
  std::function<std::string(float)> format;
  float min = 0;
  float max = 1;
  float default_value = 0;  // set by a double click; origin of the arc when bipolar
  float step = 1;           // per arrow-key press
  float diameter = 56;      // points
  bool bipolar = false;
  bool label_below = false;
};

struct KnobOutput {
  Response response;  // of the disc
  float value = 0;    // after this frame
  bool changed = false;
  bool dragging = false;
};

// A rotary control with a 270-degree arc: dragged vertically (200 points
// cover the range), stepped with the arrow keys once focused by a click,
// reset by a double click.
KnobOutput knob(Ui& ui, const KnobSpec& spec, float value, const EditorPalette& palette);

// A small horizontal slider that jumps to the pointer.
SliderOutput track_slider(Ui& ui, std::string_view accessible_label, float value, float min,
                          float max, float width, const EditorPalette& palette);

// A 38 x 20 on/off switch; the caller flips its state on a click.
Response toggle_switch(Ui& ui, std::string_view accessible_label, bool on,
                       const EditorPalette& palette);

struct SegmentItem {
  std::string_view label;
  std::string_view accessible_label;
};

// A pill of text segments, one of which may be selected; returns the
// segment clicked this frame.
std::optional<std::size_t> segmented_control(Ui& ui, std::span<const SegmentItem> items,
                                             std::optional<std::size_t> selected, bool fill,
                                             float fill_width, float height,
                                             const EditorPalette& palette);

Response toggle_button(Ui& ui, IconKind icon, std::string_view label,
                       std::string_view accessible_label, std::optional<Color> dot, bool on,
                       float height, const EditorPalette& palette);
Response text_button(Ui& ui, std::string_view label, std::string_view accessible_label, float width,
                     float height, const EditorPalette& palette);
Response rail_tool_button(Ui& ui, float side, IconKind icon, std::string_view accessible_label,
                          std::optional<std::string_view> shortcut, bool selected,
                          Color tool_colour, const EditorPalette& palette);
Response icon_toggle(Ui& ui, float side, IconKind icon, std::string_view accessible_label, bool on,
                     const EditorPalette& palette);
Response round_toggle(Ui& ui, std::string_view glyph, std::string_view accessible_label, bool on,
                      float diameter, const EditorPalette& palette);
Response round_icon_button(Ui& ui, float diameter, IconKind icon, std::string_view accessible_label,
                           bool selected, const EditorPalette& palette);
Response play_pause_button(Ui& ui, float diameter, bool playing, const EditorPalette& palette);
// "v" and "^" draw triangles; any other text is drawn as it stands.
Response glyph_button(Ui& ui, std::string_view glyph, std::string_view accessible_label,
                      bool enabled, const EditorPalette& palette);
Response value_chip(Ui& ui, std::string_view caption, std::string_view value_text,
                    std::string_view accessible_label, std::optional<Color> dot, bool chevron,
                    const EditorPalette& palette);

}  // namespace nv::ui
