/*
 * Turns rounded rectangles and small point lists into triangle meshes, filled shapes and strokes,
 * and hands them to the Painter. The rim and gradient painters share one path:
 * rounded_rect_outline fills a per-thread scratch outline, a vertex pass colours it, an index pass
 * joins it up, and p.mesh takes the result. The panel, knob and button painters stack blurred
 * rects under such a face, so their order of calls is their order of layers. Icons go through
 * paint_icon, whose IconPen turns short shape lists into calls to icon_points, icon_arc or the
 * Painter. As the scratch buffers are shared, a function must finish with them before it calls
 * another that refills them.
 */
#include "ui/widgets/paint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nv::ui {

namespace {

// Eight steps give 9 points per corner and 36 per outline, hence 108 vertices for an inset rim and
// 37 for a gradient fan.
constexpr int outline_segments = 8;  // per corner, for every outline painted here
constexpr float deg = std::numbers::pi_v<float> / 180.0F;

// Buffers reused from call to call. Users clear the ones they fill, which drops the contents but
// keeps the capacity.
struct Scratch {
  std::vector<OutlinePoint> outline;
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<Vec2> points;
};
// Returns the same object for each call on a thread, so a reference held across a nested paint
// call sees whatever that call left in the buffers.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// The radius limited to half the shorter side: clamped to 0..255 and
// truncated first, then limited, then rounded.
float limited_radius(float radius, const Rect& rect) {
  // NaN is tested first because std::clamp would pass it through. The last rounding can go up:
  // radius 12.7 in a 20 x 15 rect becomes 12, then 7.5, then 8.
  float r = std::isnan(radius) ? 0.0F : std::trunc(std::clamp(radius, 0.0F, 255.0F));
  r = std::min(r, std::min(rect.width(), rect.height()) * 0.5F);
  return std::round(std::max(r, 0.0F));
}

// The clamp comes before the cast because converting an out-of-range float to an integer type is
// undefined.
std::uint8_t channel(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0F, 255.0F));
}

