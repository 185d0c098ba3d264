// The toolkit seam: scripted input through a headless context, read back as
// responses, recorded shapes and accessibility nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// One sensed square at a fixed place; collects every frame's response.
struct Probe {
  Rect rect = Rect::from_min_size({100, 100}, {40, 40});
  Sense sense = Sense::click_and_drag();
  std::vector<Response> seen;

  void draw(Ui& ui) {
    Ui area = ui.child(rect, "probe", Layout::top_down());
    Response r = area.allocate(rect.size(), sense);
    area.painter().rect_filled(r.rect, 4, Color::hex(0x102030FF));
    area.describe(r, AccessRole::Button, "Probe");
    seen.push_back(r);
  }
  int count(bool Response::*flag) const {
    int n = 0;
    for (const Response& r : seen) {
      n += (r.*flag) ? 1 : 0;
    }
    return n;
  }
};

struct GestureCase {
  const char* name;
  Script script;
  int clicks, double_clicks, drag_starts, drag_stops, secondary;
};

TEST(ToolkitSeam, GesturesGiveOneEventEach) {
  const Vec2 in{120, 120};
  const Vec2 out{400, 400};
  const GestureCase cases[] = {
      {"click", Script{}.click(in), 1, 0, 0, 0, 0},
      {"press inside, release outside", Script{}.press(in).move(out).release(out), 0, 0, 1, 1, 0},
      {"small wobble stays a click", Script{}.press(in).move(in + Vec2{3, 2}).release(in), 1, 0, 0,
       0, 0},
      {"drag over many frames", Script{}.drag(in, in + Vec2{0, -80}, 20), 0, 0, 1, 1, 0},
      {"double click", Script{}.double_click(in), 2, 1, 0, 0, 0},
      {"secondary click", Script{}.click(in, PointerButton::Secondary), 0, 0, 0, 0, 1},
      {"click outside", Script{}.click(out), 0, 0, 0, 0, 0},
      // No release comes once another window has the input: losing the
      // focus lets go of the button.
      {"drag, the window loses the focus", Script{}.press(in).move(in + Vec2{0, -40}).focus(false),
       0, 0, 1, 1, 0},
      {"drag out of the window, pointer gone, focus lost",
       Script{}.press(in).move(out).pointer_gone().focus(false), 0, 0, 1, 1, 0},
      {"focus lost, then the window's own late release",
       Script{}.press(in).move(out).focus(false).release(out), 0, 0, 1, 1, 0},
      {"a press let go by the focus loss is no click", Script{}.press(in).focus(false), 0, 0, 0, 0,
       0},
      {"a secondary press let go so neither",
       Script{}.press(in, PointerButton::Secondary).focus(false), 0, 0, 0, 0, 0},
  };
  for (const GestureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    Probe p;
    h.run(c.script.frames(), [&](Ui& ui) { p.draw(ui); });
    EXPECT_EQ(p.count(&Response::clicked), c.clicks);
    EXPECT_EQ(p.count(&Response::double_clicked), c.double_clicks);
    EXPECT_EQ(p.count(&Response::drag_started), c.drag_starts);
    EXPECT_EQ(p.count(&Response::drag_stopped), c.drag_stops);
    EXPECT_EQ(p.count(&Response::secondary_clicked), c.secondary);
    // Nothing stays held: the next click is a click.
    h.run(Script{}.click(in).frames(), [&](Ui& ui) { p.draw(ui); });
    EXPECT_EQ(p.count(&Response::clicked), c.clicks + 1);
  }
}

