// The Scale Editor and Scale windows through the seam, and the Scale
// Editor's interval operations against worked numbers.
#include "ui/scale/scale_windows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "model/music/scale_catalogue.hpp"
#include "ui/shell/fake_host.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

namespace fs = std::filesystem;

TEST(ScaleEditor, IntervalOperations) {
  const std::vector<double> major{0, 200, 400, 500, 700, 900, 1100};
  // The new degree lies midway between the chosen one and the next, and the period closes the gap
  // after the last: (1100 + 1200) / 2 is 1150. A lone tonic gives 600 in the same way, and an
  // empty scale gives no result.
  auto inserted = insert_interval_above(major, 6, 1200);
  ASSERT_TRUE(inserted);
  EXPECT_EQ(*inserted, (std::vector<double>{0, 200, 400, 500, 700, 900, 1100, 1150}));
  EXPECT_EQ(*insert_interval_above({0}, 0, 1200), (std::vector<double>{0, 600}));
  EXPECT_EQ(*insert_interval_above(major, 99, 1200), *inserted);  // a stale index is the last
  EXPECT_FALSE(insert_interval_above({}, 0, 1200));
  EXPECT_FALSE(remove_interval({0}, 1));
  // Index 0 is the tonic and cannot be removed. An index past the end counts as the last degree,
  // as it does when inserting.
  EXPECT_FALSE(remove_interval(major, 0));
  EXPECT_EQ(*remove_interval(major, 99), (std::vector<double>{0, 200, 400, 500, 700, 900}));
  // Halves round away from zero, so 150 becomes 200 and -50 becomes -100.
  EXPECT_EQ(round_to_equal_temperament({149.9, 150, -50}), (std::vector<double>{100, 200, -100}));
}

// The number in brackets is the ratio less the given cents: 3:2 is 701.96, so 700 shows +2.0. For
// 200 the ratio 28:25 at 196.2 is chosen because it is nearer than 9:8 at 203.9.
TEST(ScaleEditor, RatioLabels) {
  struct Case {
    double cents;
    const char* label;
  } cases[] = {{700, "3:2 (+2.0 ct)"}, {500, "4:3 (-2.0 ct)"}, {200, "28:25 (-3.8 ct)"}};
  for (const Case& c : cases) EXPECT_EQ(ratio_label(c.cents), c.label) << c.cents;
}

struct WindowRun {
  Headless h;
  ProjectState project;
  FakeHost host;
  CommandList calls;
  ScaleWindowState state;
  // Number of calls already executed, which stops a call from running again in later frames. It
  // relies on the list only growing, so clearing the calls without resetting this would skip new
  // ones.
  std::size_t ran = 0;
  // Like the editor root: each frame's calls run at the end of that frame.
  void frame(const Script& s) {
    h.run(
        s.frames(), [&](Ui& ui) { scale_window(state, ui, project, host, calls); },
        [&](std::size_t, const FrameOutput&) {
          // Runs after the frame is drawn, so the window shows the effect of a command from the
          // next frame on.
          for (; ran < calls.size(); ++ran) {
            auto done = execute_command(project, calls[ran].name, calls[ran].args);
            EXPECT_TRUE(done) << calls[ran].name;
          }
        });
  }
  void click(const char* label) {
    const AccessNode* n = h.last().node(label);
    ASSERT_NE(n, nullptr) << label;
    frame(Script{}.click(n->rect.center()).idle(1));
  }
};

TEST(ScaleWindow, ApplyIsDisabledUntilAPresetIsChosen) {
  WindowRun run;
  run.state.open = true;
  run.frame(Script{}.idle(2));
  ASSERT_NE(run.h.last().node("Apply"), nullptr);
  EXPECT_FALSE(run.h.last().node("Apply")->enabled);
  ASSERT_NE(run.h.last().node("Play Current Scale"), nullptr);
  run.click("Play Current Scale");
  EXPECT_EQ(run.host.calls_starting("audition_pitches").size(), 1u);
  // Setting the state draws nothing, so a frame has to pass before the click. Otherwise the last
  // frame would still show Apply disabled.
  run.state.selected_preset = BuiltinPreset{"Major"};
  run.frame(Script{}.idle(1));
  run.click("Apply");
  // One call in total also shows that the earlier playing went to the host and sent no command.
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.project.document.scale.name, "Major");
  EXPECT_EQ(run.calls[0].name, "scale.apply_preset");
  EXPECT_EQ(run.calls[0].args, json::Value::parse(R"({"name": "Major", "mode": true,
                                                      "tuning": true, "stretch": true})"));
}

TEST(ScaleWindow, SaveSendsTheCommandOrSaysWhyNot) {
  const fs::path dir = fs::temp_directory_path() / ("nv_scalewin_" + std::to_string(getpid()));
  WindowRun run;
  run.state.open = true;
  run.state.user_folder = dir.string();
  run.state.save_name = "../escape";
  run.frame(Script{}.idle(2));
  run.click("Save Scale As");
  EXPECT_TRUE(run.calls.empty());
  // A refused save puts its reason into the window as text and leaves the command list empty.
  EXPECT_NE(run.h.last().node("the scale name must not hold a path separator"), nullptr);
  run.state.save_name = "Foo";
  run.click("Save Scale As");
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.calls[0].args["path"], (dir / "My Scales" / "Foo.mts").string());
  // The file was written at the end of the click's frame and the next frame
  // listed the folder again.
  EXPECT_FALSE(run.state.refresh_requested);
  ASSERT_EQ(run.state.user_files.size(), 1u);
  EXPECT_EQ(run.state.user_files[0].category, "My Scales");
  fs::remove_all(dir);
}

// The request survives while the window is closed, so it is still pending when the window next
// opens.
TEST(ScaleWindow, ClosedWindowDrawsNothingAndKeepsItsRefresh) {
  WindowRun run;
  run.state.refresh_requested = true;
  run.frame(Script{}.idle(1));
  EXPECT_TRUE(run.state.refresh_requested);
  EXPECT_EQ(run.h.last().node("Apply"), nullptr);
}

TEST(ScaleEditorWindow, FirstShowReadsCentsAndPresetsSendTheirCalls) {
  Headless h;
  ProjectState project;
  project.document.scale = *find_builtin_scale("Major");
  project.document.scale.tonic = 2;
  ScaleEditorState state;
  CommandList calls;
  auto draw = [&](Ui& ui) { scale_editor_window(state, ui, project, calls); };
  h.run(Script{}.idle(1).frames(), draw);
  EXPECT_TRUE(state.interval_unit.empty());  // closed: untouched
  state.open = true;
  h.run(Script{}.idle(2).frames(), draw);
  EXPECT_EQ(state.interval_unit, "cents");
  const AccessNode* minor = h.last().node("Minor");
  ASSERT_NE(minor, nullptr);
  // Nothing executes the calls in this test, so the project keeps its tonic of 2 and the list
  // grows by one for each click.
  h.run(Script{}.click(minor->rect.center()).idle(1).frames(), draw);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(
      calls[0],
      (CommandCall{"scale.set", json::Value::parse(R"({"name": "Natural Minor", "tonic": 2})")}));
  const AccessNode* just = h.last().node("Apply Dynamic Just Tuning");
  ASSERT_NE(just, nullptr);
  h.run(Script{}.click(just->rect.center()).idle(1).frames(), draw);
  ASSERT_EQ(calls.size(), 2u);
  // The editor's button limits the tuning to the selection, while the menu entry of the same name
  // sends an empty object.
  EXPECT_EQ(calls[1].args, json::Value::parse(R"({"select": "selected"})"));
}

}  // namespace
}  // namespace nv::ui
