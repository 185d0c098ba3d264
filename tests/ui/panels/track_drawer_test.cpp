// The track list through the seam: the E rule, the R switch, moving and
// dragging rows, the Track menu and the editing mix (one command a drag).
#include "ui/panels/track_drawer.hpp"

#include <gtest/gtest.h>

#include "commands/runtime/project_state.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// The bench keeps one Headless and one TrackDrawerState for its whole life, so a menu opened by
// one run is still open for the next. Commands are only collected in calls and are not applied to
// project, so the tracks keep their order and flags between clicks.
struct DrawerBench {
  ProjectState project = new_project_state(48000);
  TrackDrawerState state;
  std::vector<CommandCall> calls;
  Headless h;

  explicit DrawerBench(std::vector<bool> editable) {
    project.document.tracks.clear();
    // Ids count from 1 while rows count from 0: editable[0] describes track 1, named "Track 1".
    for (std::size_t i = 0; i < editable.size(); ++i) {
      Track t;
      t.id = static_cast<std::uint32_t>(i + 1);
      t.name = "Track " + std::to_string(i + 1);
      t.editable = editable[i];
      project.document.tracks.push_back(t);
    }
  }
  void run(const Script& script) {
    h.run(script.frames(), [&](Ui& ui) {
      Ui pane = ui.child(Rect{{0, 0}, {360, 500}}, "tracks", Layout::top_down());
      draw_track_drawer(state, pane, project, h.palette(), calls);
    });
  }
  // The n-th node (from 0) with this label.
  Vec2 at(const std::string& label, std::size_t n = 0) {
    // An idle script is drawn first so that the nodes reflect the present state. A lookup
    // therefore advances the interface by itself, before the click that uses its result.
    run(Script{}.idle());
    // The count drops only on a matching label, because && stops at the first false operand. With
    // n = 1 the first match is passed over and the second one is returned.
    for (const AccessNode& node : h.last().access_nodes)
      if (node.label == label && n-- == 0) return node.rect.center();
    ADD_FAILURE() << label;
    return {};
  }
};

// A plain E on one of several editable tracks asks for track.edit without "add", and Ctrl on a
// reference track sets "add". The only editable track gives no command with or without Ctrl, and
// neither does an unknown id.
TEST(TrackDrawer, TheERule) {
  struct Case {
    const char* name;
    std::vector<bool> editable;
    std::uint32_t track;
    bool ctrl;
    const char* command;  // nullptr: nothing
    const char* args;
  } cases[] = {
      {"only editable, plain", {true, false}, 1, false, nullptr, ""},
      {"only editable, Ctrl", {true, false}, 1, true, nullptr, ""},
      {"one of two editable, plain", {true, true}, 1, false, "track.edit", R"({"track":1})"},
      {"reference, plain", {true, false}, 2, false, "track.edit", R"({"track":2})"},
      {"reference, Ctrl", {true, false}, 2, true, "track.edit", R"({"track":2,"add":true})"},
      {"one of two editable, Ctrl",
       {true, true},
       2,
       true,
       "track.set",
       R"({"track":2,"editable":false})"},
      {"no such track", {true}, 9, false, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrawerBench b(c.editable);
    auto calls = toggle_track_editing(b.project, c.track, c.ctrl);
    if (c.command == nullptr) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (CommandCall{c.command, json::Value::parse(c.args)}));
  }

  // Through the rows: E with Ctrl on a reference track; R on the only editable one.
  DrawerBench b({true, false});
  // Index 1 is the second Edit button, the one in the row of track 2.
  b.run(Script{}.click(b.at("Edit", 1), PointerButton::Primary, {.ctrl = true}));
  b.run(Script{}.idle(10).click(b.at("Reference", 0)));
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls[0].args, json::Value::parse(R"({"track":2,"add":true})"));
  EXPECT_EQ(b.calls[1],
            (CommandCall{"track.set", json::Value::parse(R"({"track":1,"editable":false})")}));
}