// A drag whose pointer left the window stops where the pointer was last seen.
TEST(ToolkitSeam, ADragStoppedWithoutAPointerEndsWhereItWasLastSeen) {
  Headless h;
  Probe p;
  const Vec2 last{300, 60};
  h.run(Script{}.press({120, 120}).move(last).pointer_gone().idle().focus(false).frames(),
        [&](Ui& ui) { p.draw(ui); });
  const Response* stop = nullptr;
  for (const Response& r : p.seen)
    if (r.drag_stopped) stop = &r;
  ASSERT_NE(stop, nullptr);
  ASSERT_TRUE(stop->interact_pointer_pos.has_value());
  EXPECT_EQ(*stop->interact_pointer_pos, last);
  // A loss taken back within the same frame (a window given the focus by its
  // own press may see both) lets go of nothing.
  Probe q;
  auto draw_q = [&](Ui& ui) { q.draw(ui); };
  h.run(Script{}.press({120, 120}).move({160, 160}).frames(), draw_q);
  FrameInput both = Script{}.move({170, 170}).frames().back();
  both.time = h.context().input().time + 1.0 / 30;
  for (bool focused : {false, true}) {
    InputEvent e;
    e.kind = InputEvent::Kind::WindowFocus;
    e.focused = focused;
    both.events.push_back(e);
  }
  h.frame(both, draw_q);
  EXPECT_EQ(q.count(&Response::drag_stopped), 0);
  EXPECT_TRUE(q.seen.back().dragged);
  // Keys held when the focus went are let go too.
  h.run(Script{}.key_down(Key::ArrowUp).focus(false).idle().frames(), [&](Ui& ui) { p.draw(ui); });
  EXPECT_FALSE(h.context().input().key_down(Key::ArrowUp));
}

TEST(ToolkitSeam, DragReportsOriginDeltasAndModifiers) {
  Headless h;
  Probe p;
  Modifiers shift;
  shift.shift = true;
  h.run(Script{}.drag({110, 130}, {150, 90}, 4, shift).frames(), [&](Ui& ui) { p.draw(ui); });
  float dx = 0;
  bool any_dragged = false;
  for (const Response& r : p.seen) {
    if (r.dragged) {
      any_dragged = true;
      dx += r.drag_delta.x;
      ASSERT_TRUE(r.press_origin);
      EXPECT_EQ(*r.press_origin, (Vec2{110, 130}));
      EXPECT_TRUE(r.modifiers.shift);
    }
  }
  EXPECT_TRUE(any_dragged);
  EXPECT_FLOAT_EQ(dx, 40);  // every frame's movement while dragged, nothing lost or doubled
}

TEST(ToolkitSeam, OnlyTheWidgetHoldingThePointerSeesTheGesture) {
  // Two widgets side by side: a drag that starts on the first and ends over
  // the second never hovers or clicks the second.
  Headless h;
  std::vector<Response> second;
  h.run(Script{}.drag({20, 20}, {80, 20}, 6).frames(), [&](Ui& ui) {
    Ui row = ui.child(Rect{{0, 0}, {200, 40}}, "row", Layout::left_to_right(Align::Min));
    row.set_item_spacing({10, 0});
    row.allocate({50, 40}, Sense::drag_only());
    second.push_back(row.allocate({50, 40}, Sense::click_only()));
  });
  for (std::size_t i = 0; i + 1 < second.size(); ++i) {
    EXPECT_FALSE(second[i].hovered);  // until the release frees the pointer
  }
  for (const Response& r : second) {
    EXPECT_FALSE(r.clicked);
    EXPECT_FALSE(r.pressed);
  }
}

