#pragma once
// Points, rectangles and colours of the editor's drawing: plain values, no
// toolkit types. Geometry is in points with y growing downwards; colours are
// 8-bit RGBA with premultiplied alpha.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace nv::ui {

struct Vec2 {
  float x = 0;
  float y = 0;

  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vec2 operator-() const { return {-x, -y}; }
  constexpr Vec2& operator+=(Vec2 o) { return x += o.x, y += o.y, *this; }
  constexpr bool operator==(const Vec2&) const = default;
  constexpr float dot(Vec2 o) const { return x * o.x + y * o.y; }
  float length() const { return std::hypot(x, y); }
};

// A rectangle from its minimum (top-left) to its maximum (bottom-right)
// corner. The empty rectangle has its minimum at +inf and maximum at -inf.
struct Rect {
  Vec2 min;
  Vec2 max;

  static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
  static constexpr Rect from_center_size(Vec2 c, Vec2 size) {
    return {c - size * 0.5F, c + size * 0.5F};
  }
  static constexpr Rect nothing() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{inf, inf}, {-inf, -inf}};
  }
  static constexpr Rect everything() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{-inf, -inf}, {inf, inf}};
  }

  constexpr float left() const { return min.x; }
  constexpr float right() const { return max.x; }
  constexpr float top() const { return min.y; }
  constexpr float bottom() const { return max.y; }
  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return max - min; }
  constexpr Vec2 center() const { return (min + max) * 0.5F; }
  constexpr bool is_positive() const { return min.x < max.x && min.y < max.y; }
  constexpr bool contains(Vec2 p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
  }
  constexpr Rect translate(Vec2 d) const { return {min + d, max + d}; }
  // Grows every side by `d` (shrinks when negative).
  constexpr Rect expand(float d) const { return {min - Vec2{d, d}, max + Vec2{d, d}}; }
  constexpr Rect shrink(float d) const { return expand(-d); }
  constexpr Rect intersect(const Rect& o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
            {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  constexpr Rect union_with(const Rect& o) const {
    return {{std::min(min.x, o.min.x), std::min(min.y, o.min.y)},
            {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
  }
  constexpr bool operator==(const Rect&) const = default;
};

// 8-bit RGBA with premultiplied alpha.
struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  // 0xRRGGBBAA as the palette tables write it (already premultiplied).
  static constexpr Color hex(std::uint32_t rgba) {
    return {static_cast<std::uint8_t>(rgba >> 24), static_cast<std::uint8_t>(rgba >> 16),
            static_cast<std::uint8_t>(rgba >> 8), static_cast<std::uint8_t>(rgba)};
  }
  // An opaque colour taken to alpha `alpha`: every channel times alpha/255,
  // rounded, so the result is premultiplied.
  static constexpr Color with_alpha(Color opaque, std::uint8_t alpha) {
    auto scale = [alpha](std::uint8_t c) {
      return static_cast<std::uint8_t>((c * alpha + 127) / 255);
    };
    return {scale(opaque.r), scale(opaque.g), scale(opaque.b), alpha};
  }
  static constexpr Color white(std::uint8_t alpha = 255) { return {alpha, alpha, alpha, alpha}; }
  static constexpr Color transparent() { return {}; }

  // All four channels multiplied by `factor`, rounded half up, clamped.
  constexpr Color gamma_multiply(float factor) const {
    auto scale = [factor](std::uint8_t c) {
      float v = static_cast<float>(c) * factor + 0.5F;
      v = std::clamp(v, 0.0F, 255.0F);
      return static_cast<std::uint8_t>(v);
    };
    return {scale(r), scale(g), scale(b), scale(a)};
  }
  constexpr bool is_transparent() const { return a == 0 && r == 0 && g == 0 && b == 0; }
  constexpr bool operator==(const Color&) const = default;
};

// Per-corner radii of a rounded rectangle, whole numbers 0..255.
struct CornerRadii {
  std::uint8_t nw = 0;
  std::uint8_t ne = 0;
  std::uint8_t sw = 0;
  std::uint8_t se = 0;

  // A radius handed to a rectangle shape is rounded and clamped to 0..255.
  static CornerRadii same(float r) {
    float c = std::isnan(r) ? 0.0F : std::clamp(std::round(r), 0.0F, 255.0F);
    auto v = static_cast<std::uint8_t>(c);
    return {v, v, v, v};
  }
  constexpr bool operator==(const CornerRadii&) const = default;
};

struct Stroke {
  float width = 0;
  Color color;

  constexpr bool visible() const { return width > 0 && !color.is_transparent(); }
  constexpr bool operator==(const Stroke&) const = default;
};

// Where a rectangle's stroke lies relative to its edge.
enum class StrokeKind : std::uint8_t { Inside, Middle, Outside };

// Anchor of a laid-out text relative to the position handed in.
enum class Align : std::uint8_t { Min, Center, Max };
struct Align2 {
  Align x = Align::Min;
  Align y = Align::Min;

  static constexpr Align2 left_top() { return {Align::Min, Align::Min}; }
  static constexpr Align2 left_center() { return {Align::Min, Align::Center}; }
  static constexpr Align2 left_bottom() { return {Align::Min, Align::Max}; }
  static constexpr Align2 center_top() { return {Align::Center, Align::Min}; }
  static constexpr Align2 center_center() { return {Align::Center, Align::Center}; }
  static constexpr Align2 right_bottom() { return {Align::Max, Align::Max}; }
  static constexpr Align2 right_center() { return {Align::Max, Align::Center}; }
  static constexpr Align2 right_top() { return {Align::Max, Align::Min}; }

  // The rectangle of a box of `size` anchored at `pos`.
  constexpr Rect anchor_size(Vec2 pos, Vec2 size) const {
    float x0 = x == Align::Min      ? pos.x
               : x == Align::Center ? pos.x - size.x * 0.5F
                                    : pos.x - size.x;
    float y0 = y == Align::Min      ? pos.y
               : y == Align::Center ? pos.y - size.y * 0.5F
                                    : pos.y - size.y;
    return Rect::from_min_size({x0, y0}, size);
  }
  constexpr bool operator==(const Align2&) const = default;
};

}  // namespace nv::ui
