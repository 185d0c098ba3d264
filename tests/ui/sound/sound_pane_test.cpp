// The sound editor pane through the seam: the source it shows, each row's
// controls to their commands (one per gesture), the mode row and its
// buttons, the Synth rows and the Settings menu.
#include "ui/sound/sound_pane.hpp"

#include <gtest/gtest.h>

#include "commands/runtime/project_state.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// A project whose sources have ids 10, 20 and so on, each with one note whose id is 1, 2 and so
// on. Selecting a note therefore decides which source the pane shows, and the differing numbers
// tell a source id from a note id in a command.
struct PaneBench {
  ProjectState project = new_project_state(48000);
  SoundPaneState state;
  std::vector<CommandCall> calls;
  Headless h;

  // Passing 0 gives a project with no source at all, for the pane's empty display.
  explicit PaneBench(int sources = 2) {
    for (int i = 1; i <= sources; ++i) {
      Source s;
      s.id = static_cast<std::uint32_t>(10 * i);
      Note n;
      n.id = static_cast<std::uint64_t>(i);
      n.span = {0, 4800};
      s.notes.push_back(n);
      project.document.sources.push_back(std::move(s));
    }
  }
  // The calls of successive runs pile up until a test clears them.
  void run(const Script& script) {
    h.run(script.frames(), [&](Ui& ui) {
      Ui pane = ui.child(Rect{{0, 0}, {1300, 700}}, "pane", Layout::top_down());
      draw_sound_pane(pane, state, project, calls);
    });
  }
  // Draws an idle frame before the lookup, so the rectangle belongs to the present mode, selection
  // and open menu. This lets a test open a menu in one run and find its items for the next.
  Rect node(const char* label) {
    run(Script{}.idle());
    const AccessNode* n = h.last().node(label);
    EXPECT_NE(n, nullptr) << label;
    return n ? n->rect : Rect{};
  }
};

TEST(SoundPane, ShowsTheFirstSelectedNotesSource) {
  PaneBench b;
  // Nothing is selected yet, so the first source is the one shown.
  EXPECT_EQ(sound_pane_source(b.project), 10u);
  // Note 2 lies in source 20 and stands first in the selection, although note 1 comes earlier in
  // the document.
  b.project.document.selection = {2, 1};
  EXPECT_EQ(sound_pane_source(b.project), 20u) << "the first id of the selection decides";
  b.project.document.selection = {99};
  EXPECT_EQ(sound_pane_source(b.project), 10u) << "a stale selection shows the first source";

  // Without a source the pane shows a message, and the rows of controls are not drawn.
  PaneBench empty(0);
  empty.run(Script{}.idle());
  EXPECT_NE(empty.h.last().node("No audio source"), nullptr);
  EXPECT_EQ(empty.h.last().node("Emphasis %"), nullptr);
}

TEST(SoundPane, ASliderDraggedForManyFramesSendsOneCommand) {
  PaneBench b;
  // Selecting note 2 makes source 20 the target, which the command has to name instead of the
  // first source.
  b.project.document.selection = {2};
  const Rect r = b.node("Emphasis %");
  // The press lies 20 points inside the slider's left end, leaving room for the 60 points of
  // movement.
  const Vec2 from{r.min.x + 20, r.center().y};
  b.run(Script{}.drag(from, {from.x + 60, from.y}, 60));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].name, "sound_editor.set");
  EXPECT_EQ(b.calls[0].args["sources"], json::Value::parse("[20]"));
  const json::Value& s = b.calls[0].args["settings"];
  // The settings hold only the value that was dragged, so the command does not touch the others.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_GT(s["emphasis_pct"].get<double>(), -200);
  EXPECT_LE(s["emphasis_pct"].get<double>(), 200);

  // The gain cannot leave its range however far it is dragged.
  b.calls.clear();
  // Found by its "##gain" label, unlike the emphasis slider above, which has a readable one.
  const Rect g = b.node("##gain");
  // The pointer travels 600 points from the middle, well beyond the slider's end, and the value
  // stops at exactly 12.
  b.run(Script{}.drag(g.center(), {g.center().x + 600, g.center().y}, 20));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].args["settings"]["gain_db"].get<double>(), 12.0);
}

