#pragma once
// The shapes a Painter adds, as a recording keeps them: one flat record per
// shape, with its points, vertices and text in shared pools. A recording is
// cleared at the start of every frame and keeps its capacity, so steady
// frames allocate nothing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/geometry.hpp"

namespace nv::ui {

// The three font families of the editor. Numbers and captions use the
// monospace family; headings the semibold one.
enum class FontFamily : std::uint8_t { Proportional, Monospace, SemiBold };

struct FontId {
  float size = 13;
  FontFamily family = FontFamily::Proportional;
  constexpr bool operator==(const FontId&) const = default;
};

enum class ShapeKind : std::uint8_t {
  Rect,    // rounded rectangle: fill, stroke, optional feathering over `blur`
  Circle,  // filled and/or stroked circle
  Path,    // open or closed polyline: stroke, and fill when closed
  Mesh,    // triangles with one colour per vertex
  Text,    // one laid-out text
};

struct MeshVertex {
  Vec2 pos;
  Color color;
};

struct Shape {
  ShapeKind kind = ShapeKind::Rect;
  Rect rect;          // Rect: the rectangle; Text: the laid-out box; others: bounds
  CornerRadii radii;  // Rect
  Color fill;         // Rect, Circle, closed Path; Text: the colour
  Stroke stroke;      // Rect, Circle, Path
  StrokeKind stroke_kind = StrokeKind::Inside;  // Rect
  float blur = 0;                               // Rect: feathered over this width
  Vec2 center;                                  // Circle
  float radius = 0;                             // Circle
  bool closed = false;                          // Path
  FontId font;                                  // Text
  float letter_spacing = 0;                     // Text: extra points after every character
  float wrap_width = -1;          // Text: wrapped at this width, or not wrapped when negative
  Align line_align = Align::Min;  // Text: each line within the box
  std::uint32_t first = 0;        // Path: first point; Mesh: first vertex; Text: first byte
  std::uint32_t count = 0;        // Path: points; Mesh: vertices; Text: bytes
  std::uint32_t first_index = 0;  // Mesh
  std::uint32_t index_count = 0;  // Mesh
  Rect clip;                      // clip rectangle in force
  std::uint32_t layer = 0;        // hash of the window the shape was drawn in
};

class ShapeList {
 public:
  void clear() {
    shapes_.clear();
    points_.clear();
    vertices_.clear();
    indices_.clear();
    text_.clear();
  }

  std::span<const Shape> shapes() const { return shapes_; }
  std::size_t size() const { return shapes_.size(); }
  const Shape& operator[](std::size_t i) const { return shapes_[i]; }

  std::span<const Vec2> points(const Shape& s) const {
    return std::span<const Vec2>(points_).subspan(s.first, s.count);
  }
  std::span<const MeshVertex> vertices(const Shape& s) const {
    return std::span<const MeshVertex>(vertices_).subspan(s.first, s.count);
  }
  std::span<const std::uint32_t> indices(const Shape& s) const {
    return std::span<const std::uint32_t>(indices_).subspan(s.first_index, s.index_count);
  }
  std::string_view text(const Shape& s) const {
    return std::string_view(text_).substr(s.first, s.count);
  }

  // Test helpers: every shape of a kind, every text shape holding `needle`.
  std::vector<const Shape*> of_kind(ShapeKind kind) const;
  const Shape* find_text(std::string_view exact) const;

  // Recording (the Painter's side).
  void add(Shape s) { shapes_.push_back(s); }
  Shape& add_path(Shape s, std::span<const Vec2> pts);
  Shape& add_mesh(Shape s, std::span<const MeshVertex> vs, std::span<const std::uint32_t> is);
  Shape& add_text(Shape s, std::string_view text);

 private:
  std::vector<Shape> shapes_;
  std::vector<Vec2> points_;
  std::vector<MeshVertex> vertices_;
  std::vector<std::uint32_t> indices_;
  std::string text_;
};

}  // namespace nv::ui
