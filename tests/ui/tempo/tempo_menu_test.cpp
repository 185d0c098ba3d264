// The tempo menu opened from the pane's curve area: each item to its command
// and arguments, its enabled state, and the file tempo group.
#include "ui/tempo/tempo_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// Opens the tempo pane's context menu with a secondary click and checks which command each item
// queues, with which arguments, or that it is disabled. The beat range comes from the pane state's
// selection, the paste position from that range or the playhead, and the source from the project
// document. Every case builds a new fixture, so exactly one queued command is expected per chosen
// item.
const Rect pane{{0, 0}, {1052, 210}};
// 1000 px cover 480000 samples, or 480 samples a pixel. At 120 BPM and 48 kHz a beat is 24000
// samples, so it is 50 px wide and beat b lies at x = 52 + 50 b.
const TimeToX mapping{52, 1052, 0, 480000};
const std::int64_t playhead_beat_12 = 12 * 24000;

struct Fixture {
  Headless h;
  ProjectState project = new_project_state(48000);
  TempoPaneState state;
  std::vector<CommandCall> calls;
  TempoStyle style = tempo_style(true);

  void run(const Script& s) {
    h.run(s.frames(), [&](Ui& ui) {
      draw_tempo_pane(ui, state, pane, playhead_beat_12, project, mapping, style, calls);
    });
  }
  // Opens the curve area's menu over beat 19 and returns the item's node.
  const AccessNode* open(const char* label) {
    // x = 1002 is beat 19, outside the 8 to 16 selection the cases use (x 452 to 852); the click
    // must leave that selection in place.
    run(Script{}.click({1002, 150}, PointerButton::Secondary));
    return h.last().node(label);
  }
  // Opens the menu and chooses `label`; false when it is absent or disabled.
  bool choose(const char* label) {
    const AccessNode* n = open(label);
    if (n == nullptr || !n->enabled) {
      return false;
    }
    // The position is copied out of the node before the next run draws new frames.
    Vec2 at = n->rect.center();
    run(Script{}.click(at));
    return true;
  }
};

TEST(TempoMenu, ItemsWithoutAndWithABeatRange) {
  // Paste needs a filled clipboard and goes to the start of the range, beat 8, or without a range
  // to the playhead, beat 12. Smoothing over bars works without a range and then sends null for
  // both beats.
  struct Case {
    const char* label;
    std::optional<std::pair<double, double>> range;
    bool copied;
    std::optional<CommandCall> want;  // none: disabled
  } cases[] = {
      {"Smooth Tempo Over Several Bars",
       {},
       false,
       CommandCall{"tempo.smooth",
                   {{"mode", "bars"}, {"start_beat", nullptr}, {"end_beat", nullptr}}}},
      {"Smooth Tempo Between Beats", std::pair{8.0, 16.0}, false,
       CommandCall{"tempo.smooth", {{"mode", "between"}, {"start_beat", 8.0}, {"end_beat", 16.0}}}},
      {"Create Linear Tempo Progression", {}, false, std::nullopt},
      {"Create Linear Tempo Progression", std::pair{8.0, 16.0}, false,
       CommandCall{"tempo.linear", {{"start_beat", 8.0}, {"end_beat", 16.0}}}},
      {"Make Tempo Constant", {}, false, CommandCall{"tempo.make_constant", json::Value::object()}},
      {"Copy Tempo", {}, false, std::nullopt},
      {"Paste Tempo", {}, false, std::nullopt},
      {"Paste Tempo", {}, true, CommandCall{"tempo.paste", {{"beat", 12.0}}}},
      {"Paste Tempo", std::pair{8.0, 16.0}, true, CommandCall{"tempo.paste", {{"beat", 8.0}}}},
      {"Detect Tempo of Selection and Merge with Current Tempo", {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << " range " << c.range.has_value());
    Fixture f;
    f.state.selection = c.range;
    if (c.copied) {
      f.project.tempo_clipboard = std::vector<double>{120.0};
    }
    const AccessNode* n = f.open(c.label);
    ASSERT_NE(n, nullptr);
    // A disabled item must still be present in the menu, which is why the node is required first.
    EXPECT_EQ(n->enabled, c.want.has_value());
    // With no source and the default mode the item is absent, not merely disabled. This call draws
    // again, so the node found above is not read after it.
    EXPECT_EQ(f.open("Free Tempo Assignment"), nullptr);
    if (c.want) {
      ASSERT_TRUE(f.choose(c.label));
      ASSERT_EQ(f.calls.size(), 1U);
      EXPECT_EQ(f.calls[0], *c.want);
    }
  }
}

TEST(TempoMenu, AFileTempoShownAddsItsSourceAndTheFreeAssignment) {
  // The open side of a free assignment is sent as null: to End keeps the range start 8, from Start
  // keeps the range end 16. The other two items send the source and ignore the range.
  struct Case {
    const char* label;
    CommandCall want;
  } cases[] = {
      {"Make Tempo Constant", {"tempo.make_constant", {{"source", 5}}}},
      {"Free Tempo Assignment to End",
       {"tempo.free", {{"on", true}, {"source", 5}, {"from_beat", 8.0}, {"to_beat", nullptr}}}},
      {"Free Tempo Assignment from Start",
       {"tempo.free", {{"on", true}, {"source", 5}, {"from_beat", nullptr}, {"to_beat", 16.0}}}},
      {"Apply File Tempo to Project", {"tempo.apply_file_to_project", {{"source", 5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    Source s;
    s.id = 5;
    s.sample_rate = 48000;
    s.channels = 1;
    s.length = 480000;
    Note n;
    n.id = 1;
    n.span = {1000, 2000};
    s.notes.push_back(n);
    f.project.document.sources.push_back(s);
    // Note 1 belongs to source 5, and the stale id must not keep the commands from naming that
    // source.
    f.project.document.selection = {1, 99};  // 99 is gone
    f.state.mode = 1;
    f.state.selection = {{8, 16}};
    ASSERT_TRUE(f.choose(c.label));
    ASSERT_EQ(f.calls.size(), 1U);
    EXPECT_EQ(f.calls[0], c.want);
  }
  Fixture f;
  f.project.document.sources.push_back(Source{});
  // This state has never been drawn by the pane. Although its mode, a selection and a source are
  // all set, the context must report neither a range nor a file source.
  TempoPaneState hidden;
  hidden.mode = 1;
  hidden.selection = {{1, 2}};
  TempoMenuContext c = tempo_pane_context(hidden, f.project, 0);
  EXPECT_FALSE(c.has_beat_range) << "the tempo editor is hidden";
  EXPECT_FALSE(c.shown_file_source.has_value());
}

}  // namespace
}  // namespace nv::ui
