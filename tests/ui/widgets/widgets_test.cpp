// The painted widgets through the seam: scripted gestures to values and
// responses, geometry to their numbers, and their accessibility reports.
#include "ui/widgets/widgets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

using S = EditorPalette;
const Vec2 origin{100, 100};  // every widget is drawn with its top left here

// Draws `body` in a top-down region whose cursor starts at `origin`.
void at_origin(Ui& ui, const std::function<void(Ui&)>& body) {
  // The second corner is a maximum rather than a size, so the region runs from (100, 100) to (900,
  // 700) and leaves 800 by 600 points for the widget.
  Ui area = ui.child(Rect{origin, {900, 700}}, "w", Layout::top_down());
  body(area);
}

// Matches the whole string, so "Attack" is not counted inside "Attack speed". Unlike a lookup, a
// count of zero can prove that a text was never drawn.
int count_texts(const ShapeList& s, std::string_view text) {
  int n = 0;
  for (const Shape& shape : s.shapes()) {
    n += shape.kind == ShapeKind::Text && s.text(shape) == text ? 1 : 0;
  }
  return n;
}

// --- value slider -----------------------------------------------------------

TEST(ValueSlider, DragShowsTheRunningValueAndCommitsOnceOnRelease) {
  // With this range the slider moves half a unit per point. From 10, a drag of 5 points shows 12.5
  // while held, and the release rounds it to the step of 1, giving 13. From 90, 100 points would
  // reach 140, which is cut to 100 already during the drag.
  struct Case {
    const char* name;
    float start;
    float dx;  // points dragged to the right
    float shown_during;
    float returned;
    bool changed;
  } cases[] = {
      {"ten points add five", 0, 10, 5, 5, true},
      {"release at 12.5 rounds away from zero", 10, 5, 12.5F, 13, true},
      {"back where it began", 20, 0.0F, 20, 20, false},
      {"clamped to the range", 90, 100, 100, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    std::vector<SliderOutput> outs;
    float held = c.start;
    // Move out past the threshold and back, so a zero net drag still drags.
    Script s;
    const Vec2 from = origin + Vec2{60, 20};
    s.move(from).press(from);
    // The idle frames keep the button down with the pointer still, so a slider that committed on
    // held frames would be caught by the count of changes below.
    s.move(from + Vec2{8, 0}).move(from + Vec2{c.dx, 0}).idle(5).release(from + Vec2{c.dx, 0});
    // `held` is never updated here: every frame passes the start value again, so the running value
    // has to come from the gesture the widget remembers between frames.
    h.run(s.frames(), [&](Ui& ui) {
      at_origin(ui, [&](Ui& a) {
        outs.push_back(
            value_slider(a, "Attack", "Attack speed", held, -100, 100, 1, 120, h.palette()));
      });
    });
    int changes = 0;
    for (const SliderOutput& o : outs) {
      changes += o.changed ? 1 : 0;
    }
    EXPECT_EQ(changes, c.changed ? 1 : 0);  // one gesture, at most one commit
    // The release falls on the last frame, so the one before it is the last held frame. Comparing
    // the two shows that rounding to the step waits for the release.
    EXPECT_FLOAT_EQ(outs[outs.size() - 2].value, c.shown_during);
    EXPECT_FLOAT_EQ(outs.back().value, c.returned);
    EXPECT_EQ(outs.back().changed, c.changed);
  }
}

// Zero lies below the range of 10 to 50, so the reset must land on 10, the nearest allowed value.
TEST(ValueSlider, DoubleClickSetsZeroKeptInTheRange) {
  Headless h;
  SliderOutput last;
  bool any_change = false;
  h.run(Script{}.double_click(origin + Vec2{20, 20}).frames(), [&](Ui& ui) {
    at_origin(ui, [&](Ui& a) {
      SliderOutput o = value_slider(a, "Attack", "Attack speed", 30, 10, 50, 1, 120, h.palette());
      // Only the frame that reports the change is kept. The caller goes on passing 30, so a later
      // frame's value would say nothing about the reset.
      if (o.changed) {
        last = o;
        any_change = true;
      }
    });
  });
  ASSERT_TRUE(any_change);
  EXPECT_FLOAT_EQ(last.value, 10);
}

TEST(ValueSlider, PaintsTheWellLabelAndPercent) {
  for (bool enabled : {true, false}) {
    Headless h;
    // An empty script still has a first frame, one without any gesture. The tests of pure geometry
    // use it to draw a widget once at rest.
    h.frame(Script{}.frames()[0], [&](Ui& ui) {
      at_origin(ui, [&](Ui& a) {
        // The state is set on the region before the widget is drawn, because the widget takes it
        // from there and has no parameter for it.
        a.set_enabled(enabled);
        value_slider(a, "Attack", "Attack speed", 42.4F, 0, 100, 1, 120, h.palette());
      });
    });
    const ShapeList& s = *h.last().shapes;
    // Indexing relies on paint order: the well has to be the first shape, or the label and value
    // would be painted beneath it.
    ASSERT_EQ(s[0].kind, ShapeKind::Rect);
    EXPECT_EQ(s[0].rect, (Rect{origin, origin + Vec2{120, 40}}));
    EXPECT_EQ(s[0].radii, CornerRadii::same(10));
    // The drawn text is rounded to a whole percent, while the accessibility node checked below
    // still carries 42.4.
    const Shape* value = s.find_text("42 %");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->fill, h.palette()[enabled ? S::text_strong : S::text_faint]);
    EXPECT_FLOAT_EQ(value->rect.bottom(), origin.y + 35);
    const Shape* label = s.find_text("Attack");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->rect.min, (origin + Vec2{9, 6}));
    EXPECT_EQ(count_texts(s, "Attack speed"), 0);  // the accessible label is never drawn
    const AccessNode* n = h.last().node("Attack speed");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->role, AccessRole::Slider);
    // The tolerance is needed because 42.4F widened to double is not exactly 42.4.
    EXPECT_NEAR(*n->value, 42.4, 1e-5);
    EXPECT_EQ(n->enabled, enabled);
  }
}

