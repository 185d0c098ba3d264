/*
 * Divides the window into the rectangles of one frame by pure arithmetic, with no drawing and no
 * stored state. It works from the outside in: bars and side panels move the edges C, B, CL, CR and
 * D inwards, the main area takes what is left, and its inside is then split into rulers, strips,
 * tempo pane and canvas. Each optional part must move its edge before the parts that depend on it
 * are placed.
 */
#include "ui/shell/layout_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace nv::ui {

namespace {
Rect r(float l, float t, float rr, float b) {
  return Rect{{l, t}, {rr, b}};
}
}  // namespace

LayoutGeometry compute_layout(const Rect& window, const LayoutMetrics& m, const LayoutFlags& flags,
                              const LayoutSizes& sizes) {
  LayoutGeometry g;
  const float margin = m.at(3), gap = m.at(4);
  const float x0 = window.left(), y0 = window.top(), x1 = window.right(), y1 = window.bottom();
  const float L = x0 + margin, R = x1 - margin;
  g.top_bar = r(L, y0 + margin, R, y0 + margin + m.at(5));
  const float T = y0 + margin + m.at(5) + gap;
  float C = T;
  if (flags.tabs) {
    g.tabs = r(L, T, R, T + kTabsHeight);
    C = T + kTabsHeight + 8;
  }
  g.dock = r(L, y1 - margin - m.at(8), R, y1 - margin);
  const float B = g.dock.top() - gap;
  g.rail = r(L, C, L + m.at(6), B);
  float CL = L + m.at(6) + gap;
  if (flags.tracks_drawer) {
    g.drawer = r(L + m.at(6) + gap, C, L + m.at(6) + gap + m.at(10), B);
    CL = g.drawer->right() + gap;
  }
  float CR = R;
  if (flags.inspector) {
    g.inspector = r(R - m.at(7), C, R, B);
    CR = R - m.at(7) - gap;
  }
  // D is the lower limit of the main area. The status row and then the sound editor are stacked
  // upwards from B, each raising D.
  float D = B;
  if (flags.status) {
    g.status = r(CL, B - kStatusHeight, CR, B);
    D = B - kStatusHeight - 4;
  }
  if (flags.sound_editor) {
    g.sound_editor = r(CL, D - m.at(11), CR, D);
    D = D - m.at(11) - gap;
  }
  g.header = r(CL, C, CR, C + m.at(9));
  // Keeps the main area at least 112 high, as its top lies 8 below the header and its bottom at
  // least 120; in a low window it passes D.
  float main_bottom = std::max(C + m.at(9) + 120, D);
  if (std::isnan(main_bottom)) main_bottom = C + m.at(9) + 120;
  g.main = r(CL, C + m.at(9) + 8, CR, main_bottom);
  g.inner = g.main.shrink(m.at(22));
  const float IL = g.inner.left(), IT = g.inner.top(), IR = g.inner.right(), IB = g.inner.bottom();
  g.navigator = r(IL, IB - kNavigatorHeight, IR, IB);
  const float BR = IT + kBarRulerHeight;
  float V = IB - kNavigatorHeight;
  if (flags.tempo_editor) {
    const float h = sizes.tempo_pane_height;
    // The pane grows upwards from the navigator but leaves 40 below the bar ruler. With BR 100 and
    // the navigator at 500, a height of 150 gives V = 350 and 450 gives 140. A NaN height gives
    // the tallest pane.
    V = std::isnan(h) ? BR + 40 : std::max(BR + 40, IB - kNavigatorHeight - h);
    g.tempo_pane = r(IL, V, IR, IB - kNavigatorHeight);
  }
  const float S = BR + static_cast<float>(sizes.strip_count) * sizes.strip_height;
  g.strips = r(IL, BR, IR, S);
  // x runs from left to right past each ruler, and the canvas and bar ruler start where it ends,
  // so they share their left edge.
  float x = IL;
  if (flags.reference_ruler) {
    g.reference_ruler = r(x, S, x + sizes.reference_ruler_width, V);
    x += sizes.reference_ruler_width;
  }
  g.keyboard = r(x, S, x + kKeyboardStripWidth, V);
  x += kKeyboardStripWidth;
  for (std::size_t i = 0; i < sizes.scale_ruler_count; ++i) {
    g.scale_rulers.push_back(r(x, S, x + sizes.scale_ruler_width, V));
    x += sizes.scale_ruler_width;
  }
  g.canvas = r(x, S, IR, V);
  g.bar_ruler = r(x, IT, IR, BR);
  return g;
}

// Counts UTF-8 characters by skipping continuation bytes, so a cut never splits one. Names of up
// to 18 characters stay whole; one of 20 becomes its first 16 plus three dots.
std::string chip_project_name(std::string_view name) {
  std::size_t count = 0, cut = name.size();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    // The start of the 17th character is the byte offset where the first 16 end.
    if (count == 16) cut = i;
    ++count;
  }
  if (count < 19) return std::string(name);
  return std::string(name.substr(0, cut)) + "...";
}

}  // namespace nv::ui
