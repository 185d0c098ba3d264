#pragma once
// A painted, passive cents meter: a dial from -50 to +50 cents with an
// in-tune zone, a needle that glides to the value and the value as a signed
// number above "CENTS".

#include "ui/toolkit/theme.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

struct TunerDial {
  float sweep_degrees = 70;
  float range_cents = 50;
  float in_tune_cents = 5;
  float needle_seconds = 0.18f;
};

// The angle of a cents value on the dial, degrees from straight up.
float tuner_angle(const TunerDial& dial, float cents);

Response draw_tuner(Ui& ui, Vec2 size, bool has_value, float cents, const TunerDial& dial,
                    const EditorPalette& pal);

}  // namespace nv::ui