TEST(TrackDrawer, MovingAndDraggingRows) {
  DrawerBench b({true, true, true});
  b.run(Script{}.click(b.at("Move down", 0)));
  b.run(Script{}.idle(10).click(b.at("Move up", 0)));  // disabled on the first row
  // Track 3 is at index 2, so moving it up asks for index 1. Three clicks give two commands, since
  // the disabled button sends none.
  b.run(Script{}.idle(10).click(b.at("Move up", 2)));
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls[0].args, json::Value::parse(R"({"track":1,"index":1})"));
  EXPECT_EQ(b.calls[1].args, json::Value::parse(R"({"track":3,"index":1})"));

  // Dragging the first name below the last row: the last index; above the
  // first row: 0.
  b.calls.clear();
  // Both centres are read before either drag. They hold for the second one too, because the first
  // drag's command is never applied to the project.
  const Vec2 first = b.at("Track 1");
  const Vec2 third = b.at("Track 3");
  b.run(Script{}.idle(10).drag(first, {first.x, third.y + 200}, 10));
  b.run(Script{}.idle(10).drag(third, {third.x, first.y - 30}, 10));
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls[0],
            (CommandCall{"track.reorder", json::Value::parse(R"({"track":1,"index":2})")}));
  EXPECT_EQ(b.calls[1],
            (CommandCall{"track.reorder", json::Value::parse(R"({"track":3,"index":0})")}));
  // Releasing the row must also clear the drag source, or the next frames would still see a drag
  // in progress.
  EXPECT_FALSE(b.state.drag_source);
}

TEST(TrackDrawer, TrackMenuAndEditingMix) {
  DrawerBench b({true, true});
  // The secondary click opens the row's menu, and the next line finds its entry by label in a
  // later run.
  b.run(Script{}.click(b.at("Track 2"), PointerButton::Secondary));
  b.run(Script{}.click(b.at("Merge Tracks")));
  EXPECT_TRUE(b.calls.empty()) << "merge is disabled on the last track";
  b.run(Script{}.idle(10).click(b.at("Track 1"), PointerButton::Secondary));
  b.run(Script{}.click(b.at("Merge Tracks")));
  ASSERT_EQ(b.calls.size(), 1u);
  // Merging joins a track with the one below it, so track 1 gives [1,2], while the last track has
  // no partner.
  EXPECT_EQ(b.calls[0], (CommandCall{"track.merge", json::Value::parse(R"({"tracks":[1,2]})")}));
  b.run(Script{}.idle(10).click(b.at("Track 1"), PointerButton::Secondary));
  b.run(Script{}.click(b.at("Rename Track")));
  // Choosing the menu entry sends no rename yet: it fills in the text and the track id, the two
  // fields that RenameWindow below sets by hand.
  EXPECT_EQ(b.state.rename_text, "Track 1");
  EXPECT_EQ(b.state.rename_track, 1u);

  b.calls.clear();
  const Vec2 mix = b.at("Editing Mix");
  b.run(Script{}.drag({mix.x - 80, mix.y}, {mix.x - 20, mix.y}, 60));
  ASSERT_EQ(b.calls.size(), 1u) << "a drag of 60 frames is one command";
  EXPECT_EQ(b.calls[0].name, "options.set_editing_mix");

  // Index 6 has the same colour as index 0, so the colours repeat.
  EXPECT_EQ(track_colour(6, true), track_colour(0, true));
  // All four channels are scaled: 4A90E2 is 74, 144, 226, and times 0.45 that rounds to 33, 65,
  // 102, while 255 gives an alpha of 115.
  EXPECT_EQ(track_colour(0, false), (Color{33, 65, 102, 115})) << "4A90E2 at 45 %";
}

TEST(TrackDrawer, RenameWindow) {
  TrackDrawerState state;
  state.rename_track = 2;
  state.rename_text = "   ";
  std::vector<CommandCall> calls;
  Headless h;
  auto draw = [&](Ui& ui) { rename_track_window(state, ui, calls); };
  // One idle pass draws the window so that its OK button has a node to find.
  h.run(Script{}.idle().frames(), draw);
  const AccessNode* ok = h.last().node("OK");
  ASSERT_NE(ok, nullptr);
  const Vec2 at = ok->rect.center();
  h.run(Script{}.click(at).frames(), draw);
  EXPECT_TRUE(calls.empty()) << "a blank name keeps the window open";
  ASSERT_TRUE(state.rename_text);
  // The spaces around the name are trimmed before it is sent, and a name of spaces alone counts as
  // blank.
  state.rename_text = "  Lead vocal ";
  h.run(Script{}.idle(10).click(at).frames(), draw);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (CommandCall{"track.rename",
                                   json::Value::parse(R"({"track":2,"name":"Lead vocal"})")}));
  // An accepted name resets rename_text, the value that stayed set while the window was kept open.
  EXPECT_FALSE(state.rename_text);
}

}  // namespace
}  // namespace nv::ui