// Where widgets overlap, a press goes to the one drawn on top: the one
// drawn later in the frame (a knob or a button over the canvas, the canvas
// itself drawn after a background), or the one in the window in front (a
// pop-up over them). Beside the top one the press still reaches the widget
// underneath.
TEST(ToolkitSeam, APressGoesToTheWidgetDrawnOnTop) {
  // A button is as large as its text, at its area's top left corner.
  const Rect under{{90, 95}, {400, 300}};
  const Rect over{{100, 100}, {200, 160}};
  const Vec2 on_both{110, 108};
  const Vec2 under_only{300, 250};
  enum class Kind { sensed, button };
  const struct {
    const char* name;
    Kind first, second;  // in drawing order: `first` is under
    Vec2 at;
    const char* clicked;  // "under", "over" or none
  } cases[] = {
      {"a sensed area over a sensed area", Kind::sensed, Kind::sensed, on_both, "over"},
      {"beside the top one", Kind::sensed, Kind::sensed, under_only, "under"},
      {"a button over a sensed area", Kind::sensed, Kind::button, on_both, "over"},
      {"a sensed area over a button", Kind::button, Kind::sensed, on_both, "over"},
      {"beside a button on top", Kind::sensed, Kind::button, under_only, "under"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    int under_clicks = 0, over_clicks = 0, under_presses = 0;
    const auto widget = [](Ui& ui, Kind kind, const Rect& r, const char* name) {
      Ui area = ui.child(r, name, Layout::top_down());
      if (kind == Kind::button) return area.button(name);
      return area.allocate(r.size(), Sense::click_and_drag());
    };
    const auto draw = [&](Ui& ui) {
      const Response a = widget(ui, c.first, under, "under");
      const Response b = widget(ui, c.second, over, "over");
      under_clicks += a.clicked ? 1 : 0;
      under_presses += a.pressed ? 1 : 0;
      over_clicks += b.clicked ? 1 : 0;
    };
    h.run(Script{}.move(c.at).idle().click(c.at).idle().frames(), draw);
    const std::string clicked = c.clicked;
    EXPECT_EQ(over_clicks, clicked == "over" ? 1 : 0);
    EXPECT_EQ(under_clicks, clicked == "under" ? 1 : 0);
    if (clicked == "over") {
      EXPECT_EQ(under_presses, 0) << "the one underneath never held it";
    }
  }
}

// A pop-up menu opened over a sensed area takes the press on its entry; the
// area underneath gets nothing.
TEST(ToolkitSeam, APopUpOverASensedAreaTakesThePress) {
  Headless h;
  int area_clicks = 0, chosen = 0;
  Rect button;
  const auto draw = [&](Ui& ui) {
    Ui bar = ui.child(Rect{{10, 10}, {300, 40}}, "bar", Layout::left_to_right(Align::Min));
    button = bar.menu_button("File",
                             [&](Ui& menu) {
                               if (menu.menu_item("Open...")) ++chosen;
                             })
                 .rect;
    Ui below = ui.child(Rect{{0, 40}, {600, 400}}, "below", Layout::top_down());
    if (below.allocate({600, 360}, Sense::click_and_drag()).clicked) ++area_clicks;
  };
  h.frame(Script{}.frames()[0], draw);
  h.run(Script{}.click(button.center()).idle(1).frames(), draw);
  const AccessNode* open = h.last().node("Open...");
  ASSERT_NE(open, nullptr);
  const Vec2 at = open->rect.center();
  ASSERT_GT(at.y, 40.0f) << "the entry lies over the area";
  h.run(Script{}.move(at).idle().click(at).idle(2).frames(), draw);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(area_clicks, 0);
}

TEST(ToolkitSeam, WheelReachesTheWidgetUnderThePointerOnly) {
  Headless h;
  Probe p;
  Modifiers ctrl;
  ctrl.ctrl = true;
  h.run(Script{}.wheel({120, 120}, {0, 2}, ctrl).wheel({400, 400}, {0, 1}).frames(),
        [&](Ui& ui) { p.draw(ui); });
  float total = 0;
  for (const Response& r : p.seen) {
    total += r.wheel.y;
    if (r.wheel.y != 0) {
      EXPECT_TRUE(r.modifiers.ctrl);
    }
  }
  EXPECT_FLOAT_EQ(total, 2);
}

TEST(ToolkitSeam, DisabledRegionSensesNothingButStillDescribes) {
  Headless h;
  Probe p;
  h.run(Script{}.click({120, 120}).frames(), [&](Ui& ui) {
    ui.set_enabled(false);
    p.draw(ui);
  });
  EXPECT_EQ(p.count(&Response::clicked), 0);
  EXPECT_EQ(p.count(&Response::hovered), 0);
  const AccessNode* n = h.last().node("Probe");
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(n->enabled);
}

TEST(ToolkitSeam, KeyboardFocusAndActivation) {
  // A click requests focus (as the knob does); Space then activates it and
  // an arrow key is seen as pressed only on its frame.
  Headless h;
  int keyboard_clicks = 0;
  int focus_events = 0;
  std::vector<bool> arrow;
  Script s;
  s.click({120, 120}).key(Key::Space).key(Key::ArrowUp).click({500, 500}).key(Key::Space);
  h.run(s.frames(), [&](Ui& ui) {
    Ui area = ui.child(Rect::from_min_size({100, 100}, {40, 40}), "f", Layout::top_down());
    Response r = area.allocate({40, 40}, Sense::click_and_drag());
    if (r.clicked) {
      area.request_focus(r.id);
    }
    keyboard_clicks += r.clicked_by_keyboard ? 1 : 0;
    focus_events += r.gained_focus ? 1 : 0;
    arrow.push_back(r.has_focus && area.context().input().key_pressed(Key::ArrowUp));
    area.describe(r, AccessRole::Slider, "Focusable", 0.5);
  });
  EXPECT_EQ(keyboard_clicks, 1);  // the second Space comes after a click elsewhere took focus away
  EXPECT_EQ(focus_events, 1);
  EXPECT_EQ(std::count(arrow.begin(), arrow.end(), true), 1);
}

TEST(ToolkitSeam, RecordedShapesKeepGeometryColoursAndText) {
  Headless h;
  h.frame(Script{}.frames()[0], [](Ui& ui) {
    const Painter& p = ui.painter();
    p.rect(Rect{{10, 20}, {110, 60}}, CornerRadii{1, 2, 3, 4}, Color::hex(0x11223344),
           Stroke{1.5F, Color::white(64)}, StrokeKind::Inside, 6);
    p.circle({50, 50}, 4, Color::hex(0xFF0000FF));
    const Vec2 tri[3] = {{0, 0}, {10, 0}, {5, 8}};
    p.polygon(tri, Color::hex(0x00FF00FF));
    p.polyline(tri, Stroke{0, Color::white()});  // zero stroke: nothing
    const MeshVertex vs[3] = {{{0, 0}, Color::white()}, {{1, 0}, Color{}}, {{0, 1}, Color{}}};
    const std::uint32_t is[3] = {0, 1, 2};
    p.mesh(vs, is);
    p.text({200, 100}, Align2::right_bottom(),
           TextJob{"120.00", FontId{13, FontFamily::Monospace}, Color::white(), 2.0F});
  });
  const ShapeList& shapes = *h.last().shapes;
  ASSERT_EQ(shapes.size(), 5U);
  EXPECT_EQ(shapes[0].radii, (CornerRadii{1, 2, 3, 4}));
  EXPECT_EQ(shapes[0].blur, 6);
  EXPECT_EQ(shapes[0].fill, Color::hex(0x11223344));
  EXPECT_EQ(shapes[1].kind, ShapeKind::Circle);
  EXPECT_EQ(shapes[2].kind, ShapeKind::Path);
  EXPECT_TRUE(shapes[2].closed);
  EXPECT_EQ(shapes.points(shapes[2]).size(), 3U);
  EXPECT_EQ(shapes[3].kind, ShapeKind::Mesh);
  EXPECT_EQ(shapes.vertices(shapes[3])[0].color, Color::white());
  const Shape* text = shapes.find_text("120.00");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->font.family, FontFamily::Monospace);
  EXPECT_EQ(text->rect.max, (Vec2{200, 100}));  // anchored at its bottom right
  EXPECT_GT(text->rect.width(), 30);            // six monospace glyphs at 13 plus spacing
}

