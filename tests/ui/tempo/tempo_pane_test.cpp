// The tempo pane through the seam: each drag on the curve, the bar row and
// the range row turns into exactly one tempo command (or none) on release.
//
// Fixture: 120 bpm, 4/4, the pane at (0, 0)..(1052, 210), the view showing
// samples 0..480 000 at 48 kHz across x 52..1052: 20 beats, 50 px a beat,
// beat b at x = 52 + 50 b, bar lines every 200 px. The fit gives 105..135 BPM
// over the curve area y 54..210 (156 px), so the curve lies at y = 132.
#include "ui/tempo/tempo_pane.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "commands/runtime/project_state.hpp"
#include "model/music/time_signature.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

const Rect pane{{0, 0}, {1052, 210}};
const TimeToX mapping{52, 1052, 0, 480000};

float bx(double beat) {
  return static_cast<float>(52 + 50 * beat);
}

std::vector<CommandCall> run(TempoPaneState& state, const ProjectState& project,
                             const Script& script, std::optional<std::int64_t> playhead = {}) {
  Headless h;
  std::vector<CommandCall> calls;
  TempoStyle style = tempo_style(true);
  h.run(script.frames(), [&](Ui& ui) {
    draw_tempo_pane(ui, state, pane, playhead, project, mapping, style, calls);
  });
  return calls;
}

json::Value shape(const char* name, double b0, double b1, double delta) {
  json::Value a = json::Value::object();
  a["shape"] = name;
  a["start_beat"] = b0;
  a["end_beat"] = b1;
  a["delta_bpm"] = delta;
  return a;
}

TEST(TempoPane, AreasAndFit) {
  TempoPaneAreas a = tempo_pane_areas(pane, TempoPaneMetrics{}, true);
  EXPECT_EQ(a.control, (Rect{{0, 0}, {1052, 24}}));
  EXPECT_EQ(a.bar, (Rect{{52, 24}, {1052, 40}}));
  EXPECT_EQ(a.range, (Rect{{52, 40}, {1052, 54}}));
  EXPECT_EQ(a.curve, (Rect{{52, 54}, {1052, 190}}));
  EXPECT_EQ(a.file_row, (Rect{{52, 190}, {1052, 210}}));
  EXPECT_EQ(a.axis, (Rect{{0, 40}, {52, 190}}));
  auto [lo, sp] = fit_bpm_range(tempo_map_constant(120, 48000), 0.25, 20, 999);
  EXPECT_DOUBLE_EQ(lo, 105);
  EXPECT_DOUBLE_EQ(sp, 30);
}

