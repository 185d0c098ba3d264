#pragma once
// The editor's palette and the toolkit look made from it.
//
// `EditorPalette`: 30 premultiplied colours in a fixed order plus a dark
// flag; slots are named by the roles the widgets give them. Every painted
// widget receives the palette by reference and only reads it.
//
// Per frame the editor root calls install_fonts (once per context in
// effect), then apply_visuals and store_palette with the palette in force;
// widgets drawn anywhere can then fetch it with current_palette.
//
// GUI thread only.

#include <array>
#include <cstddef>
#include <string_view>

#include "ui/toolkit/geometry.hpp"

namespace nv::ui {

class Context;

struct EditorPalette {
  // Slot numbers, 0-based, as the widgets name them.
  enum Slot : std::size_t {
    base = 0,            // face of every painted widget; panel fill
    panel = 1,           // window fill
    thumb = 2,           // switch knob, slider thumb, selected segment
    surface_raised = 3,  // hovered widget fill
    well = 4,            // slider track; text field background
    shade_light = 5,
    shade_dark = 6,
    shade_deep = 7,
    text_strong = 8,
    text = 9,
    text_muted = 10,
    text_faint = 11,
    text_disabled = 12,
    arc_track = 13,
    accent = 14,
    accent_deep = 15,
    focus_ring = 16,
    signal_red = 17,
    signal_violet = 18,
    signal_green = 19,
    signal_amber = 20,
    signal_pink = 21,
    knob_face_top = 22,
    knob_face_bottom = 23,
    push_face_top = 24,
    push_face_bottom = 25,
    inset = 26,
    backdrop = 27,
    backdrop_deep = 28,
    ink = 29,
  };
  static constexpr std::size_t size = 30;

  std::array<Color, size> colors{};
  bool dark = true;

  constexpr Color operator[](std::size_t slot) const { return colors[slot]; }
  constexpr bool operator==(const EditorPalette&) const = default;
};

EditorPalette dark_palette();
EditorPalette light_palette();
// The theme rule: exactly "light" gives the light palette, anything else the dark one.
EditorPalette palette_for_theme(std::string_view theme);

// Text sizes the toolkit look uses, in points.
struct TextStyles {
  float small = 10.5F;    // proportional
  float body = 13.0F;     // proportional
  float button = 13.0F;   // proportional
  float mono = 12.0F;     // monospace
  float heading = 16.0F;  // semibold
};
inline constexpr TextStyles text_styles{};

// The fill of selected text and rows: the accent with each channel times
// 0.35, rounded half up.
Color selection_fill(const EditorPalette& palette);

// Builds the toolkit's look from the palette when its dark flag differs from
// the one installed last (first frame and theme switches only).
void apply_visuals(Context& ctx, const EditorPalette& palette);
// Marks the embedded fonts installed; the context bakes them when it is made,
// so this only records it, once.
void install_fonts(Context& ctx);
// Keeps a copy of the palette for current_palette, replacing the last one.
void store_palette(Context& ctx, const EditorPalette& palette);
// The palette stored last, or the dark palette before the first store.
EditorPalette current_palette(const Context& ctx);

// How many times apply_visuals rebuilt the look and install_fonts installed
// the fonts in this context (for tests of the once-only rules).
int visuals_builds(const Context& ctx);
int font_installs(const Context& ctx);

}  // namespace nv::ui