Color lerp(Color a, Color b, float f) {
  auto mix = [f](std::uint8_t x, std::uint8_t y) {
    // The difference is taken in float so that falling ramps work too: 200 to 100 at f = 0.25
    // gives 175.
    return channel(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * f);
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// A colour taken to alpha `alpha` (each channel times alpha / 255, rounded).
Color at_alpha(Color c, std::uint8_t alpha) {
  float k = static_cast<float>(alpha) / 255.0F;
  // The source's own alpha plays no part: a channel of 200 taken to alpha 63 becomes 49.
  return {channel(c.r * k), channel(c.g * k), channel(c.b * k), alpha};
}

// One depth of a sunken rim: its width in pixels, a factor on its opacity, and the palette slot
// for the edges that face up-left.
struct DepthRow {
  float band;
  float strength;
  EditorPalette::Slot up_left;
};
// Indexed by depth, so the rows must stay in step with the clamp to 0..2 in paint_inset_shade.
constexpr DepthRow depth_table[3] = {{4, 0.85F, EditorPalette::shade_dark},
                                     {8, 0.90F, EditorPalette::shade_dark},
                                     {12, 1.00F, EditorPalette::shade_deep}};

}  // namespace

void rounded_rect_outline(const Rect& rect, float radius, int segments,
                          std::vector<OutlinePoint>& out) {
  out.clear();
  segments = std::max(segments, 1);
  // A NaN radius means as round as possible: half the width here, then cut to half the shorter
  // side below.
  float r = std::isnan(radius) ? rect.width() * 0.5F : radius;
  // A negative radius ends as 0. The points of a corner then coincide but keep their fanned
  // normals, so the point count does not depend on the radius.
  r = std::max(0.0F, std::min({r, rect.width() * 0.5F, rect.height() * 0.5F}));
  const Vec2 centres[4] = {{rect.min.x + r, rect.min.y + r},
                           {rect.max.x - r, rect.min.y + r},
                           {rect.max.x - r, rect.max.y - r},
                           {rect.min.x + r, rect.max.y - r}};
  // Start angle of each corner's quarter turn, in the same order as `centres`. With y growing
  // downwards, 180 to 270 runs from the left edge to the top edge.
  constexpr float bases[4] = {180, 270, 0, 90};
  for (int k = 0; k < 4; ++k) {
    // Both ends are emitted, so the straight sides need no points of their own: they are the gaps
    // between one corner's last point and the next corner's first.
    for (int i = 0; i <= segments; ++i) {
      float th = (bases[k] + 90.0F * static_cast<float>(i) / static_cast<float>(segments)) * deg;
      Vec2 n{std::cos(th), std::sin(th)};
      out.push_back({centres[k] + n * r, n});
    }
  }
}

std::vector<OutlinePoint> rounded_rect_outline(const Rect& rect, float radius, int segments) {
  std::vector<OutlinePoint> out;
  rounded_rect_outline(rect, radius, segments, out);
  return out;
}

void paint_inset_shade(const Painter& p, const Rect& rect, float radius,
                       const EditorPalette& palette, int depth) {
  const DepthRow& row = depth_table[std::clamp(depth, 0, 2)];
  // At 0.45 of each side the bands of opposite edges cannot meet. A 12 px band in a rect 20 px
  // high shrinks to 9.
  float band = std::min({row.band, 0.45F * rect.width(), 0.45F * rect.height()});
  // Written as a negation so that a NaN band returns as well, along with bands too thin to see.
  if (!(band >= 0.5F)) {
    return;
  }
  Scratch& s = scratch();
  rounded_rect_outline(rect, radius, outline_segments, s.outline);
  s.vertices.clear();
  s.indices.clear();
  // Unit vector pointing towards the light, up and to the left, so the dot product below is the
  // cosine between an edge's normal and that direction.
  const Vec2 light{-std::numbers::sqrt2_v<float> * 0.5F, -std::numbers::sqrt2_v<float> * 0.5F};
  for (const OutlinePoint& o : s.outline) {
    float d = o.normal.dot(light);
    Color c;
    float intensity;
    // Both branches reach zero intensity where d is 0, so the switch from dark to light colour
    // leaves no visible seam. At depth 0 the corner facing up-left gets alpha 216 and the opposite
    // one, weakened by 0.8, gets 173.
    if (d > 0) {
      c = palette[row.up_left];
      intensity = d * row.strength;
    } else {
      c = palette[EditorPalette::shade_light];
      intensity = -d * row.strength * 0.8F;
    }
    auto alpha = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0F, 1.0F) * 255); };
    // Three vertices per outline point, from the rim inwards; the index pass relies on this
    // stride. Opacity falls to 40 % within the first 35 % of the band and fades more slowly over
    // the rest.
    s.vertices.push_back({o.pos, at_alpha(c, alpha(intensity))});
    s.vertices.push_back({o.pos - o.normal * (0.35F * band), at_alpha(c, alpha(0.4F * intensity))});
    s.vertices.push_back({o.pos - o.normal * band, Color{}});
  }
  const auto n = static_cast<std::uint32_t>(s.outline.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t a = 3 * i;
    // The modulo closes the loop: with 36 points, i = 35 joins vertex 105 to vertex 0.
    std::uint32_t b = 3 * ((i + 1) % n);
    for (std::uint32_t ring = 0; ring < 2; ++ring) {
      std::uint32_t a0 = a + ring;
      std::uint32_t b0 = b + ring;
      // Two triangles fill the quad between neighbouring outline points and neighbouring rings.
      s.indices.insert(s.indices.end(), {a0, b0, b0 + 1, a0, b0 + 1, a0 + 1});
    }
  }
  p.mesh(s.vertices, s.indices);
}

