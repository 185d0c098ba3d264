/*
 * Spaces the points evenly by angle, with both ends included, and scales x and y separately, so
 * other proportions flatten the circle.
 */
#include "ui/canvas/tuner_dial.hpp"

#include <cmath>

namespace nv::ui {

std::array<Vec2, 29> paint_tuner_dial(const Rect& rect, float from_degrees, float to_degrees) {
  std::array<Vec2, 29> pts{};
  const float sweep = to_degrees - from_degrees;
  const float sx = rect.width() / 232.0f;
  const float sy = rect.height() / 104.0f;
  for (int i = 0; i < 29; ++i) {
    // From -45 to 45 degrees, point 14 lies at 0, design position (116, 26).
    const float a = (from_degrees + static_cast<float>(i) * sweep / 28.0f) * 0.017453292f;
    pts[static_cast<std::size_t>(i)] = {rect.min.x + (116.0f + 92.0f * std::sin(a)) * sx,
                                        rect.min.y + (118.0f - 92.0f * std::cos(a)) * sy};
  }
  return pts;
}

}  // namespace nv::ui
