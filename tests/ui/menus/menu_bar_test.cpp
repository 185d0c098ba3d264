// The menu bar, the File menu with Open Recent, and the Options menu with its
// submenus, through the seam: scripted pointer input in, command calls and
// requests out.
#include "ui/menus/menu_bar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/dialogs/macro_dialogs.hpp"
#include "ui/panels/track_drawer.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/shell/fake_host.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// Runs the whole menu bar in a headless UI and compares what the menus show and send with the
// project, host and dialog state they are drawn from. The fixture holds that state and passes it
// to the bar on each frame, so a change made by a test shows from the next frame on. `open` brings
// a menu or submenu up, `choose` clicks an item in it, and `entries` reads back what is listed.
// Results arrive as queued calls, which are not run against the project, or as requests left in
// the dialog state.
struct Bar {
  Headless h;
  ProjectState project = new_project_state(48000);
  FakeHost host;
  DialogState dialogs;
  MacroDialogs macros;
  TrackDrawerState drawer;
  CommandList calls;

  void run(const Script& s) {
    h.run(s.frames(), [&](Ui& ui) {
      Ui area =
          ui.child(Rect{{10, 10}, {206, 42}}, "menu-bar", Layout::left_to_right(Align::Center));
      draw_menu_bar_at(area, project, host, dialogs, macros, drawer, 0, calls);
    });
  }
  // Opens `title` (and `sub`) and answers the node of `label`, or null.
  const AccessNode* open(const char* title, const char* sub, const char* label) {
    // Draws the current state once, so that the titles have nodes to find and any menu left open
    // shows up in `entries`.
    run(Script{}.idle());
    const AccessNode* t = h.last().node(title);
    if (t == nullptr) return nullptr;
    // Copied because `t` points into the last frame's nodes and the clicks below draw new frames.
    const Rect at = t->rect;
    // A menu left open by an earlier step is closed by a click on the title, and the next click
    // opens it again. With a single click the call would shut the menu it is meant to open.
    if (!entries().empty()) run(Script{}.click(at.center()).idle(1));  // close what is open
    run(Script{}.click(at.center()).idle(1));
    if (sub != nullptr) {
      const AccessNode* s = h.last().node(sub);
      if (s == nullptr || !s->enabled) return nullptr;
      // Resting the pointer on the entry opens the submenu; the idle frames give it time to appear
      // before the label is looked up.
      run(Script{}.move(s->rect.center()).idle(3));
    }
    return h.last().node(label);
  }
  bool choose(const char* title, const char* sub, const char* label) {
    const AccessNode* n = open(title, sub, label);
    // Missing and disabled items both answer false, and nothing is clicked. A test that needs to
    // know which it was must look at the node from `open`.
    if (n == nullptr || !n->enabled) return false;
    const Rect at = n->rect;
    run(Script{}.click(at.center()).idle(2));
    return true;
  }
  // The labels of the open menu's entries, in order.
  std::vector<std::string> entries() const {
    // Nodes of an open submenu are collected along with those of its parent menu, so callers that
    // want one level have to filter. Submenu entries count too, which is why the Menu role is
    // accepted and the four titles are excluded by name.
    std::vector<std::string> out;
    for (const AccessNode& n : h.last().access_nodes)
      if (n.role == AccessRole::MenuItem ||
          (n.role == AccessRole::Menu && n.label != "File" && n.label != "Edit" &&
           n.label != "Track" && n.label != "Options"))
        out.push_back(n.label);
    return out;
  }
};

const json::Value none = json::Value::object();