void paint_gradient_rect(const Painter& p, const Rect& rect, float radius, Color from, Color to,
                         float dx, float dy) {
  Scratch& s = scratch();
  rounded_rect_outline(rect, radius, outline_segments, s.outline);
  const Vec2 c = rect.center();
  Vec2 dir{dx, dy};
  // A zero direction is left as it is. Every t is then 0 and the whole shape gets the colour
  // `from`.
  if (float len = dir.length(); len > 0) {
    dir = dir * (1.0F / len);
  }
  float t_min = 0;
  float t_max = 0;
  for (std::size_t i = 0; i < s.outline.size(); ++i) {
    // Signed distance from the centre along the gradient. Taking the extremes from the outline
    // itself puts the end colours on the shape's outermost points, whatever the angle.
    float t = (s.outline[i].pos - c).dot(dir);
    t_min = i == 0 ? t : std::min(t_min, t);
    t_max = i == 0 ? t : std::max(t_max, t);
  }
  // The floor of 1 avoids a division by zero; a shape thinner than that along the gradient does
  // not get all the way to `to`.
  const float span = std::max(t_max - t_min, 1.0F);
  auto colour_at = [&](float t) {
    return lerp(from, to, std::clamp((t - t_min) / span, 0.0F, 1.0F));
  };
  s.vertices.clear();
  s.indices.clear();
  // Vertex 0 is the hub of a triangle fan, which works because a rounded rect is convex. For a
  // vertical gradient over 40 px, t runs from -20 to 20 and the hub gets the halfway colour.
  s.vertices.push_back({c, colour_at(0)});
  for (const OutlinePoint& o : s.outline) {
    s.vertices.push_back({o.pos, colour_at((o.pos - c).dot(dir))});
  }
  const auto n = static_cast<std::uint32_t>(s.outline.size());
  for (std::uint32_t i = 1; i <= n; ++i) {
    // Outline point k is vertex k + 1, so i starts at 1 and the last triangle returns to vertex 1,
    // not to the hub.
    s.indices.insert(s.indices.end(), {0U, i, i == n ? 1U : i + 1});
  }
  p.mesh(s.vertices, s.indices);
}

void paint_raised_panel(const Painter& p, const Rect& rect, float radius, Color fill,
                        const EditorPalette& palette, bool large) {
  const float d = large ? 6.0F : 3.0F;
  const float blur = large ? 14.0F : 6.0F;
  // The shadows take the whole-number, limited radius, while the face below gets the radius as
  // passed.
  const CornerRadii limited = CornerRadii::same(limited_radius(radius, rect));
  p.rect(rect.translate({d, d}), limited, palette[EditorPalette::shade_dark], {},
         StrokeKind::Inside, blur);
  p.rect(rect.translate({-d, -d}), limited, palette[EditorPalette::shade_light], {},
         StrokeKind::Inside, blur);
  // Painted last, so that the face covers the middle of both shadows and leaves only their outer
  // edges showing.
  p.rect(rect, CornerRadii::same(radius), fill);
}

void paint_knob_body(const Painter& p, Vec2 centre, float radius, const EditorPalette& palette) {
  const Rect square = Rect::from_center_size(centre, {2 * radius, 2 * radius});
  // The square's half side equals the radius, so the limit does little here except drop the
  // fraction: 17.6 gives shadows of radius 17 under a face of 17.6.
  const CornerRadii r = CornerRadii::same(limited_radius(radius, square));
  constexpr float blur = 5;
  p.rect(square.translate({2, 2}), r, palette[EditorPalette::shade_dark], {}, StrokeKind::Inside,
         blur);
  p.rect(square.translate({-2, -2}), r, palette[EditorPalette::shade_light], {}, StrokeKind::Inside,
         blur);
  // Direction (0.57, 0.82): reads as a disc lit from the top left.
  paint_gradient_rect(p, square, radius, palette[EditorPalette::knob_face_top],
                      palette[EditorPalette::knob_face_bottom], 0.57F, 0.82F);
}