TEST(TempoPane, CurveDragsAreClassifiedAndSendOneCommand) {
  const double per_px = 30.0 / 156.0;
  struct Case {
    const char* name;
    std::optional<std::pair<double, double>> selection;
    Vec2 from, to;
    Modifiers mods;
    std::vector<CommandCall> want;
  } cases[] = {
      {"above the curve outside a selection raises from the pressed beat",
       {},
       {bx(2.5), 100},
       {bx(2.5), 70},
       {},
       {{"tempo.shape", shape("raise", 2, 3, 30 * per_px)}}},
      {"below it changes the pressed beat only",
       {},
       {bx(2.5), 150},
       {bx(2.5), 170},
       {},
       {{"tempo.shape", shape("plateau", 2, 3, -20 * per_px)}}},
      {"Alt makes it ten times finer",
       {},
       {bx(2.5), 100},
       {bx(2.5), 70},
       {false, false, true},
       {{"tempo.shape", shape("raise", 2, 3, 3 * per_px)}}},
      {"no vertical movement sends nothing", {}, {bx(2.5), 100}, {bx(3.5), 100}, {}, {}},
      {"on a beat line moves the beat",
       {},
       {bx(2), 100},
       {bx(2.5), 100},
       {},
       {{"tempo.set_beat", json::Value{{"beat", 2.0}, {"sample", 60000.0}}}}},
      {"inside the selection above the curve: hill",
       std::pair{4.0, 12.0},
       {bx(8), 100},
       {bx(8), 90},
       {},
       {{"tempo.shape", shape("hill", 4, 12, 10 * per_px)}}},
      {"just below it: plateau",
       std::pair{4.0, 12.0},
       {bx(8), 140},
       {bx(8), 130},
       {},
       {{"tempo.shape", shape("plateau", 4, 12, 10 * per_px)}}},
      {"far below it: wave",
       std::pair{4.0, 12.0},
       {bx(8), 180},
       {bx(8), 170},
       {},
       {{"tempo.shape", shape("wave", 4, 12, 10 * per_px)}}},
      {"at the ends above: ramp that keeps",
       std::pair{4.0, 12.0},
       {bx(4) + 10, 100},
       {bx(4) + 10, 90},
       {},
       {{"tempo.shape", shape("ramp_keep", 4, 12, 10 * per_px)}}},
      {"at the ends below: ramp that returns",
       std::pair{4.0, 12.0},
       {bx(12) - 10, 150},
       {bx(12) - 10, 140},
       {},
       {{"tempo.shape", shape("ramp_return", 4, 12, 10 * per_px)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState project = new_project_state(48000);
    TempoPaneState state;
    state.selection = c.selection;
    std::vector<CommandCall> calls = run(state, project, Script{}.drag(c.from, c.to, 4, c.mods));
    ASSERT_EQ(calls.size(), c.want.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].name, c.want[i].name);
      for (auto& [k, v] : c.want[i].args.items()) {
        if (v.is_number_float()) {
          EXPECT_NEAR(calls[i].args.at(k).get<double>(), v.get<double>(), 1e-6) << k;
        } else {
          EXPECT_EQ(calls[i].args.at(k), v) << k;
        }
      }
      EXPECT_EQ(calls[i].args.size(), c.want[i].args.size());
    }
    EXPECT_TRUE(std::holds_alternative<std::monostate>(state.gesture));
  }
}

TEST(TempoPane, AssignModeEditsTheSourcesFileTempo) {
  ProjectState project = new_project_state(48000);
  Source s;
  s.id = 7;
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = 480000;
  project.document.sources.push_back(s);
  TempoPaneState state;
  state.mode = 1;
  // Outside a selection, off the beat lines: shift beats by whole beats.
  std::vector<CommandCall> calls =
      run(state, project, Script{}.drag({bx(2.5), 100}, {bx(4.5), 100}));
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].name, "tempo.shift_beats");
  EXPECT_EQ(calls[0].args, (json::Value{{"beats", 2}, {"source", 7}}));
  // The file tempo row: a double-click away from any boundary adds a region.
  calls = run(state, project, Script{}.double_click({bx(6), 200}));
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].name, "tempo.region");
  EXPECT_EQ(calls[0].args.at("action"), "add");
  EXPECT_EQ(calls[0].args.at("source"), 7);
  // Inside a selection, above the curve: a vertical drag inserts a beat.
  state.selection = {{2, 10}};
  calls = run(state, project, Script{}.drag({bx(6), 60}, {bx(6), 40}));
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].name, "tempo.insert_beat");
  EXPECT_DOUBLE_EQ(calls[0].args.at("sample").get<double>(), 144000.0);
}

TEST(TempoPane, RangeRowSelectsWholeBeats) {
  ProjectState project = new_project_state(48000);
  struct Case {
    const char* name;
    float from, to;
    std::pair<double, double> want;
  } cases[] = {
      {"backwards from 4.6 to 2.2", bx(4.6), bx(2.2), {2, 5}},
      {"both nearest beat 3", bx(2.8), bx(3.3), {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoPaneState state;
    EXPECT_TRUE(run(state, project, Script{}.drag({c.from, 47}, {c.to, 47})).empty());
    ASSERT_TRUE(state.selection.has_value());
    EXPECT_EQ(*state.selection, c.want);
  }
  TempoPaneState state;
  state.selection = {{1, 2}};
  run(state, project, Script{}.click({bx(5), 47}));
  EXPECT_FALSE(state.selection.has_value());
}

TEST(TempoPane, BarRowEditsTimeSignaturesAndBarLines) {
  ProjectState project = new_project_state(48000);
  TempoPaneState state;
  std::vector<CommandCall> calls = run(state, project, Script{}.drag({bx(4), 32}, {bx(5.1), 32}));
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0], (CommandCall{"tempo.move_bar_line", {{"bar", 1}, {"beats", 1}}}));

  // Away from lines and labels: an explicit signature equal to the current one.
  calls = run(state, project, Script{}.double_click({bx(6), 32}));
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0], (CommandCall{"tempo.set_time_signature",
                                   {{"bar", 1}, {"numerator", 4}, {"denominator", 4}}}));
  EXPECT_EQ(state.time_signature_dialog, 1);

  // The first signature's label opens its dialog and never removes it.
  state.time_signature_dialog.reset();
  calls = run(state, project, Script{}.double_click({bx(0) + 2, 32}));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(state.time_signature_dialog, 0);

  // A later signature's bar line removes it; an automatic one under its label is confirmed.
  set_time_signature(project.document.time_signatures, 2, 3, 4, true);
  calls = run(state, project, Script{}.double_click({bx(8), 32}));
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0], (CommandCall{"tempo.remove_time_signature", {{"bar", 2}}}));
  calls = run(state, project, Script{}.double_click({bx(8) + 20, 32}));
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0], (CommandCall{"tempo.keep_time_signature", {{"bar", 2}}}));
}

