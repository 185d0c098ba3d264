// The tempo views in whole editor frames: the strips take their band above
// the canvas, a key the focused strip used runs no shortcut, a chord
// audition reaches the host, and the tempo pane and windows join the frame.

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/runtime/project_state.hpp"
#include "ui/editor/editor_views.hpp"
#include "ui/shell/editor_harness.hpp"
#include "ui/tempo/tempo_view_states.hpp"

namespace nv::ui {
namespace {

ProjectState chord_project() {
  ProjectState p = new_project_state(48000);
  p.document.chords = {{0, 4, Chord{0, ChordQuality::major, {}}, {}},
                       {4, 8, Chord{9, ChordQuality::minor, {}}, {}}};
  p.document.keys = {{0, 8, 0, KeyMode::major}};
  p.view.start = 0;
  p.view.length = 48000 * 8;  // 16 beats at 120 bpm
  return p;
}

bool has_call(const CommandList& calls, std::string_view name) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const CommandCall& c) { return c.name == name; });
}

TEST(TempoViews, StripsTakeTheirBandAndTheFocusedStripKeepsItsKeys) {
  EditorHarness h(chord_project());
  install_editor_views(h.app);
  h.idle();
  const LayoutGeometry g = h.geometry();
  EXPECT_FLOAT_EQ(g.strips.height(), 2 * h.app.harmony.strip_height);
  const AccessNode* key = h.last().node("Key Track");
  const AccessNode* chord = h.last().node("Chord Track");
  ASSERT_NE(key, nullptr);
  ASSERT_NE(chord, nullptr);
  EXPECT_LT(key->rect.top(), chord->rect.top());

  // Without a focused strip, Delete is the shortcut's.
  EXPECT_TRUE(has_call(h.run(Script{}.key(Key::Delete)).calls(), "note.delete"));

  // A click on the first chord (beat 2) focuses the chord strip; Delete then
  // deletes that chord only.
  const float x = g.canvas.left() + g.canvas.width() * 2 / 16;
  h.run(Script{}.click({x, chord->rect.center().y}).idle());
  const CommandList calls = h.run(Script{}.key(Key::Delete)).calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "chords.delete");
  EXPECT_EQ(calls[0].args.dump(), R"({"end_beat":4.0,"start_beat":0.0})");
  EXPECT_EQ(h.project.document.chords.size(), 1u);
}

TEST(TempoViews, ChordAuditionGoesToTheHost) {
  EditorHarness h(chord_project());
  install_editor_views(h.app);
  h.idle();
  const AccessNode* chord = h.last().node("Chord Track");
  ASSERT_NE(chord, nullptr);
  const float y = chord->rect.center().y;
  const LayoutGeometry g = h.geometry();
  const float x = g.canvas.left() + g.canvas.width() * 6 / 16;
  // Turn on Audition Chords from the chord strip's menu, then pick the chord.
  h.run(Script{}.click({x, y}, PointerButton::Secondary).idle());
  const AccessNode* audition = h.last().node("Audition Chords");
  ASSERT_NE(audition, nullptr);
  h.run(Script{}.click(audition->rect.center()).idle());
  h.run(Script{}.key(Key::Escape).idle());
  h.host.chords.clear();
  h.run(Script{}.click({x, y}).idle());
  ASSERT_EQ(h.host.calls_starting("audition_chord").size(), 1u);
  ASSERT_EQ(h.host.chords.size(), 1u);
  EXPECT_EQ(h.host.chords[0].size(), 3u);  // A minor: A3, C4, E4
  EXPECT_NEAR(h.host.chords[0][0], 220.0, 1e-9);
}

TEST(TempoViews, PaneAndWindowsJoinTheFrame) {
  EditorHarness h(chord_project());
  install_editor_views(h.app);
  h.project.view.show_tempo_editor = true;
  h.idle();
  ASSERT_TRUE(h.geometry().tempo_pane);
  EXPECT_NE(h.last().node("Edit Tempo"), nullptr);
  EXPECT_NE(h.last().node("Assign Tempo"), nullptr);

  h.host.tempo = 97.0;
  h.app.host_tempo_window_open = true;
  h.idle();
  h.idle();
  EXPECT_NE(h.last().node("Host Tempo"), nullptr);
  h.app.host_tempo_window_open = false;
  h.idle();
  EXPECT_EQ(h.last().node("Host Tempo"), nullptr);
  EXPECT_EQ(h.app.views.tempo_source_label(h.project).rfind("Tempo source: ", 0), 0u);
}

// The Edit menu's Tempo submenu works on the tempo pane's beat range.
TEST(TempoViews, EditMenuTempoItemsFollowThePanesRange) {
  for (bool range : {false, true}) {
    SCOPED_TRACE(range);
    EditorHarness h(chord_project());
    install_editor_views(h.app);
    h.project.view.show_tempo_editor = true;
    h.idle();
    if (range) tempo_view_states(h.headless.context()).pane.selection = {{2, 6}};
    const AccessNode* edit = h.last().node("Edit");
    ASSERT_NE(edit, nullptr);
    h.run(Script{}.click(edit->rect.center()).idle());
    const AccessNode* tempo = h.last().node("Tempo");
    ASSERT_NE(tempo, nullptr);
    h.run(Script{}.move(tempo->rect.center()).idle(3));
    const AccessNode* linear = h.last().node("Create Linear Tempo Progression");
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->enabled, range);
  }
}

}  // namespace
}  // namespace nv::ui