void paint_accent_button(const Painter& p, const Rect& rect, float radius,
                         const EditorPalette& palette, bool pressed) {
  const CornerRadii limited = CornerRadii::same(limited_radius(radius, rect));
  // A pressed button loses both shadows, so it looks level with its surroundings.
  if (!pressed) {
    // #1C4FDA at alpha 90, premultiplied.
    constexpr Color blue_shadow{10, 28, 77, 90};
    p.rect(rect.translate({4, 4}), limited, blue_shadow, {}, StrokeKind::Inside, 12);
    p.rect(rect.translate({-4, -4}), limited, palette[EditorPalette::shade_light], {},
           StrokeKind::Inside, 10);
  }
  paint_gradient_rect(p, rect, radius, palette[EditorPalette::push_face_top],
                      palette[EditorPalette::push_face_bottom], 0, 1);
  const Color edge = pressed ? Color::white(20) : Color::white(64);
  // Goes over the gradient face; the default Color as fill leaves this call to draw the edge line
  // only.
  p.rect(rect.shrink(0.5F), CornerRadii::same(radius), Color{}, Stroke{1, edge},
         StrokeKind::Inside);
}

void paint_status_dot(const Painter& p, Vec2 centre, Color colour, bool active,
                      const EditorPalette& palette) {
  if (active) {
    // The halo goes first so that the core lies on top of it. `colour` is used only in the active
    // case.
    p.circle_filled(centre, 4, at_alpha(colour, 63));
    p.circle_filled(centre, 2, colour);
  } else {
    p.circle_filled(centre, 2, palette[EditorPalette::arc_track]);
  }
}

// --- icons -------------------------------------------------------------------

void icon_points(const Painter& p, const Rect& r, std::span<const Vec2> grid_points,
                 Stroke stroke) {
  // Returning early also leaves the shared point buffer untouched.
  if (!stroke.visible()) {
    return;
  }
  auto& pts = scratch().points;
  pts.clear();
  for (Vec2 g : grid_points) {
    // Each axis is scaled by its own side, so a rect that isn't square stretches the icon. In a 15
    // px wide rect, grid x 5 lands 3.75 px from the left.
    pts.push_back({r.min.x + g.x * r.width() / 20.0F, r.min.y + g.y * r.height() / 20.0F});
  }
  p.polyline(pts, stroke);
}

void icon_arc(const Painter& p, const Rect& r, float cx, float cy, float radius,
              float start_degrees, float end_degrees, Stroke stroke) {
  // A local array rather than the scratch points, because icon_points clears those before it reads
  // its input.
  Vec2 grid[19];
  for (int i = 0; i <= 18; ++i) {
    float th =
        (start_degrees + (end_degrees - start_degrees) * static_cast<float>(i) / 18.0F) * deg;
    grid[i] = {cx + radius * std::cos(th), cy + radius * std::sin(th)};
  }
  icon_points(p, r, grid, stroke);
}

namespace {

// Carries what every stroke of one icon needs. Two coordinate systems meet here: path, arc and
// rays take 0..20 grid units, while ring, dot, triangle and box place their points by fractions
// 0..1 of the rect. It refers to the Painter without owning it, so it must not outlive the call
// that made it.
struct IconPen {
  const Painter& p;
  Rect r;
  Color colour;
  Stroke stroke;

