#pragma once
// The main layout's geometry: the window rectangle divided into the editor's
// regions from the 22 layout metrics, the layout flags and a few sizes kept
// in the views' states. Pure functions, recomputed every frame; the drawing
// is in layout.hpp.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/geometry.hpp"

namespace nv::ui {

// 22 numbers in points, counted from 1 where the layout names them (metric 3
// is `at(3)`).
struct LayoutMetrics {
  std::array<float, 22> values{232, 104, 12, 12, 56, 64, 264, 148, 36, 208, 200,
                               300, 44,  36, 48, 56, 64, 8,   12,  18, 90,  6};
  constexpr float at(std::size_t one_based) const { return values[one_based - 1]; }
};

struct LayoutFlags {
  bool tracks_drawer = false;
  bool inspector = false;
  bool sound_editor = false;
  bool tabs = false;
  bool status = false;
  bool tempo_editor = false;  // view state `show_tempo_editor`
  bool reference_ruler = false;
};

// Sizes the views keep in their own states.
struct LayoutSizes {
  float tempo_pane_height = 210;
  float strip_height = 22;
  std::size_t strip_count = 0;
  float reference_ruler_width = 0;
  float scale_ruler_width = 0;
  std::size_t scale_ruler_count = 0;
};

struct LayoutGeometry {
  Rect top_bar;
  std::optional<Rect> tabs;
  Rect rail;
  std::optional<Rect> drawer;
  std::optional<Rect> inspector;
  std::optional<Rect> status;
  std::optional<Rect> sound_editor;
  Rect header;
  Rect main;   // the main area
  Rect inner;  // main area inset by metric 22
  Rect navigator;
  Rect bar_ruler;
  Rect strips;  // harmony strips, stacked from the bar ruler's bottom
  std::optional<Rect> tempo_pane;
  std::optional<Rect> reference_ruler;
  Rect keyboard;
  std::vector<Rect> scale_rulers;
  Rect canvas;
  Rect dock;
};

inline constexpr float kKeyboardStripWidth = 52;
inline constexpr float kBarRulerHeight = 22;
inline constexpr float kNavigatorHeight = 18;
inline constexpr float kTabsHeight = 28;
inline constexpr float kStatusHeight = 22;

LayoutGeometry compute_layout(const Rect& window, const LayoutMetrics& metrics,
                              const LayoutFlags& flags, const LayoutSizes& sizes);

// A project name as the project chip shows it: 19 characters or more are cut
// to their first 16 followed by "...". Characters are counted as UTF-8 code points.
std::string chip_project_name(std::string_view name);

}  // namespace nv::ui
