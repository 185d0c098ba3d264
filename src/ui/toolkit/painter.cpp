/*
 * Turns rectangles, circles, paths, meshes and text into ImGui draw-list geometry and, while
 * recording is on, into Shape records that can be searched afterwards. A drawing call first
 * records its shape with the painter's clip and layer, then draws it if there is a draw list, so
 * recording works without one. Drawing runs inside a ClipScope and builds its outlines in
 * per-thread scratch buffers. Text is measured first, and the measured box is what gets anchored,
 * recorded and returned. ShapeList keeps points, vertices, indices and characters in shared
 * arrays, and each Shape refers to its part by offset and count.
 */
#include "ui/toolkit/painter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ui/toolkit/detail/context_impl.hpp"

namespace nv::ui {

namespace detail {

namespace {

// The unit arc of each corner at the painter's usual segment count, made once:
// rounded shapes are painted many times a frame and need no sine each time.
constexpr int table_segments = 8;
// Nine unit vectors per corner, in the order top-left, top-right, bottom-right, bottom-left. With
// y growing downwards, rising angles run clockwise on screen: corner 0 goes from 180 degrees (-1,
// 0), its left end, to 270 degrees (0, -1), its top end.
struct CornerArcs {
  std::array<std::array<Vec2, table_segments + 1>, 4> unit{};
  CornerArcs() {
    constexpr float base_degrees[4] = {180, 270, 0, 90};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i <= table_segments; ++i) {
        const float deg =
            base_degrees[k] + 90.0F * static_cast<float>(i) / static_cast<float>(table_segments);
        const float th = deg * std::numbers::pi_v<float> / 180.0F;
        unit[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] = {std::cos(th),
                                                                          std::sin(th)};
      }
  }
};

// Gives the direction from a corner's arc centre to point i of its arc. Needs corner in 0..3 and i
// in 0..segments, both ends included; neither is checked.
Vec2 corner_unit(int corner, int i, int segments) {
  if (segments == table_segments) {
    // Built on the first call and shared from then on.
    static const CornerArcs arcs;
    return arcs.unit[static_cast<std::size_t>(corner)][static_cast<std::size_t>(i)];
  }
  // Other segment counts are computed directly: corner 0, i = 2 of 4 segments gives 180 + 45 = 225
  // degrees. The angles must match those in CornerArcs, or the shape would change with the segment
  // count.
  constexpr float base_degrees[4] = {180, 270, 0, 90};
  const float deg =
      base_degrees[corner] + 90.0F * static_cast<float>(i) / static_cast<float>(segments);
  const float th = deg * std::numbers::pi_v<float> / 180.0F;
  return {std::cos(th), std::sin(th)};
}

}  // namespace

// Writes the closed outline clockwise from the left end of the top-left arc, replacing what `out`
// held. The radii come in the order top-left, top-right, bottom-right, bottom-left. Without
// merging, the result has 4 * (segments + 1) points whatever the radii, which is 36 for 8
// segments; feathered_fill relies on that fixed count.
void rounded_outline(const Rect& rect, const float radii[4], int segments, std::vector<ImVec2>& out,
                     bool merge_sharp_corners) {
  out.clear();
  // Radii are limited to half the shorter side so that neighbouring arcs cannot overlap: in a 20
  // by 10 rectangle a radius of 8 becomes 5. A negative size gives 0.
  const float half = std::max(0.0F, std::min(rect.width(), rect.height()) * 0.5F);
  const Vec2 corners[4] = {{rect.min.x, rect.min.y},
                           {rect.max.x, rect.min.y},
                           {rect.max.x, rect.max.y},
                           {rect.min.x, rect.max.y}};
  const Vec2 inward[4] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (int k = 0; k < 4; ++k) {
    float r = std::clamp(radii[k], 0.0F, half);
    // The arc centre lies r inwards from the corner on both axes; with r = 0 it is the corner
    // itself.
    Vec2 c = corners[k] + inward[k] * r;
    if (merge_sharp_corners && r < 0.5F) {
      // The toolkit's anti-aliased fill needs distinct points: a sharp
      // corner is one point.
      out.push_back(im(c));
      continue;
    }
    for (int i = 0; i <= segments; ++i) {
      const Vec2 u = corner_unit(k, i, segments);
      out.push_back(ImVec2(c.x + r * u.x, c.y + r * u.y));
    }
  }
}

}  // namespace detail

