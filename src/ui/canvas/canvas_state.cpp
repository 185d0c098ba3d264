/*
 * Converts between canvas points and music in both directions, fills the palette from one of two
 * colour tables, and turns doubles into integers without overflow. CanvasMapping::make copies the
 * rect and view once per mapping, and the other mapping methods compute from those copies. They
 * work in double and narrow to float only for screen coordinates.
 */
#include "ui/canvas/canvas_state.hpp"

#include <cmath>

#include "commands/runtime/view_state.hpp"

namespace nv::ui {

namespace {
constexpr std::array<std::uint32_t, 26> dark_colours{
    0x14161aff, 0x1c1824ff, 0x0f1114ff, 0x191c21ff, 0x0a0a0a0a, 0x19191919, 0xd9d9d9d9,
    0xfafafaff, 0x5a5a5a5a, 0xffd666ff, 0xc8cdd7ff, 0x3131355a, 0x454545a0, 0xff5c5cff,
    0x09131e1e, 0x37373a46, 0x6b6b71a0, 0x28221028, 0x585a62ff, 0x14161aff, 0x78dcc8ff,
    0xe63c3cff, 0x995050aa, 0x939dacff, 0x0b132424, 0x16122424};
constexpr std::array<std::uint32_t, 26> light_colours{
    0xdce1e9ff, 0xe2dcecff, 0xd3d9e2ff, 0xe4e9f0ff, 0x0000000a, 0x00000019, 0xd9d9d9d9,
    0xfafafaff, 0x5a5a5a5a, 0xffd666ff, 0x3a4454ff, 0x3131355a, 0x454545a0, 0xff5c5cff,
    0x09131e1e, 0x0e12195a, 0x6b6b71a0, 0x28221028, 0xaab2bfff, 0xdce1e9ff, 0x78dcc8ff,
    0xe63c3cff, 0x995050aa, 0x6b7686ff, 0x0b132424, 0x16122424};
}  // namespace

CanvasPalette canvas_palette(bool dark) {
  CanvasPalette p;
  const auto& src = dark ? dark_colours : light_colours;
  for (std::size_t i = 0; i < src.size(); ++i) p.colours[i] = Color::hex(src[i]);
  return p;
}

CanvasMapping CanvasMapping::make(const Rect& rect, const ViewState& view) {
  CanvasMapping m;
  m.min_x = rect.min.x;
  m.min_y = rect.min.y;
  m.max_x = rect.max.x;
  m.max_y = rect.max.y;
  m.view_start = view.start;
  // The comparison is also false for NaN, so a NaN length becomes 1 as well.
  m.view_length = view.length > 1.0 ? view.length : 1.0;
  m.pitch_low = view.pitch_low;
  m.pitch_range = view.pitch_range > 1.0 ? view.pitch_range : 1.0;
  return m;
}

float CanvasMapping::x(double sample) const {
  return static_cast<float>(min_x + (sample - view_start) / view_length *
                                        (static_cast<double>(max_x) - min_x));
}

// Screen y grows downwards while pitch grows upwards, so pitch_low lands on max_y. With a range of
// 2400 over 480 points, 1200 cents above pitch_low lies 240 points above the bottom. Pitches
// outside the range are not clamped and map outside the rect.
float CanvasMapping::y(double cents) const {
  return static_cast<float>(max_y - (cents - pitch_low) / pitch_range *
                                        (static_cast<double>(max_y) - min_y));
}

double CanvasMapping::time(float px) const {
  return view_start +
         view_length * (static_cast<double>(px) - min_x) / (static_cast<double>(max_x) - min_x);
}

double CanvasMapping::pitch(float py) const {
  return pitch_low +
         pitch_range * (static_cast<double>(max_y) - py) / (static_cast<double>(max_y) - min_y);
}

double CanvasMapping::semitone_height() const {
  return 100.0 / pitch_range * (static_cast<double>(max_y) - min_y);
}

double CanvasMapping::samples_per_point() const {
  return view_length / std::max(static_cast<double>(max_x) - min_x, 1.0);
}

namespace {
template <class I>
I saturate(double v) {
  // NaN must go first: it fails both range tests below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  // The 64-bit maximum rounds up to 2^63 as a double, which no longer fits the type, so equality
  // has to saturate too.
  if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  return static_cast<I>(v);
}
}  // namespace

std::int64_t round_saturating(double v) {
  return saturate<std::int64_t>(std::round(v));
}
std::int32_t round_saturating_i32(double v) {
  return saturate<std::int32_t>(std::round(v));
}
std::int64_t floor_saturating(double v) {
  return saturate<std::int64_t>(std::floor(v));
}
std::int64_t ceil_saturating(double v) {
  return saturate<std::int64_t>(std::ceil(v));
}

}  // namespace nv::ui
