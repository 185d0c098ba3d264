// The canvas's neighbours in whole editor frames: the tool rail, the top bar
// over the canvas, the bar ruler and the keyboard strip fill their regions of
// the layout and their gestures leave the frame as the calls (or host calls)
// they make; the rail keeps its memory between frames; the selected note's
// badge shows the note's name and deviation; steady frames of the whole
// editor allocate nothing once warmed up.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "model/json/value.hpp"
#include "model/music/tempo_map.hpp"
#include "support/counting_new.hpp"
#include "ui/editor/editor_views.hpp"
#include "ui/shell/editor_fixture.hpp"
#include "ui/shell/editor_harness.hpp"
#include "ui/shell/editor_root.hpp"
#include "ui/shell/fake_host.hpp"

namespace nv::ui {
namespace {

// Note 2 at 6212 cents.
ProjectState two_note_project() {
  return test::two_note_project(6212);
}

struct Editor {
  Editor() : h(two_note_project()) {
    install_editor_views(h.app);
    h.idle();
  }
  Rect node(std::string_view label) {
    const AccessNode* n = h.last().node(label);
    EXPECT_NE(n, nullptr) << label;
    return n ? n->rect : Rect::nothing();
  }
  EditorHarness h;
};

std::string text_of(const json::Value& v, std::string_view key) {
  const auto x = v.find(key);
  return x != v.end() && x->is_string() ? x->get<std::string>() : std::string{};
}

TEST(CanvasNeighbours, EachViewDrawsInItsRegionAndItsClickLeavesAsItsCall) {
  struct Case {
    const char* label;   // the accessible node clicked
    const char* region;  // where the layout puts it
    const char* command;
    const char* key;
    const char* value;
  } cases[] = {
      {"Pitch tools", "rail", "view.set_tool", "tool", "pitch"},
      {"Scroll tool", "rail", "view.set_tool", "tool", "scroll"},
      {"Note Assignment Mode", "rail", "options.set_assignment_mode", nullptr, nullptr},
      {"Chromatic Snap", "header", "scale.set_snap", "mode", "chromatic"},
      {"Pitch Lines", "header", "view.set_option", "value", "pitch_lines"},
  };
  for (const Case& c : cases) {
    Editor e;
    const auto g = e.h.geometry();
    const Rect region = std::string_view(c.region) == "rail" ? g.rail : g.header;
    const Rect r = e.node(c.label);
    EXPECT_TRUE(region.contains(r.center())) << c.label;
    const CommandList calls = e.h.run(Script{}.click(r.center()).idle()).calls();
    ASSERT_EQ(calls.size(), 1u) << c.label;
    EXPECT_EQ(calls[0].name, c.command) << c.label;
    if (c.key) {
      EXPECT_EQ(text_of(calls[0].args, c.key), c.value) << c.label;
    }
  }
}

// The rail remembers the tool last used in each family from frame to frame:
// after Drift was the current tool, the digit 2 brings it back.
TEST(CanvasNeighbours, TheRailRemembersAFamilysToolBetweenFrames) {
  Editor e;
  e.h.project.view.tool = Tool::pitch_drift;
  e.h.idle();
  e.h.project.view.tool = Tool::main;
  const CommandList calls = e.h.run(Script{}.key(Key::Num2).idle()).calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "view.set_tool");
  EXPECT_EQ(text_of(calls[0].args, "tool"), "pitch_drift");
}

TEST(CanvasNeighbours, BarRulerLocatesTheHostAndKeyboardStripSelectsAPitch) {
  Editor e;
  const auto g = e.h.geometry();
  ASSERT_GT(g.bar_ruler.width(), 0);
  EXPECT_EQ(g.bar_ruler.left(), g.canvas.left());
  // A quarter of the way across the ruler is a quarter of the view.
  const Vec2 at{g.canvas.left() + g.canvas.width() / 4, g.bar_ruler.center().y};
  auto run = e.h.run(Script{}.click(at).idle());
  EXPECT_TRUE(run.calls().empty());
  const auto locates = e.h.host.calls_starting("locate ");
  ASSERT_EQ(locates.size(), 1u);
  const long sample = std::stol(locates[0].substr(7));
  EXPECT_NEAR(sample, 25000, 100);

  // The keyboard row of 6500 cents is F4.
  const float y = g.canvas.bottom() - 0.5f * g.canvas.height();
  const CommandList calls = e.h.run(Script{}.click({g.keyboard.center().x, y}).idle()).calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "selection.set");
  EXPECT_EQ(text_of(calls[0].args, "select"), "pitch:F4");
}

// The badge of the one selected note: its name and its deviation, from the
// note inspector's description of the note.
TEST(CanvasNeighbours, TheSelectedNoteBadgeShowsItsNameAndDeviation) {
  struct Case {
    std::uint64_t note;
    const char* name;
    const char* cents;
  } cases[] = {{1, "F4", "+0 ct"}, {2, "D4", "+12 ct"}};
  for (const Case& c : cases) {
    Editor e;
    e.h.project.document.selection = {c.note};
    e.h.idle();
    e.h.idle();
    const ShapeList& shapes = *e.h.last().shapes;
    const Shape* cents = shapes.find_text(c.cents);
    ASSERT_NE(cents, nullptr) << c.note;
    // The name stands left of the deviation on the badge's row.
    bool name_beside = false;
    for (const Shape* s : shapes.of_kind(ShapeKind::Text))
      name_beside |= shapes.text(*s) == c.name && s->rect.center().y == cents->rect.center().y &&
                     s->rect.right() < cents->rect.left();
    EXPECT_TRUE(name_beside) << c.note;
  }
}

// Frames in which nothing changes (the pointer resting over the canvas, or no
// input at all) reuse every buffer of the shell, the canvas, its neighbours
// and the toolkit, with the tempo pane shown too (in both of its modes).
TEST(CanvasNeighbours, SteadyEditorFramesAllocateNothing) {
  const struct {
    bool pointer;
    bool tempo_pane;
    bool assign_tempo;
  } cases[] = {{false, false, false},
               {true, false, false},
               {false, true, false},
               {true, true, false},
               {false, true, true}};
  for (const auto& c : cases) {
    const bool pointer = c.pointer;
    SCOPED_TRACE(c.tempo_pane ? (c.assign_tempo ? "tempo pane, assign tempo" : "tempo pane")
                              : "no tempo pane");
    std::mutex mutex;
    ProjectState project = two_note_project();
    project.document.selection = {1};  // the badge too
    project.view.show_tempo_editor = c.tempo_pane;
    project.document.tempo = tempo_map_constant(96, project.document.sample_rate);
    EditorApp app;
    install_editor_views(app);
    app.tempo_pane.assignment_mode = c.assign_tempo;
    FakeHost host;
    Headless headless(dark_palette(), false);
    FrameInput in;
    in.screen_size = {1280, 800};
    auto frame = [&] {
      in.events.clear();  // kept from frame to frame, as the window glue keeps it
      in.time += 1.0 / 30;
      if (pointer) {
        InputEvent move;
        move.kind = InputEvent::Kind::PointerMoved;
        move.pos = {700, 420};
        in.events.push_back(move);
      }
      headless.frame(in, [&](Ui& root) { update_editor(app, root, mutex, project, host); });
    };
    for (int i = 0; i < 30; ++i) frame();
    ASSERT_EQ(app.blobs.size(), 2u);
    const std::size_t before = nv::test::allocations();
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(nv::test::allocations() - before, 0u) << (pointer ? "pointer resting" : "idle");
  }
}

}  // namespace
}  // namespace nv::ui
