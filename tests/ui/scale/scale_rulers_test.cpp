// The scale rulers through the seam: clicks and drags to the exact calls.
#include "ui/scale/scale_rulers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "model/music/scale_catalogue.hpp"
#include "ui/shell/fake_host.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// One column 64 points wide and 600 high; 0.5 points per cent from 5800 up.
constexpr RulerMapping mapping{0, 600, 5800, 1200};
// Its height equals the mapping's 600 points, so the points that y_of() returns can be used
// directly as pointer positions inside the column.
const Rect column{{0, 0}, {64, 600}};

// Each run() starts a new Headless, so no pointer state carries over, while project, ruler state
// and calls persist. Calls are only recorded and not executed, so the scale stays as the test set
// it, and a test that runs twice clears the calls in between.
struct RulerRun {
  ProjectState project;
  ScaleRulerState state;
  FakeHost host;
  CommandList calls;
  void run(ScaleRulerKind kind, const Script& script) {
    Headless h;
    const CanvasPalette pal = canvas_palette(true);
    h.run(script.frames(), [&](Ui& ui) {
      draw_scale_ruler(ui, {{kind, column}}, mapping, project, state, pal, host, calls);
    });
  }
};

// Tests give positions in cents and convert them with the same mapping the ruler draws with, so
// they hold no hand-computed points.
float y_of(double cents) {
  return mapping.y(cents);
}

json::Value js(const char* t) {
  return json::Value::parse(t);
}

// The result follows a fixed order, Scale, Mode, Tuning, Ratio, whatever the order in which the
// flags were set. A fresh project shows none of the four.
TEST(ScaleRulers, ActiveRulersKeepTheirOrder) {
  ProjectState p;
  EXPECT_TRUE(active_scale_ruler(p).empty());
  p.view.show_ratio_ruler = p.view.show_scale_ruler = p.view.show_tuning_ruler =
      p.view.show_mode_ruler = true;
  EXPECT_EQ(active_scale_ruler(p),
            (std::vector<ScaleRulerKind>{ScaleRulerKind::Scale, ScaleRulerKind::Mode,
                                         ScaleRulerKind::Tuning, ScaleRulerKind::Ratio}));
}

TEST(ScaleRulers, ScaleRulerClickSetsTheNearestPitchClass) {
  struct Case {
    double cents;
    std::uint64_t tonic;
  } cases[] = {{5940, 11}, {5950, 0}, {6700, 7}};
  // 5940 is 40 cents from B at 5900 and 60 from C at 6000, so it gives 11. 5950 lies exactly
  // halfway and goes up to C, whose class wraps round to 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cents);
    RulerRun run;
    run.run(ScaleRulerKind::Scale, Script{}.click({30, y_of(c.cents)}));
    ASSERT_EQ(run.calls.size(), 1u);
    json::Value a = json::Value::object();
    a["tonic"] = c.tonic;
    EXPECT_EQ(run.calls[0], (CommandCall{"scale.set_tonic", a}));
  }
}