namespace {

using detail::im;
using detail::im_color;
using detail::to_vec;

constexpr int corner_segments = 8;  // per corner of every rounded rectangle

// The toolkit's draw list with the painter's clip pushed for one shape.
class ClipScope {
 public:
  // The painter's clip is first cut to the list's current one, so it can only narrow it. If that
  // changes nothing, no clip is pushed and the shape can share the current draw command.
  ClipScope(ImDrawList* list, const Rect& clip) : list_(list) {
    ImVec4 cur = list->_CmdHeader.ClipRect;
    Rect c = clip.intersect(Rect{{cur.x, cur.y}, {cur.z, cur.w}});
    pushed_ = c != Rect{{cur.x, cur.y}, {cur.z, cur.w}};
    if (pushed_) {
      // The last argument tells ImGui not to intersect again, since `c` already is the
      // intersection.
      list->PushClipRect(im(c.min), im(c.max), false);
    }
  }
  ~ClipScope() {
    if (pushed_) {
      list_->PopClipRect();
    }
  }
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

 private:
  ImDrawList* list_;
  bool pushed_ = false;
};

// Scratch outlines shared by every painter of the thread (GUI thread only).
std::vector<ImVec2>& scratch(int which) {
  // Slot 0 holds outlines and paths about to be drawn; slots 1 and 2 hold the inner and outer
  // outlines of feathered_fill, which are needed together. The next user of a slot overwrites it,
  // so a returned reference must not be kept across another drawing call.
  thread_local std::vector<ImVec2> buffers[3];
  return buffers[which];
}

// Starts from the inverted infinite rectangle, which leaves any union unchanged: (1, 5) and (3, 2)
// give (1, 2) to (3, 5). No points at all return Rect::nothing().
Rect bounds_of(std::span<const Vec2> pts) {
  Rect r = Rect::nothing();
  for (Vec2 p : pts) {
    r = r.union_with(Rect{p, p});
  }
  return r;
}

void feathered_fill(ImDrawList* list, const Rect& rect, const float radii[4], ImU32 col,
                    float blur) {
  // Solid inside the rectangle shrunk by half the blur, fading to nothing at
  // the rectangle grown by half the blur.
  float h = blur * 0.5F;
  float inner_r[4];
  float outer_r[4];
  // Radii follow the moved edges so the fade keeps an even width round the corners: with blur 8, a
  // radius of 6 becomes 2 inside and 10 outside.
  for (int k = 0; k < 4; ++k) {
    inner_r[k] = std::max(0.0F, radii[k] - h);
    outer_r[k] = radii[k] + h;
  }
  // The shrink stops at half the shorter side. A rectangle 6 wide with h = 4 shrinks by 3 to a
  // line instead of turning inside out.
  Rect inner = rect.shrink(std::min(h, std::min(rect.width(), rect.height()) * 0.5F));
  auto& in = scratch(1);
  auto& out = scratch(2);
  // Merging is off so that both outlines have the same number of points and in[i] pairs with
  // out[i], even where an inner corner is sharp.
  detail::rounded_outline(inner, inner_r, corner_segments, in, false);
  detail::rounded_outline(rect.expand(h), outer_r, corner_segments, out, false);
  const int n = static_cast<int>(in.size());
  // Only the alpha is cleared; the other channels stay equal across the ring, so it fades in
  // opacity alone.
  ImU32 clear = col & ~IM_COL32_A_MASK;
  // The atlas's white texel, so the vertex colour comes out unchanged.
  const ImVec2 uv = list->_Data->TexUvWhitePixel;
  // The solid part as a fan around the centre, then the fading ring.
  list->PrimReserve(n * 3 + n * 6, n + 1 + n * 2);
  // Read after PrimReserve, which may start a new vertex offset and reset this counter.
  auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
  list->PrimWriteVtx(im(rect.center()), uv, col);
  for (int i = 0; i < n; ++i) {
    list->PrimWriteVtx(in[i], uv, col);
  }
  for (int i = 0; i < n; ++i) {
    list->PrimWriteIdx(base);
    list->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1 + i));
    // The modulo joins the last point to the first and closes the fan.
    list->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1 + (i + 1) % n));
  }
  // The ring has its own vertices, alternating inner and outer, so inner point i is at ring + 2 *
  // i and its outer partner follows it.
  auto ring = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
  for (int i = 0; i < n; ++i) {
    list->PrimWriteVtx(in[i], uv, col);
    list->PrimWriteVtx(out[i], uv, clear);
  }
  // Two triangles for each stretch of the ring between point i and the next, wrapping at the end.
  for (int i = 0; i < n; ++i) {
    auto a = static_cast<ImDrawIdx>(ring + 2 * i);
    auto b = static_cast<ImDrawIdx>(ring + 2 * ((i + 1) % n));
    list->PrimWriteIdx(a);
    list->PrimWriteIdx(static_cast<ImDrawIdx>(a + 1));
    list->PrimWriteIdx(static_cast<ImDrawIdx>(b + 1));
    list->PrimWriteIdx(a);
    list->PrimWriteIdx(static_cast<ImDrawIdx>(b + 1));
    list->PrimWriteIdx(b);
  }
}

