#pragma once
// The editor's style record: the first member of the editor state and the
// note canvas's working state (it stores its rectangle and reads the colour
// block and the numbers). The editor root sets the playhead every frame and
// rewrites the colour block when the theme changes.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "ui/toolkit/geometry.hpp"
#include "ui/toolkit/theme.hpp"

namespace nv::ui {

struct EditorStyle {
  std::optional<std::int64_t> playhead;
  // 4, 5, 1, 5, 0.2, the follow-playhead page fraction 0.95, its lead
  // fraction 0.05, and 14.
  std::array<float, 8> numbers{4.0F, 5.0F, 1.0F, 5.0F, 0.2F, 0.95F, 0.05F, 14.0F};
  std::array<float, 3> further{8.0F, 50.0F, 5.0F};
  std::array<std::pair<std::uint32_t, std::uint32_t>, 5> ratios{
      {{2, 1}, {3, 1}, {4, 1}, {1, 2}, {1, 3}}};
  Rect canvas = Rect::nothing();
  // The theme's colour block; colour 0 always equals palette slot 26.
  std::array<Color, 26> colors{};
  std::array<float, 3> fractions{0.46F, 0.95F, 0.7F};

  float page_fraction() const { return numbers[5]; }
  float lead_fraction() const { return numbers[6]; }
};

EditorStyle dark_style();
// The colour block of the light or the dark theme.
std::array<Color, 26> style_colors(bool dark);

}  // namespace nv::ui