TEST(LabeledValueField, ReportsLabelAndValueAsOneLabel) {
  Headless h;
  h.frame(Script{}.frames()[0], [&](Ui& ui) {
    at_origin(ui, [&](Ui& a) { labeled_value_field(a, "Start", "1.2.3", 100, h.palette()); });
  });
  // Label and value are joined by one space into a single node, so a lookup by "Start" alone is
  // not what this field answers to.
  const AccessNode* n = h.last().node("Start 1.2.3");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->role, AccessRole::Label);
  EXPECT_EQ(n->rect.size(), (Vec2{100, 40}));
  EXPECT_EQ(h.last().shapes->find_text("1.2.3")->fill, h.palette()[S::text_strong]);
}

// --- knob -------------------------------------------------------------------

KnobSpec percent_knob(float diameter = 56) {
  KnobSpec k;
  k.label = "INTENSITY";
  k.accessible_label = "Intensity";
  // The space before the percent sign matters: the knob draws the part before it and the part
  // after it as two texts, which ArcsAndValueText looks up as "50" and "%".
  k.format = [](float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f %%", static_cast<double>(v));
    return std::string(b);
  };
  k.min = 0;
  k.max = 100;
  // The default is both the target of a double click and the point from which a bipolar arc grows.
  k.default_value = 50;
  k.step = 5;
  k.diameter = diameter;
  return k;
}

// Drives one knob through a script and keeps the output of every frame. Change `spec` or
// `disabled` between construction and `run`, since both are read while the frames are drawn. A
// second `run` would append to `outs` and go on with the same `Headless`.
struct KnobRun {
  std::vector<KnobOutput> outs;
  Headless h;
  float held;
  KnobSpec spec = percent_knob();
  bool disabled = false;

  explicit KnobRun(float value) : held(value) {}
  // Without `store` the knob gets the starting value on every frame, like a caller that ignores
  // running values. With it, each frame's output becomes the next frame's input.
  void run(const Script& s, bool store = false) {
    h.run(s.frames(), [&](Ui& ui) {
      at_origin(ui, [&](Ui& a) {
        a.set_enabled(!disabled);
        KnobOutput o = knob(a, spec, held, h.palette());
        if (store) {
          held = o.value;
        }
        outs.push_back(o);
      });
    });
  }
  // Counts frames that report a commit, not differences in value, so a commit that leaves the
  // value as it was still counts.
  int changes() const {
    int n = 0;
    for (const KnobOutput& o : outs) {
      n += o.changed ? 1 : 0;
    }
    return n;
  }
};

// The disc of a 56-point knob drawn at the origin: widget 68 wide, disc
// centred, 18 below the top.
const Vec2 disc_centre = origin + Vec2{34, 18 + 28};

