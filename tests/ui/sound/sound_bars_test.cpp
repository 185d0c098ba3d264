// The sound bars through the toolkit's seam: clicks, drags and the two strips
// to their one command each, the selection rules, and the pure helpers.
#include "ui/sound/sound_bars.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "commands/runtime/project_state.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// 65 (EQ: 86) bars across 1300 points: 20 (about 15.1) points a bar; the
// zone strip is y 0 .. 12, the bars y 12 + spacing .. + 120.
struct Bench {
  // Made for 48 kHz and holding a single source, which the constructor adds.
  ProjectState project = new_project_state(48000);
  SoundBarsState state;
  SoundBarsParams params;
  SpectrumCache spectrum;
  std::vector<CommandCall> calls;
  // Area 1 is the harmonics. A test that wants another area sets this before its first frame,
  // because bar() looks the columns up by the area's name.
  std::uint8_t area = 1;
  Headless h;
  // Set by run() and read by bar(), which has no rectangles to look up until a frame has been
  // drawn.
  bool drawn = false;

  // The one source has id 3, the same id that run() passes to draw_sound_bars, so the expected
  // arguments name "sources":[3].
  Bench() {
    Source s;
    s.id = 3;
    project.document.sources.push_back(std::move(s));
  }
  // Refers to element 0 of the document's source vector, so it must not be called once a test has
  // cleared the sources.
  SoundEditorSettings& sound() { return project.document.sources[0].sound; }
  // Draws one pane for each frame of the script. The calls pile up across runs, so a test that
  // runs twice either clears them or counts the total.
  void run(const Script& script) {
    drawn = true;
    h.run(script.frames(), [&](Ui& ui) {
      Ui pane = ui.child(Rect{{0, 0}, {1300, 400}}, "pane", Layout::top_down());
      draw_sound_bars(pane, state, spectrum, params, project, 3, area, 0, calls);
    });
  }
  // The column of one bar, from the accessibility output of a drawn frame.
  Rect bar(std::uint64_t n) {
    // Pointer positions are worked out before the run that uses them, so the first lookup draws an
    // idle frame of its own to have a layout to read.
    if (!drawn) run(Script{}.idle());
    // The label joins the area's name and the bar's, for example "harmonics bar 7" or, for bar 0,
    // "harmonics bar <".
    const std::string label =
        std::string(sound_area(area).name) + " bar " + bar_label(sound_area(area), n);
    const AccessNode* node = h.last().node(label);
    EXPECT_NE(node, nullptr) << label;
    return node ? node->rect : Rect{};
  }
  // Gives the point at the middle of a bar's column whose height stands for a level. With 120
  // points for 52 dB a decibel is about 2.3 points, so 0 dB lies about 27.7 points below the top
  // level of 12. Levels outside the range give points outside the column, which the drag cases use
  // on purpose.
  Vec2 at(std::uint64_t n, float db) {
    Rect r = bar(n);
    const float px = params.bars_height / (params.max_db - params.min_db);
    return {r.center().x, r.min.y + (params.max_db - db) * px};
  }
  // Reads the last drawn frame and draws none itself. An empty rectangle means the strip was not
  // there, so callers check the width first.
  Rect formant_strip() {
    const AccessNode* node = h.last().node("formant strip");
    return node ? node->rect : Rect{};
  }
};

