// The bar ruler, the keyboard strip, the tool rail and the top bar through
// the seam: their clicks and keys to command calls, and their labels.
#include <gtest/gtest.h>

#include "canvas_fixture.hpp"
#include "ui/canvas/rail.hpp"
#include "ui/canvas/rulers.hpp"

namespace nv::ui {
namespace {

using test::canvas_project;

// Two zoom levels pin the label step. At 4800 samples per point a bar is 20 points wide, so bars 1
// and 3 are labelled, 2 is skipped and no beat ticks appear. At 1920 a bar is 50 points and a beat
// 12.5, so every bar is labelled and the beats get ticks.
TEST(BarRuler, LabelStepFollowsBarWidthAndAClickLocates) {
  ProjectState p = canvas_project();  // 120 bpm, 4/4: a bar is 96 000 samples
  const Rect ruler{{0, 0}, {1000, 24}};
  struct Case {
    double samples_per_point;
    bool every_bar, beat_ticks;
  } cases[] = {{96000.0 / 20, false, false}, {96000.0 / 50, true, true}};
  for (const auto& c : cases) {
    p.view.start = 0;
    // The ruler is 1000 points wide, so this length makes one point stand for exactly
    // samples_per_point samples. Change the ruler's width and this factor must follow.
    p.view.length = c.samples_per_point * 1000;
    CanvasMapping m = CanvasMapping::make(ruler, p.view);
    Headless h;
    h.run(Script{}.frames(), [&](Ui& ui) {
      draw_bar_ruler(ui, ruler, m, p, p.document.tempo, canvas_palette(true), std::nullopt);
    });
    const ShapeList& s = *h.last().shapes;
    EXPECT_NE(s.find_text("1"), nullptr);
    EXPECT_EQ(s.find_text("2") != nullptr, c.every_bar);
    EXPECT_NE(s.find_text("3"), nullptr);
    // Beat ticks are recognised only by their height of 4 points among the path shapes, so a new
    // tick height in the ruler must be matched here.
    int short_ticks = 0;
    for (const Shape* sh : s.of_kind(ShapeKind::Path))
      short_ticks += sh->rect.height() == 4 ? 1 : 0;
    EXPECT_EQ(short_ticks > 0, c.beat_ticks);
  }
  // A click left of the first sample locates to 0.
  p.view.start = -50000;
  // 100 000 samples over 1000 points is 100 samples per point. The click at x = 100 falls on
  // -50000 + 10000 = -40000 and is raised to 0, while the one at x = 800 falls on -50000 + 80000 =
  // 30000.
  p.view.length = 100000;
  CanvasMapping m = CanvasMapping::make(ruler, p.view);
  std::vector<std::int64_t> located;
  Headless h;
  h.run(Script{}.click({100, 10}).click({800, 10}).frames(), [&](Ui& ui) {
    // The ruler returns a position only in a frame where a click locates. The exact two-element
    // list below therefore also proves that a click does not report twice over its press and
    // release frames.
    if (auto s = draw_bar_ruler(ui, ruler, m, p, p.document.tempo, canvas_palette(true), 0)) {
      located.push_back(*s);
    }
  });
  EXPECT_EQ(located, (std::vector<std::int64_t>{0, 30000}));
}

TEST(KeyboardStrip, RowsLabelsKeyDotsAndPitchSelection) {
  ProjectState p = canvas_project();
  const Rect strip{{0, 0}, {60, 500}};
  p.document.keys = {KeySpan{0, 1000, 2, KeyMode::major}};  // D major
  auto key = key_at_view_start(p);
  ASSERT_TRUE(key);
  // The pitch classes start at the tonic and climb the scale, wrapping at 12: the seventh degree
  // of D is 2 + 11 = 13, stored as 1. The comparison is by order, so a sorted list would fail.
  EXPECT_EQ(key->pitch_classes, (std::vector<std::uint8_t>{2, 4, 6, 7, 9, 11, 1}));
  const Color tonic{1, 2, 3, 255};
  struct Case {
    // Pitch is in cents, 100 to a row. A range of 500 / 11 * 100 makes a row exactly 11 points
    // high, the smallest height here that labels every row; at 10.9 points the C rows keep their
    // labels and A4 loses its own.
    double range;  // 500 points high
    bool every_row;
  } cases[] = {{500.0 / 10.9 * 100, false}, {500.0 / 11 * 100, true}};
  for (const auto& c : cases) {
    p.view.pitch_low = 6000;
    p.view.pitch_range = c.range;
    CanvasMapping m = CanvasMapping::make(strip, p.view);
    Headless h;
    CommandList out;
    h.run(Script{}.frames(),
          [&](Ui& ui) { draw_keyboard_strip(ui, strip, m, p, canvas_palette(true), tonic, out); });
    const ShapeList& s = *h.last().shapes;
    EXPECT_NE(s.find_text("C5"), nullptr);
    EXPECT_EQ(s.find_text("A4") == nullptr, !c.every_row);
    // The fill checks need rows other than C to be labelled, so they run only in the taller case.
    // D is the tonic of the key set above and takes the tonic colour; E belongs to the scale but
    // is not the tonic and takes a palette entry.
    if (c.every_row) {
      EXPECT_EQ(s.find_text("D5")->fill, tonic);
      EXPECT_EQ(s.find_text("E5")->fill, canvas_palette(true)[23]);
    }
  }
  // The row of A4 selects pitch:A4.
  p.view.pitch_low = 6000;
  // 1000 cents over 500 points is half a point per cent, so a row is 50 points high. The click 10
  // points away from A4's own height is 20 cents off and still belongs to A4.
  p.view.pitch_range = 1000;
  CanvasMapping m = CanvasMapping::make(strip, p.view);
  Headless h;
  CommandList out;
  h.run(Script{}.click({30, m.y(6900) + 10}).frames(),
        [&](Ui& ui) { draw_keyboard_strip(ui, strip, m, p, canvas_palette(true), tonic, out); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "selection.set");
  EXPECT_EQ(out[0].args["select"], "pitch:A4");
}

TEST(ToolRail, FamilyButtonsRememberTheirToolAndDigitKeysSelectThem) {
  ProjectState p = canvas_project();
  // One memory is shared by every run below, while each run gets a new Headless and a new command
  // list. What carries over from run to run is thus only this memory and the project state.
  RailMemory memory;
  const EditorPalette& pal = dark_palette();
  // The lambda holds p by reference, so a tool set on p between runs is seen by the next one.
  // Commands are only collected, not applied: a click on a tool leaves p.view.tool as it was, and
  // the test sets it by hand.
  auto run = [&](const Script& s) {
    CommandList out;
    Headless h;
    h.run(s.frames(), [&](Ui& ui) {
      Ui rail = ui.child(Rect{{0, 0}, {56, 700}}, "rail", Layout::top_down());
      draw_tool_rail(rail, RailMetrics{}, p, memory, pal, out);
    });
    return out;
  };
  // Where the Pitch button is.
  Headless probe;
  // The probe draws the same 56 by 700 rail as run does, so a rectangle found in it is valid for
  // clicks there. It is not run again, which keeps its node pointers usable to the end of the
  // test.
  CommandList none;
  probe.run(Script{}.frames(), [&](Ui& ui) {
    Ui rail = ui.child(Rect{{0, 0}, {56, 700}}, "rail", Layout::top_down());
    draw_tool_rail(rail, RailMetrics{}, p, memory, pal, none);
  });
  const AccessNode* pitch = probe.last().node("Pitch tools");
  ASSERT_NE(pitch, nullptr);
  auto out = run(Script{}.click(pitch->rect.center()));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].args["tool"], "pitch");
  // After Drift was current the family button and the key 2 select it.
  p.view.tool = Tool::pitch_drift;
  // Drawing the rail is what records the current tool for its family. Without this input-free run
  // the memory would still hold "pitch", and the key 2 below would select that instead of
  // "pitch_drift".
  run(Script{});
  p.view.tool = Tool::main;
  out = run(Script{}.key(Key::Num2));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].args["tool"], "pitch_drift");
  // Shift+3, and the digit of the current family, queue nothing.
  EXPECT_TRUE(run(Script{}.key(Key::Num3, Modifiers{false, true, false, false})).empty());
  EXPECT_TRUE(run(Script{}.key(Key::Num1)).empty());
  // While Scroll is current no family is selected and the memory stays.
  p.view.tool = Tool::scroll;
  // A copy, taken before the frame with Scroll, so that the comparison is against the old contents
  // and not against the memory itself.
  auto before = memory.tools;
  run(Script{});
  EXPECT_EQ(memory.tools, before);
  // The assignment switch asks for the opposite mode.
  const AccessNode* assign = probe.last().node("Note Assignment Mode");
  ASSERT_NE(assign, nullptr);
  out = run(Script{}.click(assign->rect.center()));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "options.set_assignment_mode");
  EXPECT_EQ(out[0].args["on"], true);
  EXPECT_EQ(tool_id(0), "main");
  // Index 40 gets the same id as index 0, so a number without a tool of its own falls back to
  // "main" instead of reading past the table.
  EXPECT_EQ(tool_id(40), "main");
  EXPECT_EQ(tool_id(18), "energy_share");
}