TEST(MenuBar, FourTitlesInOrderAlwaysEnabled) {
  for (bool plugin : {false, true}) {
    Bar b;
    b.host.plugin = plugin;
    b.run(Script{}.idle());
    std::vector<std::string> titles;
    // Starts left of the bar, so the first title passes; after that each title must begin strictly
    // to the right of the one before.
    float last_x = -1;
    for (const AccessNode& n : b.h.last().access_nodes) {
      // No menu is open in this test, so the buttons on screen are expected to be just the titles.
      if (n.role != AccessRole::Button) continue;
      titles.push_back(n.label);
      EXPECT_TRUE(n.enabled) << n.label;
      EXPECT_GT(n.rect.left(), last_x) << n.label;
      last_x = n.rect.left();
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Track", "Options"}));
  }
}

// The rows of every open menu (items, submenu entries and selectable
// options alike) are one row height apart: each row starts where the one
// above it (or the separator line under it) ends, so no two rows overlap and
// a press between two rows still lands on one of them. The row height is the toolkit's: its
// 13-point text line with its vertical item spacing of 6 points.
TEST(MenuBar, MenuRowsFollowEachOtherOneRowHeightApart) {
  const struct {
    const char* title;
    const char* sub;
  } menus[] = {{"File", nullptr}, {"Edit", nullptr}, {"Options", nullptr}, {"Edit", "Tempo"}};
  constexpr float row_height = 19;
  for (const auto& m : menus) {
    SCOPED_TRACE(std::string(m.title) + (m.sub ? std::string(" > ") + m.sub : ""));
    Bar b;
    // The label looked up is that of the title or submenu entry itself, so this shows that the
    // menu could be reached; the rows are gathered separately below.
    ASSERT_NE(b.open(m.title, m.sub, m.sub ? m.sub : m.title), nullptr);
    // The rows of the innermost open menu, top to bottom.
    std::vector<Rect> rows;
    const AccessNode* sub = m.sub ? b.h.last().node(m.sub) : nullptr;
    for (const AccessNode& n : b.h.last().access_nodes) {
      // Buttons are let in here, unlike in `entries`, so that rows with that role are measured
      // too. The bar's titles are buttons as well and have to be skipped by label.
      if (n.role != AccessRole::MenuItem && n.role != AccessRole::Menu &&
          n.role != AccessRole::Button)
        continue;
      if (n.label == "File" || n.label == "Edit" || n.label == "Track" || n.label == "Options")
        continue;
      // The submenu opens beside its parent, so its rows start at the right edge of the entry that
      // opened it, give or take one point. Rows of the parent start further left and fail this.
      const bool in_sub = sub != nullptr && n.rect.left() >= sub->rect.right() - 1;
      // Without a submenu both sides are false and each row is kept; with one, only the rows
      // inside it are.
      if ((sub != nullptr) != in_sub) continue;
      rows.push_back(n.rect);
    }
    // Guards the loop below, which would pass without checking anything if no rows had been found.
    ASSERT_GE(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_FLOAT_EQ(rows[i].height(), row_height) << "row " << i;
      // Touching, or one separator line (1 point) between them.
      if (i > 0) {
        // The subtraction relies on the nodes coming top to bottom. Rows that overlap or come out
        // of order give a negative gap and fail.
        const float gap = rows[i].top() - rows[i - 1].bottom();
        EXPECT_TRUE(gap == 0 || gap == 1) << "row " << i << " gap " << gap;
      }
    }
  }
}

TEST(MenuBar, TheTrackMenuFollowsTheDrawerAndTheTrackList) {
  Bar b;
  // No track: only "New Track".
  ASSERT_NE(b.open("Track", nullptr, "New Track"), nullptr);
  // A new project has no tracks, so the items that need a target are absent rather than disabled.
  EXPECT_EQ(b.entries(), std::vector<std::string>{"New Track"});
  // Run directly on the project, because calls queued by the menu are not executed by the fixture
  // and would add no track.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(execute_command(b.project, "track.new", none));
  const std::uint32_t first = b.project.document.tracks[0].id;
  const std::uint32_t second = b.project.document.tracks[1].id;
  // Nothing is selected in the drawer yet, so the target falls back to the first track in the
  // list.
  EXPECT_EQ(track_menu_target(b.drawer, b.project), first);
  b.drawer.selected = second;
  EXPECT_EQ(track_menu_target(b.drawer, b.project), second);
  // No track has this id, so a stale selection behaves like none and the first track is the target
  // again.
  b.drawer.selected = 999;  // deleted
  EXPECT_EQ(track_menu_target(b.drawer, b.project), first);
  // The second track is selected so that the expected id differs from the fallback; with the first
  // one the check could not tell selection from fallback.
  b.drawer.selected = second;
  ASSERT_TRUE(b.choose("Track", nullptr, "Delete Track"));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0], (CommandCall{"track.delete", {{"track", second}}}));
}