// The fresh project's scale is chromatic, so E at 6400 is degree 4. Raised by 100 cents it lands
// on 500, where F already is, so a neighbour does not stop the drag. Pulled 200 cents below the
// tonic it stops at 1 cent, which keeps it above the tonic. A press at 6050 is 25 points from
// either row and grabs nothing.
TEST(ScaleRulers, TuningDragRetunesOneDegreeAndNeverTheTonic) {
  struct Case {
    const char* name;
    double from, to;
    std::optional<CommandCall> call;
  } cases[] = {
      {"E up 100 cents", 6400, 6500,
       CommandCall{"scale.set_degree", js(R"({"index": 4, "cents": 500.0})")}},
      {"far below the tonic", 6400, 5800,
       CommandCall{"scale.set_degree", js(R"({"index": 4, "cents": 1.0})")}},
      {"the tonic", 6000, 6100, std::nullopt},
      {"away from every degree", 6050, 6150, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RulerRun run;
    run.run(ScaleRulerKind::Tuning, Script{}.drag({30, y_of(c.from)}, {30, y_of(c.to)}, 6));
    if (c.call) {
      ASSERT_EQ(run.calls.size(), 1u);
      EXPECT_EQ(run.calls[0].name, c.call->name);
      EXPECT_EQ(run.calls[0].args["index"], c.call->args["index"]);
      // One cent is half a point in this mapping, so the tolerance of 1 cent stands for half a
      // point of pointer travel.
      EXPECT_NEAR(run.calls[0].args["cents"].get<double>(), c.call->args["cents"].get<double>(),
                  1.0);
    } else {
      EXPECT_TRUE(run.calls.empty());
    }
    // The flag must be clear after the release even when the drag sent nothing, or the next press
    // would meet a stale drag.
    EXPECT_FALSE(run.state.drag_active);
  }
}

TEST(ScaleRulers, TuningClicksSelectOrInsert) {
  RulerRun run;
  run.project.document.scale = *find_builtin_scale("Major");
  // A Shift click between D and E (50 points from both) inserts above D.
  run.run(ScaleRulerKind::Tuning,
          Script{}.click({30, y_of(6300)}, PointerButton::Primary, Modifiers{.shift = true}));
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.calls[0].name, "scale.insert_interval");
  // D is index 1 in the major scale, and the new degree takes the pointer's own place: 6300 less
  // the tonic at 6000 is 300 cents.
  EXPECT_EQ(run.calls[0].args["after"], 1u);
  EXPECT_NEAR(run.calls[0].args["cents"].get<double>(), 300.0, 1e-3);
  // A Shift click on a row selects that degree and inserts nothing.
  run.calls.clear();
  // 6403 is 3 cents, or 1.5 points, from E at 6400. That counts as a hit on the row, so E's index
  // 2 is selected although Shift is held.
  run.run(ScaleRulerKind::Tuning,
          Script{}.click({30, y_of(6403)}, PointerButton::Primary, Modifiers{.shift = true}));
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.calls[0],
            (CommandCall{"view.set_option", js(R"({"name": "ruler_degree", "value": 2})")}));
}

TEST(ScaleRulers, ModeClickSelectsAndRatioClickRetunesTheSelectedDegree) {
  RulerRun mode;
  mode.project.document.scale = *find_builtin_scale("Major");
  // 6700 is G, the fifth degree of C major, and so has index 4.
  mode.run(ScaleRulerKind::Mode, Script{}.click({30, y_of(6700)}));
  ASSERT_EQ(mode.calls.size(), 1u);
  EXPECT_EQ(mode.calls[0],
            (CommandCall{"view.set_option", js(R"({"name": "ruler_degree", "value": 4})")}));

  RulerRun ratio;
  ratio.project.document.scale = *find_builtin_scale("Major");
  ratio.project.view.ruler_degree = 4;
  ratio.run(ScaleRulerKind::Ratio, Script{}.click({30, y_of(6702)}));
  ASSERT_EQ(ratio.calls.size(), 1u);
  EXPECT_EQ(ratio.calls[0].name, "scale.set_degree");
  EXPECT_EQ(ratio.calls[0].args["index"], 4u);
  // The click at 702 cents snaps to the tick of 3:2 at 701.955. The tight tolerance shows that the
  // exact ratio is sent and not the pointer's pitch.
  EXPECT_NEAR(ratio.calls[0].args["cents"].get<double>(), 1200.0 * std::log2(1.5), 1e-9);
  // Far from every tick: nothing.
  ratio.calls.clear();
  ratio.run(ScaleRulerKind::Ratio, Script{}.click({30, y_of(6000 + 1100)}));
  EXPECT_TRUE(ratio.calls.empty());
}