  Vec2 frac(float fx, float fy) const {
    return {r.min.x + fx * r.width(), r.min.y + fy * r.height()};
  }
  // Scales by width alone, so rings and dots stay circular even in a rect that isn't square.
  float units(float k) const { return k * r.width() / 20.0F; }
  void path(std::initializer_list<Vec2> grid) const {
    icon_points(p, r, std::span<const Vec2>(grid.begin(), grid.size()), stroke);
  }
  void arc(float cx, float cy, float radius, float a, float b) const {
    icon_arc(p, r, cx, cy, radius, a, b, stroke);
  }
  void ring(float fx, float fy, float radius) const {
    if (stroke.visible()) {
      p.circle_stroke(frac(fx, fy), units(radius), stroke);
    }
  }
  void dot(float fx, float fy, float radius) const {
    p.circle_filled(frac(fx, fy), units(radius), colour);
  }
  void triangle(Vec2 a, Vec2 b, Vec2 c) const {
    const Vec2 pts[3] = {frac(a.x, a.y), frac(b.x, b.y), frac(c.x, c.y)};
    p.polygon(pts, colour);
  }
  // Unlike the radii of ring and dot, `radius` is in pixels, so a caller that wants it to grow
  // with the icon has to scale it first.
  void box(Vec2 a, Vec2 b, float radius, bool filled) const {
    Rect box{frac(a.x, a.y), frac(b.x, b.y)};
    if (filled) {
      p.rect(box, CornerRadii::same(radius), colour);
    } else if (stroke.visible()) {
      p.rect(box, CornerRadii::same(radius), Color{}, stroke, StrokeKind::Middle);
    }
  }
  void rays(int count, float step_degrees, float r0, float r1) const {
    for (int i = 0; i < count; ++i) {
      float th = static_cast<float>(i) * step_degrees * deg;
      // Each ray is its own two-point path from radius r0 to r1 about the grid centre (10, 10).
      path({{10 + r0 * std::cos(th), 10 + r0 * std::sin(th)},
            {10 + r1 * std::cos(th), 10 + r1 * std::sin(th)}});
    }
  }
};

void levels(const IconPen& i) {
  i.path({{3, 17}, {3, 11}});
  i.path({{7, 17}, {7, 5}});
  i.path({{11, 17}, {11, 9}});
  i.path({{15, 17}, {15, 3}});
  i.path({{18, 17}, {18, 13}});
}

}  // namespace