TEST(FileMenu, EveryItemDoesItsOneThing) {
  // An item's expected effects, in the order command, file dialog, preferences, close. Empty
  // braces mean no such effect, so a row such as "Close" skips the first two and the third to
  // reach the last flag.
  struct Case {
    const char* label;
    std::optional<CommandCall> call;
    std::optional<FileDialogKind> dialog;
    bool preferences = false;
    bool close = false;
  } cases[] = {
      {"New", CommandCall{"file.new", none}},
      {"Open...", {}, FileDialogKind::Open},
      {"Import Audio...", {}, FileDialogKind::Import},
      {"Save", CommandCall{"file.save", none}},
      {"Save As...", {}, FileDialogKind::SaveAs},
      {"Preferences...", {}, {}, true},
      {"Replace Audio", CommandCall{"file.replace_audio", none}},
      {"Revert to Version Last Saved", CommandCall{"file.revert", none}},
      {"Close", {}, {}, false, true},
      {"Export...", {}, FileDialogKind::Export},
      {"Import Tempo...", {}, FileDialogKind::ImportTempo},
      {"Export with Tempo Map...", {}, FileDialogKind::ExportWithTempoMap},
      {"Export Lead Sheet...", {}, FileDialogKind::ExportLeadSheet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bar b;
    ASSERT_TRUE(b.choose("File", nullptr, c.label));
    // This and the checks below run for each row, including the effects it does not name, so an
    // item that queued its command and also raised a dialog would fail.
    ASSERT_EQ(b.calls.size(), c.call ? 1u : 0u);
    if (c.call) {
      EXPECT_EQ(b.calls[0], *c.call);
    }
    EXPECT_EQ(b.dialogs.file_dialog, c.dialog);
    EXPECT_EQ(b.dialogs.open_preferences, c.preferences);
    ASSERT_EQ(b.dialogs.file_actions.size(), c.close ? 1u : 0u);
    if (c.close) {
      EXPECT_EQ(b.dialogs.file_actions[0].kind, FileAction::Kind::Close);
    }
    EXPECT_EQ(b.h.last().node(c.label), nullptr) << "the menu closed";
  }
}

TEST(FileMenu, ItemsByHostAndProjectPath) {
  // The expected order matters: the plugin case below edits this list by position.
  const std::vector<std::string> standalone = {"New",
                                               "Open...",
                                               "Open Recent",
                                               "Import Audio...",
                                               "Save",
                                               "Save As...",
                                               "Preferences...",
                                               "Replace Audio",
                                               "Revert to Version Last Saved",
                                               "Close",
                                               "Export...",
                                               "Import Tempo...",
                                               "Export with Tempo Map...",
                                               "Export Lead Sheet..."};
  Bar b;
  ASSERT_NE(b.open("File", nullptr, "New"), nullptr);
  EXPECT_EQ(b.entries(), standalone);
  // With no recent files the entry is still listed, as the comparison above requires, but it
  // cannot be opened.
  EXPECT_FALSE(b.h.last().node("Open Recent")->enabled);  // nothing recent

  Bar plugin;
  // The host's `plugin` flag is left at its default here. This setting and the project path below
  // are the two differences from the first bar, and together they account for both changes in the
  // list.
  plugin.host.confirms = false;
  plugin.project.project_path = "/songs/a.norvane-vantone";
  ASSERT_NE(plugin.open("File", nullptr, "New"), nullptr);
  std::vector<std::string> want = standalone;
  // Counting from 0, "Close" is at index 9. Removing it leaves the earlier positions alone, so
  // index 7 is still "Replace Audio" on the next line.
  want.erase(want.begin() + 9);  // no "Close"
  want[7] = "Save and Replace Audio";
  EXPECT_EQ(plugin.entries(), want);
  ASSERT_TRUE(plugin.choose("File", nullptr, "Save and Replace Audio"));
  // Only the label changes with the project: the command is the one that plain "Replace Audio"
  // sends.
  EXPECT_EQ(plugin.calls.back(), (CommandCall{"file.replace_audio", none}));
}

TEST(OpenRecent, ListsThePathsAndOpensTheOneChosen) {
  Bar b;
  b.dialogs.recent_files = {"/a/one.norvane-vantone", "/b/two.norvane-vantone",
                            "/c/three.norvane-vantone"};
  ASSERT_NE(b.open("File", "Open Recent", "/a/one.norvane-vantone"), nullptr);
  std::vector<std::string> listed;
  // `entries` also returns the File menu's own items, which are still on screen. The paths are the
  // labels that begin with a slash.
  for (const std::string& e : b.entries())
    if (e.front() == '/') listed.push_back(e);
  // Comparing whole vectors checks the order as well: the submenu lists the paths as they are
  // stored, unsorted and unshortened.
  EXPECT_EQ(listed, b.dialogs.recent_files);
  ASSERT_TRUE(b.choose("File", "Open Recent", "/b/two.norvane-vantone"));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0], (CommandCall{"file.open", {{"path", "/b/two.norvane-vantone"}}}));
  // "Open Recent" belongs to the parent menu, so its absence shows that choosing in the submenu
  // closed both levels.
  EXPECT_EQ(b.h.last().node("Open Recent"), nullptr) << "the whole menu closed";
}