TEST(ToolkitSeam, EmbeddedFamiliesMeasureDifferently) {
  // All three fonts are baked (CFF outlines of the proportional families
  // included): a monospace "iiii" is as wide as "MMMM", a proportional one is not.
  Headless h;
  Vec2 sizes[4];
  h.frame(Script{}.frames()[0], [&](Ui& ui) {
    const Painter& p = ui.painter();
    sizes[0] = p.measure({"iiii", FontId{13, FontFamily::Monospace}, {}});
    sizes[1] = p.measure({"MMMM", FontId{13, FontFamily::Monospace}, {}});
    sizes[2] = p.measure({"iiii", FontId{13, FontFamily::Proportional}, {}});
    sizes[3] = p.measure({"MMMM", FontId{13, FontFamily::SemiBold}, {}});
  });
  EXPECT_FLOAT_EQ(sizes[0].x, sizes[1].x);
  EXPECT_GT(sizes[0].x, 20);
  EXPECT_LT(sizes[2].x, sizes[3].x * 0.5F);
  EXPECT_FLOAT_EQ(sizes[0].y, 13);
}

TEST(ToolkitSeam, LayoutPlacesItemsByDirectionAndAlignment) {
  Headless h;
  Rect got[4];
  h.frame(Script{}.frames()[0], [&](Ui& ui) {
    Ui rtl = ui.child(Rect{{0, 0}, {300, 40}}, "rtl", Layout::right_to_left(Align::Center));
    rtl.set_item_spacing({8, 0});
    got[0] = rtl.allocate({36, 36}, Sense::click_only()).rect;
    got[1] = rtl.allocate({20, 20}, Sense::click_only()).rect;
    Ui down = ui.child(Rect{{0, 100}, {300, 400}}, "down", Layout::top_down(Align::Center));
    got[2] = down.allocate({100, 10}, Sense::hover()).rect;
    got[3] = down.allocate({50, 10}, Sense::hover()).rect;
  });
  EXPECT_EQ(got[0], (Rect{{264, 2}, {300, 38}}));
  EXPECT_EQ(got[1], (Rect{{236, 10}, {256, 30}}));
  EXPECT_EQ(got[2], (Rect{{100, 100}, {200, 110}}));
  EXPECT_EQ(got[3], (Rect{{125, 116}, {175, 126}}));
}