// When every rounded corner has one radius, the toolkit's own rectangle
// (with corner flags) draws the shape with far fewer points.
bool uniform_corners(const float rr[4], float& radius, ImDrawFlags& flags) {
  constexpr ImDrawFlags corner[4] = {
      ImDrawFlags_RoundCornersTopLeft, ImDrawFlags_RoundCornersTopRight,
      ImDrawFlags_RoundCornersBottomRight, ImDrawFlags_RoundCornersBottomLeft};
  radius = 0;
  flags = 0;
  for (int k = 0; k < 4; ++k) {
    if (rr[k] <= 0) {
      continue;
    }
    if (radius > 0 && rr[k] != radius) {
      return false;
    }
    radius = rr[k];
    flags |= corner[k];
  }
  if (flags == 0) {
    // Zero flags would mean ImGui's default of rounding every corner, so "none" has to be said
    // explicitly.
    flags = ImDrawFlags_RoundCornersNone;
  }
  return true;
}

}  // namespace

void Painter::rect(const Rect& r, CornerRadii radii, Color fill, Stroke stroke, StrokeKind kind,
                   float blur) const {
  if (impl_ == nullptr) {
    return;
  }
  // Recorded before the size and visibility checks, so the record also holds rectangles that draw
  // nothing.
  if (impl_->record) {
    Shape s;
    s.kind = ShapeKind::Rect;
    s.rect = r;
    s.radii = radii;
    s.fill = fill;
    s.stroke = stroke;
    s.stroke_kind = kind;
    s.blur = blur;
    s.clip = clip_;
    s.layer = layer_;
    impl_->shapes.add(s);
  }
  auto* list = static_cast<ImDrawList*>(draw_list_);
  // Written as a negation so that NaN sizes are turned away along with negative ones; a zero width
  // or height passes.
  if (list == nullptr || !(r.width() >= 0 && r.height() >= 0)) {
    return;
  }
  ClipScope scope(list, clip_);
  // Clockwise order as rounded_outline expects it, which differs from the member order of
  // CornerRadii: se comes before sw.
  const float rr[4] = {static_cast<float>(radii.nw), static_cast<float>(radii.ne),
                       static_cast<float>(radii.se), static_cast<float>(radii.sw)};
  if (!fill.is_transparent()) {
    if (blur > 0) {
      feathered_fill(list, r, rr, im_color(fill), blur);
    } else {
      float radius = 0;
      ImDrawFlags flags = 0;
      if (uniform_corners(rr, radius, flags)) {
        list->AddRectFilled(im(r.min), im(r.max), im_color(fill), radius, flags);
      } else {
        auto& pts = scratch(0);
        detail::rounded_outline(r, rr, corner_segments, pts, true);
        list->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), im_color(fill));
      }
    }
  }
  if (stroke.visible()) {
    // ImGui centres a stroke on its path, so the path is moved by half the width. An Inside stroke
    // of width 2 on a rectangle from 0 to 10 gives d = -1 and a path from 1 to 9, and a corner
    // radius of 6 becomes 5.
    float d = kind == StrokeKind::Inside    ? -stroke.width * 0.5F
              : kind == StrokeKind::Outside ? stroke.width * 0.5F
                                            : 0.0F;
    float sr[4];
    for (int k = 0; k < 4; ++k) {
      sr[k] = std::max(0.0F, rr[k] + d);
    }
    const Rect sr_rect = r.expand(d);
    float radius = 0;
    ImDrawFlags flags = 0;
    if (uniform_corners(sr, radius, flags)) {
      list->AddRect(im(sr_rect.min), im(sr_rect.max), im_color(stroke.color), radius, flags,
                    stroke.width);
    } else {
      auto& pts = scratch(0);
      detail::rounded_outline(sr_rect, sr, corner_segments, pts, true);
      list->AddPolyline(pts.data(), static_cast<int>(pts.size()), im_color(stroke.color),
                        ImDrawFlags_Closed, stroke.width);
    }
  }
}