// Arguments of `view.set_option` for an on/off option. Options with named values, such as the
// pitch background, are written out where they are used.
json::Value option(const char* name, bool value) {
  return {{"name", name}, {"value", value}};
}

TEST(OptionsMenu, EveryItemQueuesTheOppositeOrRaisesItsRequest) {
  // For a toggle, the expected value is the opposite of its state in a new project: the pitch
  // curve starts shown and sends false, blob info starts hidden and sends true. Rows that pick one
  // of several values, such as "1/16T", send that value whatever the current one is. A row without
  // a call is expected to raise a request in the dialog state instead.
  struct Case {
    const char* sub;
    const char* label;
    std::optional<CommandCall> call;
  } cases[] = {
      {nullptr, "Show Pitch Curve",
       CommandCall{"view.set_option", option("show_pitch_curve", false)}},
      {nullptr, "Show Blob Info", CommandCall{"view.set_option", option("show_blob_info", true)}},
      {nullptr, "Show Note Separations",
       CommandCall{"view.set_option", option("show_separations", false)}},
      {nullptr, "Show Info Pane", CommandCall{"view.set_option", option("show_info_pane", false)}},
      {nullptr, "Show Chords", CommandCall{"view.set_option", option("show_chords", false)}},
      {nullptr, "Monitor When Editing Blobs", CommandCall{"options.set_monitor", {{"on", false}}}},
      {nullptr, "Note Assignment Mode", CommandCall{"options.set_assignment_mode", {{"on", true}}}},
      {"Rulers", "Scale Ruler", CommandCall{"view.set_option", option("show_scale_ruler", true)}},
      {"Rulers", "Reference Pitch Ruler",
       CommandCall{"view.set_option", option("show_reference_ruler", true)}},
      {"Pitch Background", "Keyboard",
       CommandCall{"view.set_option", {{"name", "pitch_background"}, {"value", "keyboard"}}}},
      {"Pitch Background", "Chord Scale",
       CommandCall{"view.set_option", {{"name", "pitch_background"}, {"value", "chord_scale"}}}},
      {"Pitch Grid", "No Snap", CommandCall{"scale.set_snap", {{"mode", "none"}}}},
      {"Pitch Grid", "Chord Snap", CommandCall{"scale.set_snap", {{"mode", "chord"}}}},
      {"Time Grid", "off", CommandCall{"view.set_time_grid", {{"grid", "off"}}}},
      {"Time Grid", "1/16T", CommandCall{"view.set_time_grid", {{"grid", "1/16T"}}}},
      {"Time Grid", "auto", CommandCall{"view.set_time_grid", {{"grid", "auto"}}}},
      {"Show Tempo Editor", "Assign Tempo",
       CommandCall{"view.set_option", option("show_tempo_editor", true)}},
      {nullptr, "Scale Editor", std::nullopt},
      {nullptr, "Scale Window...", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bar b;
    ASSERT_TRUE(b.choose("Options", c.sub, c.label));
    ASSERT_EQ(b.calls.size(), c.call ? 1u : 0u);
    if (c.call) {
      EXPECT_EQ(b.calls[0], *c.call);
    }
    // Compared for each row, so the flag has to stay down for the other items as well as go up for
    // its own.
    EXPECT_EQ(b.dialogs.open_scale_editor, std::string(c.label) == "Scale Editor");
    EXPECT_EQ(b.dialogs.open_scale_window, std::string(c.label) == "Scale Window...");
    // This item has two effects: the command shows the tempo editor and the dialog state carries
    // the mode it should open in.
    if (std::string(c.label) == "Assign Tempo") {
      EXPECT_EQ(b.dialogs.assignment_mode, true);
    }
    EXPECT_EQ(b.h.last().node(c.label), nullptr) << "the menu closed";
  }
}

TEST(OptionsMenu, BlocksByHostAndTheDisabledItems) {
  const std::vector<std::string> plugin_block = {"List All Plugin Instances",
                                                 "Show Replace Ranges"};
  const std::vector<std::string> ara_block = {"Track Mode", "Clip Mode", "Follow Selection in DAW",
                                              "Zoom to Selection in DAW"};
  auto has = [](const std::vector<std::string>& all, const std::string& label) {
    return std::find(all.begin(), all.end(), label) != all.end();
  };
  // The counts build on each other: 25 entries standalone, 2 more from the plugin block make 27,
  // and 4 more from the ARA block make 31.
  struct Case {
    bool plugin, ara;
    std::size_t entries;
  } cases[] = {{false, false, 25}, {true, false, 27}, {true, true, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plugin << c.ara);
    Bar b;
    b.host.plugin = c.plugin;
    b.host.ara = c.ara;
    ASSERT_NE(b.open("Options", nullptr, "Show Pitch Curve"), nullptr);
    const std::vector<std::string> e = b.entries();
    EXPECT_EQ(e.size(), c.entries);
    for (const std::string& l : plugin_block) EXPECT_EQ(has(e, l), c.plugin) << l;
    for (const std::string& l : ara_block) EXPECT_EQ(has(e, l), c.ara) << l;
    // With the first and last entries fixed in all three cases, the extra blocks must lie
    // somewhere between them.
    EXPECT_EQ(e.front(), "Show Pitch Curve");
    EXPECT_EQ(e.back(), "Scale Window...");
  }

  // Fewer than two tracks: Spread Unison Tracks shows, queues nothing.
  Bar b;
  // False could also mean that the item is missing; the next line needs its node, and so shows
  // that it is there and disabled.
  EXPECT_FALSE(b.choose("Options", nullptr, "Spread Unison Tracks"));
  EXPECT_FALSE(b.open("Options", nullptr, "Spread Unison Tracks")->enabled);
  // Two tracks are enough to enable the item, and the same bar picks them up on its next frame.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(execute_command(b.project, "track.new", none));
  ASSERT_TRUE(b.choose("Options", nullptr, "Spread Unison Tracks"));
  EXPECT_EQ(b.calls.back(), (CommandCall{"view.set_option", option("spread_unison", true)}));

  // Hide Tempo Editor only while it is shown; Clip Mode sends true again.
  Bar t;
  // As `choose` gives false for both, this does not settle whether the item is hidden or disabled
  // while the editor is not shown.
  EXPECT_FALSE(t.choose("Options", "Show Tempo Editor", "Hide Tempo Editor"));
  t.project.view.show_tempo_editor = true;
  ASSERT_TRUE(t.choose("Options", "Show Tempo Editor", "Hide Tempo Editor"));
  EXPECT_EQ(t.calls.back(), (CommandCall{"view.set_option", option("show_tempo_editor", false)}));
  // Hiding leaves the mode unset, unlike "Assign Tempo", which sets it along with its command.
  EXPECT_FALSE(t.dialogs.assignment_mode.has_value());
  // The host is changed on a bar that has already been drawn, which works because each frame reads
  // it again.
  t.host.plugin = t.host.ara = true;
  // The mode is already on, and choosing it still sends true. It selects one of two modes, so it
  // must not flip to false as a toggle would.
  t.project.view.clip_mode = true;
  ASSERT_TRUE(t.choose("Options", nullptr, "Clip Mode"));
  EXPECT_EQ(t.calls.back(), (CommandCall{"view.set_option", option("clip_mode", true)}));
  ASSERT_TRUE(t.choose("Options", nullptr, "List All Plugin Instances"));
  EXPECT_TRUE(t.dialogs.plugin_instances_open);
}

TEST(OptionsMenu, ThePitchBackgroundAndRulersShowTheirState) {
  Bar b;
  // A value that matches no entry, so the loop below can expect each of the five to be off.
  b.project.view.pitch_background = "neither";  // highlights none
  b.project.view.show_mode_ruler = true;
  ASSERT_NE(b.open("Options", "Pitch Background", "Key"), nullptr);
  for (const char* l : {"Keyboard", "Key", "Chord", "Chord Scale", "Pitch Lines"})
    EXPECT_FALSE(b.h.last().node(l)->toggled.value_or(false)) << l;
  // The submenu is still open with the old value; `open` closes it and brings it up again, drawn
  // from the new one.
  b.project.view.pitch_background = "chord";
  ASSERT_NE(b.open("Options", "Pitch Background", "Chord"), nullptr);
  // An entry that reports no toggle state counts as off, so this passes only if the state is
  // present and true.
  EXPECT_TRUE(b.h.last().node("Chord")->toggled.value_or(false));
  ASSERT_TRUE(b.choose("Options", "Rulers", "Mode Ruler"));
  // The ruler was set to shown at the start, so the item sends false. In a new project it would
  // have been the other rulers' true.
  EXPECT_EQ(b.calls.back(), (CommandCall{"view.set_option", option("show_mode_ruler", false)}));
}

}  // namespace
}  // namespace nv::ui