void paint_icon(const Painter& p, const Rect& r, IconKind kind, Color colour) {
  // The negated test turns away NaN widths together with zero and negative ones.
  if (kind == IconKind::None || !(r.width() > 0) || colour.is_transparent()) {
    return;
  }
  // The stroke is 1.6 grid units wide, so it scales with the icon: 1.2 px at a width of 15.
  const IconPen i{p, r, colour, Stroke{1.6F * r.width() / 20.0F, colour}};
  switch (kind) {
    case IconKind::Pointer:
      // Polylines stay open, so a closed shape has to repeat its first point at the end.
      i.path(
          {{5, 3}, {5, 16}, {8.5F, 12.5F}, {11, 18}, {13, 17}, {10.5F, 11.5F}, {15, 11}, {5, 3}});
      break;
    case IconKind::PitchTool:
      i.path({{2, 12}, {5, 8}, {8, 12}, {11, 8}, {14, 12}});
      i.path({{17, 3}, {17, 17}});
      i.path({{15, 5}, {17, 3}, {19, 5}});
      i.path({{15, 15}, {17, 17}, {19, 15}});
      break;
    case IconKind::Levels:
    case IconKind::SoundLevels:
      levels(i);
      break;
    case IconKind::Clock:
      i.ring(0.5F, 0.5F, 7);
      i.path({{10, 6}, {10, 10}, {13, 12}});
      break;
    case IconKind::Split:
      // Corner radius of 3 grid units in whole pixels: 2.25 rounds to 2 for a 15 px icon.
      i.box({0.10F, 0.35F}, {0.90F, 0.65F}, std::round(3 * r.width() / 20.0F), false);
      i.path({{10, 3}, {10, 17}});
      break;
    case IconKind::NoteCheck:
      i.ring(0.35F, 0.70F, 3);
      i.path({{10, 14}, {10, 3}, {15, 5}});
      i.path({{13, 13}, {15, 15.5F}, {19, 10}});
      break;
    case IconKind::Move:
      i.path({{10, 2}, {10, 18}});
      i.path({{2, 10}, {18, 10}});
      i.path({{7.5F, 4.5F}, {10, 2}, {12.5F, 4.5F}});
      i.path({{7.5F, 15.5F}, {10, 18}, {12.5F, 15.5F}});
      i.path({{4.5F, 7.5F}, {2, 10}, {4.5F, 12.5F}});
      i.path({{15.5F, 7.5F}, {18, 10}, {15.5F, 12.5F}});
      break;
    case IconKind::Magnifier:
      i.ring(0.425F, 0.425F, 5.5F);
      i.path({{12.5F, 12.5F}, {18, 18}});
      break;
    case IconKind::Undo:
      // The sweep starts at about (4.4, 8.9) on the grid, close to the corner of the arrowhead
      // drawn next; moving one means moving the other.
      i.arc(10, 11, 6, 200, 400);
      i.path({{3, 6}, {4.5F, 10}, {8.5F, 8.5F}});
      break;
    case IconKind::Redo:
      // Mirror image of Undo about x = 10: angles become 180 minus the angle, and each x of the
      // arrowhead becomes 20 - x.
      i.arc(10, 11, 6, 140, 340);
      i.path({{17, 6}, {15.5F, 10}, {11.5F, 8.5F}});
      break;
    case IconKind::List:
      i.dot(0.2F, 0.25F, 1.4F);
      i.dot(0.2F, 0.5F, 1.4F);
      i.dot(0.2F, 0.75F, 1.4F);
      i.path({{7, 5}, {17, 5}});
      i.path({{7, 10}, {17, 10}});
      i.path({{7, 15}, {17, 15}});
      break;
    case IconKind::Sun:
      i.ring(0.5F, 0.5F, 3.5F);
      i.rays(8, 45, 6, 8);
      break;
    case IconKind::Moon:
      i.arc(10, 10, 7, 50, 320);
      i.arc(13.5F, 8, 5.2F, 92, 280);
      break;
    case IconKind::Gear:
      i.ring(0.5F, 0.5F, 2.5F);
      i.ring(0.5F, 0.5F, 6);
      // The teeth start at radius 6, on the outer ring, and stick out 2.5 units.
      i.rays(6, 60, 6, 8.5F);
      break;
    case IconKind::Lines:
      i.path({{3, 5}, {17, 5}});
      i.path({{3, 10}, {17, 10}});
      i.path({{3, 15}, {17, 15}});
      break;
    case IconKind::Follow:
      i.path({{5, 3}, {5, 17}});
      i.path({{8, 10}, {17, 10}});
      i.path({{13.5F, 6.5F}, {17, 10}, {13.5F, 13.5F}});
      break;
    case IconKind::ZoomBox:
      i.box({0.15F, 0.25F}, {0.85F, 0.75F}, 2, false);
      i.path({{7, 10}, {13, 10}});
      i.path({{10, 7.5F}, {10, 12.5F}});
      break;
    case IconKind::GoToStart:
      i.path({{5, 4}, {5, 16}});
      i.triangle({0.8F, 0.2F}, {0.8F, 0.8F}, {0.35F, 0.5F});
      break;
    case IconKind::Play:
      i.triangle({0.3F, 0.175F}, {0.825F, 0.5F}, {0.3F, 0.825F});
      break;
    case IconKind::Stop:
      i.box({0.25F, 0.25F}, {0.75F, 0.75F}, std::round(2 * r.width() / 20.0F), true);
      break;
    case IconKind::Pause:
      i.box({0.25F, 0.2F}, {0.425F, 0.8F}, 1, true);
      i.box({0.575F, 0.2F}, {0.75F, 0.8F}, 1, true);
      break;
    case IconKind::Cycle:
      i.arc(10, 10, 6.5F, 200, 340);
      i.arc(10, 10, 6.5F, 20, 160);
      i.path({{14, 3}, {16.2F, 7.8F}, {11.5F, 8}});
      i.path({{6, 17}, {3.8F, 12.2F}, {8.5F, 12}});
      break;
    case IconKind::Muted:
      i.path({{3, 8}, {6, 8}, {10, 4}, {10, 16}, {6, 12}, {3, 12}, {3, 8}});
      i.path({{13, 7}, {18, 13}});
      i.path({{18, 7}, {13, 13}});
      break;
    case IconKind::Restore:
      i.arc(10, 10, 6.5F, 210, 500);
      i.path({{2.5F, 5}, {4.5F, 9}, {8.5F, 7}});
      break;
    case IconKind::ChevronDown:
      i.path({{5, 8}, {10, 13}, {15, 8}});
      break;
    // Already handled by the early return; listed so that the switch names every IconKind.
    case IconKind::None:
      break;
  }
}

}  // namespace nv::ui