void Painter::circle(Vec2 center, float radius, Color fill, Stroke stroke) const {
  if (impl_ == nullptr) {
    return;
  }
  if (impl_->record) {
    Shape s;
    s.kind = ShapeKind::Circle;
    s.center = center;
    s.radius = radius;
    s.rect = Rect::from_center_size(center, {2 * radius, 2 * radius});
    s.fill = fill;
    s.stroke = stroke;
    s.clip = clip_;
    s.layer = layer_;
    impl_->shapes.add(s);
  }
  auto* list = static_cast<ImDrawList*>(draw_list_);
  // Rejects NaN as well as zero and negative radii; the shape has been recorded by then.
  if (list == nullptr || !(radius > 0)) {
    return;
  }
  ClipScope scope(list, clip_);
  if (!fill.is_transparent()) {
    list->AddCircleFilled(im(center), radius, im_color(fill));
  }
  if (stroke.visible()) {
    // A segment count of 0 lets ImGui choose one from the radius.
    list->AddCircle(im(center), radius, im_color(stroke.color), 0, stroke.width);
  }
}

void Painter::line(Vec2 a, Vec2 b, Stroke stroke) const {
  const Vec2 pts[2] = {a, b};
  polyline(pts, stroke);
}

void Painter::polyline(std::span<const Vec2> points, Stroke stroke) const {
  // Unlike rect and circle, a path with nothing to show is not recorded either.
  if (impl_ == nullptr || points.size() < 2 || !stroke.visible()) {
    return;
  }
  if (impl_->record) {
    Shape s;
    s.kind = ShapeKind::Path;
    s.rect = bounds_of(points);
    s.stroke = stroke;
    s.closed = false;
    s.clip = clip_;
    s.layer = layer_;
    impl_->shapes.add_path(s, points);
  }
  auto* list = static_cast<ImDrawList*>(draw_list_);
  if (list == nullptr) {
    return;
  }
  ClipScope scope(list, clip_);
  auto& pts = scratch(0);
  pts.clear();
  for (Vec2 p : points) {
    pts.push_back(im(p));
  }
  list->AddPolyline(pts.data(), static_cast<int>(pts.size()), im_color(stroke.color), 0,
                    stroke.width);
}

