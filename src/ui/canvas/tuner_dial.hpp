#pragma once
// The arc of the tuner's dial: 29 points on a circle defined in a 232 x 104
// design box stretched onto the given rectangle.

#include <array>

#include "ui/toolkit/geometry.hpp"

namespace nv::ui {

// Angles in degrees from straight up, clockwise positive.
std::array<Vec2, 29> paint_tuner_dial(const Rect& rect, float from_degrees, float to_degrees);

}  // namespace nv::ui
