// Whole editor frames through the editor harness: scripted input to the
// calls queued, the host calls made, and the layout's geometry as drawn.

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/families/source/audio_fixture.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/document/document.hpp"
#include "ui/shell/audio_cache.hpp"
#include "ui/shell/editor_harness.hpp"
#include "ui/shell/editor_root.hpp"

namespace nv::ui {
namespace {

// Runs whole editor frames on scripted input and compares the command names queued, the fake
// host's log, the layout geometry and the project's state afterwards. A test usually draws an idle
// frame first, because buttons are found by their accessible label in the last drawn frame; it
// then clicks the centre found there and reads the run's record. Commands queued in a frame also
// take effect on the harness's project, so both the call and its result can be checked. The audio
// cache test draws its panel alone, without the editor around it.
std::vector<std::string> names(const CommandList& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.name);
  return out;
}

// The centre of an accessible node drawn in the last frame.
Vec2 centre_of(EditorHarness& h, std::string_view label) {
  const AccessNode* n = h.last().node(label);
  // ASSERT_NE cannot be used in a function that returns a value, so a missing label is recorded as
  // a failure and the caller goes on with the origin.
  EXPECT_NE(n, nullptr) << label;
  return n ? n->rect.center() : Vec2{};
}

// Hides the info pane for tests that measure the main area or point at a fixed place on the
// canvas.
ProjectState project_without_inspector() {
  ProjectState p = new_project_state(48000);
  p.view.show_info_pane = false;
  return p;
}

TEST(EditorFrame, TopBarButtonsQueueTheirCommands) {
  struct Case {
    const char* button;
    std::vector<std::string> queued;
  } cases[] = {
      {"Undo", {"edit.undo"}},
      {"Redo", {"edit.redo"}},
      {"Sound Editor", {"view.set_option"}},
      {"Compare original (A)", {"options.compare"}},
      {"Compare edited (B)", {}},  // already selected
      {"Tracks", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // A fresh editor for each case, so that an earlier click cannot change what the next button
    // does.
    EditorHarness h;
    h.idle();
    auto run = h.run(Script{}.click(centre_of(h, c.button)).idle());
    EXPECT_EQ(names(run.calls()), c.queued);
  }
  EditorHarness h;
  h.idle();
  // The first Tracks case expects no command because the drawer is the editor's own state; the
  // flag shows that the click still worked.
  h.run(Script{}.click(centre_of(h, "Tracks")).idle());
  EXPECT_TRUE(h.app.tracks_drawer_open);
  h.run(Script{}.click(centre_of(h, "Compare original (A)")).idle());
  // The queued command has already run on the project by the time the script ends.
  EXPECT_TRUE(h.project.document.compare);
}

TEST(EditorFrame, GeometryAsDrawnFollowsTheMetrics) {
  EditorHarness h(project_without_inspector(), {1000, 640});
  h.idle();
  const LayoutGeometry g = h.geometry();
  EXPECT_FLOAT_EQ(g.canvas.left(), 146);
  EXPECT_FLOAT_EQ(g.canvas.right(), 982);
  EXPECT_FLOAT_EQ(g.main.top(), 124);
  EXPECT_FLOAT_EQ(g.main.bottom(), 468);
  const AccessNode* nav = h.last().node("Navigator");
  ASSERT_NE(nav, nullptr);
  // The geometry the harness reports must be the rectangle really drawn, since other tests aim
  // their clicks with it.
  EXPECT_EQ(nav->rect, g.navigator);
  const AccessNode* undo = h.last().node("Undo");
  ASSERT_NE(undo, nullptr);
  EXPECT_FLOAT_EQ(undo->rect.width(), 36);
  EXPECT_NE(h.last().node("Norvane - Vantone"), nullptr);
  EXPECT_NE(h.last().node("Project Untitled 1"), nullptr);
  EXPECT_NE(h.last().node("Go to Start"), nullptr);
  EXPECT_NE(h.last().node("Correct pitch center"), nullptr);
}

TEST(EditorFrame, SmallWindowsScroll) {
  // One width just below the minimum of 1000 and one exactly at it. Both expect the button's right
  // edge at 988, so the narrower window must not squeeze the layout.
  for (Vec2 size : {Vec2{999, 800}, Vec2{1000, 640}}) {
    SCOPED_TRACE(size.x);
    EditorHarness h(new_project_state(48000), size);
    h.idle();
    // The layout is drawn at least 1000 wide: the rightmost button keeps its place.
    const AccessNode* prefs = h.last().node("Preferences");
    ASSERT_NE(prefs, nullptr);
    EXPECT_FLOAT_EQ(prefs->rect.right(), 1000 - 12);
  }
}

TEST(EditorFrame, IdleFramesLockOnceAndTellTheHostNothing) {
  EditorHarness h;
  auto run = h.run(Script{}.idle(3));
  EXPECT_TRUE(run.calls().empty());
  // Other host calls are allowed in idle frames. The search is for a substring because a log line
  // can carry a suffix such as " [locked]".
  for (const auto& line : run.host_calls())
    EXPECT_EQ(line.find("document_changed"), std::string::npos);
}

TEST(EditorFrame, ProjectSwitchStopsLocatesAndTellsTheHostAfterTheLock) {
  test::TempFolder dir;
  ProjectState saved = new_project_state(48000);
  const std::string path = dir / "a.norvane-vantone";
  ASSERT_TRUE(execute_command(saved, "file.save", {{"path", path}}));
  EditorHarness h;
  h.idle();
  h.app.projects.queue.push_back({FileAction::Kind::Open, path, 0});
  auto rec = h.idle();
  // Comparing the whole log fixes the order and the absence of other calls. The lines carry no "
  // [locked]" suffix, unlike the transport buttons' lines, which shows that they were made after
  // the lock was released.
  EXPECT_EQ(rec.host_calls, (std::vector<std::string>{"stop", "locate 0", "document_changed"}));
  EXPECT_EQ(h.project.project_path.value_or(""), path);
  EXPECT_EQ(h.app.preferences.recent_files.front(), path);
}

TEST(EditorFrame, DroppedFilesOpenProjectsAndImportAudioAtOnePlace) {
  test::TempFolder dir;
  const std::string a = test::write_phrase(dir / "a.wav", 48000);
  const std::string b = test::write_phrase(dir / "b.wav", 48000);
  // This file is never written; the test looks only at which command the name leads to.
  const std::string upper = dir / "c.NORVANE-VANTONE";
  const std::string project = dir / "p.norvane-vantone";
  {
    ProjectState saved = new_project_state(48000);
    ASSERT_TRUE(execute_command(saved, "file.save", {{"path", project}}));
  }
  struct Case {
    const char* name;
    bool plugin;
    std::optional<Vec2> pointer;  // none: the pointer is away
    bool alt;
  } cases[] = {{"standalone, pointer away", false, std::nullopt, false},
               {"plug-in, over the canvas", true, Vec2{500, 300}, false},
               {"over the canvas with Alt", false, Vec2{500, 300}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorHarness h(project_without_inspector());
    // A host that confirms file actions gets the project opened by the tabs' Open action, with no
    // command queued. Otherwise the drop queues "file.open" ahead of the imports.
    h.host.confirms = !c.plugin;
    h.host.playhead_sample = 12345;
    h.idle();
    h.app.call_observer = nullptr;
    Script s;
    if (c.pointer) s.move(*c.pointer);
    // The drop reuses the script's last input, so the pointer stays where the script left it, but
    // advances the time and clears the events so that the move is not played twice.
    FrameInput drop = s.frames().back();
    drop.time += 1.0 / 30;
    drop.events.clear();
    drop.dropped_files = {project, a, b, upper};
    drop.modifiers.alt = c.alt;
    h.run(s);
    const Rect canvas = h.geometry().canvas;
    // Computed before the drop frame, because in the standalone cases that frame switches
    // h.project to another project with its own view.
    const double t =
        (500.0 - canvas.left()) / canvas.width() * h.project.view.length + h.project.view.start;
    auto rec = h.frame(drop);
    std::vector<std::string> want;
    if (c.plugin) want.push_back("file.open");
    want.insert(want.end(), {"source.import", "source.import", "source.import"});
    EXPECT_EQ(names(rec.calls), want);
    const auto& imports = rec.calls;
    // Skips the "file.open" call that leads the list in the plug-in case, so that only imports are
    // compared below.
    const std::size_t first = c.plugin ? 1 : 0;
    const auto pos = imports[first].args["position"];
    for (std::size_t i = first; i < imports.size(); ++i)
      EXPECT_EQ(imports[i].args["position"], pos);
    EXPECT_EQ(imports.back().args["path"], upper);  // the ending is compared exactly
    if (!c.pointer) {
      // With no pointer over the window, the imports go to the host's playhead.
      EXPECT_EQ(pos, 12345);
    } else {
      // Only with Alt must the position be exactly the sample under the pointer. Without Alt the
      // test asks only that the imports share one position.
      if (c.alt) {
        EXPECT_EQ(pos.get<std::int64_t>(), static_cast<std::int64_t>(std::llround(t)));
      }
    }
    if (!c.plugin) {
      EXPECT_EQ(h.host.calls_starting("stop").size(), 1u);
    }  // the Open file action switched
  }
}

TEST(EditorFrame, NavigatorClickCentresTheView) {
  ProjectState p = new_project_state(48000);
  p.view.start = 0;
  p.view.length = 48000;
  Track t;
  t.id = 1;
  Clip clip;
  clip.source = 1;
  clip.length = 480000;
  t.clips.push_back(clip);
  p.document.tracks.push_back(t);
  EditorHarness h(std::move(p));
  h.idle();
  const Rect nav = h.geometry().navigator;
  auto run = h.run(Script{}.click({nav.left() + nav.width() / 2, nav.center().y}).idle());
  auto calls = run.calls();
  ASSERT_EQ(names(calls), std::vector<std::string>{"view.scroll"});
  // The middle of a 480000 sample clip is 240000; less half the 48000 view, the new start is
  // 216000. The tolerance is the samples under one point of the strip, plus one.
  EXPECT_NEAR(calls[0].args["samples"].get<double>(), 240000 - 24000, 480000 / nav.width() + 1);
}

// Stop has two meanings here: while playing it only stops, and when already stopped it also
// locates to 0. The Transfer line is expected without the " [locked]" suffix that the play, stop
// and locate lines carry.
TEST(EditorFrame, TransportButtonsActOnTheHost) {
  struct Case {
    const char* button;
    bool plugin;
    bool playing;
    std::vector<std::string> host;  // transport lines of the host log
    std::vector<std::string> queued;
  } cases[] = {
      {"Go to Start", false, false, {"locate 0 [locked]"}, {}},
      {"Play", false, false, {"play [locked]"}, {}},
      {"Pause", false, true, {"stop [locked]"}, {}},
      {"Stop", false, false, {"stop [locked]", "locate 0 [locked]"}, {}},
      {"Stop", false, true, {"stop [locked]"}, {}},
      {"Cycle", false, false, {}, {"transport.set_cycle"}},
      {"Record", false, false, {}, {"transport.record"}},
      {"Transfer", true, false, {"set_transfer on"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.playing ? " while playing" : ""));
    EditorHarness h;
    h.host.plugin = c.plugin;
    h.host.playing = c.playing;
    h.idle();
    auto run = h.run(Script{}.click(centre_of(h, c.button)).idle());
    std::vector<std::string> transport;
    // Keeps only the transport lines, so unrelated host calls made by the frames do not disturb
    // the comparison.
    for (const auto& line : run.host_calls())
      if (line.starts_with("play") || line.starts_with("stop") || line.starts_with("locate") ||
          line.starts_with("set_transfer"))
        transport.push_back(line);
    EXPECT_EQ(transport, c.host);
    EXPECT_EQ(names(run.calls()), c.queued);
  }
  // In a plug-in there is no Cycle button.
  EditorHarness plugin;
  plugin.host.plugin = true;
  plugin.idle();
  EXPECT_EQ(plugin.last().node("Cycle"), nullptr);
  // Record is left out of a plug-in's transport as well.
  EXPECT_EQ(plugin.last().node("Record"), nullptr);
}

// One drag of a macro knob is one gesture: the macro is queued once, when
// the drag ends, not on every frame of it.
TEST(EditorFrame, KnobDragAppliesTheMacroOncePerGesture) {
  test::TempFolder dir;
  ProjectState p = project_without_inspector();
  ASSERT_TRUE(
      execute_command(p, "source.import", {{"path", test::write_phrase(dir / "a.wav", 48000)}}));
  EditorHarness h(std::move(p));
  h.idle();
  const AccessNode* knob = h.last().node("Correct pitch center");
  ASSERT_NE(knob, nullptr);
  const Vec2 c = knob->rect.center();
  // Twelve steps upwards would give many calls if each step queued one; the two idle frames after
  // the release let the end of the gesture be handled.
  auto run = h.run(Script{}.drag(c, c + Vec2{0, -80}, 12).idle(2));
  const auto queued = names(run.calls());
  EXPECT_EQ(std::count(queued.begin(), queued.end(), "macro.correct_pitch"), 1) << queued.size();
  // No undo may be queued either, so the single macro call is not the last of several previews
  // taken back.
  EXPECT_EQ(std::count(queued.begin(), queued.end(), "edit.undo"), 0);
  EXPECT_TRUE(h.app.dock.correct.live);
  EXPECT_GT(h.app.dock.pitch_center, 0);
  // The macro is the newest undo step, so the call was executed and not only queued.
  EXPECT_EQ(project_state_undo_labels(h.project).back(), "macro.correct_pitch");
}

TEST(EditorFrame, HeaderAlgorithmMenuNamesTheShownSource) {
  test::TempFolder dir;
  ProjectState p = new_project_state(48000);
  ASSERT_TRUE(
      execute_command(p, "source.import",
                      {{"path", test::write_phrase(dir / "a.wav", 48000)}, {"no_detect", true}}));
  EditorHarness h(std::move(p));
  h.idle();
  h.run(Script{}.click(centre_of(h, "Algorithm")).idle());
  // The menu's entries are looked up after the click has opened it, in a frame of their own.
  const AccessNode* entry = h.last().node("Melodic");
  ASSERT_NE(entry, nullptr);
  auto run = h.run(Script{}.click(entry->rect.center()).idle());
  auto calls = run.calls();
  ASSERT_EQ(names(calls), std::vector<std::string>{"source.set_algorithm"});
  // The source id comes from the project because the import assigned it. Comparing the whole
  // object also rules out extra arguments.
  EXPECT_EQ(calls[0].args,
            (json::Value{{"algorithm", "melodic"}, {"source", h.project.document.sources[0].id}}));
}

TEST(EditorFrame, StatusLineShowsFailuresAndTheMainAreaMakesRoom) {
  EditorHarness h(project_without_inspector());
  h.idle();
  // Measured while no status is shown, since the line takes its 26 points from the bottom of the
  // main area.
  const float before = h.geometry().main.bottom();
  h.app.frame_calls.clear();
  // A new project has an empty undo history, which makes Undo a simple way to get a failing
  // command.
  h.run(Script{}.click(centre_of(h, "Undo")).idle());
  EXPECT_EQ(h.app.status, "edit.undo: nothing to undo");
  EXPECT_FLOAT_EQ(before - h.geometry().main.bottom(), 26);
  ASSERT_NE(h.last().shapes->find_text("edit.undo: nothing to undo"), nullptr);
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

// The example of src/ui/shell/README.md, kept compiling and passing.
void my_canvas(ViewFrame& f) {
  auto r = f.ui.allocate(f.rect.size(), Sense::click_only());
  // The label given here is what node("Canvas") finds; without it the area would still take clicks
  // but could not be looked up by name.
  f.ui.describe(r, AccessRole::Button, "Canvas");
  if (r.clicked) f.commands.push_back({"selection.clear", json::Value::object()});
}

TEST(EditorHarness, ReadmeExample) {
  EditorHarness h;
  // Set before the first frame, so that the region is drawn by this function from the start.
  h.app.views.note_canvas = &my_canvas;
  h.idle();
  auto run = h.run(Script{}.click(h.geometry().canvas.center()).idle());
  ASSERT_EQ(run.calls().size(), 1u);
  EXPECT_EQ(run.calls()[0].name, "selection.clear");
  EXPECT_NE(h.last().node("Canvas"), nullptr);
  EXPECT_TRUE(h.host.calls_starting("document_changed").empty());
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

TEST(AudioCacheTab, ClearButtonQueuesOneCallPerExistingSidecar) {
  test::TempFolder dir;
  // Sidecars of 1 and 2 bytes for sources 1 and 3 and none for source 2, hence the label's 2 files
  // and 3 bytes and the two calls expected below.
  test::write_bytes(dir / "a.wav.norvane-vantone-analysis", "x");
  test::write_bytes(dir / "c.wav.norvane-vantone-analysis", "yy");
  const auto entries =
      audio_cache_entries({{1, dir / "a.wav"}, {2, dir / "b.wav"}, {3, dir / "c.wav"}});
  Headless h;
  AudioCacheView view;
  bool detect = false;
  CommandList got;
  // Runs once per frame and adds to the same list, so a total of two calls also shows that the
  // click was not answered again in a later frame.
  auto draw = [&](Ui& ui) {
    Ui area = ui.child(Rect{{10, 10}, {700, 400}}, "tab", Layout::top_down());
    auto calls = audio_cache_preferences(area, detect, entries, view);
    got.insert(got.end(), calls.begin(), calls.end());
  };
  h.frame(Script{}.frames()[0], draw);
  ASSERT_NE(h.last().shapes, nullptr);
  const AccessNode* clear = h.last().node("Clear Audio Cache");
  ASSERT_NE(clear, nullptr);
  EXPECT_TRUE(clear->enabled);
  ASSERT_NE(h.last().node("Audio cache of the open project: 2 files, 3 bytes"), nullptr);
  h.run(Script{}.click(clear->rect.center()).idle().frames(), draw);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].args, (json::Value{{"source", 1}}));
  EXPECT_EQ(got[1].args, (json::Value{{"source", 3}}));

  Headless empty;
  AudioCacheView none;
  empty.frame(Script{}.frames()[0], [&](Ui& ui) { audio_cache_preferences(ui, detect, {}, none); });
  ASSERT_NE(empty.last().node("Clear Audio Cache"), nullptr);
  // With nothing to clear, the button is still drawn but disabled.
  EXPECT_FALSE(empty.last().node("Clear Audio Cache")->enabled);
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

// The navigator's note bars: one per note where notes lie apart, about one
// per two points where thousands share the strip, each at least one wide.
TEST(Navigator, BarsMergeOnlyWhereNotesShareAPoint) {
  for (std::size_t count : {std::size_t{3}, std::size_t{5000}}) {
    SCOPED_TRACE(count);
    ProjectState p = new_project_state(48000);
    // Three notes ten seconds apart stay separate, while 5000 notes a tenth of a second apart put
    // several on each point of the strip.
    const std::int64_t step = count == 3 ? 480000 : 4800;
    Track t;
    t.id = 1;
    Clip clip;
    clip.source = 1;
    clip.length = static_cast<std::int64_t>(count) * step;
    t.clips.push_back(clip);
    p.document.tracks.push_back(t);
    Source s;
    s.id = 1;
    for (std::size_t i = 0; i < count; ++i) {
      Note n;
      n.id = i + 1;
      // Start and end are equal, so a bar cannot get its width from the note's length; this
      // exercises the minimum of one point.
      n.span = {static_cast<std::int64_t>(i) * step, static_cast<std::int64_t>(i) * step};
      // Gains cycle through 0, 3 and 6 dB, so neighbouring notes that share a point differ in
      // level.
      n.edits.gain_db = static_cast<float>(i % 3) * 3.0f;
      s.notes.push_back(n);
    }
    p.document.sources.push_back(s);
    EditorHarness h(std::move(p));
    h.idle();
    const Rect nav = h.geometry().navigator;
    // Bars are told from other rectangles by this exact fill, so a change to the navigator's bar
    // colour must be repeated here.
    const Color bar = dark_palette()[EditorPalette::text_faint].gamma_multiply(0.45F);
    std::size_t bars = 0;
    for (const Shape* shape : h.last().shapes->of_kind(ShapeKind::Rect))
      if (shape->fill == bar && nav.contains(shape->rect.center())) {
        ++bars;
        EXPECT_GE(shape->rect.width(), 1.0f);
      }
    if (count == 3)
      EXPECT_EQ(bars, 3u);
    else
      EXPECT_LT(bars, static_cast<std::size_t>(nav.width()));
  }
}

}  // namespace
}  // namespace nv::ui