// Each case drags from one bar and level to another over 30 frames. A drag that ends on its own
// bar becomes set_bar; one that ends on another bar becomes set_range with both ends.
TEST(SoundBars, DragsSendOneCommandAtRelease) {
  struct Case {
    const char* name;
    std::uint8_t area;
    std::uint64_t from_bar;
    float from_db;
    std::uint64_t to_bar;
    // The release level tests the limits: -39.8 is about half a point above the bottom edge and is
    // sent as -140, while 30 lies far above the chart and is sent as the top level, 12.
    float to_db;
    const char* command;
    const char* expected;  // the arguments without "sources"
  } cases[] = {
      {"same bar", 1, 7, 0, 7, 6, "sound_editor.set_bar",
       R"({"area":"harmonics","index":7,"db":6.0})"},
      {"down to the bottom edge switches off", 1, 7, 0, 7, -39.8f, "sound_editor.set_bar",
       R"({"area":"harmonics","index":7,"db":-140.0})"},
      {"above the top: the top level", 2, 5, 0, 5, 30, "sound_editor.set_bar",
       R"({"area":"hi","index":5,"db":12.0})"},
      {"range in the order of the gesture", 1, 20, 6, 10, -12, "sound_editor.set_range",
       R"({"area":"harmonics","from":20,"to":10,"from_db":6.0,"to_db":-12.0})"},
      {"EQ range", 3, 1, 0, 85, 3, "sound_editor.set_range",
       R"({"area":"eq","from":1,"to":85,"from_db":0.0,"to_db":3.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    // Must come before at(), whose first call draws the frame that the bar labels are looked up
    // in.
    b.area = c.area;
    const Vec2 from = b.at(c.from_bar, c.from_db);
    const Vec2 to = b.at(c.to_bar, c.to_db);
    b.run(Script{}.drag(from, to, 30));
    ASSERT_EQ(b.calls.size(), 1u) << "one command for a drag of 30 frames";
    EXPECT_EQ(b.calls[0].name, c.command);
    // A copy, because "sources" is erased from it below and the recorded call should stay as it
    // was.
    json::Value args = b.calls[0].args;
    EXPECT_EQ(args["sources"], json::Value::parse("[3]"));
    args.erase("sources");
    json::Value want = json::Value::parse(c.expected);
    // Levels come from pointer positions in float, so they may differ by 0.05 dB, about a tenth of
    // a point. Names and indices must match exactly.
    for (auto& [k, v] : want.items()) {
      if (v.is_number_float())
        EXPECT_NEAR(args[k].get<double>(), v.get<double>(), 0.05) << k;
      else
        EXPECT_EQ(args[k], v) << k;
    }
    // With "sources" erased and each wanted key compared, equal sizes show that no further
    // argument was sent.
    EXPECT_EQ(args.size(), want.size());
  }
}

// With Alt the drag moves the levels by a tenth of the distance: 10 dB of travel adds 1 dB to each
// bar passed. Bar 0 is stored in below_db and bar n in harmonics_db[n - 1], so bars 0 to 3 reach
// below_db and the first three harmonics.
TEST(SoundBars, AltDragShiftsTheRangeFinely) {
  Bench b;
  // Half a decibel below the edit maximum, so the shift of 1 dB would give 24.5 and has to stop at
  // 24.
  b.sound().harmonics_db[0] = 23.5f;
  b.sound().below_db = -2;
  const Vec2 from = b.at(0, 0);
  Vec2 to = b.at(3, 10);
  b.run(Script{}.drag(from, to, 10, Modifiers{.alt = true}));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].name, "sound_editor.set");
  const json::Value& s = b.calls[0].args["settings"];
  // The whole array of 64 levels is sent, although only three of them changed.
  ASSERT_EQ(s["harmonics_db"].size(), 64u);
  EXPECT_NEAR(s["harmonics_db"][0].get<double>(), 24.0, 1e-4) << "limited to the edit maximum";
  EXPECT_NEAR(s["harmonics_db"][1].get<double>(), 1.0, 1e-3);
  EXPECT_NEAR(s["harmonics_db"][2].get<double>(), 1.0, 1e-3);
  // This is bar 4, just past the end of the drag, so it must be exactly 0 and not merely close to
  // it.
  EXPECT_EQ(s["harmonics_db"][3].get<double>(), 0.0);
  EXPECT_NEAR(s["below_db"].get<double>(), -1.0, 1e-3);

  Bench c;
  // The range of bars 2 to 4 leaves out bar 0, so the command must not mention below_db at all.
  c.run(Script{}.drag(c.at(2, 0), c.at(4, 10), 10, Modifiers{.alt = true}));
  ASSERT_EQ(c.calls.size(), 1u);
  EXPECT_FALSE(c.calls[0].args["settings"].contains("below_db"));
}