TEST(TempoPane, CtrlArrowsAndCtrlA) {
  ProjectState project = new_project_state(48000);
  Modifiers ctrl{true, false, false};
  Modifiers ctrl_alt{true, false, true};
  TempoPaneState state;
  std::vector<CommandCall> calls =
      run(state, project, Script{}.move({bx(3), 120}).key(Key::ArrowUp, ctrl), 100000);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0], (CommandCall{"tempo.shape", shape("raise", 4, 5, 1.0)}));
  calls = run(state, project,
              Script{}.move({bx(3), 120}).key(Key::A, ctrl).key(Key::ArrowDown, ctrl_alt));
  EXPECT_EQ(state.selection, (std::pair<double, double>{0, 1}));
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].args.at("shape"), "plateau");
  EXPECT_NEAR(calls[0].args.at("delta_bpm").get<double>(), -0.1, 1e-12);
  // Over the bar row the keys are not the pane's.
  calls = run(state, project, Script{}.move({bx(3), 30}).key(Key::ArrowUp, ctrl));
  EXPECT_TRUE(calls.empty());
}

// The pane claims the keys it reads (so that neither the editor's shortcuts
// nor a plug-in's host get them too) in the frame that reads them, exactly
// where and while they are its own: Ctrl+A and Ctrl+Up/Down with the command
// modifier held over the range row, the axis or the curve. Every other key,
// Ctrl+S among them, stays free.
TEST(TempoPane, ClaimsTheKeysItReads) {
  ProjectState project = new_project_state(48000);
  const Modifiers ctrl{.ctrl = true}, command{.command = true}, shift{.shift = true};
  const struct {
    const char* name;
    Vec2 at;
    Key key;
    Modifiers held;
    bool claimed;
  } cases[] = {
      {"ctrl+up over the curve", {bx(3), 120}, Key::ArrowUp, ctrl, true},
      {"ctrl+down over the curve", {bx(3), 120}, Key::ArrowDown, ctrl, true},
      {"ctrl+a over the curve", {bx(3), 120}, Key::A, ctrl, true},
      {"command+a over the axis", {20, 120}, Key::A, command, true},
      {"ctrl+up over the range row", {bx(3), 45}, Key::ArrowUp, ctrl, true},
      {"ctrl+s over the curve", {bx(3), 120}, Key::S, ctrl, false},
      {"ctrl+space over the curve", {bx(3), 120}, Key::Space, ctrl, false},
      {"up with nothing held over the curve", {bx(3), 120}, Key::ArrowUp, {}, false},
      {"shift+up over the curve", {bx(3), 120}, Key::ArrowUp, shift, false},
      {"ctrl+up over the bar row", {bx(3), 30}, Key::ArrowUp, ctrl, false},
      {"ctrl+up below the pane", {bx(3), 400}, Key::ArrowUp, ctrl, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempoPaneState state;
    std::vector<CommandCall> calls;
    TempoStyle style = tempo_style(true);
    Headless h;
    KeyClaims seen;  // every frame's claims together
    bool ever_whole_keyboard = false;
    h.run(
        Script{}.move(c.at).key(c.key, c.held).idle().frames(),
        [&](Ui& ui) { draw_tempo_pane(ui, state, pane, {}, project, mapping, style, calls); },
        [&](std::size_t, const FrameOutput& out) {
          ASSERT_NE(out.requests, nullptr);
          for (std::size_t k = 0; k < seen.keys.size(); ++k)
            seen.keys[k] = seen.keys[k] || out.requests->claimed_keys.keys[k];
          ever_whole_keyboard = ever_whole_keyboard || out.requests->holds_focus;
        });
    EXPECT_EQ(seen.claimed(c.key), c.claimed);
    for (std::size_t k = 0; k < seen.keys.size(); ++k)
      if (static_cast<Key>(k) != c.key) {
        EXPECT_FALSE(seen.keys[k]) << key_name(static_cast<Key>(k));
      }
    EXPECT_FALSE(ever_whole_keyboard) << "the pane never holds the whole keyboard";
    EXPECT_FALSE(h.last().requests->claimed_keys.claimed(c.key)) << "claims last one frame";
  }
}

TEST(TempoPane, AxisDoubleClickRefitsAndDragZooms) {
  ProjectState project = new_project_state(48000);
  TempoPaneState state;
  run(state, project, Script{}.drag({20, 45}, {20, 200}));  // upper third: span shrinks
  ASSERT_TRUE(state.bpm_range.has_value());
  EXPECT_DOUBLE_EQ(state.bpm_range->first, 105);
  EXPECT_DOUBLE_EQ(state.bpm_range->second, 20);  // never below the minimum span
  run(state, project, Script{}.double_click({20, 120}));
  EXPECT_DOUBLE_EQ(state.bpm_range->second, 30);  // fitted again
}

TEST(TempoPane, DrawsOneCurveLinePerPointAndClampsFarTempi) {
  ProjectState project = new_project_state(48000);
  TempoPaneState state;
  state.bpm_range = {{200, 30}};  // 120 bpm lies far below the view
  Headless h;
  std::vector<CommandCall> calls;
  TempoStyle style = tempo_style(true);
  h.run(Script{}.idle().frames(), [&](Ui& ui) {
    draw_tempo_pane(ui, state, pane, std::nullopt, project, mapping, style, calls);
  });
  int curve_lines = 0;
  for (const Shape* s : h.last().shapes->of_kind(ShapeKind::Path)) {
    if (s->stroke.width == 2.0F && s->stroke.color == style[6]) {
      ++curve_lines;
      EXPECT_FLOAT_EQ(s->rect.min.y, 210);
    }
  }
  EXPECT_EQ(curve_lines, 1);
}

// The pane walks the map instead of searching it for each beat line and
// piece: the values must be those of the map's own conversions, for beats
// that rise, fall back, repeat, and lie before and past the points.
TEST(TempoPane, WalkedConversionsEqualTheMapsOwn) {
  TempoMap one = tempo_map_constant(100, 48000);
  TempoMap map;
  map.sample_rate = 48000;
  map.points = {{0, 0}, {1, 24000}, {1, 24000}, {2, 50000}, {4, 90000}, {7, 130000}};
  for (const TempoMap* m : {&one, &map}) {
    BeatToSample walk(*m);
    for (double b : {-2.0, -0.5, 0.0, 0.25, 1.0, 1.0, 1.5, 3.9, 4.0, 6.5, 9.0, 2.2, 0.1, 12.0}) {
      SCOPED_TRACE(b);
      EXPECT_EQ(walk(b), tempo_map_beat_to_sample(*m, b));
    }
    std::vector<TempoPiece> pieces;
    for (auto [first, last] : {std::pair{-5000.0, 200000.0}, std::pair{24000.0, 60000.0},
                               std::pair{30000.0, 31000.0}, std::pair{140000.0, 150000.0}}) {
      tempo_segments(*m, first, last, pieces);
      ASSERT_FALSE(pieces.empty());
      EXPECT_EQ(pieces.front().start, first);
      EXPECT_EQ(pieces.back().end, last);
      for (const TempoPiece& p : pieces)
        EXPECT_EQ(p.bpm, tempo_map_bpm_at_sample(*m, (p.start + p.end) / 2)) << p.start;
    }
  }
}

}  // namespace
}  // namespace nv::ui