// Up is negative y and raises the value by half a unit per point here: 20 + 50 / 2 = 45.
TEST(Knob, DragUpFiftyPointsFromTwentyGivesFortyFive) {
  KnobRun k(20);
  k.run(Script{}.drag(disc_centre, disc_centre + Vec2{0, -50}, 10, {}, 3));
  EXPECT_FLOAT_EQ(k.outs[k.outs.size() - 2].value, 45);  // shown while held
  EXPECT_TRUE(k.outs[k.outs.size() - 2].dragging);
  // The running value is returned without being flagged, so a caller that acts on `changed` alone
  // sees nothing until the release.
  EXPECT_FALSE(k.outs[k.outs.size() - 2].changed);
  EXPECT_FLOAT_EQ(k.outs.back().value, 45);
  EXPECT_TRUE(k.outs.back().changed);
  EXPECT_EQ(k.changes(), 1);  // a gesture held over many frames commits once
}

TEST(Knob, DragIsClampedAndFollowsTheCallersStoredValue) {
  KnobRun k(20);
  // The dock keeps the returned value every frame: the drag shows in its
  // state at once and stops at the range's end.
  k.run(Script{}.drag(disc_centre, disc_centre + Vec2{0, -400}, 20), true);
  // At half a unit per point, 400 points would add 200 to the starting 20, so the result can only
  // be the clamped maximum.
  EXPECT_FLOAT_EQ(k.outs.back().value, 100);
  EXPECT_FLOAT_EQ(k.held, 100);
  // Stops one short of the end to leave out the release frame, the only one that may commit.
  for (std::size_t i = 0; i + 1 < k.outs.size(); ++i) {
    EXPECT_FALSE(k.outs[i].changed);
  }
}