TEST(SoundBars, ClicksSelectAndCtrlClickResets) {
  Bench b;
  // A plain click selects one bar; a click with Shift adds to the selection.
  b.run(Script{}.click(b.at(3, 0)).click(b.at(12, 0), PointerButton::Primary, {.shift = true}));
  EXPECT_EQ(b.state.selected_bars, (std::vector<std::uint64_t>{3, 12}));
  b.run(Script{}.idle(10).click(b.at(9, 0), PointerButton::Primary, {.shift = true}));
  // Bar 9 was clicked last but stands between 3 and 12: the selection is kept in ascending order,
  // not in the order of the clicks.
  EXPECT_EQ(b.state.selected_bars, (std::vector<std::uint64_t>{3, 9, 12}));
  // The same Shift+click on a bar that is already selected takes it out again.
  b.run(Script{}.idle(10).click(b.at(9, 0), PointerButton::Primary, {.shift = true}));
  EXPECT_EQ(b.state.selected_bars, (std::vector<std::uint64_t>{3, 12}));
  b.run(Script{}.idle(10).double_click(b.at(5, 0)));
  // A double-click replaces the selection with the bar and its octaves above: 5, 10, 20 and 40.
  // The next one, 80, would be past the last bar, 64.
  EXPECT_EQ(b.state.selected_bars, (std::vector<std::uint64_t>{5, 10, 20, 40}));
  // Selecting is a matter of the pane's state alone; none of the clicks so far may reach the
  // project as a command.
  EXPECT_TRUE(b.calls.empty());
  // Ctrl+click sends the bar back to 0 dB and leaves the selection as it was, even though bar 0 is
  // not part of it.
  b.run(Script{}.idle(10).click(b.at(0, 0), PointerButton::Primary, {.ctrl = true}));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0].args,
            json::Value::parse(R"({"sources":[3],"area":"harmonics","index":0,"db":0.0})"));
  EXPECT_EQ(b.state.selected_bars, (std::vector<std::uint64_t>{5, 10, 20, 40}));

  // Another area empties the selection.
  b.area = 2;
  // One frame with the new area is enough, without any click.
  b.run(Script{}.idle());
  EXPECT_TRUE(b.state.selected_bars.empty());
}

// Dragging the zone multiplies the selected levels by a factor that fits 1 + dB / 12: 12 dB up
// doubles them, and 24 dB down gives -1, which turns their sign.
TEST(SoundBars, ZoneDragScalesTheSelection) {
  Bench b;
  b.sound().harmonics_db[2] = 5;
  b.sound().harmonics_db[4] = 20;
  b.sound().below_db = 2;
  // Bars 3 and 5 are harmonics_db[2] and [4], the two levels set above.
  b.state.selected_bars = {3, 5};
  // The selection carries the area and source it was made for. They have to match what is drawn,
  // since a selection from another area is emptied in the next frame.
  b.state.selected_bars_area = 1;
  b.state.selected_bars_source = 3;
  b.run(Script{}.idle());
  const AccessNode* zone = b.h.last().node("proportional zone");
  ASSERT_NE(zone, nullptr);
  // The zone reaches from the left edge of the first selected bar to the right edge of the last,
  // over the unselected bar 4 as well.
  EXPECT_NEAR(zone->rect.min.x, b.bar(3).min.x, 0.01);
  EXPECT_NEAR(zone->rect.max.x, b.bar(5).max.x, 0.01);
  const float px = b.params.bars_height / (b.params.max_db - b.params.min_db);
  const Vec2 c = zone->rect.center();
  // Twelve decibels up is a factor of 2, so 5 becomes 10, and 20 would become 40 but stops at the
  // maximum of 24.
  b.run(Script{}.drag(c, {c.x, c.y - 12 * px}, 20));
  ASSERT_EQ(b.calls.size(), 1u);
  const json::Value& s = b.calls[0].args["settings"];
  EXPECT_NEAR(s["harmonics_db"][2].get<double>(), 10.0, 1e-3);
  EXPECT_NEAR(s["harmonics_db"][4].get<double>(), 24.0, 1e-3) << "limited";
  EXPECT_EQ(s["harmonics_db"][3].get<double>(), 0.0);
  // Bar 0 is not selected, so its level of 2 is neither scaled nor sent.
  EXPECT_FALSE(s.contains("below_db"));

  // With bar 0 selected, 24 dB down negates (EQ uses its own "<" key).
  Bench e;
  e.area = 3;
  e.sound().eq_below_db = 4;
  e.state.selected_bars = {0};
  e.state.selected_bars_area = 3;
  e.state.selected_bars_source = 3;
  e.run(Script{}.idle());
  const Vec2 z = e.h.last().node("proportional zone")->rect.center();
  e.run(Script{}.drag(z, {z.x, z.y + 24 * px}, 20));
  ASSERT_EQ(e.calls.size(), 1u);
  EXPECT_NEAR(e.calls[0].args["settings"]["eq_below_db"].get<double>(), -4.0, 1e-3);
  // Bars 1 to 85 are in the array; bar 0, the 86th, travels under its own key.
  EXPECT_EQ(e.calls[0].args["settings"]["eq_db"].size(), 85u);
  EXPECT_EQ(e.h.last().node("formant strip"), nullptr) << "no formant strip in EQ";
}

