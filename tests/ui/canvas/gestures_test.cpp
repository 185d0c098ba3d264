// Canvas input through the seam: scripted clicks, drags, double clicks and
// wheel turns over the three-note fixture, each to the exact command calls.
#include "ui/canvas/gestures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas_fixture.hpp"
#include "ui/canvas/rail.hpp"

namespace nv::ui {
namespace {

using test::canvas_project;
using test::run_canvas;

// Joins the calls into one string, one line per call, so a single string comparison covers names,
// arguments, order and count, and a failure prints both lists in full. An empty list gives an
// empty string, which is how the rows that expect nothing are matched.
std::string calls_text(const std::vector<CommandCall>& calls) {
  std::string s;
  for (const auto& c : calls) s += c.name + " " + c.args.dump() + "\n";
  return s;
}

// Expected calls as "name {json}" lines; the JSON is normalised by parsing.
std::string expect_text(const std::vector<std::pair<const char*, const char*>>& calls) {
  // Must build the same layout as calls_text, name, space, dumped JSON, newline, because the two
  // results are compared as plain strings. The name goes into a std::string, so a null name must
  // not be passed in; the double click table branches on that before it calls here.
  std::string s;
  for (auto [name, args] : calls)
    s += std::string(name) + " " + json::Value::parse(args).dump() + "\n";
  return s;
}

// The braces are positional: Ctrl, Shift, Alt, then a fourth flag that stays false throughout.
// Rows that need Ctrl and Shift together spell out Modifiers{true, true, false, false}.
const Modifiers none{};
const Modifiers alt{false, false, true, false};
const Modifiers shift{false, true, false, false};
const Modifiers ctrl{true, false, false, false};

// One scripted drag and the full list of commands it must queue. The list is exact and ordered: a
// missing selection command or an additional note command fails the row just as a wrong value
// does.
struct DragCase {
  const char* name;
  Tool tool;
  Vec2 from, to;
  Modifiers mods;
  std::vector<std::pair<const char*, const char*>> expect;
  // Runs on the fresh project before the drag, for rows that need another snap, grid, selection or
  // mode. The default leaves it empty, so most rows can omit it.
  std::function<void(ProjectState&)> setup = {};
};

TEST(CanvasDrag, EachToolTurnsOneDragIntoItsCommand) {
  // Note 1 covers x 100 to 300 around y 250, so the presses at y 250 between those ends land on
  // it. The rows expect this selection first, since the note command that follows addresses
  // "selected" and would otherwise act on the old selection.
  const char* sel1 = R"({"select":"ids:1"})";
  // One point is 100 samples across and 2 cents up: 60 points up is 120 cents, sent as 1.0
  // semitone under chromatic snap and as 120 raw cents with Alt. A fade length is a share of the
  // note: released at x 200, the fade-in is (200 - 100) / 200 = 0.5; released at x 260, the
  // fade-out is (300 - 260) / 200 = 0.2, and the long decimal in that row is 0.2 held as a float
  // and widened to double.
  std::vector<DragCase> cases = {
      {"main up 120 cents, chromatic snap",
       Tool::main,
       {200, 250},
       {200, 190},
       none,
       {{"selection.set", sel1}, {"note.set_pitch", R"({"select":"selected","semitones":1.0})"}}},
      {"main up 120 cents with Alt",
       Tool::main,
       {200, 250},
       {200, 190},
       alt,
       {{"selection.set", sel1},
        {"note.set_pitch", R"({"select":"selected","offset_cents":120.0})"}}},
      {"main up 120 cents, snap none",
       Tool::main,
       {200, 250},
       {200, 190},
       none,
       {{"selection.set", sel1},
        {"note.set_pitch", R"({"select":"selected","offset_cents":120.0})"}},
       [](ProjectState& p) { p.document.prefs.pitch_snap = PitchSnap::none; }},
      {"main right 50 points, grid off",
       Tool::main,
       {200, 250},
       {250, 252},
       none,
       {{"selection.set", sel1}, {"note.move", R"({"select":"selected","samples":5000})"}}},
      {"main right with Alt, grid on: raw distance",
       Tool::main,
       {200, 250},
       {250, 250},
       alt,
       {{"selection.set", sel1}, {"note.move", R"({"select":"selected","samples":5000})"}},
       [](ProjectState& p) {
         // The same grid and the same 50 points as the quarter grid row, so the two differ in Alt
         // alone: with it the distance stays 50 * 100 = 5000 samples, without it the move becomes
         // 24000.
         p.document.prefs.time_grid = TimeGridNote{4, false};
       }},
      {"main right, quarter grid keeps the note's offset",
       Tool::main,
       {200, 250},
       {250, 250},
       none,
       {{"selection.set", sel1}, {"note.move", R"({"select":"selected","samples":24000})"}},
       [](ProjectState& p) {
         // The raw distance is 5000 samples, but the expected move is 24000. Note 1 starts at
         // 10000 and so lands on 34000, not on a grid line: the move is snapped, while the note's
         // own distance from the grid is kept.
         p.document.prefs.time_grid = TimeGridNote{4, false};
       }},
      {"main at the start edge, vertical travel still stretches",
       Tool::main,
       {104, 250},
       {104, 200},
       none,
       {{"selection.set", sel1},
        {"note.stretch", R"({"select":"selected","edge":"start","samples":0})"}}},
      {"main at the end edge",
       Tool::main,
       {297, 250},
       {327, 250},
       none,
       {{"selection.set", sel1},
        {"note.stretch", R"({"select":"selected","edge":"end","samples":3000})"}}},
      {"time at the start edge",
       Tool::time,
       {102, 250},
       {82, 250},
       none,
       {{"selection.set", sel1},
        {"note.stretch", R"({"select":"selected","edge":"start","samples":-2000})"}}},
      {"a 15-point blob has no edge: its left end moves pitch",
       Tool::main,
       {401, 100},
       {401, 50},
       none,
       {{"selection.set", R"({"select":"ids:2"})"},
        {"note.set_pitch", R"({"select":"selected","semitones":1.0})"}}},
      {"pitch sideways does nothing",
       Tool::pitch,
       {200, 250},
       {260, 250},
       none,
       {{"selection.set", sel1}}},
      {"time vertically does nothing",
       Tool::time,
       {200, 250},
       {200, 190},
       none,
       {{"selection.set", sel1}}},
      {"formant up 10",
       Tool::formant,
       {200, 250},
       {200, 240},
       none,
       {{"selection.set", sel1},
        {"note.set_formant", R"({"select":"selected","value":50.0,"relative":true})"}}},
      {"amplitude up 10",
       Tool::amplitude,
       {200, 250},
       {200, 240},
       none,
       {{"selection.set", sel1},
        {"note.set_gain", R"({"select":"selected","value":2.0,"relative":true})"}}},
      {"modulation down 20",
       Tool::pitch_modulation,
       {200, 250},
       {200, 270},
       none,
       {{"selection.set", sel1},
        {"note.set_pitch_curve_scale",
         R"({"select":"selected","modulation_pct":-20.0,"relative":true})"}}},
      {"drift up 20",
       Tool::pitch_drift,
       {200, 250},
       {200, 230},
       none,
       {{"selection.set", sel1},
        {"note.set_pitch_curve_scale",
         R"({"select":"selected","drift_pct":20.0,"relative":true})"}}},
      {"sibilant balance up 30",
       Tool::sibilant_balance,
       {200, 250},
       {200, 220},
       none,
       {{"selection.set", sel1},
        {"note.set_sibilant_balance", R"({"select":"selected","value":30.0,"relative":true})"}}},
      {"attack speed 300 up is clamped",
       Tool::attack_speed,
       {600, 400},
       {600, 100},
       none,
       {{"selection.set", R"({"select":"ids:3"})"},
        {"note.set_attack_speed", R"({"select":"selected","value":100.0})"}}},
      {"zoom 100 right and 100 down",
       Tool::zoom,
       {200, 250},
       {300, 350},
       none,
       {{"selection.set", sel1}, {"view.zoom", R"({"time_factor":1.5,"pitch_factor":0.5})"}}},
      {"time handle where the drag began",
       Tool::time_handle,
       {200, 250},
       {250, 250},
       none,
       {{"selection.set", sel1},
        {"note.add_time_handle", R"({"note":1,"position":20000,"samples":5000})"}}},
      {"fade pressed in the first half sets the fade-in",
       Tool::fade,
       {150, 250},
       {200, 250},
       none,
       {{"selection.set", sel1},
        {"note.fade", R"({"select":"selected","fade_in":{"length":0.5,"curve":0.0}})"}}},
      {"fade pressed in the second half sets the fade-out",
       Tool::fade,
       {250, 250},
       {260, 260},
       none,
       {{"selection.set", sel1},
        {"note.fade",
         R"({"select":"selected","fade_out":{"length":0.20000000298023224,"curve":0.0}})"}}},
      {"starting point with assignment mode off",
       Tool::starting_point,
       {200, 250},
       {240, 250},
       none,
       {{"selection.set", sel1}}},
      {"starting point in assignment mode",
       Tool::starting_point,
       {200, 250},
       {240, 250},
       none,
       {{"selection.set", sel1}, {"assign.set_starting_point", R"({"note":1,"position":24000})"}},
       [](ProjectState& p) { p.document.assignment_mode = true; }},
      {"starting point at the note's end stops one sample short",
       Tool::starting_point,
       {200, 250},
       {320, 250},
       none,
       {{"selection.set", sel1}, {"assign.set_starting_point", R"({"note":1,"position":29999})"}},
       [](ProjectState& p) { p.document.assignment_mode = true; }},
      {"separation tool drags do nothing",
       Tool::note_separation,
       {200, 250},
       {200, 200},
       none,
       {{"selection.set", sel1}}},
      {"a drag on a selected note keeps the selection",
       Tool::main,
       {200, 250},
       {200, 190},
       none,
       {{"note.set_pitch", R"({"select":"selected","semitones":1.0})"}},
       [](ProjectState& p) {
         // Listed out of order on purpose of the check below: the selection must come through
         // untouched, order included. As note 1 is already in it, no selection.set is expected,
         // and the pitch command reaches both notes.
         p.document.selection = {3, 1};
       }},
      {"Shift with a tool other than Main adds the note",
       Tool::pitch,
       {200, 250},
       {200, 190},
       shift,
       {{"selection.add", sel1}, {"note.set_pitch", R"({"select":"selected","semitones":1.0})"}}},
      {"empty canvas: a lasso",
       Tool::formant,
       {700, 50},
       {800, 150},
       none,
       {{"selection.lasso",
         R"({"start":70000.0,"end":80000.0,"pitch_low":6700.0,"pitch_high":6900.0,"add":false})"}}},
      {"empty canvas, Ctrl: a lasso that adds",
       Tool::zoom,
       {800, 150},
       {700, 50},
       ctrl,
       {{"selection.lasso",
         R"({"start":70000.0,"end":80000.0,"pitch_low":6700.0,"pitch_high":6900.0,"add":true})"}}},
  };
  // Project, harness and canvas state are built anew for each row, because the state carries the
  // anchor, the gesture and the preview queue from one drag to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState p = canvas_project();
    p.view.tool = c.tool;
    // Calling an empty std::function throws, so rows without a setup have to be skipped here.
    if (c.setup) c.setup(p);
    // Taken after the setup, so that a selection the setup made counts as the starting point and
    // not as a change made by the drag.
    const ProjectState before = p;
    Headless h;
    CanvasState st;
    auto calls = run_canvas(h, st, p, Script{}.drag(c.from, c.to, 4, c.mods));
    EXPECT_EQ(calls_text(calls), expect_text(c.expect));
    // The release has to put the gesture back to none; a leftover kind would leak into the next
    // press on the same state.
    EXPECT_EQ(st.gesture.kind, GestureKind::none);
    EXPECT_EQ(p.document.selection, before.document.selection);  // only commands change it
  }
}

TEST(CanvasDrag, ScrollQueuesOneScrollPerDraggedFrameAndNoneAtTheRelease) {
  ProjectState p = canvas_project();
  p.view.tool = Tool::scroll;
  Headless h;
  CanvasState st;
  auto calls = run_canvas(h, st, p, Script{}.drag({200, 250}, {300, 200}, 4));
  // Fatal on purpose, since calls.back() below is undefined on an empty list.
  ASSERT_FALSE(calls.empty());
  for (const auto& c : calls) EXPECT_EQ(c.name, "view.scroll");
  // The last dragged frame is at the release point: 100 points right moves
  // the view 10 000 samples back, 50 points up moves it 100 cents down.
  EXPECT_DOUBLE_EQ(calls.back().args["samples"].get<double>(), -10000.0);
  // The last call carries the whole travel since the press, 50 points * 2 cents, not the step from
  // the frame before it. The count below is an upper bound: a frame that queues nothing is
  // allowed, but the release may not add a fifth call.
  EXPECT_DOUBLE_EQ(calls.back().args["cents"].get<double>(), -100.0);
  EXPECT_LE(calls.size(), 4u);
}

// Paint select through the gesture functions, step by step.
TEST(CanvasDrag, PaintSelectListUndoesItsLastStep) {
  ProjectState p = canvas_project();
  CanvasState st;
  // Hit testing works from these boxes, and no frame is run here to fill them, so they are written
  // by hand. Each holds its rectangle, the note id and the y of its centre, and matches the place
  // where the fixture's note is drawn.
  st.blob_hits = {{{{100, 227}, {300, 273}}, 1, 250},
                  {{{400, 77}, {415, 123}}, 2, 100},
                  {{{500, 377}, {700, 423}}, 3, 400}};
  CommandList out;
  const CanvasMapping m = test::canvas_mapping(p);
  // Shift at the press makes this a paint select, and the pressed note is already the first entry
  // of the list. With the Pitch tool the same press queues selection.add and goes on as a note
  // drag, as the drag table shows.
  begin_canvas_drag({200, 250}, p, shift, st, out);
  ASSERT_EQ(st.gesture.kind, GestureKind::paint_select);
  auto over = [&](Vec2 q) { drag_canvas(q, m, p, st, out); };
  over({407, 100});
  over({600, 400});
  EXPECT_EQ(st.gesture.painted, (std::vector<std::uint64_t>{1, 2, 3}));
  // Note 2 is the last but one entry of {1, 2, 3}, so coming back to it takes 3 off again. Going
  // back along the path thus undoes it step by step.
  over({407, 100});
  EXPECT_EQ(st.gesture.painted, (std::vector<std::uint64_t>{1, 2}));
  over({407, 100});  // resting changes nothing
  EXPECT_EQ(st.gesture.painted, (std::vector<std::uint64_t>{1, 2}));
  over({200, 250});
  EXPECT_EQ(st.gesture.painted, (std::vector<std::uint64_t>{1}));
  // The pointer jumps from note 1 straight to note 3. Note 2 was undone before and no position in
  // between is reported, so it stays out of the list.
  over({600, 400});
  EXPECT_EQ(st.gesture.painted, (std::vector<std::uint64_t>{1, 3}));
  // Painting changes the list in the gesture and nothing else. The notes are sent at the release
  // as one selection.add, so a note that was painted and undone never reaches the command list.
  EXPECT_TRUE(out.empty());
  end_canvas_drag({600, 400}, m, p, shift, st, out);
  EXPECT_EQ(calls_text(out), expect_text({{"selection.add", R"({"select":"ids:1,3"})"}}));
}

TEST(CanvasDrag, AnUndecidedAxisCommitsNothingForMainPitchAndTime) {
  ProjectState p = canvas_project();
  CanvasState st;
  const CanvasMapping m = test::canvas_mapping(p);
  // The travel of (2, -2) is about 2.83 points, too short to settle an axis. These tools pick
  // their command by axis, so without one they must queue nothing rather than a move by a tiny
  // amount.
  for (Tool t : {Tool::main, Tool::pitch, Tool::time, Tool::time_handle}) {
    p.view.tool = t;
    CommandList out;
    // The commit is called directly with a chosen zone, axis and note id, which gives a
    // combination that is awkward to reach through a scripted drag.
    commit_note_drag({200, 250}, {202, 248}, DragZone::body, DragAxis::undecided, 1, m, p, none, st,
                     out);
    EXPECT_TRUE(out.empty()) << tool_name(t);
  }
  // The value tools act on any axis; a fade of a vanished note queues a no-op.
  p.view.tool = Tool::fade;
  CommandList out;
  // Note 99 does not exist in the project. The fade needs the note's extent to work out its
  // length, so the commit falls back to view.get, which asks for data and edits nothing.
  commit_note_drag({200, 250}, {220, 250}, DragZone::body, DragAxis::horizontal, 99, m, p, none, st,
                   out);
  EXPECT_EQ(calls_text(out), expect_text({{"view.get", "{}"}}));
}

TEST(CanvasDrag, AxisLocksAtFourPointsAndATieIsHorizontal) {
  ProjectState p = canvas_project();
  const CanvasMapping m = test::canvas_mapping(p);
  // The threshold is the straight-line travel from the press at (200, 250), and reaching exactly 4
  // is enough. (203, 253) is about 4.24 points away with equal parts, which pins down the tie.
  struct Case {
    Vec2 to;
    DragAxis axis;
  } cases[] = {{{202, 252}, DragAxis::undecided},   // 2.83 points
               {{204, 250}, DragAxis::horizontal},  // exactly 4
               {{200, 246}, DragAxis::vertical},
               {{203, 253}, DragAxis::horizontal}};  // |dx| = |dy|
  for (const auto& c : cases) {
    CanvasState st;
    st.blob_hits = {{{{100, 227}, {300, 273}}, 1, 250}};
    CommandList out;
    begin_canvas_drag({200, 250}, p, none, st, out);
    drag_canvas(c.to, m, p, st, out);
    EXPECT_EQ(st.gesture.axis, c.axis) << c.to.x << "," << c.to.y;
    // Fifty points straight down, which would be vertical if the axis were worked out again; the
    // horizontal rows would then flip. The undecided row is left out of the check below, as it may
    // settle on an axis at this point.
    drag_canvas(Vec2{200, 300}, m, p, st, out);  // never changes once decided
    if (c.axis != DragAxis::undecided) {
      EXPECT_EQ(st.gesture.axis, c.axis);
    }
  }
}

TEST(CanvasDrag, DragPreviewStartsFollowsTheRoundedPitchAndStops) {
  struct Case {
    const char* name;
    PitchSnap snap;
    Modifiers mods;
    // Cents of the final pitch event. The drag is 75 points up, 150 cents, exactly between two
    // semitones: chromatic snap takes it to 200, while no snap or Alt leaves 150.
    double last;
  } cases[] = {{"snap none", PitchSnap::none, none, 150},
               {"chromatic rounds half away from zero", PitchSnap::chromatic, none, 200},
               {"Alt bypasses the snap", PitchSnap::chromatic, alt, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState p = canvas_project();
    p.view.tool = Tool::pitch;
    p.document.prefs.pitch_snap = c.snap;
    Headless h;
    CanvasState st;
    run_canvas(h, st, p, Script{}.drag({200, 250}, {200, 175}, 3, c.mods));
    // At least a start, one pitch and a stop. This also guards the size() - 2 index below, which
    // would wrap around on a shorter queue.
    ASSERT_GE(st.preview_queue.size(), 3u);
    EXPECT_EQ(st.preview_queue.front().kind, DragPreviewEvent::Kind::start);
    EXPECT_EQ(st.preview_queue.front().note, 1u);
    EXPECT_EQ(st.preview_queue.back().kind, DragPreviewEvent::Kind::stop);
    // The stop is the last event, so the one before it is the pitch heard at the end of the drag.
    // It has to agree with the snapping rule, or the preview would sound a different pitch from
    // the one the snap gives.
    const auto& last = st.preview_queue[st.preview_queue.size() - 2];
    EXPECT_EQ(last.kind, DragPreviewEvent::Kind::pitch);
    EXPECT_DOUBLE_EQ(last.cents, c.last);
    EXPECT_FALSE(st.preview_active);
  }
  ProjectState p = canvas_project();
  // With monitoring off the queue has to stay empty altogether; a lone stop without its start
  // would also fail here.
  p.document.prefs.monitor_when_editing = false;
  Headless h;
  CanvasState st;
  run_canvas(h, st, p, Script{}.drag({200, 250}, {200, 175}, 3));
  EXPECT_TRUE(st.preview_queue.empty());
}

// A drag that ends without a release over the window (the pointer left it,
// another window took the focus) still ends as one note command, the one a
// release at the last place the pointer was seen gives, and stops the
// preview.
TEST(CanvasDrag, ADragEndedByTheWindowCommitsWhereThePointerWasLastSeen) {
  // The end point is 50 points straight up, or 100 cents. For the Time tool that is vertical
  // travel, so its reference run holds the selection command and no note command.
  const Vec2 from{200, 250}, last{200, 200};
  struct Case {
    const char* name;
    Script script;
  } cases[] = {
      {"the window loses the focus", Script{}.press(from).move({200, 225}).move(last).focus(false)},
      {"the pointer leaves, then the focus goes",
       Script{}.press(from).move({200, 225}).move(last).pointer_gone().idle(2).focus(false)},
      {"the focus goes, then the window's own late release",
       Script{}.press(from).move({200, 225}).move(last).focus(false).release(last)},
  };
  for (Tool tool : {Tool::main, Tool::pitch, Tool::time}) {
    ProjectState p = canvas_project();
    p.view.tool = tool;
    Headless plain_h;
    CanvasState plain_st;
    // The reference is an ordinary drag in two steps over the same path, passing (200, 225) as the
    // scripts do. Comparing with it, and not with literals, ties the interrupted drag to whatever
    // a normal release gives.
    const auto plain = run_canvas(plain_h, plain_st, p, Script{}.drag(from, last, 2));
    ASSERT_FALSE(plain.empty());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + tool_id(static_cast<std::uint8_t>(tool)));
      Headless h;
      CanvasState st;
      // The script is copied because the case is const, and the idle frame gives the canvas one
      // more pass after the last event. In the third case the late release must not commit a
      // second time, which would show up as a doubled note command.
      const auto calls = run_canvas(h, st, p, Script{c.script}.idle());
      EXPECT_EQ(calls_text(calls), calls_text(plain));
      EXPECT_EQ(st.gesture.kind, GestureKind::none);
      EXPECT_FALSE(st.preview_active);
      // The queue may be empty for a tool that previews nothing, and back() on it would be
      // undefined.
      if (!st.preview_queue.empty()) {
        EXPECT_EQ(st.preview_queue.back().kind, DragPreviewEvent::Kind::stop);
      }
    }
  }
}

