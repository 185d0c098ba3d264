// Painting primitives and icons against their numbers: outlines, the sunken
// rim, gradients, shadows, push-button faces, status dots and the glyph grid.
#include "ui/widgets/paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

using S = EditorPalette;

// One frame of painting, returned as the recorded shapes.
const ShapeList& paint(Headless& h, const std::function<void(const Painter&)>& body) {
  // The returned list belongs to the harness and describes its last frame. Callers finish reading
  // one result, or copy it, before they paint again with the same harness.
  h.frame(Script{}.frames()[0], [&](Ui& ui) { body(ui.painter()); });
  return *h.last().shapes;
}

TEST(RoundedOutline, CornersClockwiseWithUnitNormals) {
  const Rect r{{10, 20}, {110, 60}};
  // Eight steps give nine points per corner, 36 in all. Corners start at indices 0, 9, 18 and 27,
  // which the mesh tests below rely on when they pick vertices.
  auto pts = rounded_rect_outline(r, 8, 8);
  ASSERT_EQ(pts.size(), 36U);
  EXPECT_NEAR(pts[0].pos.x, 10, 1e-4);  // top-left corner starts at 180 degrees
  EXPECT_NEAR(pts[0].pos.y, 28, 1e-4);
  EXPECT_NEAR(pts[8].pos.x, 18, 1e-4);  // ... and ends at 270 on the top edge
  EXPECT_NEAR(pts[8].pos.y, 20, 1e-4);
  EXPECT_NEAR(pts[9].pos.x, 102, 1e-4);  // top-right begins where the edge meets it
  for (const OutlinePoint& p : pts) {
    EXPECT_NEAR(p.normal.length(), 1, 1e-5);
  }
  // The rect is 100 by 40, so the radius is capped at 20, half the shorter side. NaN ends at that
  // cap, while negative values end at zero.
  struct Case {
    const char* name;
    float radius;
    float effective;
  } cases[] = {{"larger than half: a stadium", 500, 20},
               {"not a number: half the width", NAN, 20},
               {"negative", -3, 0},
               {"zero: sharp corners", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = rounded_rect_outline(r, c.radius, 8);
    // The first point sits on the left edge, one radius below the top, so its y reveals the radius
    // actually used: 20 + 20 = 40 for the stadium.
    EXPECT_NEAR(o[0].pos.y, 20 + c.effective, 1e-4);
    // Point 4 is halfway through the corner, at 225 degrees. With radius 0 the nine points
    // coincide, yet their normals must still fan out, since the rim is shaded and offset along
    // them.
    EXPECT_NEAR(o[4].normal.x, -std::sqrt(0.5F), 1e-5);  // normals still turn through the corner
  }
}

TEST(InsetShade, RimFollowsTheLightAndTheDepthTable) {
  Headless h;
  const EditorPalette& pal = h.palette();
  // Greater depth widens the band and strengthens the shade. As an example of the truncation, a
  // strength of 0.85 gives 216.75, stored as 216, and its 0.8 share gives 173.4, stored as 173.
  struct Case {
    int depth;
    float band;
    Color up_left;
    std::uint8_t up_left_alpha;     // trunc(strength x 255)
    std::uint8_t down_right_alpha;  // trunc(strength x 0.8 x 255)
  } cases[] = {{0, 4, pal[S::shade_dark], 216, 173},
               {1, 8, pal[S::shade_dark], 229, 183},
               {2, 12, pal[S::shade_deep], 255, 204}};
  const Rect r{{0, 0}, {100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    const ShapeList& shapes =
        paint(h, [&](const Painter& p) { paint_inset_shade(p, r, 20, pal, c.depth); });
    ASSERT_EQ(shapes.size(), 1U);
    auto v = shapes.vertices(shapes[0]);
    // Each outline point owns three consecutive vertices, outermost first, so vertex 3 * i + 2 is
    // the inner one. Two bands of quads join the three rings: 2 quads x 6 indices = 12 per point.
    ASSERT_EQ(v.size(), 36U * 3);
    EXPECT_EQ(shapes.indices(shapes[0]).size(), 36U * 12);
    // Point 4 faces straight up-left (225 degrees), point 22 down-right (45).
    // Within one step of alpha: d = n.L is 1 only up to rounding.
    const Color ul = v[3 * 4].color;
    const Color dr = v[3 * 22].color;
    EXPECT_NEAR(ul.a, c.up_left_alpha, 1);
    // The expected colour is built from the alpha just measured, so the one step of tolerance
    // above does not turn into a mismatch in the other channels.
    EXPECT_EQ(ul, Color::with_alpha(c.up_left, ul.a));
    EXPECT_NEAR(dr.a, c.down_right_alpha, 1);
    EXPECT_EQ(dr, Color::with_alpha(pal[S::shade_light], dr.a));
    EXPECT_EQ(v[3 * 4 + 2].color, Color{});  // inner ring fully transparent
    Vec2 inward = v[3 * 4 + 2].pos - v[3 * 4].pos;
    EXPECT_NEAR(inward.length(), c.band, 1e-4);
  }
  // The band also shrinks with the shorter side: here 0.45 x 1.1 = 0.495, well under the 4 that
  // depth 0 would otherwise use.
  const ShapeList& thin = paint(h, [&](const Painter& p) {
    paint_inset_shade(p, Rect{{0, 0}, {1.1F, 50}}, 0, pal, 0);
  });
  EXPECT_EQ(thin.size(), 0U);  // band 0.495 < 0.5: no rim
}

TEST(GradientRect, FanColoursAlongTheDirection) {
  Headless h;
  const Color from = Color::hex(0x000000FF);
  const Color to = Color::hex(0xFF8040FF);
  const Rect r{{0, 0}, {40, 100}};
  // The last two arguments are the direction, here straight down. Its length of 5 does not matter:
  // the colours still reach both ends exactly at the top and bottom edges.
  const ShapeList& s =
      paint(h, [&](const Painter& p) { paint_gradient_rect(p, r, 0, from, to, 0, 5); });
  auto v = s.vertices(s[0]);
  // One centre vertex plus the 36 outline points, so outline point i is vertex i + 1. Vertex 19 is
  // therefore point 18, the start of the bottom-right corner.
  ASSERT_EQ(v.size(), 37U);
  EXPECT_EQ(v[0].color, (Color{128, 64, 32, 255}));  // centre: halfway, rounded
  EXPECT_EQ(v[1].color, from);                       // top-left corner, first point
  EXPECT_EQ(v[19].color, to);                        // bottom-right
  // A zero direction gives nothing to blend along, so the whole face must take the first colour.
  const ShapeList& flat =
      paint(h, [&](const Painter& p) { paint_gradient_rect(p, r, 0, from, to, 0, 0); });
  for (const MeshVertex& m : flat.vertices(flat[0])) {
    EXPECT_EQ(m.color, from);
  }
  // The rect is only 0.5 high, but the blend is spread over at least 1, so the rect covers just
  // half of it.
  const ShapeList& tiny = paint(h, [&](const Painter& p) {
    paint_gradient_rect(p, Rect{{0, 0}, {40, 0.5F}}, 0, from, to, 0, 1);
  });
  for (const MeshVertex& m : tiny.vertices(tiny[0])) {
    EXPECT_LT(m.color.r, 255);  // over a 1-px span the far colour is never reached
  }
}

TEST(RaisedPanel, TwoShadowsAndAFace) {
  Headless h;
  const EditorPalette& pal = h.palette();
  const Rect r{{50, 50}, {70, 60}};
  struct Case {
    bool large;
    float offset, blur;
  } cases[] = {{false, 3, 6}, {true, 6, 14}};
  for (const Case& c : cases) {
    const ShapeList& s = paint(
        h, [&](const Painter& p) { paint_raised_panel(p, r, 40, pal[S::base], pal, c.large); });
    // The order matters: dark shadow, light shadow, then the face, so that the face covers the
    // middle of both.
    ASSERT_EQ(s.size(), 3U);
    EXPECT_EQ(s[0].rect, r.translate({c.offset, c.offset}));
    EXPECT_EQ(s[0].fill, pal[S::shade_dark]);
    EXPECT_EQ(s[0].blur, c.blur);
    // The rect is 20 by 10, so a radius of 40 is cut to 5 for the shadows.
    EXPECT_EQ(s[0].radii, CornerRadii::same(5));  // limited to half the shorter side
    EXPECT_EQ(s[1].rect, r.translate({-c.offset, -c.offset}));
    EXPECT_EQ(s[1].fill, pal[S::shade_light]);
    EXPECT_EQ(s[2].rect, r);
    EXPECT_EQ(s[2].radii, CornerRadii::same(40));  // the face keeps its radius
    EXPECT_EQ(s[2].blur, 0);
  }
}

TEST(AccentButton, ShadowsOnlyWhenNotPressed) {
  Headless h;
  const EditorPalette& pal = h.palette();
  const Rect r{{0, 0}, {80, 32}};
  const ShapeList& up =
      paint(h, [&](const Painter& p) { paint_accent_button(p, r, 16, pal, false); });
  // Two shadows, the gradient mesh, then the rim. Pressing drops the shadows, which moves the rim
  // from index 3 to index 1.
  ASSERT_EQ(up.size(), 4U);
  EXPECT_EQ(up[0].fill, (Color{10, 28, 77, 90}));
  EXPECT_EQ(up[0].rect, r.translate({4, 4}));
  EXPECT_EQ(up[0].blur, 12);
  EXPECT_EQ(up[1].blur, 10);
  EXPECT_EQ(up[2].kind, ShapeKind::Mesh);
  EXPECT_EQ(up[3].stroke, (Stroke{1, Color::white(64)}));
  // Shrinking by half the stroke width keeps a centred 1-wide line inside the button's rect.
  EXPECT_EQ(up[3].rect, r.shrink(0.5F));
  const ShapeList& down =
      paint(h, [&](const Painter& p) { paint_accent_button(p, r, 16, pal, true); });
  ASSERT_EQ(down.size(), 2U);
  EXPECT_EQ(down[1].stroke, (Stroke{1, Color::white(20)}));
}

TEST(StatusDot, HaloWhenActiveDimCoreOtherwise) {
  Headless h;
  const EditorPalette& pal = h.palette();
  const Color green = pal[S::signal_green];
  const ShapeList& on = paint(h, [&](const Painter& p) {
    paint_status_dot(p, {5, 5}, green, true, pal);
  });
  ASSERT_EQ(on.size(), 2U);
  EXPECT_EQ(on[0].radius, 4);
  // The halo is recorded before the core, so the opaque core lies on top of it.
  EXPECT_EQ(on[0].fill, Color::with_alpha(green, 63));
  EXPECT_EQ(on[1].fill, green);
  const ShapeList& off = paint(h, [&](const Painter& p) {
    paint_status_dot(p, {5, 5}, green, false, pal);
  });
  ASSERT_EQ(off.size(), 1U);
  EXPECT_EQ(off[0].radius, 2);
  // When inactive, the colour passed in is ignored and the palette's track colour is used.
  EXPECT_EQ(off[0].fill, pal[S::arc_track]);
}

TEST(Icons, EveryKindDrawsInItsColourAndStrokeWidth) {
  Headless h;
  const Rect r{{0, 0}, {40, 40}};
  const Color ink = Color::hex(0xC0FFEEFF);
  // The kinds are reached by casting 0 to 25, so a kind added after those is only tested once this
  // bound is raised. Each must draw something, hence None cannot lie in this range.
  for (int k = 0; k < 26; ++k) {
    SCOPED_TRACE(k);
    const ShapeList& s =
        paint(h, [&](const Painter& p) { paint_icon(p, r, static_cast<IconKind>(k), ink); });
    ASSERT_GT(s.size(), 0U);
    for (const Shape& shape : s.shapes()) {
      if (shape.stroke.visible()) {
        // Widths are given on a 20-unit grid and scale with the icon: 1.6 x 40 / 20 = 3.2.
        EXPECT_FLOAT_EQ(shape.stroke.width, 1.6F * 40 / 20);
        EXPECT_EQ(shape.stroke.color, ink);
      } else {
        EXPECT_EQ(shape.fill, ink);  // filled shapes carry no stroke
      }
      EXPECT_TRUE((Rect{{-1, -1}, {41, 41}}).contains(shape.rect.min));
    }
  }
  EXPECT_EQ(paint(h, [&](const Painter& p) { paint_icon(p, r, IconKind::None, ink); }).size(), 0U);
  // A rect without width leaves no scale to draw at, so even a real icon records no shapes.
  EXPECT_EQ(paint(h,
                  [&](const Painter& p) {
                    paint_icon(p, Rect{{0, 0}, {0, 40}}, IconKind::Gear, ink);
                  })
                .size(),
            0U);
}

TEST(Icons, LevelsAndSoundLevelsShareOneGlyph) {
  Headless h;
  const Rect r{{0, 0}, {20, 20}};
  std::vector<std::vector<Vec2>> glyphs[2];
  for (int i = 0; i < 2; ++i) {
    const ShapeList& s = paint(h, [&](const Painter& p) {
      paint_icon(p, r, i == 0 ? IconKind::Levels : IconKind::SoundLevels, Color::white());
    });
    for (const Shape& shape : s.shapes()) {
      auto pts = s.points(shape);
      // The points are copied because painting the second glyph replaces the shapes of the first.
      glyphs[i].emplace_back(pts.begin(), pts.end());
    }
  }
  EXPECT_EQ(glyphs[0], glyphs[1]);
  EXPECT_EQ(glyphs[0].size(), 5U);
}

TEST(Icons, RayEndsAreExactGridPoints) {
  Headless h;
  const Rect r{{0, 0}, {20, 20}};  // the grid itself
  // Rays run outward from the centre (10, 10). The sun's goes from radius 6 to 8 at 45 degrees: 10
  // + 6 x 0.7071 = 14.243. The gear's goes from 6 to 8.5 at 60 degrees: 10 + 6 x 0.5 = 13.
  struct Case {
    IconKind kind;
    Vec2 from, to;
  } cases[] = {{IconKind::Sun, {14.243F, 14.243F}, {15.657F, 15.657F}},
               {IconKind::Gear, {13, 15.196F}, {14.25F, 17.361F}}};
  for (const Case& c : cases) {
    const ShapeList& s =
        paint(h, [&](const Painter& p) { paint_icon(p, r, c.kind, Color::white()); });
    bool found = false;
    for (const Shape& shape : s.shapes()) {
      auto pts = s.points(shape);
      // Finds the ray by its inner end among the two-point shapes, so the order in which rays are
      // drawn is free, but each must start at the inner end.
      if (pts.size() == 2 && std::abs(pts[0].x - c.from.x) < 1e-3 &&
          std::abs(pts[0].y - c.from.y) < 1e-3) {
        EXPECT_NEAR(pts[1].x, c.to.x, 1e-3);
        EXPECT_NEAR(pts[1].y, c.to.y, 1e-3);
        found = true;
      }
    }
    // Without this, an icon with no matching ray would pass, as the checks above would never run.
    EXPECT_TRUE(found);
  }
}

TEST(Icons, ArcHasNineteenPoints) {
  Headless h;
  const ShapeList& s = paint(h, [](const Painter& p) {
    icon_arc(p, Rect{{0, 0}, {20, 20}}, 10, 10, 5, 0, 90, Stroke{1, Color::white()});
  });
  ASSERT_EQ(s.size(), 1U);
  auto pts = s.points(s[0]);
  // The quarter turn is cut into 18 steps of 5 degrees, with both ends included. It starts at (15,
  // 10) and ends at (10, 15), which is clockwise on screen because y grows downward.
  ASSERT_EQ(pts.size(), 19U);
  EXPECT_NEAR(pts[0].x, 15, 1e-4);
  EXPECT_NEAR(pts[18].y, 15, 1e-4);
}

}  // namespace
}  // namespace nv::ui