TEST(Knob, DoubleClickResetsAndArrowKeysStepOnceFocused) {
  {
    KnobRun k(80);
    k.run(Script{}.double_click(disc_centre));
    bool reset = false;
    for (const KnobOutput& o : k.outs) {
      // Value and flag are tested on the same frame, because `held` stays at 80 and frames without
      // the flag need not show 50.
      reset = reset || (o.changed && o.value == 50);
    }
    EXPECT_TRUE(reset);
  }
  // Arrow keys move by the spec's step of 5. At 100 the sum of 105 is clamped back to 100 and is
  // still reported as a change, so callers can't take `changed` to mean that the number differs.
  struct Case {
    const char* name;
    float value;
    Key key;
    float expect;
  } cases[] = {{"up adds a step", 20, Key::ArrowUp, 25},
               {"right adds a step", 20, Key::ArrowRight, 25},
               {"down takes one", 20, Key::ArrowDown, 15},
               {"at the maximum stays, still a change", 100, Key::ArrowUp, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KnobRun k(c.value);
    // The click gives the knob keyboard focus before the key arrives. The single expected change
    // also proves that the click itself commits nothing.
    k.run(Script{}.click(disc_centre).key(c.key));
    EXPECT_EQ(k.changes(), 1);
    bool seen = false;
    for (const KnobOutput& o : k.outs) {
      if (o.changed) {
        EXPECT_FLOAT_EQ(o.value, c.expect);
        seen = true;
      }
    }
    EXPECT_TRUE(seen);
  }
  // The same key without the click before it must do nothing, otherwise every knob on screen would
  // answer one key press.
  KnobRun unfocused(20);
  unfocused.run(Script{}.key(Key::ArrowUp));
  EXPECT_EQ(unfocused.changes(), 0);
}

TEST(Knob, DisabledLooksTheSameAndIgnoresInput) {
  KnobRun on(20);
  on.run(Script{}.idle(1));
  KnobRun off(20);
  off.disabled = true;
  // Both gestures would commit on an enabled knob, so the zero count below covers dragging and the
  // reset together.
  off.run(Script{}.drag(disc_centre, disc_centre + Vec2{0, -50}).double_click(disc_centre));
  EXPECT_EQ(off.changes(), 0);
  // Compares the number of shapes only. A dimmed or dropped part that changes the count fails
  // here, a changed colour does not.
  EXPECT_EQ(off.h.last().shapes->size(), on.h.last().shapes->size());
  EXPECT_FALSE(off.h.last().node("Intensity")->enabled);
}

// Polylines stroked in the accent colour: the value arc.
std::vector<const Shape*> accent_paths(const ShapeList& s, const EditorPalette& pal) {
  std::vector<const Shape*> out;
  for (const Shape* p : s.of_kind(ShapeKind::Path)) {
    // The background arc is also a path, so the stroke colour is what tells the two apart.
    if (p->stroke.color == pal[S::accent]) {
      out.push_back(p);
    }
  }
  return out;
}

// The value arc runs from the minimum, or from the default of 50 when bipolar, to the value. It is
// left out when both ends meet, which is why 0 draws none in the plain knob and 50 draws none in
// the bipolar one.
TEST(Knob, ArcsAndValueText) {
  struct Case {
    const char* name;
    float value;
    bool bipolar;
    std::size_t arcs;
  } cases[] = {{"at the minimum: no value arc", 0, false, 0},
               {"bipolar at the default: no value arc", 50, true, 0},
               {"halfway", 50, false, 1},
               {"bipolar below the default", 20, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KnobRun k(c.value);
    k.spec.bipolar = c.bipolar;
    k.run(Script{});
    const ShapeList& s = *k.h.last().shapes;
    EXPECT_EQ(accent_paths(s, k.h.palette()).size(), c.arcs);
    std::size_t background = 0;
    for (const Shape* p : s.of_kind(ShapeKind::Path)) {
      if (p->stroke.color == k.h.palette()[S::arc_track]) {
        // The background arc has the same number of points and the same width in every case, since
        // it doesn't depend on the value. The width scales with the disc: 56 / 18 is about 3.1
        // points.
        EXPECT_EQ(s.points(*p).size(), 46U);
        EXPECT_FLOAT_EQ(p->stroke.width, 56.0F / 18);
        ++background;
      }
    }
    EXPECT_EQ(background, 1U);
  }
  KnobRun k(50);
  k.run(Script{});
  const ShapeList& s = *k.h.last().shapes;
  const Shape* number = s.find_text("50");
  const Shape* unit = s.find_text("%");
  ASSERT_NE(number, nullptr);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(number->font, (FontId{11, FontFamily::Monospace}));  // diameter below 60
  EXPECT_EQ(unit->font, (FontId{7.5F, FontFamily::Monospace}));
  // y grows downwards, so the smaller centre means that the number stands above its unit.
  EXPECT_LT(number->rect.center().y, unit->rect.center().y);
  const AccessNode* n = k.h.last().node("Intensity");
  ASSERT_NE(n, nullptr);
  // The reported area is the disc alone, not the 68-point widget with its label.
  EXPECT_EQ(n->rect, (Rect::from_center_size(disc_centre, {56, 56})));
  KnobRun below(50);
  below.spec.label = "Raise quiet notes";
  below.spec.label_below = true;
  below.run(Script{});
  const Shape* label = below.h.last().shapes->find_text("Raise quiet notes");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->line_align, Align::Center);  // wrapped lines centred on the widget
  EXPECT_FLOAT_EQ(label->wrap_width, 68 + 6);
  EXPECT_EQ(label->font, (FontId{11, FontFamily::Proportional}));
  EXPECT_GT(label->rect.height(), 11);  // wrapped onto two lines
  EXPECT_NEAR(label->rect.center().x, origin.x + 34, 1e-3);
  // The label starts 61 points down, 5 below a disc that begins at the widget's top. The 18 points
  // kept above the disc in the default layout are gone, since 18 + 56 would already be 74.
  EXPECT_FLOAT_EQ(label->rect.top(), origin.y + 56 + 5);
  KnobRun plain(50);
  // Nothing follows the space, so there is no unit to draw, and the text must appear without its
  // trailing space.
  plain.spec.format = [](float) { return std::string("Auto "); };
  plain.run(Script{});
  EXPECT_NE(plain.h.last().shapes->find_text("Auto"), nullptr);
}

// --- track slider, switch, segmented control ---------------------------------------

TEST(TrackSlider, ClickJumpsToThePointer) {
  struct Case {
    const char* name;
    // The track is inset 6 points on each side of the 70-point widget, leaving 58. A click at 29
    // is 29 - 6 = 23 points along it, hence 23 / 58, while 2 and 68 lie outside the track and are
    // clamped to its ends.
    float x;  // from the widget's left
    float value;
  } cases[] = {{"23 points into the track", 29, 23.0F / 58},
               {"left of the track", 2, 0},
               {"right of the track", 68, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    std::vector<SliderOutput> outs;
    h.run(Script{}.click(origin + Vec2{c.x, 10}).frames(), [&](Ui& ui) {
      at_origin(ui, [&](Ui& a) {
        // The value passed in stays at 0.5, which no case expects, so each result must come from
        // the pointer.
        outs.push_back(track_slider(a, "Blob height", 0.5F, 0, 1, 70, h.palette()));
      });
    });
    EXPECT_NEAR(outs.back().value, c.value, 1e-6);
    EXPECT_TRUE(outs.back().response.clicked);
  }
}

// A value outside the range is the caller's own: the slider draws it at the nearest end but
// returns 3 as it came. Returning 1 would silently alter stored data just by drawing it.
TEST(TrackSlider, OutOfRangeValueDrawsClampedAndReportsNoChange) {
  Headless h;
  SliderOutput out;
  h.frame(Script{}.frames()[0], [&](Ui& ui) {
    at_origin(ui, [&](Ui& a) { out = track_slider(a, "Ball", 3, 0, 1, 70, h.palette()); });
  });
  EXPECT_FALSE(out.response.changed);
  EXPECT_FLOAT_EQ(out.value, 3);
  const ShapeList& s = *h.last().shapes;
  // The filled part is found by its colour, the accent at 0.8, so this must match the way the
  // slider computes it.
  const Color fill = h.palette()[S::accent].gamma_multiply(0.8F);
  bool seen = false;
  for (const Shape* r : s.of_kind(ShapeKind::Rect)) {
    if (r->fill == fill) {
      // The track ends 6 points before the widget's right edge, at 70 - 6 = 64. An unclamped 3
      // would reach far past it.
      EXPECT_FLOAT_EQ(r->rect.right(), origin.x + 64);  // the track's right end
      seen = true;
    }
  }
  // Without this flag the test would pass if no filled part were drawn at all.
  EXPECT_TRUE(seen);
}

// Starts and stops are summed over all frames, so a drag broken into two gestures, or a flag that
// stays set for more than one frame, gives a count above 1.
TEST(TrackSlider, DragIsOneGestureWithOneStop) {
  Headless h;
  int stops = 0;
  int starts = 0;
  h.run(Script{}.drag(origin + Vec2{10, 10}, origin + Vec2{60, 10}, 12).frames(), [&](Ui& ui) {
    at_origin(ui, [&](Ui& a) {
      SliderOutput o = track_slider(a, "Ball", 0, 0, 1, 70, h.palette());
      stops += o.response.drag_stopped ? 1 : 0;
      starts += o.response.drag_started ? 1 : 0;
    });
  });
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
}

// The switch only reports the click, and the caller has to store the new state. `on` is constant
// through the run, so the node must show the old state even after the click.
TEST(ToggleSwitch, ClickReportsButDoesNotFlip) {
  for (bool on : {false, true}) {
    Headless h;
    int clicks = 0;
    h.run(Script{}.click(origin + Vec2{19, 10}).frames(), [&](Ui& ui) {
      at_origin(ui, [&](Ui& a) {
        clicks += toggle_switch(a, "Robust pitch curve", on, h.palette()).clicked;
      });
    });
    EXPECT_EQ(clicks, 1);
    const AccessNode* n = h.last().node("Robust pitch curve");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->role, AccessRole::CheckBox);
    EXPECT_EQ(*n->toggled, on);
    EXPECT_EQ(n->rect.size(), (Vec2{38, 20}));
    const ShapeList& s = *h.last().shapes;
    bool thumb = false;
    for (const Shape* r : s.of_kind(ShapeKind::Rect)) {
      if (r->fill == h.palette()[S::thumb]) {
        // The thumb's centre stays 10 points from the nearer end of the 38-point switch: at 10
        // when off and at 38 - 10 = 28 when on.
        EXPECT_FLOAT_EQ(r->rect.center().x, origin.x + (on ? 28 : 10));
        thumb = true;
      }
    }
    EXPECT_TRUE(thumb);
  }
}

TEST(SegmentedControl, SegmentsSenseApartAndReportSelection) {
  const SegmentItem items[] = {{"A", "Compare original (A)"}, {"B", "Compare edited (B)"}};
  Headless h;
  std::vector<std::optional<std::size_t>> clicked;
  // Builds a frame callback for a given selection. `sel` is captured by value because the
  // parameter is gone by the time the callback runs, while `clicked`, `items` and `h` outlive it
  // and are taken by reference.
  auto draw = [&](std::optional<std::size_t> sel) {
    return [&, sel](Ui& ui) {
      at_origin(ui, [&](Ui& a) {
        clicked.push_back(segmented_control(a, items, sel, true, 76, 32, h.palette()));
      });
    };
  };
  h.frame(Script{}.frames()[0], draw(0));
  const AccessNode* a = h.last().node("Compare original (A)");
  const AccessNode* b = h.last().node("Compare edited (B)");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(*a->toggled);
  EXPECT_FALSE(*b->toggled);
  // The segments begin 3 points inside the control on both sides, so with a width of 76 the last
  // one ends at 73.
  EXPECT_FLOAT_EQ(a->rect.left(), origin.x + 3);
  EXPECT_FLOAT_EQ(b->rect.right(), origin.x + 73);  // fill width 76 less the inset
  // The rectangles are copied before the next run, because `a` and `b` point into the last frame's
  // report, which new frames replace.
  const Rect b_rect = b->rect;
  const Rect a_rect = a->rect;
  clicked.clear();
  h.run(Script{}.click(b_rect.center()).frames(), draw(0));
  // Selection 0 was passed on every frame, so index 1 is a report of the click and not a selection
  // kept by the control.
  EXPECT_EQ(clicked.back(), std::optional<std::size_t>(1));
  clicked.clear();
  h.run(Script{}.click(a_rect.center()).frames(), draw(0));  // the selected one still answers
  EXPECT_EQ(clicked.back(), std::optional<std::size_t>(0));
}

TEST(SegmentedControl, EmptyAndUnselected) {
  Headless h;
  h.frame(Script{}.frames()[0], [&](Ui& ui) {
    at_origin(ui, [&](Ui& a) {
      Rect before{a.cursor(), a.cursor()};
      // With no segments only the two 3-point insets are left, which gives the natural width of 6.
      segmented_control(a, {}, std::nullopt, false, 0, 24, h.palette());
      EXPECT_FLOAT_EQ(a.min_rect().width(), 20);  // natural width 6 raised to 20
      (void)before;
    });
  });
  for (const Shape* r : h.last().shapes->of_kind(ShapeKind::Rect)) {
    EXPECT_NE(r->fill, h.palette()[S::thumb]);  // no thumb without a selection
  }
}

// --- buttons and toggles -----------------------------------------------------------

TEST(ToggleButton, WidthFromLabelIconAndDot) {
  struct Case {
    const char* name;
    IconKind icon;
    bool dot;
    // Points added to the label's measured width. Padding is 14 on each side, a dot takes 14 more
    // and an icon 20, so both give 28 + 14 + 20 = 62. They stand before the label, which therefore
    // starts at 14 + 34 = 48.
    float extra;
    float label_offset;
  } cases[] = {{"label only", IconKind::None, false, 28, 14},
               {"with a dot", IconKind::None, true, 42, 28},
               {"with an icon", IconKind::Muted, false, 48, 34},
               {"both", IconKind::Muted, true, 62, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    float label_width = 0;
    h.frame(Script{}.frames()[0], [&](Ui& ui) {
      at_origin(ui, [&](Ui& a) {
        // The label is measured in the frame with the font the button should use, so the expected
        // width holds whatever the font's real metrics are.
        label_width = a.painter().measure({"Triplet", FontId{12, FontFamily::Proportional}, {}}).x;
        std::optional<Color> dot;
        if (c.dot) {
          dot = h.palette()[S::signal_green];
        }
        toggle_button(a, c.icon, "Triplet", "Triplet grid", dot, false, 28, h.palette());
      });
    });
    const AccessNode* n = h.last().node("Triplet grid");
    ASSERT_NE(n, nullptr);
    EXPECT_FLOAT_EQ(n->rect.width(), label_width + c.extra);
    EXPECT_FLOAT_EQ(h.last().shapes->find_text("Triplet")->rect.left(), origin.x + c.label_offset);
  }
}

TEST(RailToolButton, SelectedGeometry) {
  Headless h;
  const Color tool = h.palette()[S::signal_amber];
  h.frame(Script{}.frames()[0], [&](Ui& ui) {
    at_origin(ui, [&](Ui& a) {
      rail_tool_button(a, 40, IconKind::Clock, "Time", "T", true, tool, h.palette());
    });
  });
  const ShapeList& s = *h.last().shapes;
  EXPECT_EQ(s[0].radii, CornerRadii::same(11));  // pressed-in face, 0.27 x 40 rounded
  EXPECT_EQ(s[0].blur, 0);
  bool ring = false;
  for (const Shape* c : s.of_kind(ShapeKind::Circle)) {
    if (c->stroke.visible() && c->stroke.color == tool) {
      // The clock is drawn on a 20-unit grid, so its radius of 7 becomes 6.3 points here.
      EXPECT_FLOAT_EQ(c->radius, 7.0F * 18 / 20);  // clock face in an 18-point square
      ring = true;
    }
    if (c->fill == tool && c->radius == 2) {
      EXPECT_EQ(c->center, (origin + Vec2{7, 7}));
    }
  }
  EXPECT_TRUE(ring);
  const Shape* key = s.find_text("T");
  ASSERT_NE(key, nullptr);
  // The shortcut letter is anchored by its bottom right corner, 5 points from the right edge and 3
  // from the bottom of the 40-point button, so its place doesn't depend on the glyph's size.
  EXPECT_EQ(key->rect.max, (origin + Vec2{35, 37}));
  EXPECT_TRUE(*h.last().node("Time")->toggled);
}

// Whether the frame drew a sunken rim (the pressed-in look).
bool has_rim(const ShapeList& s) {
  // Takes any mesh as the rim, so it is only meaningful for a frame whose widgets draw no other
  // mesh.
  return !s.of_kind(ShapeKind::Mesh).empty();
}

TEST(Buttons, PressedInLookWhileHeldOnlyWhereItShouldBe) {
  struct Case {
    const char* name;
    // Wraps each button in one signature, so that calls with different parameters can share the
    // loop below.
    std::function<Response(Ui&, const EditorPalette&)> draw;
    bool rim_while_held;
  } cases[] = {
      {"rail tool button",
       [](Ui& a, const EditorPalette& p) {
         return rail_tool_button(a, 40, IconKind::Pointer, "Main", std::nullopt, false,
                                 p[S::accent], p);
       },
       true},
      {"icon toggle",
       [](Ui& a, const EditorPalette& p) {
         return icon_toggle(a, 32, IconKind::Follow, "Follow", false, p);
       },
       true},
      {"round icon button",
       [](Ui& a, const EditorPalette& p) {
         return round_icon_button(a, 36, IconKind::Undo, "Undo", false, p);
       },
       true},
      {"round toggle",
       [](Ui& a, const EditorPalette& p) { return round_toggle(a, "3", "Triplets", false, 28, p); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    std::vector<Response> rs;
    // There is no release: the idle frame leaves the button down, and the last frame shows the
    // held look. The point (10, 10) lies inside even the smallest button, 28 points across.
    h.run(Script{}.press(origin + Vec2{10, 10}).idle(1).frames(),
          [&](Ui& ui) { at_origin(ui, [&](Ui& a) { rs.push_back(c.draw(a, h.palette())); }); });
    EXPECT_TRUE(rs.back().pressed);
    EXPECT_EQ(has_rim(*h.last().shapes), c.rim_while_held);
  }
}

TEST(Buttons, HeldRailButtonIconIsStrongWhileHovered) {
  Headless h;
  h.run(Script{}.press(origin + Vec2{20, 20}).idle(1).frames(), [&](Ui& ui) {
    at_origin(ui, [&](Ui& a) {
      rail_tool_button(a, 40, IconKind::Lines, "Pitch Lines", std::nullopt, false,
                       h.palette()[S::accent], h.palette());
    });
  });
  for (const Shape* p : h.last().shapes->of_kind(ShapeKind::Path)) {
    // The button is unselected and its tool colour is the accent, so neither the idle colour nor
    // the tool colour may show while it is held.
    EXPECT_EQ(p->stroke.color, h.palette()[S::text_strong]);
  }
}

// A value that begins with a digit is set in monospace, one that begins with a letter in semibold.
// Each is drawn in both themes, because the highlight line belongs to the dark one only.
TEST(ValueChip, FamilyFollowsTheFirstCharacterAndHighlightTheTheme) {
  struct Case {
    const char* value;
    FontFamily family;
  } cases[] = {{"120.00", FontFamily::Monospace}, {"C major", FontFamily::SemiBold}};
  for (const Case& c : cases) {
    for (const EditorPalette& pal : {dark_palette(), light_palette()}) {
      SCOPED_TRACE(c.value);
      Headless h(pal);
      h.frame(Script{}.frames()[0], [&](Ui& ui) {
        at_origin(ui, [&](Ui& a) {
          value_chip(a, "TEMPO", c.value, "Song tempo", std::nullopt, true, pal);
        });
      });
      const ShapeList& s = *h.last().shapes;
      const Shape* v = s.find_text(c.value);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->font.family, c.family);
      EXPECT_FLOAT_EQ(v->rect.left(), origin.x + 12);
      EXPECT_FLOAT_EQ(v->rect.bottom(), origin.y + 32);
      const Shape* cap = s.find_text("TEMPO");
      ASSERT_NE(cap, nullptr);
      EXPECT_EQ(cap->rect.min, (origin + Vec2{12, 6}));
      // Letter spacing is 0.16 of the font size, here 0.16 x 8.5 = 1.36 points. The section
      // caption keeps the same ratio at 10.5.
      EXPECT_FLOAT_EQ(cap->letter_spacing, 0.16F * 8.5F);
      int highlights = 0;
      for (const Shape* p : s.of_kind(ShapeKind::Path)) {
        // The highlight is recognised by its faint white stroke, so no other path in the chip may
        // use that colour.
        highlights += p->stroke.color == Color::white(10) ? 1 : 0;
      }
      EXPECT_EQ(highlights, pal.dark ? 1 : 0);
      const AccessNode* n = h.last().node("Song tempo");
      ASSERT_NE(n, nullptr);
      // The wider of the two texts sets the width, so a short value beneath a long caption doesn't
      // cut the caption off.
      const float expected = std::max(v->rect.width(), cap->rect.width()) + 24 + 16;
      EXPECT_FLOAT_EQ(n->rect.width(), expected);
      EXPECT_FLOAT_EQ(n->rect.height(), 40);
    }
  }
}

// "^" and "v" are drawn as closed triangles and must not also appear as text, while any other
// glyph is drawn as text. A disabled button ignores the click but stays in the accessibility
// report, marked as disabled.
TEST(GlyphButton, TrianglesForArrowsAndDisabledSensesNothing) {
  struct Case {
    const char* glyph;
    bool triangle;
  } cases[] = {{"^", true}, {"v", true}, {"x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyph);
    Headless h;
    h.frame(Script{}.frames()[0], [&](Ui& ui) {
      at_origin(ui, [&](Ui& a) { glyph_button(a, c.glyph, "Move", true, h.palette()); });
    });
    const ShapeList& s = *h.last().shapes;
    bool closed_path = false;
    for (const Shape* p : s.of_kind(ShapeKind::Path)) {
      // Only closed paths count, so an open stroke is not mistaken for a triangle.
      closed_path = closed_path || p->closed;
    }
    EXPECT_EQ(closed_path, c.triangle);
    EXPECT_EQ(s.find_text(c.glyph) != nullptr, !c.triangle);
  }
  Headless h;
  int clicks = 0;
  h.run(Script{}.click(origin + Vec2{10, 10}).frames(), [&](Ui& ui) {
    at_origin(ui, [&](Ui& a) {
      clicks += glyph_button(a, "x", "Remove", false, h.palette()).activated();
    });
  });
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(h.last().node("Remove")->enabled);
}

TEST(PlayPauseButton, LabelAndIconFollowThePlayingState) {
  for (bool playing : {false, true}) {
    Headless h;
    h.frame(Script{}.frames()[0], [&](Ui& ui) {
      at_origin(ui, [&](Ui& a) { play_pause_button(a, 48, playing, h.palette()); });
    });
    // The label names what a click would do, not the current state: "Pause" while playing and
    // "Play" otherwise.
    ASSERT_NE(h.last().node(playing ? "Pause" : "Play"), nullptr);
    const auto paths = h.last().shapes->of_kind(ShapeKind::Path);
    const auto rects = h.last().shapes->of_kind(ShapeKind::Rect);
    if (playing) {
      EXPECT_TRUE(paths.empty());  // two filled bars
    } else {
      ASSERT_EQ(paths.size(), 1U);  // the triangle, moved 1.5 right of centre
      const Rect icon =
          Rect::from_center_size(origin + Vec2{24 + 1.5F, 24}, {48 * 0.42F, 48 * 0.42F});
      // The icon square is 48 x 0.42 = 20.16 wide and centred at 25.5, so it starts at 15.42. The
      // triangle's left edge lies 0.3 of the square further in, about 21.47 points from the
      // button's left.
      EXPECT_NEAR(paths[0]->rect.left(), icon.left() + 0.3F * icon.width(), 1e-4);
    }
    (void)rects;
  }
}

TEST(TextButton, AccentFaceAndCentredLabel) {
  Headless h;
  h.frame(Script{}.frames()[0], [&](Ui& ui) {
    at_origin(ui,
              [&](Ui& a) { text_button(a, "Apply", "Apply correct pitch", 90, 30, h.palette()); });
  });
  const Shape* t = h.last().shapes->find_text("Apply");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->fill, Color::white());
  EXPECT_EQ(t->font, (FontId{12, FontFamily::SemiBold}));
  EXPECT_NEAR(t->rect.center().x, origin.x + 45, 1e-4);
  // The longer name exists for accessibility only and must not be painted over the short label.
  EXPECT_EQ(count_texts(*h.last().shapes, "Apply correct pitch"), 0);
}

TEST(SectionCaption, CaptionStyleInTheFaintText) {
  Headless h;
  h.frame(Script{}.frames()[0], [&](Ui& ui) {
    at_origin(ui, [&](Ui& a) { section_caption(a, "TRACKS", h.palette()); });
  });
  const Shape* t = h.last().shapes->find_text("TRACKS");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->font, (FontId{10.5F, FontFamily::Monospace}));
  EXPECT_FLOAT_EQ(t->letter_spacing, 0.16F * 10.5F);
  // The faint text colour is the one a disabled value slider uses for its number, but here it is
  // the caption's normal look.
  EXPECT_EQ(t->fill, h.palette()[S::text_faint]);
}

}  // namespace
}  // namespace nv::ui