// Fewer than three points are neither recorded nor drawn. The fill uses ImGui's convex routine, so
// the points must form a convex outline; the stroke is closed back to the first point.
void Painter::polygon(std::span<const Vec2> points, Color fill, Stroke stroke) const {
  if (impl_ == nullptr || points.size() < 3) {
    return;
  }
  if (impl_->record) {
    Shape s;
    s.kind = ShapeKind::Path;
    s.rect = bounds_of(points);
    s.fill = fill;
    s.stroke = stroke;
    s.closed = true;
    s.clip = clip_;
    s.layer = layer_;
    impl_->shapes.add_path(s, points);
  }
  auto* list = static_cast<ImDrawList*>(draw_list_);
  if (list == nullptr) {
    return;
  }
  ClipScope scope(list, clip_);
  auto& pts = scratch(0);
  pts.clear();
  for (Vec2 p : points) {
    pts.push_back(im(p));
  }
  if (!fill.is_transparent()) {
    list->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), im_color(fill));
  }
  if (stroke.visible()) {
    list->AddPolyline(pts.data(), static_cast<int>(pts.size()), im_color(stroke.color),
                      ImDrawFlags_Closed, stroke.width);
  }
}

void Painter::mesh(std::span<const MeshVertex> vertices,
                   std::span<const std::uint32_t> indices) const {
  // An empty mesh leaves no record, but one too large to draw is still recorded, as the size check
  // comes later.
  if (impl_ == nullptr || vertices.empty() || indices.empty()) {
    return;
  }
  if (impl_->record) {
    Shape s;
    s.kind = ShapeKind::Mesh;
    s.rect = Rect::nothing();
    for (const MeshVertex& v : vertices) {
      s.rect = s.rect.union_with(Rect{v.pos, v.pos});
    }
    s.clip = clip_;
    s.layer = layer_;
    impl_->shapes.add_mesh(s, vertices, indices);
  }
  auto* list = static_cast<ImDrawList*>(draw_list_);
  // A mesh must fit the 16-bit indices of one draw command.
  if (list == nullptr || vertices.size() >= (1U << 16)) {
    return;
  }
  ClipScope scope(list, clip_);
  const ImVec2 uv = list->_Data->TexUvWhitePixel;
  list->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
  // Must follow PrimReserve, for the same reason as in feathered_fill: the reserve can reset the
  // counter.
  auto base = list->_VtxCurrentIdx;
  for (const MeshVertex& v : vertices) {
    list->PrimWriteVtx(im(v.pos), uv, im_color(v.color));
  }
  for (std::uint32_t i : indices) {
    // Indices count from the mesh's own first vertex, so the base is added. One past the end is
    // held to the last vertex, so with 4 vertices an index of 9 becomes 3 and cannot reach another
    // shape's vertices.
    list->PrimWriteIdx(static_cast<ImDrawIdx>(
        base + std::min<std::uint32_t>(i, static_cast<std::uint32_t>(vertices.size() - 1))));
  }
}

namespace {

// Width of one line of text with extra spacing after every character but the last.
Vec2 measure_spaced(ImFont* font, float size, std::string_view text, float spacing) {
  // Glyph advances are stored for the font's own size and scaled to the requested one.
  float scale = size / font->FontSize;
  float widest = 0;
  float line = 0;
  int lines = 1;
  bool line_has_char = false;
  const char* s = text.data();
  const char* end = text.data() + text.size();
  while (s < end) {
    unsigned int c = 0;
    s += ImTextCharFromUtf8(&c, s, end);
    if (c == 0) {
      break;
    }
    if (c == '\n') {
      // Takes back the spacing added after the line's last character: three advances of 5 with
      // spacing 2 add up to 21 and measure 19. An empty line has none to take back.
      widest = std::max(widest, line - (line_has_char ? spacing : 0));
      line = 0;
      line_has_char = false;
      ++lines;
      continue;
    }
    line += font->GetCharAdvance(static_cast<ImWchar>(c)) * scale + spacing;
    line_has_char = true;
  }
  widest = std::max(widest, line - (line_has_char ? spacing : 0));
  // Every newline adds a line of height, a trailing one too: "ab\n" is two lines high.
  return {widest, size * static_cast<float>(lines)};
}

}  // namespace

