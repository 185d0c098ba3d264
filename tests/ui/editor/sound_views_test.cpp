// The info pane, the track drawer and the sound editor joined to whole
// editor frames: their regions are drawn, a Track menu's rename reaches the
// editor's rename window and the document, a drag in the drawer is resolved
// against the drawer's own rows while the Track tab lists the same tracks,
// the menu bar's Track menu acts on the drawer's selection, a slider held
// for 60 frames is one command and one undo step, steady frames allocate
// nothing, and a finished spectrum wakes the window's loop.

#include "ui/editor/sound_views.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "support/counting_new.hpp"
#include "ui/editor/editor_views.hpp"
#include "ui/panels/info_pane.hpp"
#include "ui/shell/editor_harness.hpp"
#include "ui/shell/editor_root.hpp"

namespace nv::ui {
namespace {

using namespace std::chrono_literals;

ProjectState tracks_project(int tracks) {
  ProjectState p = new_project_state(48000);
  Document& d = p.document;
  Source s;
  s.id = 1;
  s.name = "voice.wav";
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = 48000;
  s.detection = std::make_shared<DetectionData>();
  Note n;
  n.id = 1;
  n.span = {4800, 24000};
  s.notes.push_back(n);
  d.sources.push_back(s);
  d.next_note_id = 2;
  p.source_audio[1] = std::make_shared<const AudioBuffer>(audio_buffer_silence(48000, 1, 48000));
  d.tracks.clear();
  for (int i = 1; i <= tracks; ++i) {
    Track t;
    t.id = static_cast<std::uint32_t>(i);
    t.name = "Track " + std::to_string(i);
    if (i == 1) t.clips.push_back(Clip{1, 0, 0, 48000});
    d.tracks.push_back(t);
  }
  p.view.show_info_pane = true;
  p.view.show_sound_editor = true;
  return p;
}

// The n-th accessible node with this label after one idle frame.
const AccessNode* node(EditorHarness& h, const std::string& label, std::size_t n = 0) {
  h.idle();
  for (const AccessNode& a : h.last().access_nodes)
    if (a.label == label && n-- == 0) return &a;
  return nullptr;
}

TEST(SoundViews, TheRegionsAreDrawnAndARenameFromTheDrawerRenamesTheTrack) {
  EditorHarness h(tracks_project(2));
  install_editor_views(h.app);
  h.app.tracks_drawer_open = true;
  h.idle();
  // The info pane's tab bar, the drawer's rows and the sound editor's rows.
  for (const char* label :
       {"Track Inspector", "File Browser", "Editing Mix", "Move down", "Lo", "Harmonics", "Synth"})
    EXPECT_NE(node(h, label), nullptr) << label;

  const AccessNode* row = node(h, "Track 2");
  ASSERT_NE(row, nullptr);
  h.run(Script{}.click(row->rect.center(), PointerButton::Secondary).idle());
  const AccessNode* item = node(h, "Rename Track");
  ASSERT_NE(item, nullptr);
  h.run(Script{}.click(item->rect.center()).idle());
  ASSERT_TRUE(h.app.rename.has_value());
  EXPECT_EQ(h.app.rename->track, 2u);
  EXPECT_EQ(h.app.rename->name, "Track 2");
  ASSERT_NE(node(h, "New name"), nullptr);  // the editor's one rename window

  h.app.rename->name = "  Bass  ";
  const AccessNode* ok = node(h, "OK");
  ASSERT_NE(ok, nullptr);
  const EditorRun run = h.run(Script{}.click(ok->rect.center()).idle());
  ASSERT_EQ(run.calls().size(), 1u);
  EXPECT_EQ(run.calls()[0].name, "track.rename");
  EXPECT_EQ(h.project.document.tracks[1].name, "Bass");
  EXPECT_FALSE(h.app.rename.has_value());
}

TEST(SoundViews, ADrawerDragUsesTheDrawersRowsWhileTheTrackTabIsShown) {
  EditorHarness h(tracks_project(3));
  install_editor_views(h.app);
  h.app.tracks_drawer_open = true;
  const AccessNode* tab = node(h, "Track Inspector");
  ASSERT_NE(tab, nullptr);
  h.run(Script{}.click(tab->rect.center()).idle());
  ASSERT_NE(node(h, "Track 1", 1), nullptr);  // both lists are shown

  // The drawer is drawn before the info pane: its rows are the first nodes.
  const Vec2 first = node(h, "Track 1")->rect.center();
  const Vec2 third = node(h, "Track 3")->rect.center();
  const EditorRun run = h.run(Script{}.drag(first, {first.x, third.y + 2}, 10).idle(2));
  ASSERT_EQ(run.calls().size(), 1u);
  EXPECT_EQ(run.calls()[0],
            (CommandCall{"track.reorder", json::Value::parse(R"({"track":1,"index":2})")}));
  EXPECT_EQ(h.project.document.tracks[2].id, 1u);
}

TEST(SoundViews, TheMenuBarsTrackMenuActsOnTheDrawersSelection) {
  EditorHarness h(tracks_project(3));
  install_editor_views(h.app);
  h.app.tracks_drawer_open = true;
  h.run(Script{}.click(node(h, "Track 2")->rect.center()).idle());
  ASSERT_EQ(h.app.track_drawer->selected, std::optional<std::uint32_t>(2));
  const AccessNode* title = node(h, "Track", 0);
  ASSERT_NE(title, nullptr);
  h.run(Script{}.click(title->rect.center()).idle());
  const AccessNode* item = node(h, "Duplicate Track");
  ASSERT_NE(item, nullptr);
  const EditorRun run = h.run(Script{}.click(item->rect.center()).idle());
  ASSERT_EQ(run.calls().size(), 1u);
  EXPECT_EQ(run.calls()[0], (CommandCall{"track.duplicate", json::Value::parse(R"({"track":2})")}));
}

TEST(SoundViews, ASliderDraggedFor60FramesIsOneUndoStep) {
  struct Case {
    const char* slider;
    InfoTab tab;  // the tab it is on, when in the info pane
    const char* command;
    std::size_t undo_steps;
  } cases[] = {
      {"Volume dB", InfoTab::track, "track.set", 1},
      {"Editing Mix", InfoTab::track, "options.set_editing_mix", 0},  // an option, not an edit
      {"Emphasis %", InfoTab::note, "sound_editor.set", 1},           // the sound editor's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slider);
    EditorHarness h(tracks_project(1));
    install_editor_views(h.app);
    editor_info_pane(h.app)->tab = c.tab;
    const AccessNode* n = node(h, c.slider);
    ASSERT_NE(n, nullptr);
    const Vec2 at = n->rect.center();
    const std::size_t undo_before = h.project.undo_stack.size();
    const EditorRun run = h.run(Script{}.drag({at.x - 30, at.y}, {at.x + 30, at.y}, 60).idle(2));
    ASSERT_EQ(run.calls().size(), 1u);
    EXPECT_EQ(run.calls()[0].name, c.command);
    EXPECT_EQ(h.project.undo_stack.size(), undo_before + c.undo_steps);
  }
}

// Frames in which nothing changes reuse every buffer of the drawer, of each
// tab of the info pane and of the sound editor with its spectrum shown.
TEST(SoundViews, SteadyFramesOfTheDrawerEveryTabAndTheSoundEditorAllocateNothing) {
  for (InfoTab tab :
       {InfoTab::note, InfoTab::track, InfoTab::algorithm, InfoTab::project, InfoTab::files}) {
    SCOPED_TRACE(static_cast<int>(tab));
    std::mutex mutex;
    ProjectState project = tracks_project(2);
    project.document.sources[0].name = "a source name longer than a short string.wav";
    project.document.tracks[0].name = "a track name longer than a short string";
    project.document.selection = {1};
    EditorApp app;
    auto wakes = std::make_shared<std::atomic<int>>(0);
    app.wake->set([wakes] { ++*wakes; });
    install_editor_views(app);
    app.tracks_drawer_open = true;
    FakeHost host;
    Headless headless(dark_palette(), false);
    FrameInput in;
    in.screen_size = {1280, 800};
    auto frame = [&] {
      in.time += 1.0 / 30;
      headless.frame(in, [&](Ui& root) { update_editor(app, root, mutex, project, host); });
    };
    frame();
    editor_info_pane(app)->tab = tab;
    for (int i = 0; i < 500 && wakes->load() == 0; ++i) {  // the spectrum measured
      frame();
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(wakes->load(), 1);
    for (int i = 0; i < 30; ++i) frame();
    const std::size_t before = test::allocations();
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(test::allocations() - before, 0u);
    app.wake->set({});
  }
}

TEST(SoundViews, AFinishedSpectrumWakesTheWindow) {
  EditorHarness h(tracks_project(1));
  auto wakes = std::make_shared<std::atomic<int>>(0);
  h.app.wake->set([wakes] { ++*wakes; });
  install_editor_views(h.app);
  for (int i = 0; i < 500 && wakes->load() == 0; ++i) {
    h.idle();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(wakes->load(), 1);
  h.app.wake->set({});
}

}  // namespace
}  // namespace nv::ui