TEST(SoundBars, FormantStripDragsAndResets) {
  Bench b;
  b.run(Script{}.idle());
  const Rect strip = b.formant_strip();
  ASSERT_GT(strip.width(), 0);
  const float y = strip.center().y;
  const float x4 = b.bar(4).center().x;
  // The 50 points to the right make 100 cents, 2 cents a point. The 7 points down are there to
  // show that vertical movement adds nothing.
  b.run(Script{}.drag({x4, y}, {x4 + 50, y + 7}, 10));
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(b.calls[0], formant_band_command(3, 4, 100));
  // Calls pile up over the runs, so the drag's command is dropped before the two clicks are
  // counted.
  b.calls.clear();
  // Ctrl+click sets a band back to 0 cents, in the first band as well as in band 10.
  b.run(Script{}.click({b.bar(0).center().x, y}, PointerButton::Primary, {.ctrl = true}));
  b.run(Script{}.idle(10).click({b.bar(10).center().x, y}, PointerButton::Primary, {.ctrl = true}));
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls[0], formant_band_command(3, 0, 0));
  EXPECT_EQ(b.calls[1].args, json::Value::parse(R"({"sources":[3],"band":10,"cents":0.0})"));
}

TEST(SoundBars, NoSourceTakesNoSpace) {
  Bench b;
  // run() still asks for source 3, so the drawing code meets an id that the document no longer
  // has.
  b.project.document.sources.clear();
  b.run(Script{}.idle());
  EXPECT_TRUE(b.h.last().nodes_of(AccessRole::Slider).empty());
  EXPECT_TRUE(b.calls.empty());
}

TEST(SoundBarsHelpers, OctavesLabelsAndSpectrumPoints) {
  // Harmonics double for each octave: 3, 6, 12, 24, 48. The next, 96, is past the last bar.
  EXPECT_EQ(octave_bars(3, sound_area(1)), (std::vector<std::uint64_t>{3, 6, 12, 24, 48}));
  // EQ bars are semitones, so octaves lie 12 bars apart and are found downwards too: from 14 down
  // to 2 and up to 74, since 86 would be past bar 85.
  EXPECT_EQ(octave_bars(14, sound_area(3)),
            (std::vector<std::uint64_t>{2, 14, 26, 38, 50, 62, 74}));
  EXPECT_EQ(octave_bars(1, sound_area(3)),
            (std::vector<std::uint64_t>{1, 13, 25, 37, 49, 61, 73, 85}));
  // Bar 0 has no octaves and gives only itself, while a bar past the end, as 65 is here, gives an
  // empty list.
  EXPECT_EQ(octave_bars(0, sound_area(0)), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(octave_bars(65, sound_area(1)), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(bar_label(sound_area(3), 18), "C4");
  // Counting semitones from bar 18 at C4, bar 1 is 17 lower, G2, and bar 85 is 67 higher, G9.
  EXPECT_EQ(bar_label(sound_area(3), 1), "G2");
  EXPECT_EQ(bar_label(sound_area(3), 85), "G9");
  EXPECT_EQ(bar_label(sound_area(1), 0), "<");
  // An area number out of range falls back to the harmonics instead of failing.
  EXPECT_STREQ(sound_area(9).name, "harmonics");

  // A layout with round numbers: bars 10 points wide from x 0, levels from 12 dB at y 0 down to
  // -40 dB at y 120, so 0 dB lies at about y 27.7.
  BarsLayout L{64, -40, 12, 0, 10, 0, 120, 12 * 120.0f / 52, 120.0f / 52};
  const float nan = std::nanf("");
  // Values that are not finite are left out. With nothing finite there is no peak to measure from,
  // and the list is empty.
  EXPECT_TRUE(spectrum_points(std::vector<float>{nan, INFINITY}, 1, L).empty());
  // The values start at bar 1, so the one finite value belongs to bar 2, whose middle is x 25.
  // Levels are drawn relative to the highest one, which puts -7 dB, the peak here, on the zero
  // line.
  auto one = spectrum_points(std::vector<float>{nan, -7, nan}, 1, L);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FLOAT_EQ(one[0].x, 25);
  EXPECT_FLOAT_EQ(one[0].y, L.zero_y) << "the peak on the 0 dB line";
  // The second value is 100 dB under the peak, far beyond the 40 dB below zero that the layout
  // shows, so its point is held at the bottom edge.
  auto two = spectrum_points(std::vector<float>{0, -100}, 1, L);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FLOAT_EQ(two[1].y, 120) << "far below the peak lies on the bottom edge";
}

}  // namespace
}  // namespace nv::ui