// --- clicks -------------------------------------------------------------------

TEST(CanvasClick, SelectionByModifierAndAnchor) {
  // Each row gives the selection and anchor before a click, then the commands and the anchor after
  // it. The anchor belongs to the canvas state and not to the document, so the click itself
  // updates it, even though no command has been applied yet.
  struct Case {
    const char* name;
    Tool tool;
    Vec2 at;
    Modifiers mods;
    std::vector<std::uint64_t> selection;
    std::optional<std::uint64_t> anchor;
    std::vector<std::pair<const char*, const char*>> expect;
    std::optional<std::uint64_t> anchor_after;
  };
  // The anchor follows a note that is set or added, and stays where it was when the click clears,
  // removes or selects a range. So Shift from anchor 1 to note 3 gives 1,2,3 and keeps 1 as the
  // anchor, ready for another range from the same note.
  std::vector<Case> cases = {
      {"plain click",
       Tool::main,
       {200, 250},
       none,
       {},
       {},
       {{"selection.set", R"({"select":"ids:1"})"}},
       1},
      {"2 points outside still hits",
       Tool::main,
       {98, 250},
       none,
       {},
       {},
       {{"selection.set", R"({"select":"ids:1"})"}},
       1},
      {"3 points outside clears",
       Tool::main,
       {97, 250},
       none,
       {},
       2,
       {{"selection.clear", "{}"}},
       2},
      {"empty canvas clears whatever the modifiers",
       Tool::main,
       {900, 20},
       shift,
       {1},
       1,
       {{"selection.clear", "{}"}},
       1},
      {"Shift without an anchor adds",
       Tool::main,
       {407, 100},
       shift,
       {},
       {},
       {{"selection.add", R"({"select":"ids:2"})"}},
       2},
      {"Shift on the anchor adds",
       Tool::main,
       {407, 100},
       shift,
       {},
       2,
       {{"selection.add", R"({"select":"ids:2"})"}},
       2},
      {"Shift from an anchor selects the range",
       Tool::main,
       {600, 400},
       shift,
       {1},
       1,
       {{"selection.set", R"({"select":"ids:1,2,3"})"}},
       1},
      {"Ctrl on a selected note removes it",
       Tool::main,
       {200, 250},
       ctrl,
       {1, 3},
       3,
       {{"selection.remove", R"({"select":"ids:1"})"}},
       3},
      {"Ctrl on an unselected note adds it",
       Tool::main,
       {200, 250},
       ctrl,
       {3},
       3,
       {{"selection.add", R"({"select":"ids:1"})"}},
       1},
      {"Ctrl+Shift from an anchor selects the range",
       Tool::main,
       {200, 250},
       Modifiers{true, true, false, false},
       {3},
       3,
       {{"selection.set", R"({"select":"ids:1,2,3"})"}},
       3},
      {"separation type: start edge",
       Tool::separation_type,
       {102, 250},
       none,
       {},
       {},
       {{"note.set_separation_type", R"({"select":"ids:1"})"}},
       {}},
      {"separation type: body does nothing",
       Tool::separation_type,
       {200, 250},
       none,
       {},
       {},
       {},
       {}},
      {"separation type: empty canvas keeps the selection",
       Tool::separation_type,
       {900, 20},
       none,
       {1},
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState p = canvas_project();
    p.view.tool = c.tool;
    // Ctrl reads this list to choose between add and remove: note 1 in {1, 3} is removed, in {3}
    // it is added.
    p.document.selection = c.selection;
    Headless h;
    CanvasState st;
    st.anchor = c.anchor;
    auto calls = run_canvas(h, st, p, Script{}.click(c.at, PointerButton::Primary, c.mods));
    EXPECT_EQ(calls_text(calls), expect_text(c.expect));
    EXPECT_EQ(st.anchor, c.anchor_after);
  }
}

TEST(CanvasClick, RangesAcrossSourcesAndMissingNotes) {
  ProjectState p = canvas_project();
  Source other;
  other.id = 2;
  // Note 10 starts at sample 0, long before note 3 at 50000, but sits in the second source. The
  // first check below still expects 3 before 10, so a range is not ordered by time across sources.
  other.notes = {test::make_note(10, 0, 5000, 6000)};
  p.document.sources.push_back(other);
  EXPECT_EQ(note_range_ids(p, 3, 10), (std::vector<std::uint64_t>{3, 10}));
  // An end that no longer exists, such as an anchor whose note is gone, drops out and leaves the
  // other end alone. The next check gives the ends in reverse and still gets 2 before 3.
  EXPECT_EQ(note_range_ids(p, 99, 2), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(note_range_ids(p, 3, 2), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(join_ids(std::vector<std::uint64_t>{12, 13, 15}), "ids:12,13,15");
}

TEST(CanvasHit, TopmostBlobAndZonesAtTheEdges) {
  // The boxes overlap between x 130 and 140. The first is 40 points wide and has edge zones, the
  // second is 15 wide and is body throughout. The rows also fix the margin around a box: 2 points
  // outside still hits (y 98), 2.5 does not (y 97.5).
  std::vector<BlobHit> hits = {{{{100, 100}, {140, 120}}, 1, 110},
                               {{{130, 100}, {145, 120}}, 2, 110}};
  struct Case {
    Vec2 at;
    std::optional<std::uint64_t> note;
    DragZone zone;
  } cases[] = {
      {{104, 110}, 1, DragZone::start_edge},  // 4 inside a 40-point blob's left end
      {{98, 110}, 1, DragZone::start_edge},   // in the tolerance margin
      {{110, 110}, 1, DragZone::body},
      {{135, 110}, 2, DragZone::body},  // overlap: the later blob; 15 wide has no edges
      {{131, 110}, 2, DragZone::body},
      {{110, 97.5f}, std::nullopt, DragZone::body},
      {{110, 98}, 1, DragZone::body},
      {{147, 110}, 2, DragZone::body},
      {{148, 110}, std::nullopt, DragZone::body},
  };
  for (const auto& c : cases) {
    auto h = hit_blob(c.at, hits);
    // Fatal, so that *c.note below is not read when a hit turns up where the row expects none.
    ASSERT_EQ(h.has_value(), c.note.has_value()) << c.at.x << "," << c.at.y;
    if (h) {
      EXPECT_EQ(h->note, *c.note);
      EXPECT_EQ(h->zone, c.zone) << c.at.x;
    }
  }
  // Point 137 is 3 points inside the right end of the first blob, but in the list above the second
  // blob covers it. The end edge can be checked there once that blob is left out.
  std::vector<BlobHit> wide = {{{{100, 100}, {140, 120}}, 1, 110}};
  EXPECT_EQ(hit_blob({137, 110}, wide)->zone, DragZone::end_edge);
}

// --- double clicks ------------------------------------------------------------

TEST(CanvasDoubleClick, EachToolsOneShotAction) {
  // A null name marks a tool whose double click queues no command of its own.
  struct Case {
    Tool tool;
    const char* name;
    const char* args;
  };
  // The double click is at x 150, sample 15000, which is the position in the rows that carry one.
  // Note 1 has no activation edit and counts as active, so the activation row asks for false.
  std::vector<Case> cases = {
      {Tool::main, "note.quantize_pitch", R"({"select":"ids:1","keep_offset":false})"},
      {Tool::pitch, "note.quantize_pitch", R"({"select":"ids:1","keep_offset":false})"},
      {Tool::pitch_modulation, "note.set_pitch_curve_scale",
       R"({"select":"ids:1","modulation_pct":0})"},
      {Tool::pitch_drift, "note.set_pitch_curve_scale", R"({"select":"ids:1","drift_pct":0})"},
      {Tool::formant, "note.set_formant", R"({"select":"ids:1","value":0})"},
      {Tool::amplitude, "note.mute", R"({"select":"ids:1"})"},
      {Tool::fade, "note.fade", R"({"select":"ids:1","discard":true})"},
      {Tool::sibilant_balance, "note.set_sibilant_balance", R"({"select":"ids:1","value":0})"},
      {Tool::time, "note.quantize_time", R"({"select":"ids:1"})"},
      {Tool::time_handle, "note.add_time_handle", R"({"note":1,"position":15000,"samples":0})"},
      {Tool::attack_speed, "note.set_attack_speed", R"({"select":"ids:1","value":0})"},
      {Tool::note_separation, "note.separate", R"({"note":1,"position":15000})"},
      {Tool::activation, "assign.activate", R"({"select":"ids:1","active":false})"},
      {Tool::starting_point, "assign.set_starting_point", R"({"note":1,"position":15000})"},
      {Tool::separation_type, nullptr, nullptr},
      {Tool::scroll, nullptr, nullptr},
      {Tool::zoom, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tool_name(c.tool));
    ProjectState p = canvas_project();
    p.view.tool = c.tool;
    Headless h;
    CanvasState st;
    auto calls = run_canvas(h, st, p, Script{}.double_click({150, 250}));
    // The first click of the pair is an ordinary click; the second press is
    // the double click and its release is not another click.
    std::vector<CommandCall> rest;
    for (const auto& call : calls) {
      // Sets aside the selection command of the first click, so that what remains is the double
      // click's own.
      if (!call.name.starts_with("selection.")) rest.push_back(call);
    }
    if (c.name == nullptr) {
      EXPECT_TRUE(rest.empty()) << calls_text(rest);
    } else {
      EXPECT_EQ(calls_text(rest), expect_text({{c.name, c.args}}));
    }
    // Exactly one selection command may remain: a second one would mean that the release after the
    // double click was taken for another click. Separation Type queues none for a click on the
    // body, and the count is left open for Scroll.
    if (c.tool != Tool::separation_type && c.tool != Tool::scroll) {
      EXPECT_EQ(calls.size(), rest.size() + 1) << calls_text(calls);
    }
  }
}

TEST(CanvasDoubleClick, ModifiersTogglesAndPotentialNotes) {
  ProjectState p = canvas_project();
  CanvasState st;
  // The second box carries id 7, which has no note behind it until the potential note is added
  // further down. Box and note are matched by id alone.
  st.blob_hits = {{{{100, 227}, {300, 273}}, 1, 250}, {{{500, 377}, {700, 423}}, 7, 400}};
  const CanvasMapping m = test::canvas_mapping(p);
  CommandList out;
  // Alt turns keep_offset to true, where the plain double click in the table above sends false.
  double_click_tool({150, 250}, m, p, alt, st, out);
  EXPECT_EQ(calls_text(out),
            expect_text({{"note.quantize_pitch", R"({"select":"ids:1","keep_offset":true})"}}));

  // A potential note is always asked to become active.
  Note pot = test::make_note(7, 50000, 60000, 6200);
  pot.kind = NoteKind::potential;
  p.document.sources[0].potential_notes.push_back(pot);
  p.view.tool = Tool::activation;
  // Commands are appended to the list, so it has to be emptied before each call or the earlier
  // ones would show up in the next comparison.
  out.clear();
  double_click_tool({600, 400}, m, p, none, st, out);
  EXPECT_EQ(calls_text(out),
            expect_text({{"assign.activate", R"({"potential":7,"active":true})"}}));
  // An activation edit counts over the kind.
  p.document.sources[0].notes[0].edits.assignment.activated = false;
  out.clear();
  double_click_tool({150, 250}, m, p, none, st, out);
  EXPECT_EQ(calls_text(out),
            expect_text({{"assign.activate", R"({"select":"ids:1","active":true})"}}));

  // Starting point: set, then (once the note holds one) removed, in or out of assignment mode.
  p.view.tool = Tool::starting_point;
  // The double click is at sample 15000 again, but as the note now holds a starting point the
  // command carries null. The tool toggles on whether a point is set.
  p.document.sources[0].notes[0].edits.assignment.starting_point = 15000;
  out.clear();
  double_click_tool({150, 250}, m, p, none, st, out);
  EXPECT_EQ(calls_text(out),
            expect_text({{"assign.set_starting_point", R"({"note":1,"position":null})"}}));
  // Rows that look the note up queue nothing for a potential note.
  for (Tool t : {Tool::time_handle, Tool::note_separation, Tool::starting_point}) {
    // These three tools need a position inside a note. The hit at (600, 400) is id 7, found among
    // the potential notes and not among the regular ones, so the lookup comes back empty and
    // nothing is queued.
    p.view.tool = t;
    out.clear();
    double_click_tool({600, 400}, m, p, none, st, out);
    EXPECT_TRUE(out.empty()) << tool_name(t);
  }
  // Empty canvas: nothing.
  out.clear();
  double_click_tool({900, 20}, m, p, none, st, out);
  EXPECT_TRUE(out.empty());
}

TEST(CanvasDoubleClick, ANoteOfAReferenceTrackMakesTheTrackEditable) {
  ProjectState p = canvas_project();
  p.document.tracks[0].editable = false;
  // Ctrl decides whether the track joins the editable ones or is made editable without add. It has
  // no effect on the click before it, which clears in both runs.
  for (auto [mods, add] : {std::pair{none, false}, std::pair{ctrl, true}}) {
    Headless h;
    CanvasState st;
    Script s;
    // A full click and then a second press at the same place make the double click; the release
    // that follows must not queue anything more.
    s.click({200, 250}, PointerButton::Primary, mods)
        .press({200, 250}, PointerButton::Primary, mods);
    s.release({200, 250}, PointerButton::Primary, mods);
    auto calls = run_canvas(h, st, p, s);
    std::string want =
        std::string("track.edit ") +
        json::Value::parse(add ? R"({"track":1,"add":true})" : R"({"track":1,"add":false})")
            .dump() +
        "\n";
    // The single click before it hits no active blob: it clears.
    EXPECT_EQ(calls_text(calls), "selection.clear {}\n" + want);
  }
}

// --- wheel --------------------------------------------------------------------

TEST(CanvasWheel, ScrollAndZoomByModifier) {
  // Wheel travel uses the same scale as a drag: 10 units are 20 cents vertically, or 10 * 100 =
  // 1000 samples when Shift or a horizontal wheel turns it to time. Ctrl zooms instead, and its
  // factor stops at 2.0 however large the delta is.
  struct Case {
    const char* name;
    Vec2 delta;
    Modifiers mods;
    const char* command;
    const char* args;
  } cases[] = {
      {"vertical: cents", {0, 10}, none, "view.scroll", R"({"cents":20.0})"},
      {"vertical with Shift: samples", {0, 10}, shift, "view.scroll", R"({"samples":-1000.0})"},
      {"horizontal: samples", {10, 0}, none, "view.scroll", R"({"samples":-1000.0})"},
      {"Ctrl 400: time zoom clamped", {0, 400}, ctrl, "view.zoom", R"({"time_factor":2.0})"},
      {"Ctrl -200", {0, -200}, ctrl, "view.zoom", R"({"time_factor":0.5})"},
      {"Ctrl+Shift: pitch zoom",
       {0, 400},
       Modifiers{true, true, false, false},
       "view.zoom",
       R"({"pitch_factor":2.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState p = canvas_project();
    Headless h;
    CanvasState st;
    // The move comes first so that the pointer is already over the canvas when the wheel turns.
    auto calls = run_canvas(h, st, p, Script{}.move({500, 300}).wheel({500, 300}, c.delta, c.mods));
    EXPECT_EQ(calls_text(calls), expect_text({{c.command, c.args}}));
  }
  ProjectState p = canvas_project();
  Headless h;
  CanvasState st;
  // The same delta that scrolls at (500, 300) queues nothing at (1100, 600): the wheel counts by
  // where the pointer is.
  EXPECT_TRUE(run_canvas(h, st, p, Script{}.move({1100, 600}).wheel({1100, 600}, {0, 10})).empty());
}

}  // namespace
}  // namespace nv::ui
