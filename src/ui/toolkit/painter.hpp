#pragma once
// The Painter every view draws with. It adds shapes to the paint list of the
// window it belongs to (the GUI toolkit's draw list) and, when the context
// records, appends the same shapes to the frame's ShapeList, which is what
// tests read back.
//
// Shapes: rounded rectangles with per-corner radii 0..255, fill, stroke and
// a blur width that feathers the edge; filled and stroked circles; open and
// closed paths (a closed path's fill must be convex); triangle meshes with a
// colour per vertex; laid-out text with a size, a family, a colour and extra
// letter spacing. Colours are premultiplied.
//
// A Painter is a small value, cheap to copy; it is valid during the frame in
// which its Ui was made. Not thread-safe: the GUI thread only.

#include <span>
#include <string_view>

#include "ui/toolkit/geometry.hpp"
#include "ui/toolkit/shapes.hpp"

namespace nv::ui {

namespace detail {
struct ContextImpl;
}

// A text laid out for painting or measuring: the caption style and the
// plain labels are both one of these.
struct TextJob {
  std::string_view text;
  FontId font;
  Color color;
  float letter_spacing = 0;
  float wrap_width = -1;          // negative: no wrapping; line breaks are honoured either way
  Align line_align = Align::Min;  // each line within the text's box: left, centred, right
};

class Painter {
 public:
  Painter() = default;

  void rect(const Rect& rect, CornerRadii radii, Color fill, Stroke stroke = {},
            StrokeKind kind = StrokeKind::Inside, float blur = 0) const;
  void rect_filled(const Rect& rect, float radius, Color fill) const {
    this->rect(rect, CornerRadii::same(radius), fill);
  }
  void circle(Vec2 center, float radius, Color fill, Stroke stroke = {}) const;
  void circle_filled(Vec2 center, float radius, Color fill) const { circle(center, radius, fill); }
  void circle_stroke(Vec2 center, float radius, Stroke stroke) const {
    circle(center, radius, Color{}, stroke);
  }
  void line(Vec2 a, Vec2 b, Stroke stroke) const;
  // An open polyline; nothing is drawn for a stroke of width <= 0 or a fully
  // transparent colour.
  void polyline(std::span<const Vec2> points, Stroke stroke) const;
  // A closed path: fill (convex outlines only) and stroke.
  void polygon(std::span<const Vec2> points, Color fill, Stroke stroke = {}) const;
  void mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices) const;

  // Lays out and paints a text anchored at `pos`; returns its rectangle.
  Rect text(Vec2 pos, Align2 anchor, const TextJob& job) const;
  Rect text(Vec2 pos, Align2 anchor, std::string_view text, FontId font, Color color) const {
    return this->text(pos, anchor, TextJob{text, font, color});
  }
  // The size the text would take, without painting it.
  Vec2 measure(const TextJob& job) const;

  Rect clip_rect() const { return clip_; }
  // A painter drawing into the same layer, clipped to the intersection.
  Painter with_clip(const Rect& clip) const;
  bool valid() const { return impl_ != nullptr; }

 private:
  friend struct detail::ContextImpl;
  friend class Ui;
  detail::ContextImpl* impl_ = nullptr;
  void* draw_list_ = nullptr;  // the toolkit's draw list of the layer
  Rect clip_ = Rect::everything();
  std::uint32_t layer_ = 0;
};

}  // namespace nv::ui