// Empty text measures 0 by 0; without a context, other text has no width but keeps one line's
// height. Letter-spaced text breaks only at newlines, so wrap_width has no part in that branch.
Vec2 Painter::measure(const TextJob& job) const {
  if (impl_ == nullptr || job.text.empty()) {
    return {0, job.text.empty() ? 0.0F : job.font.size};
  }
  ImFont* font = impl_->font_for(job.font);
  if (job.letter_spacing != 0) {
    return measure_spaced(font, job.font.size, job.text, job.letter_spacing);
  }
  ImVec2 s = font->CalcTextSizeA(job.font.size, FLT_MAX, job.wrap_width > 0 ? job.wrap_width : 0,
                                 job.text.data(), job.text.data() + job.text.size());
  return {s.x, s.y};
}

Rect Painter::text(Vec2 pos, Align2 anchor, const TextJob& job) const {
  if (impl_ == nullptr) {
    return Rect{pos, pos};
  }
  // Measured even when nothing will be drawn, as callers get the box back for layout. Empty text
  // yields a zero-size box at `pos` and no record.
  Vec2 size = measure(job);
  Rect box = anchor.anchor_size(pos, size);
  if (job.text.empty()) {
    return box;
  }
  if (impl_->record) {
    Shape s;
    s.kind = ShapeKind::Text;
    s.rect = box;
    s.fill = job.color;
    s.font = job.font;
    s.letter_spacing = job.letter_spacing;
    s.wrap_width = job.wrap_width;
    s.line_align = job.line_align;
    s.clip = clip_;
    s.layer = layer_;
    impl_->shapes.add_text(s, job.text);
  }
  auto* list = static_cast<ImDrawList*>(draw_list_);
  if (list == nullptr || job.color.is_transparent()) {
    return box;
  }
  ClipScope scope(list, clip_);
  ImFont* font = impl_->font_for(job.font);
  ImU32 col = im_color(job.color);
  // Whole points keep the glyphs crisp.
  ImVec2 origin(std::round(box.min.x), std::round(box.min.y));
  // Plain left-aligned text goes to ImGui whole, which wraps it by the same width as measure()
  // did.
  if (job.letter_spacing == 0 && job.line_align == Align::Min) {
    list->AddText(font, job.font.size, origin, col, job.text.data(),
                  job.text.data() + job.text.size(), job.wrap_width > 0 ? job.wrap_width : 0.0F);
    return box;
  }
  if (job.letter_spacing == 0) {
    // Lines placed one by one within the box, broken where the toolkit breaks them.
    const float scale = job.font.size / font->FontSize;
    const char* s = job.text.data();
    const char* end = job.text.data() + job.text.size();
    float y = origin.y;
    while (s < end) {
      const char* line_end =
          job.wrap_width > 0 ? font->CalcWordWrapPositionA(scale, s, end, job.wrap_width) : end;
      // The wrap position may lie beyond a newline, and without wrapping it is the end of the
      // text, so the line is cut at the first newline before it.
      if (const char* nl = static_cast<const char*>(std::memchr(s, '\n', line_end - s))) {
        line_end = nl;
      }
      if (line_end == s && s < end && *s != '\n') {
        ++line_end;  // a word wider than the wrap width still advances
      }
      float w = font->CalcTextSizeA(job.font.size, FLT_MAX, 0, s, line_end).x;
      float x =
          job.line_align == Align::Center ? box.min.x + (box.width() - w) * 0.5F : box.max.x - w;
      list->AddText(font, job.font.size, ImVec2(std::round(x), y), col, s, line_end);
      y += job.font.size;
      s = line_end;
      // Drops the blanks or newline at the break, so the next line starts with its first word.
      // This is also what moves `s` past a leading newline, where line_end equals `s` and the loop
      // would otherwise not advance.
      while (s < end && (*s == ' ' || *s == '\n')) {
        ++s;
      }
    }
    return box;
  }
  float scale = job.font.size / font->FontSize;
  ImVec2 p = origin;
  const char* s = job.text.data();
  const char* end = job.text.data() + job.text.size();
  while (s < end) {
    unsigned int c = 0;
    s += ImTextCharFromUtf8(&c, s, end);
    if (c == 0) {
      break;
    }
    if (c == '\n') {
      p.x = origin.x;
      p.y += job.font.size;
      continue;
    }
    font->RenderChar(list, job.font.size, p, col, static_cast<ImWchar>(c));
    // The same advance as in measure_spaced, so the glyphs fill the measured width. Changing one
    // without the other would shift anchored text.
    p.x += font->GetCharAdvance(static_cast<ImWchar>(c)) * scale + job.letter_spacing;
  }
  return box;
}

