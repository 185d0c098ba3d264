/*
 * Paints the cents meter afresh on each call and lets its needle glide between values. Everything
 * is laid out in a 232 by 104 unit space that `at` scales to the allocated rectangle, with angles
 * from `tuner_angle`. Between frames this code keeps one `Needle` in the context's memory, under
 * an id derived from the response's. Until the needle reaches its target, each drawing asks for
 * another repaint, so the glide runs without input.
 */
#include "ui/panels/tuner.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "model/json/value.hpp"
#include "ui/canvas/tuner_dial.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/widgets/paint.hpp"

namespace nv::ui {

namespace {

// One glide: `shown` moves from `from` to `to`, beginning at time `started`; `set` stays false
// until the first value arrives.
struct Needle {
  float from = 0, to = 0, shown = 0;
  double started = 0;
  bool set = false;
};

Color scaled(Color c, float k) {
  auto s = [k](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v * k), 0.0f, 255.0f));
  };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// The value with an explicit sign in its shortest decimal form: +0, -5, +12.5.
std::string signed_shortest(float v) {
  std::string t;
  json::append_shortest(t, v);
  if (t.ends_with(".0")) t.resize(t.size() - 2);
  if (!t.starts_with('-')) t.insert(t.begin(), '+');
  return t;
}

// Judged by one palette entry, so another palette that shares it counts as dark.
bool dark_theme(const EditorPalette& pal) {
  return pal[26] == dark_palette()[26];
}

}  // namespace

// Clamping comes before scaling, so with the defaults 25 cents gives 35 degrees and 80 cents rests
// at 70, the end of the dial. `range_cents` must be above zero because it divides.
float tuner_angle(const TunerDial& dial, float cents) {
  return std::clamp(cents, -dial.range_cents, dial.range_cents) / dial.range_cents *
         dial.sweep_degrees;
}

Response draw_tuner(Ui& ui, Vec2 size, bool has_value, float cents, const TunerDial& dial,
                    const EditorPalette& pal) {
  Response r = ui.allocate(size, Sense::hover());
  ui.describe(
      r, AccessRole::Image,
      has_value ? "Tuning " + signed_shortest(cents) + " cents" : std::string("Tuning: no note"));
  const Painter& p = ui.painter();
  const Rect rect = r.rect;
  const float sx = rect.width() / 232.0f, sy = rect.height() / 104.0f;
  // Angle 0 points up from a pivot at (116, 118), which lies below the panel's 104 units. The two
  // axes scale separately, so other proportions stretch the dial.
  auto at = [&](float angle_deg, float radius) {
    float a = angle_deg * 0.017453292f;
    return Vec2{rect.min.x + (116 + radius * std::sin(a)) * sx,
                rect.min.y + (118 - radius * std::cos(a)) * sy};
  };
  p.rect_filled(rect, 12, pal[26]);
  paint_raised_panel(p, rect, 12, pal[26], pal, false);
  auto arc = paint_tuner_dial(rect, -dial.sweep_degrees, dial.sweep_degrees);
  p.polyline(arc, Stroke{1.5f, pal[12]});
  for (int k = -5; k <= 5; ++k) {
    const float th = tuner_angle(dial, 10.0f * k);
    const bool major = k % 5 == 0;
    p.line(at(th, 89), at(th, major ? 80.0f : 84.0f),
           Stroke{major ? 1.5f : 1.25f, major ? pal[10] : pal[12]});
  }
  const FontId mono85{8.5f, FontFamily::Monospace};
  for (auto [c, text, anchor] : {std::tuple{-50.0f, "-50", Align2::right_top()},
                                 std::tuple{0.0f, "0", Align2{Align::Center, Align::Max}},
                                 std::tuple{50.0f, "+50", Align2::left_top()}}) {
    Vec2 q = at(tuner_angle(dial, c), 98);
    q.x += c < 0 ? -2.0f : 2.0f;
    if (c != 0) q.y += 2;
    p.text(q, anchor, text, mono85, pal[10]);
  }
  // Painted two cents wider than the limit that colours the needle: by default the zone reaches 7
  // cents, yet 6 cents already takes the out-of-tune colour.
  auto zone = paint_tuner_dial(rect, tuner_angle(dial, -(dial.in_tune_cents + 2)),
                               tuner_angle(dial, dial.in_tune_cents + 2));
  p.polyline(zone, Stroke{4.0f, scaled(pal[19], 0.9f)});
  const Vec2 number_at{rect.min.x + 116 * sx, rect.min.y + 86 * sy};
  const FontId mono22{22, FontFamily::Monospace};
  if (has_value) {
    // The needle glides linearly from where it was to the new value.
    Memory& mem = ui.context().memory();
    const Id key = r.id.with("needle");
    const double now = ui.context().input().time;
    Needle n = mem.get<Needle>(key) ? *mem.get<Needle>(key) : Needle{};
    // The first value is shown at once, with nothing to glide from.
    if (!n.set) {
      n = {cents, cents, cents, now, true};
    } else if (n.to != cents) {
      // Starting from the position last shown keeps a change in mid-glide from jumping: halfway
      // from 0 to 10, a new target of 0 starts at 5.
      n.from = n.shown;
      n.to = cents;
      n.started = now;
    }
    const double t = dial.needle_seconds > 0 ? (now - n.started) / dial.needle_seconds : 1.0;
    n.shown = t >= 1.0 ? n.to : n.from + (n.to - n.from) * static_cast<float>(std::max(t, 0.0));
    mem.put(key, n);
    if (n.shown != n.to) ui.context().request_repaint();
    const bool in_tune = std::fabs(cents) <= dial.in_tune_cents;
    const Color needle = in_tune ? pal[19] : pal[20];
    const float th = tuner_angle(dial, n.shown);
    p.line(at(th, 52), at(th, 96), Stroke{5.0f, scaled(needle, 0.25f)});
    p.line(at(th, 52), at(th, 96), Stroke{2.5f, needle});
    Color number = needle;
    if (!dark_theme(pal)) number = in_tune ? Color{14, 138, 107, 255} : Color{168, 99, 0, 255};
    p.text(number_at, Align2{Align::Center, Align::Max}, signed_shortest(cents), mono22, number);
  } else {
    p.text(number_at, Align2{Align::Center, Align::Max}, "--", mono22, pal[10]);
  }
  p.text({rect.min.x + 116 * sx, rect.min.y + 99 * sy}, Align2{Align::Center, Align::Max}, "CENTS",
         FontId{10, FontFamily::Monospace}, pal[10]);
  return r;
}

}  // namespace nv::ui