TEST(ToolkitSeam, RowsAtTheCursorCentreOnTheirTallestItem) {
  // A row in a column starts one row high and grows to its tallest item;
  // the column goes on below the row, not below the whole region.
  Headless h;
  Rect small;
  Rect after;
  h.frame(Script{}.frames()[0], [&](Ui& ui) {
    Ui col = ui.child(Rect{{0, 0}, {600, 600}}, "col", Layout::top_down());
    col.horizontal([&](Ui& row) {
      row.allocate({64, 64}, Sense::hover());
      small = row.allocate({36, 36}, Sense::hover()).rect;
    });
    after = col.allocate({10, 10}, Sense::hover()).rect;
  });
  EXPECT_EQ(small, (Rect{{72, 14}, {108, 50}}));
  EXPECT_EQ(after.top(), 64 + 6);
}

TEST(ToolkitSeam, MenuOpensAndChoosesAnEntry) {
  Headless h;
  int chosen = 0;
  Rect button;
  auto draw = [&](Ui& ui) {
    Ui bar = ui.child(Rect{{10, 10}, {300, 40}}, "bar", Layout::left_to_right(Align::Min));
    Response r = bar.menu_button("File", [&](Ui& menu) {
      if (menu.menu_item("Open...", "Ctrl+O")) {
        ++chosen;
      }
      menu.menu_item("Close", "", false, false);
    });
    button = r.rect;
  };
  h.frame(Script{}.frames()[0], draw);
  Script s;
  s.click(button.center()).idle(1);
  h.run(s.frames(), draw);
  const AccessNode* open = h.last().node("Open...");
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->enabled);
  ASSERT_NE(h.last().node("Close"), nullptr);
  EXPECT_FALSE(h.last().node("Close")->enabled);
  h.run(Script{}.click(open->rect.center()).idle(2).frames(), draw);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(h.last().node("Open..."), nullptr);  // the menu closed
}

TEST(ToolkitSeam, MenuBarSwitchesMenusUnderThePointer) {
  Headless h;
  Rect file;
  Rect edit;
  auto draw = [&](Ui& ui) {
    Ui top = ui.child(Rect{{10, 10}, {400, 40}}, "top", Layout::left_to_right(Align::Min));
    top.menu_bar([&](Ui& bar) {
      file = bar.menu_button("File", [](Ui& m) { m.menu_item("New"); }).rect;
      edit = bar.menu_button("Edit", [](Ui& m) { m.menu_item("Undo"); }).rect;
    });
  };
  h.frame(Script{}.frames()[0], draw);
  h.run(Script{}.click(file.center()).idle(1).frames(), draw);
  EXPECT_NE(h.last().node("New"), nullptr);
  h.run(Script{}.move(edit.center()).idle(2).frames(), draw);
  EXPECT_EQ(h.last().node("New"), nullptr);
  EXPECT_NE(h.last().node("Undo"), nullptr);
}