Painter Painter::with_clip(const Rect& clip) const {
  Painter p = *this;
  // Intersecting means nested clips can only narrow; the original painter keeps its own.
  p.clip_ = clip_.intersect(clip);
  return p;
}

// ---------------------------------------------------------------------------

std::vector<const Shape*> ShapeList::of_kind(ShapeKind kind) const {
  // The pointers refer to the list's own elements and are good only as long as those stay in
  // place. The order is that of recording.
  std::vector<const Shape*> out;
  for (const Shape& s : shapes_) {
    if (s.kind == kind) {
      out.push_back(&s);
    }
  }
  return out;
}

// Returns the first text in recording order that matches in full, so "Gain" does not find "Gain
// 2"; null if there is none.
const Shape* ShapeList::find_text(std::string_view exact) const {
  for (const Shape& s : shapes_) {
    if (s.kind == ShapeKind::Text && text(s) == exact) {
      return &s;
    }
  }
  return nullptr;
}

Shape& ShapeList::add_path(Shape s, std::span<const Vec2> pts) {
  // The offset is taken before the points are appended: with 10 stored, a path of 4 gets first =
  // 10 and count = 4. An offset stays right when the array grows, where a pointer might not.
  s.first = static_cast<std::uint32_t>(points_.size());
  s.count = static_cast<std::uint32_t>(pts.size());
  points_.insert(points_.end(), pts.begin(), pts.end());
  shapes_.push_back(s);
  return shapes_.back();
}

Shape& ShapeList::add_mesh(Shape s, std::span<const MeshVertex> vs,
                           std::span<const std::uint32_t> is) {
  s.first = static_cast<std::uint32_t>(vertices_.size());
  s.count = static_cast<std::uint32_t>(vs.size());
  s.first_index = static_cast<std::uint32_t>(indices_.size());
  s.index_count = static_cast<std::uint32_t>(is.size());
  vertices_.insert(vertices_.end(), vs.begin(), vs.end());
  // Indices are stored as given, counted from the mesh's own first vertex, so a reader must add
  // `first` to reach the shared array.
  indices_.insert(indices_.end(), is.begin(), is.end());
  shapes_.push_back(s);
  return shapes_.back();
}

Shape& ShapeList::add_text(Shape s, std::string_view text) {
  s.first = static_cast<std::uint32_t>(text_.size());
  // Counts bytes of UTF-8, not characters.
  s.count = static_cast<std::uint32_t>(text.size());
  text_.append(text);
  shapes_.push_back(s);
  return shapes_.back();
}

}  // namespace nv::ui