TEST(TopBar, GridLabelsAndToggles) {
  EXPECT_EQ(time_grid_label(TimeGridOff{}), "off");
  // Seconds are written without trailing zeros (0.25 and 2, not 2.00), and the flag of a note grid
  // adds the T after the fraction.
  EXPECT_EQ(time_grid_label(TimeGridSeconds{0.25}), "0.25s");
  EXPECT_EQ(time_grid_label(TimeGridSeconds{2}), "2s");
  EXPECT_EQ(time_grid_label(TimeGridNote{8, true}), "1/8T");
  EXPECT_EQ(time_grid_label(TimeGridBar{}), "bar");
  EXPECT_EQ(time_grid_label(TimeGridAuto{}), "auto");

  ProjectState p = canvas_project();
  p.view.pitch_background = "chord";
  const EditorPalette& pal = dark_palette();
  const Rect bar{{0, 0}, {1200, 40}};
  // Gives the queued commands and the number of accessible nodes in the last frame. As in the rail
  // test, p is read by reference and no command is applied to it.
  auto run = [&](const Script& s) {
    CommandList out;
    Headless h;
    h.run(s.frames(), [&](Ui& ui) {
      Ui top = ui.child(bar, "top", Layout::left_to_right());
      draw_top_bar(top, RailMetrics{}, p, pal, out);
    });
    return std::pair{out, h.last().access_nodes.size()};
  };
  // The rectangles found here are used for clicks in later runs, after p has changed. That works
  // only while the changes leave the layout of the bar as it was.
  Headless probe;
  CommandList ignored;
  probe.run(Script{}.frames(), [&](Ui& ui) {
    Ui top = ui.child(bar, "top", Layout::left_to_right());
    draw_top_bar(top, RailMetrics{}, p, pal, ignored);
  });
  EXPECT_EQ(probe.last().node("Activation"), nullptr);  // outside assignment mode
  const AccessNode* lines = probe.last().node("Pitch Lines");
  const AccessNode* zoom = probe.last().node("Zoom to Selection");
  const AccessNode* key = probe.last().node("Key Snap");
  ASSERT_TRUE(lines && zoom && key);
  auto [out, n] = run(Script{}.click(lines->rect.center()));
  ASSERT_EQ(out.size(), 1u);
  // The whole argument object is compared as text, so a further argument or a change in the order
  // of the keys fails here.
  EXPECT_EQ(out[0].args.dump(), R"({"name":"pitch_background","value":"pitch_lines"})");
  p.view.pitch_background = "pitch_lines";
  out = run(Script{}.click(lines->rect.center())).first;
  ASSERT_EQ(out.size(), 1u);
  // Switching the lines off goes to "keyboard" and not back to "chord", the background that was
  // set before they were switched on.
  EXPECT_EQ(out[0].args["value"], "keyboard");
  EXPECT_TRUE(run(Script{}.click(zoom->rect.center())).first.empty());  // nothing selected
  // The blob height slider: one command when its drag ends.
  const AccessNode* height = probe.last().node("Blob height");
  ASSERT_NE(height, nullptr);
  // The size check after this drag is the point: six steps of movement must give a single command,
  // not one per frame. The drag starts at the middle of the slider, so 30 points to the right
  // raises the value.
  out = run(Script{}.drag(height->rect.center(), height->rect.center() + Vec2{30, 0}, 6)).first;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].args["name"], "blob_height_pct");
  EXPECT_GT(out[0].args["value"].get<double>(), 105.0);
  // In assignment mode the assignment tools and the marker sliders appear.
  p.document.assignment_mode = true;
  p.view.start_parenthesis = 0;
  Headless with_assign;
  with_assign.run(Script{}.frames(), [&](Ui& ui) {
    Ui top = ui.child(bar, "top", Layout::left_to_right());
    draw_top_bar(top, RailMetrics{}, p, pal, ignored);
  });
  EXPECT_NE(with_assign.last().node("Starting Point"), nullptr);
  const AccessNode* ball = with_assign.last().node("Ball");
  ASSERT_NE(ball, nullptr);
  EXPECT_EQ(ball->value, 0.0);
  // The Key Snap rectangle was measured outside assignment mode. The extra tools of that mode
  // could move the button, so the mode is left before the click.
  p.document.assignment_mode = false;
  out = run(Script{}.click(key->rect.center())).first;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "scale.set_snap");
  EXPECT_EQ(out[0].args["mode"], "key");
}

}  // namespace
}  // namespace nv::ui