// Raising the reference from 440 to 442 lifts every row by 1200 * log2(442 / 440), or 7.85 cents,
// so A4 moves from 6900 to 6907.85.
TEST(ScaleRulers, RowsFollowTheReferencePitch) {
  ProjectState p;
  p.document.reference_pitch = 442.0;
  const auto pitches = ruler_pitches(p, mapping);
  auto a4 = std::find_if(pitches.begin(), pitches.end(), [](const ScalePitch& s) {
    return std::abs(s.pitch_cents - 6907.85) < 0.01;
  });
  EXPECT_NE(a4, pitches.end());
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

TEST(ReferenceRulerDrag, ReleaseSendsTheClampedReference) {
  struct Case {
    const char* name;
    double from, to;
    std::optional<double> hz;
  } cases[] = {
      {"far up stops at 500", 6900, 9000, 500.0},
      {"far down stops at 380", 6900, 4000, 380.0},
      {"100 cents up", 6900, 7000, 466.16},
      {"back where it started", 6900, 6900, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h;
    ProjectState project;
    ScaleRulerState state;
    CommandList calls;
    // Spans 3000 to 10000 cents, so the far ends of the drags at 4000 and 9000 still lie on the
    // ruler. One point is about 11.7 cents here.
    const RulerMapping wide_view{0, 600, 3000, 7000};
    const std::array<Color, 26> words{};
    const Rect ruler{{0, 0}, {56, 600}};
    Script s;
    // A drag between two equal points would have no travel. This case moves 20 points away and
    // comes back before the release, so a real drag has begun and must still send nothing when it
    // ends at its start.
    if (c.from == c.to) {
      s.press({20, wide_view.y(c.from)})
          .move({20, wide_view.y(c.from) - 20})
          .move({20, wide_view.y(c.to)})
          .release({20, wide_view.y(c.to)});
    } else {
      s.drag({20, wide_view.y(c.from)}, {20, wide_view.y(c.to)}, 6);
    }
    h.run(s.frames(), [&](Ui& ui) {
      draw_reference_ruler(ui, ruler, wide_view, project, state, words, calls);
    });
    EXPECT_FALSE(state.reference_drag);
    if (c.hz) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].name, "scale.set_reference_pitch");
      // For 100 cents up the value is 440 * 2^(1 / 12), or 466.16. The tolerance of 0.6 Hz is
      // about 2 cents at that pitch, well under one point of this view.
      EXPECT_NEAR(calls[0].args["hz"].get<double>(), *c.hz, 0.6);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

TEST(ReferenceRulerDrag, LabelsAndTheOverlayBesideANarrowRuler) {
  Headless h;
  ProjectState project;
  project.document.reference_pitch = 442.0;
  ScaleRulerState state;
  CommandList calls;
  const RulerMapping view{0, 600, 3000, 7000};  // under 11 points per semitone
  const std::array<Color, 26> words{};
  const Rect ruler{{0, 0}, {56, 600}};
  auto draw = [&](Ui& ui) { draw_reference_ruler(ui, ruler, view, project, state, words, calls); };
  h.run(Script{}.idle(1).frames(), draw);
  EXPECT_NE(h.last().shapes->find_text("A4 442.0"), nullptr);
  EXPECT_EQ(h.last().shapes->find_text("440.0"), nullptr);  // no semitone labels at 56 points
  // The marker for 442 Hz sits at about 6907.85, so the press lands on it.
  const float y = view.y(6907.82);
  // The script ends without a release, so the drag is still active in the last frame and its
  // overlay can be examined there.
  h.run(Script{}.press({20, y}).move({20, y - 10}).move({20, y - 12}).frames(), draw);
  ASSERT_TRUE(state.reference_drag);
  // Only the C notes are labelled beside the ruler: the labels lie octaves apart.
  std::vector<double> beside;
  for (const Shape* s : h.last().shapes->of_kind(ShapeKind::Text)) {
    const std::string_view t = h.last().shapes->text(*s);
    // Picks the overlay's labels by their unit and their left edge at 58, which is 2 points to the
    // right of the 56-point ruler. Labels inside the ruler do not match.
    if (t.ends_with(" Hz") && std::abs(s->rect.min.x - 58) < 1) {
      beside.push_back(std::stod(std::string(t)));
    }
  }
  // With a single label the octave check below would hold trivially, so several are required
  // first.
  ASSERT_GE(beside.size(), 3u);
  for (double hz : beside) {
    // Labels an octave or more apart differ by a whole number of octaves, so the logarithm must be
    // close to an integer. The tolerance of 0.01 octave, 12 cents, allows for the rounding in the
    // printed numbers.
    const double octaves = std::log2(hz / beside.front());
    EXPECT_NEAR(octaves, std::round(octaves), 0.01) << hz;
  }
}

}  // namespace
}  // namespace nv::ui