TEST(SoundPane, BypassSettingsMenuAndModeRow) {
  PaneBench b;
  // node() is evaluated first and draws its own idle frame; the click then runs on the layout it
  // found.
  b.run(Script{}.click(b.node("Bypass").center()));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].args, json::Value::parse(R"({"sources":[10],"settings":{"bypass":true}})"));

  b.calls.clear();
  // The menu is opened by a click of its own, and the frame that node() draws next makes its items
  // available. It is opened afresh for each of the two items.
  b.run(Script{}.click(b.node("Settings").center()));
  b.run(Script{}.click(b.node("Paste Settings").center()));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0],
            (CommandCall{"sound_editor.paste", json::Value::parse(R"({"sources":[10]})")}));
  b.calls.clear();
  b.run(Script{}.click(b.node("Settings").center()));
  b.run(Script{}.click(b.node("Copy Settings").center()));
  ASSERT_EQ(b.calls.size(), 1u);
  // Copying reads from one source, so the argument is a single "source", whereas pasting takes a
  // list of "sources".
  EXPECT_EQ(b.calls[0], (CommandCall{"sound_editor.copy", json::Value::parse(R"({"source":10})")}));

  // EQ, then Clear Spectrum in a later frame; Copy Spectrum only with a selection.
  b.calls.clear();
  b.run(Script{}.click(b.node("EQ").center()));
  EXPECT_EQ(b.state.mode, SoundPaneMode::EQ);
  b.run(Script{}.click(b.node("Clear Spectrum").center()));
  // No note is selected here, so this click must send nothing; the single call counted below is
  // the one from Clear Spectrum.
  b.run(Script{}.click(b.node("Copy Spectrum").center()));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0], (CommandCall{"sound_editor.clear",
                                     json::Value::parse(R"({"sources":[10],"area":"eq"})")}));
  // Note 1 belongs to source 10, so the pane still shows the same source and only the copying
  // becomes possible.
  b.project.document.selection = {1};
  b.run(Script{}.click(b.node("Copy Spectrum").center()));
  // The calls were not cleared, so this is the earlier clear command followed by the copy.
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls[1], (CommandCall{"sound_editor.copy_spectrum",
                                     json::Value::parse(R"({"source":10,"area":"eq"})")}));
  EXPECT_TRUE(b.calls.size() == 2u);

  // Synth: no bars, no spectrum buttons, the envelope rows instead.
  b.run(Script{}.click(b.node("Synth").center()));
  // One more frame after the click, so that the nodes checked below are those of the new mode.
  b.run(Script{}.idle());
  EXPECT_EQ(b.h.last().node("Clear Spectrum"), nullptr);
  EXPECT_EQ(b.h.last().node("proportional zone"), nullptr);
  EXPECT_NE(b.h.last().node("Formant envelope"), nullptr);
  EXPECT_NE(b.h.last().node("Phases %"), nullptr);
}

TEST(SoundPane, EnvelopeRowSendsTheWholeEnvelopeOrdered) {
  PaneBench b;
  // The mode is set directly in the state, which saves the click on the Synth button.
  b.state.mode = SoundPaneMode::Synth;
  // Switching the envelope off sends its levels and times along with the flag, as one complete
  // object.
  b.run(Script{}.click(b.node("Formant envelope").center()));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].args["settings"],
            json::Value::parse(R"({"formant_env":{"enabled":false,"start_level_pct":0.0,
                                  "rise_start_s":0.0,"rise_end_s":0.5}})"));

  // The rise start dragged past the full-at time pulls the end along.
  b.calls.clear();
  const Rect r = b.node("Spectrum rise from s");
  // The 295 points of travel carry the start beyond the end time. The end follows to the same
  // value, so the rise never finishes before it begins.
  b.run(Script{}.drag({r.min.x + 5, r.center().y}, {r.min.x + 300, r.center().y}, 30));
  ASSERT_EQ(b.calls.size(), 1u);
  const json::Value& e = b.calls[0].args["settings"]["spectrum_env"];
  EXPECT_GT(e["rise_start_s"].get<double>(), 0.5);
  // The two values are compared as they were sent, without a tolerance, so the end has to be the
  // start itself.
  EXPECT_EQ(e["rise_end_s"], e["rise_start_s"]);
}

TEST(SoundPane, MacroSliderSendsOnlyItsMacro) {
  PaneBench b;
  const Rect r = b.node("Odd/Even");
  // A drag of 70 points over 12 frames is still one gesture and gives one command.
  b.run(Script{}.drag({r.min.x + 10, r.center().y}, {r.min.x + 80, r.center().y}, 12));
  ASSERT_EQ(b.calls.size(), 1u);
  const json::Value& s = b.calls[0].args["settings"];
  // The macros object holds a single entry, so the other macros are not written back with values
  // that the user did not touch.
  ASSERT_EQ(s["macros"].size(), 1u);
  EXPECT_TRUE(s["macros"].contains("odd_even_pct"));
}

}  // namespace
}  // namespace nv::ui