TEST(ToolkitSeam, WindowsAndTextFieldsTakeInput) {
  Headless h;
  std::string name = "Voice";
  bool open = true;
  Rect field;
  auto draw = [&](Ui& ui) {
    ui.window({.title = "Rename Track",
               .open = &open,
               .collapsible = false,
               .default_pos = Vec2{100, 100},
               .default_size = Vec2{300, 120}},
              [&](Ui& w) { field = w.text_edit(name, 200).rect; });
  };
  h.run(Script{}.idle(1).frames(), draw);
  ASSERT_NE(h.last().node("Rename Track"), nullptr);
  // Its shadow lies under it on the root layer: offset 6 right and down, blur 18.
  const Rect window_rect = h.last().node("Rename Track")->rect;
  bool shadow = false;
  for (const Shape* r : h.last().shapes->of_kind(ShapeKind::Rect)) {
    if (r->rect == window_rect.translate({6, 6}) && r->blur == 18) {
      EXPECT_EQ(r->fill, h.palette()[EditorPalette::shade_dark]);
      EXPECT_EQ(r->radii, CornerRadii::same(18));
      shadow = true;
    }
  }
  EXPECT_TRUE(shadow);
  Script s;
  s.click(field.center()).key(Key::End).text(" 2").idle(1);
  h.run(s.frames(), draw);
  EXPECT_EQ(name, "Voice 2");
  EXPECT_TRUE(h.last().requests->wants_keyboard);
}

TEST(ToolkitSeam, TextFieldsCopyToTheWindowAndPasteFromIt) {
  Headless h;
  h.context().set_clipboard_source([] { return std::string(" (copy)"); });
  std::string name = "Lead";
  Rect field;
  auto draw = [&](Ui& ui) {
    Ui area = ui.child(Rect{{20, 20}, {400, 60}}, "f", Layout::top_down());
    field = area.text_edit(name, 200).rect;
  };
  h.run(Script{}.idle(1).frames(), draw);
  Modifiers ctrl;
  ctrl.ctrl = true;
  Script s;
  s.click(field.center()).key(Key::A, ctrl).key(Key::C, ctrl);
  std::string copied;
  h.run(s.frames(), draw, [&](std::size_t, const FrameOutput& out) {
    if (!out.requests->copied_text.empty()) {
      copied = out.requests->copied_text;
    }
  });
  EXPECT_EQ(copied, "Lead");
  h.run(Script{}.key(Key::End).key(Key::V, ctrl).idle(1).frames(), draw);
  EXPECT_EQ(name, "Lead (copy)");
}

TEST(ToolkitSeam, ScrollAreaClipsAndScrollsWithTheWheel) {
  Headless h;
  std::vector<float> first_item_top;
  auto draw = [&](Ui& ui) {
    Ui area = ui.child(Rect{{0, 0}, {200, 100}}, "list", Layout::top_down());
    area.scroll_area("rows", {}, [&](Ui& inner) {
      for (int i = 0; i < 20; ++i) {
        Response r = inner.allocate({180, 20}, Sense::click_only());
        if (i == 0) {
          first_item_top.push_back(r.rect.top());
        }
        inner.painter().rect_filled(r.rect, 0, Color::hex(0x334455FF));
      }
    });
  };
  h.run(Script{}.idle(1).wheel({100, 50}, {0, -2}).idle(3).frames(), draw);
  ASSERT_GE(first_item_top.size(), 2U);
  EXPECT_EQ(first_item_top.front(), 0);
  EXPECT_LT(first_item_top.back(), 0);  // content moved up under the wheel
  for (const Shape& s : h.last().shapes->shapes()) {
    EXPECT_LE(s.clip.bottom(), 100);
  }
}

TEST(ToolkitSeam, TwoContextsLiveSideBySide) {
  Headless a;
  Headless b;
  Probe pa;
  Probe pb;
  Script s;
  s.click({120, 120});
  for (const FrameInput& f : s.frames()) {
    a.frame(f, [&](Ui& ui) { pa.draw(ui); });
    b.frame(Script{}.frames()[0], [&](Ui& ui) { pb.draw(ui); });
  }
  EXPECT_EQ(pa.count(&Response::clicked), 1);
  EXPECT_EQ(pb.count(&Response::clicked), 0);
}

}  // namespace
}  // namespace nv::ui
