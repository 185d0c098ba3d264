// The key and chord strips through the seam: clicks, double-clicks, border
// drags, the context menus, the focused strip's keys and the entry window,
// each to the exact chords.* / keys.* call (or none).
//
// Fixture: 120 bpm at 48 kHz, the view showing samples 0..480 000 (20 beats)
// across x 100..1100, so beat b lies at x = 100 + 50 b. The band starts at
// y 0: the key strip is the row y 0..22, the chord strip y 22..44.
// Chords [4, 8] C (alternatives Am, Em, E7) and [12, 16] G; keys [0, 8]
// A minor and [8, 16] C major, touching at beat 8.
#include "ui/tempo/harmony_strips.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "model/music/tempo_map.hpp"
#include "ui/tempo/tempo_pane.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// The middle of the key strip's row, 0 to 22; the chord strip's middle below it is 33.
constexpr float key_y = 11;
constexpr float chord_y = 33;

// Holds for the default view only: beat 8 is x 500, and one beat is 50 points wide.
float bx(double beat) {
  return static_cast<float>(100 + 50 * beat);
}

ProjectState fixture_project() {
  ProjectState p = new_project_state(48000);
  // At 120 bpm and 48 kHz a beat is 24,000 samples, which makes the 480,000 samples of the view 20
  // beats.
  p.document.tempo = tempo_map_constant(120, 48000);
  // A chord span lists start beat, end beat, the chord and its alternatives. Roots count semitones
  // from C, so 9 is A, 4 is E and 7 is G.
  p.document.chords = {
      {4,
       8,
       Chord{0, ChordQuality::major, {}},
       {Chord{9, ChordQuality::minor, {}}, Chord{4, ChordQuality::minor, {}},
        Chord{4, ChordQuality::dominant7, {}}}},
      {12, 16, Chord{7, ChordQuality::major, {}}, {}},
  };
  // Start beat, end beat, tonic and mode. The shared border at beat 8 is what the cases on borders
  // rely on; the chords have a gap there instead.
  p.document.keys = {{0, 8, 9, KeyMode::minor}, {8, 16, 0, KeyMode::major}};
  p.view.show_keys = true;
  p.view.show_chords = true;
  return p;
}

// Holds the project, the strips' state and the headless toolkit together, so that focus,
// selection, an open menu and the entry window last from one run to the next, as the tests with
// several steps need.
struct Strips {
  ProjectState project = fixture_project();
  HarmonyStripState state;
  std::vector<CommandCall> calls;
  Headless h;
  // Sample at the left end of the time area. Changing it moves the beats away from where bx() puts
  // them.
  double view_start = 0;

  // One frame: first the strips, then the windows that belong to them, both writing into the same
  // list of calls. The axis points at the project's tempo map and is built anew each time, so a
  // test may change the project between runs.
  void draw(Ui& ui) {
    const StripTimeAxis axis{TimeToX{100, 1100, view_start, 480000}, &project.document.tempo};
    draw_harmony_strips(state, ui, Rect{{0, 0}, {1100, 44}}, axis, project,
                        harmony_strip_colors(true), calls);
    draw_harmony_windows(state, ui, calls);
  }
  // Clears the calls first, so the returned list holds this run's commands only.
  std::vector<CommandCall> run(const Script& s) {
    calls.clear();
    h.run(s.frames(), [&](Ui& ui) { draw(ui); });
    return calls;
  }
  // Clicks the node of that label, drawn by the frame before.
  std::vector<CommandCall> click_node(const std::string& label) {
    // No frame is drawn for the lookup, so the run before must have ended with the node on screen,
    // for which the scripts end in idle().
    const AccessNode* n = h.last().node(label);
    EXPECT_NE(n, nullptr) << label;
    if (!n) return {};
    // The idle frame after the click shows its effect, so the next lookup sees the menu or window
    // as it then is.
    return run(Script{}.click(n->rect.center()).idle());
  }
};

// Two complete presses and releases at one point with Alt held during both, then an idle frame in
// which the entry window can appear.
Script alt_double_click(Vec2 p) {
  const Modifiers alt{.alt = true};
  Script s;
  s.move(p).press(p, PointerButton::Primary, alt).release(p, PointerButton::Primary, alt);
  return s.press(p, PointerButton::Primary, alt).release(p, PointerButton::Primary, alt).idle();
}

// The beats are doubles and "fine" is true, as in the commands that the strips send for a span
// with exact ends.
json::Value set_chord(const char* symbol, double a, double b) {
  return {{"symbol", symbol}, {"start_beat", a}, {"end_beat", b}, {"fine", true}};
}

TEST(HarmonyStrips, LabelsKeysAndHelpers) {
  EXPECT_EQ(harmony_key_label(6, KeyMode::minor), "F# minor");
  // Tonics wrap after 12, so 13 is C# again.
  EXPECT_EQ(harmony_key_label(13, KeyMode::mixolydian), "C# mixolydian");
  EXPECT_EQ(harmony_key_label(0, KeyMode::open), "C open");

  std::vector<std::string> rel;
  // The relatives are the seven modes that share A minor's notes, listed upwards from C major. A
  // minor itself is among them; the context menu leaves it out.
  for (auto [t, m] : relative_keys(9, KeyMode::minor)) rel.push_back(harmony_key_label(t, m));
  EXPECT_EQ(rel, (std::vector<std::string>{"C major", "D dorian", "E phrygian", "F lydian",
                                           "G mixolydian", "A minor", "B locrian"}));
  // An open key has no set scale to share, so it has no relatives.
  EXPECT_TRUE(relative_keys(2, KeyMode::open).empty());

  ProjectState p = fixture_project();
  // Copies the visible strips into a plain vector, which can be compared with an expected list.
  auto shown = [](const ProjectState& q) {
    const VisibleStrips v = visible_harmony_strips(q);
    return std::vector<std::uint8_t>(v.begin(), v.end());
  };
  EXPECT_EQ(shown(p), (std::vector<std::uint8_t>{key_strip, chord_strip}));
  p.view.show_keys = false;
  EXPECT_EQ(shown(p), (std::vector<std::uint8_t>{chord_strip}));
  p.view.show_chords = false;
  EXPECT_TRUE(visible_harmony_strips(p).empty());

  // The display follows the view options; the entry text keeps the whole symbol.
  p.document.chords[0].chord = Chord{0, ChordQuality::major7, std::uint8_t{4}};
  // With slash chords off the "/E" goes, and without the expanded form the "maj7" goes too, which
  // leaves "C" of "Cmaj7/E".
  p.view.chord_slash = false;
  p.view.chord_expanded = false;
  std::vector<HarmonySpanLabel> labels;
  harmony_span_labels(p, chord_strip, labels);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].display, "C");
  // Editing starts from this text. If it were the shortened one, accepting the entry unchanged
  // would lose the seventh and the bass.
  EXPECT_EQ(labels[0].entry_text, "Cmaj7/E");

  EXPECT_EQ(
      submit_harmony_entry(key_strip, "F# minor", 2, 6),
      (CommandCall{"keys.enter",
                   {{"text", "F# minor"}, {"start_beat", 2}, {"end_beat", 6}, {"fine", true}}}));
}

TEST(HarmonyStrips, ChordAuditionPutsTheBassBelowTheRoot) {
  ProjectState p = fixture_project();
  p.document.chords[0].chord = Chord{0, ChordQuality::major, std::uint8_t{7}};
  HarmonyStripState s;
  s.selection[chord_strip] = {0};
  // The selection is valid, so only the audition switch, still off, holds the sound back.
  queue_chord_audition(s, chord_strip, p);
  EXPECT_FALSE(s.pending_audition) << "audition is off";
  s.audition_chords = true;
  queue_chord_audition(s, key_strip, p);
  EXPECT_FALSE(s.pending_audition) << "only the chord strip sounds";
  queue_chord_audition(s, chord_strip, p);
  ASSERT_TRUE(s.pending_audition);
  // Equal temperament with note 69 at 440 Hz; 12 notes higher doubles the frequency.
  auto hz = [](double m) { return 440.0 * std::exp2((m - 69) / 12); };
  // The chord on C is 48, 52, 55. Its bass G is taken as 43, five semitones under the root,
  // instead of the G at 55 that is already in the chord.
  std::vector<double> want{hz(43), hz(48), hz(52), hz(55)};
  ASSERT_EQ(s.pending_audition->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR((*s.pending_audition)[i], want[i], 1e-9);
}

// The rows are stacked from the top without gaps, so a hidden strip gives up its place.
TEST(HarmonyStrips, RowsFollowTheViewFlags) {
  Strips t;
  t.project.view.show_keys = false;
  t.run(Script{}.idle());
  ASSERT_EQ(t.state.rows.size(), 1u);
  EXPECT_EQ(t.state.rows[0].strip, chord_strip);
  // The chord strip moves up into the first row, y 0 to 22, where the key strip would have been.
  EXPECT_EQ(t.state.rows[0].rect, (Rect{{0, 0}, {1100, 22}}));
  t.project.view.show_chords = false;
  t.run(Script{}.idle());
  EXPECT_TRUE(t.state.rows.empty());
  EXPECT_EQ(t.h.last().node("Chord Track"), nullptr);
}

TEST(HarmonyStrips, PointerGesturesToCommands) {
  // The entry window a gesture should open: its strip, first text and span in beats.
  struct Want {
    std::uint8_t strip;
    const char* text;
    double start, end;
  };
  // A case lists the exact commands and, if the entry window should open, its contents. With no
  // entry given, the window must stay closed.
  struct Case {
    const char* name;
    // A new start is rounded down, not to the nearest: beat 9.7 becomes 9 on the beat grid and 9.5
    // on the sixteenth grid, where the nearest step would be 9.75. The end is the start of the
    // next span, 12.
    Script script;
    // Splitting at 6.1 sends the right part, 6 to 8, with the same symbol before the window opens.
    // At 7.8 the pointer is only 10 points from the span's end, so nothing is split and the whole
    // span 4 to 8 is opened.
    std::vector<CommandCall> calls;
    std::optional<Want> entry;
  } cases[] = {
      {"double-click near a span's end opens the span without a split",
       Script{}.double_click({bx(7.8), chord_y}).idle(),
       {},
       Want{chord_strip, "C", 4, 8}},
      {"double-click inside splits and keeps the symbol on the right",
       Script{}.double_click({bx(6.1), chord_y}).idle(),
       {{"chords.set", set_chord("C", 6, 8)}},
       Want{chord_strip, "C", 6, 8}},
      {"double-click on empty space opens up to the next span",
       Script{}.double_click({bx(9.7), chord_y}).idle(),
       {},
       Want{chord_strip, "", 9, 12}},
      {"with Alt on a sixteenth grid",
       alt_double_click({bx(9.7), chord_y}),
       {},
       Want{chord_strip, "", 9.5, 12}},
      {"double-click on a shared border removes the change",
       Script{}.double_click({bx(8) + 3, key_y}).idle(),
       {{"keys.remove_change", {{"beat", 8.0}}}},
       {}},
      {"double-click left of the time area does nothing",
       Script{}.double_click({50, chord_y}).idle(),
       {},
       {}},
      {"a drag at a shared border moves the right span's start, unsnapped",
       Script{}.drag({bx(8) + 2, key_y}, {bx(9.2), key_y}).idle(),
       {{"keys.move_border", {{"index", 1}, {"edge", "start"}, {"beat", 9.2}, {"fine", false}}}},
       {}},
      {"a drag at a lone end moves that end, fine with Alt",
       Script{}.drag({bx(8) - 3, chord_y}, {bx(8.55), chord_y}, 4, Modifiers{.alt = true}).idle(),
       {{"chords.move_border", {{"index", 0}, {"edge", "end"}, {"beat", 8.55}, {"fine", true}}}},
       {}},
      {"a drag inside a span moves nothing",
       Script{}.drag({bx(6), chord_y}, {bx(7), chord_y}).idle(),
       {},
       {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, because the gestures leave focus, selection and an entry
    // behind.
    Strips t;
    const std::vector<CommandCall> got = t.run(c.script);
    ASSERT_EQ(got.size(), c.calls.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.calls[i].name);
      // The arguments are compared as text, so the beats must come out exactly. The drop points
      // allow it: bx(9.2) is 560 and bx(8.55) is 527.5, both exact in float.
      EXPECT_EQ(got[i].args.dump(), c.calls[i].args.dump());
    }
    // Checked in both directions: a gesture without an expected entry must not open one.
    ASSERT_EQ(t.state.entry.has_value(), c.entry.has_value());
    if (c.entry) {
      EXPECT_EQ(t.state.entry->strip, c.entry->strip);
      EXPECT_EQ(t.state.entry->text, c.entry->text);
      EXPECT_DOUBLE_EQ(t.state.entry->start_beat, c.entry->start);
      EXPECT_DOUBLE_EQ(t.state.entry->end_beat, c.entry->end);
    }
    if (c.entry) {
      // Opening the entry also focuses a strip.
      EXPECT_NE(t.state.focused_strip, no_strip);
    }
  }
}

TEST(HarmonyStrips, NewSpanAtANegativeBeatStartsAtZero) {
  Strips t;
  t.view_start = -48000 * 2;  // beat -4 at the time area's left
  // Moved from beat 4 to 2.5. The new span has to end exactly here, between two beats of the grid.
  t.project.document.chords[0].start_beat = 2.5;
  t.run(Script{}.double_click({bx(1), chord_y}).idle());  // beat -2
  ASSERT_TRUE(t.state.entry);
  // The click lies before beat 0, where no span may start, so the start is raised to 0.
  EXPECT_DOUBLE_EQ(t.state.entry->start_beat, 0);
  EXPECT_DOUBLE_EQ(t.state.entry->end_beat, 2.5);
}

TEST(HarmonyStrips, ClicksSelectFocusAndRelease) {
  Strips t;
  const Modifiers shift{.shift = true};
  // A plain click does two things: it selects the span under it and gives its strip the focus.
  t.run(Script{}.click({bx(6), chord_y}).idle());
  EXPECT_EQ(t.state.selection[chord_strip], (std::vector<std::size_t>{0}));
  EXPECT_EQ(t.state.focused_strip, chord_strip);
  t.run(Script{}.click({bx(14), chord_y}, PointerButton::Primary, shift).idle());
  EXPECT_EQ(t.state.selection[chord_strip], (std::vector<std::size_t>{0, 1}));
  // Shift+click on a selected span takes it out and leaves the others.
  t.run(Script{}.click({bx(6), chord_y}, PointerButton::Primary, shift).idle());
  EXPECT_EQ(t.state.selection[chord_strip], (std::vector<std::size_t>{1}));
  // Beat 10 lies in the gap between the chords, so the selection is emptied, yet the strip keeps
  // the focus and still gets the keys.
  t.run(Script{}.click({bx(10), chord_y}).idle());
  EXPECT_TRUE(t.state.selection[chord_strip].empty());
  EXPECT_EQ(t.state.focused_strip, chord_strip);
  // A press below the band releases the focus.
  t.run(Script{}.click({bx(10), 300}).idle());
  EXPECT_EQ(t.state.focused_strip, no_strip);
  // A selection of spans that are gone is pruned.
  t.state.selection[key_strip] = {1, 5, 0};
  t.run(Script{}.idle());
  // Index 5 is past the two keys and goes; 1 and 0 stay in the order in which they were chosen.
  EXPECT_EQ(t.state.selection[key_strip], (std::vector<std::size_t>{1, 0}));
  // The selected box is drawn in the brightened base colour.
  t.state.selection[chord_strip] = {0};
  t.run(Script{}.idle());
  bool found = false;
  // The colour is looked for among all rectangles of the frame, so the test does not depend on the
  // order of drawing.
  for (const Shape* s : t.h.last().shapes->of_kind(ShapeKind::Rect))
    if (s->fill == (Color{164, 199, 240, 255})) found = true;
  EXPECT_TRUE(found);
}

TEST(HarmonyStrips, FocusedStripKeys) {
  json::Value both = json::Value::array({0, 1});
  struct Case {
    const char* name;
    std::uint8_t strip;
    // Indices in the order of selection. That order matters: Delete sends its commands in it, so
    // {1, 0} removes 12 to 16 before 4 to 8.
    std::vector<std::size_t> selection;
    Key key;
    Modifiers mods;
    // Chords are transposed in one call with a list of indices, keys with one call each. Among C's
    // three alternatives Down takes the last, index 2, and Up the first, index 0.
    std::vector<CommandCall> calls;
    // The selection expected afterwards. Shift+Left adds the new index at the end, giving {1, 0};
    // Delete leaves nothing, since its indices would point at spans that are gone.
    std::vector<std::size_t> after;
  } cases[] = {
      {"Right with nothing selected selects the first",
       chord_strip,
       {},
       Key::ArrowRight,
       {},
       {},
       {0}},
      {"Left with nothing selected selects the last", chord_strip, {}, Key::ArrowLeft, {}, {}, {1}},
      {"Shift+Right at the last span changes nothing",
       chord_strip,
       {1},
       Key::ArrowRight,
       Modifiers{.shift = true},
       {},
       {1}},
      {"Shift+Left extends",
       chord_strip,
       {1},
       Key::ArrowLeft,
       Modifiers{.shift = true},
       {},
       {1, 0}},
      {"Ctrl+A selects every span", key_strip, {}, Key::A, Modifiers{.ctrl = true}, {}, {0, 1}},
      {"Ctrl+Shift+Up transposes the chords in one call",
       chord_strip,
       {0, 1},
       Key::ArrowUp,
       Modifiers{.ctrl = true, .shift = true},
       {{"chords.transpose", {{"indices", both}, {"steps", 1}, {"diatonic", false}}}},
       {0, 1}},
      {"Ctrl+Shift+Up transposes keys one by one",
       key_strip,
       {0, 1},
       Key::ArrowUp,
       Modifiers{.ctrl = true, .shift = true},
       {{"keys.transpose", {{"index", 0}, {"semitones", 1}}},
        {"keys.transpose", {{"index", 1}, {"semitones", 1}}}},
       {0, 1}},
      {"Ctrl+Down transposes diatonically",
       chord_strip,
       {1},
       Key::ArrowDown,
       Modifiers{.ctrl = true},
       {{"chords.transpose",
         {{"indices", json::Value::array({1})}, {"steps", -1}, {"diatonic", true}}}},
       {1}},
      {"Down takes a chord's last alternative",
       chord_strip,
       {0},
       Key::ArrowDown,
       {},
       {{"chords.use_alternative", {{"index", 0}, {"alternative", 2}}}},
       {0}},
      {"Up takes the first",
       chord_strip,
       {0},
       Key::ArrowUp,
       {},
       {{"chords.use_alternative", {{"index", 0}, {"alternative", 0}}}},
       {0}},
      {"a chord without alternatives sends nothing", chord_strip, {1}, Key::ArrowDown, {}, {}, {1}},
      {"Down on a key steps its alternative",
       key_strip,
       {1},
       Key::ArrowDown,
       {},
       {{"keys.step_alternative", {{"index", 1}, {"direction", -1}}}},
       {1}},
      {"Delete removes the selected spans and empties the selection",
       chord_strip,
       {1, 0},
       Key::Delete,
       {},
       {{"chords.delete", {{"start_beat", 12.0}, {"end_beat", 16.0}}},
        {"chords.delete", {{"start_beat", 4.0}, {"end_beat", 8.0}}}},
       {}},
      {"Backspace on keys",
       key_strip,
       {0},
       Key::Backspace,
       {},
       {{"keys.delete", {{"start_beat", 0.0}, {"end_beat", 8.0}}}},
       {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strips t;
    // One frame before the state is set, so that the rows exist when the key arrives.
    t.run(Script{}.idle());
    // Focus and selection are written directly, so that each case tests the key alone and not the
    // click that would lead to it.
    t.state.focused_strip = c.strip;
    t.state.selection[c.strip] = c.selection;
    const std::vector<CommandCall> got = t.run(Script{}.key(c.key, c.mods));
    ASSERT_EQ(got.size(), c.calls.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.calls[i].name);
      EXPECT_EQ(got[i].args.dump(), c.calls[i].args.dump());
    }
    EXPECT_EQ(t.state.selection[c.strip], c.after);
  }
}

TEST(HarmonyStrips, KeysGoOnlyToAFocusedStripAndAreMarkedTaken) {
  Strips t;
  t.state.selection[chord_strip] = {0};
  // Gathered over all frames, because took_keys is read after each draw and may be true in only
  // one of them.
  bool taken = false;
  // Runs the toolkit directly instead of through run(), so that the flag can be read after each
  // frame.
  t.h.run(Script{}.key(Key::Delete).frames(), [&](Ui& ui) {
    t.draw(ui);
    taken = taken || t.state.took_keys;
  });
  EXPECT_TRUE(t.calls.empty()) << "no strip focused";
  EXPECT_FALSE(taken);
  // The same key and the same selection as before; the focus is the only difference.
  t.state.focused_strip = chord_strip;
  t.h.run(Script{}.key(Key::Delete).frames(), [&](Ui& ui) {
    t.draw(ui);
    taken = taken || t.state.took_keys;
  });
  EXPECT_EQ(t.calls.size(), 1u);
  EXPECT_TRUE(taken);
}

// A focused strip claims the keys it reads, each in the frame that reads it
// (so that neither the editor's shortcuts nor a plug-in's host get them
// too), and leaves every other key free; without a focused strip nothing is
// claimed, and the strip never holds the whole keyboard.
TEST(HarmonyStrips, AFocusedStripClaimsTheKeysItReads) {
  const Modifiers none{}, ctrl{.ctrl = true};
  const struct {
    const char* name;
    std::uint8_t focus;
    Key key;
    Modifiers mods;
    bool claimed;
  } cases[] = {
      {"Delete", chord_strip, Key::Delete, none, true},
      {"Left", chord_strip, Key::ArrowLeft, none, true},
      {"Ctrl+Up on keys", key_strip, Key::ArrowUp, ctrl, true},
      {"Ctrl+A", chord_strip, Key::A, ctrl, true},
      {"Space is left free", chord_strip, Key::Space, none, false},
      {"Ctrl+S is left free", chord_strip, Key::S, ctrl, false},
      {"no strip focused", no_strip, Key::Delete, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Strips t;
    t.run(Script{}.idle());
    t.state.focused_strip = c.focus;
    // Only the chord strip has a selection. The key strip's Ctrl+Up is claimed all the same, so a
    // claim depends on the key being one the strip reads, not on whether it has an effect.
    t.state.selection[chord_strip] = {0};
    bool claimed = false, whole = false;
    // The second callback sees the output of each frame, where the claims and the request for the
    // whole keyboard are reported.
    t.h.run(
        Script{}.key(c.key, c.mods).frames(), [&](Ui& ui) { t.draw(ui); },
        [&](std::size_t, const FrameOutput& out) {
          claimed = claimed || out.requests->claimed_keys.claimed(c.key);
          whole = whole || out.requests->holds_focus;
        });
    EXPECT_EQ(claimed, c.claimed);
    EXPECT_FALSE(whole);
  }
}

// The click that focuses a strip and a key pressed before the next frame
// arrive in one frame: the key is the strip's already, in that frame.
TEST(HarmonyStrips, AKeyInTheFocusingFrameIsClaimed) {
  Strips t;
  t.run(Script{}.idle());
  // The click's frames are taken out as data so that one more event can be put into the last of
  // them.
  std::vector<FrameInput> frames = Script{}.click({bx(6), chord_y}).frames();
  InputEvent del;
  del.kind = InputEvent::Kind::Key;
  del.key = Key::Delete;
  del.pressed = true;
  // Order within the frame matters: the release gives the strip its focus, and the key after it
  // has to find that focus in place.
  frames.back().events.push_back(del);  // after the release that focuses
  bool claimed_there = false;
  // run() is bypassed here, so the calls have to be cleared by hand.
  t.calls.clear();
  t.h.run(
      frames, [&](Ui& ui) { t.draw(ui); },
      [&](std::size_t i, const FrameOutput& out) {
        // Only the last frame counts. A claim one frame later would come too late, after others
        // had already been given the key.
        if (i + 1 == frames.size()) claimed_there = out.requests->claimed_keys.claimed(Key::Delete);
      });
  ASSERT_EQ(t.state.focused_strip, chord_strip);
  EXPECT_TRUE(claimed_there);
  // The key acts in that frame as well: the click selected the chord at beat 6, and Delete removes
  // it.
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(t.calls[0].name, "chords.delete");
}

// The tempo pane drawn under the strips in the same frame: with a strip
// focused, Ctrl+Up/Down (read by both) are the strip's alone, even with the
// pointer over the pane; with none focused they are the pane's.
TEST(HarmonyStrips, AFocusedStripsKeysAreNotTheTempoPanes) {
  const Rect pane{{0, 60}, {1100, 270}};
  // Inside the tempo pane, so that the pane would take the keys if no strip had the focus.
  const Vec2 over_curve{bx(3), 180};
  const Modifiers ctrl{.ctrl = true};
  const struct {
    const char* name;
    std::uint8_t focus;
    Key key;
    const char* call;
  } cases[] = {
      {"Ctrl+Down, chord strip focused", chord_strip, Key::ArrowDown, "chords.transpose"},
      {"Ctrl+Up, key strip focused", key_strip, Key::ArrowUp, "keys.transpose"},
      {"Ctrl+Up, nothing focused", no_strip, Key::ArrowUp, "tempo.shape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Strips t;
    TempoPaneState tempo;
    const TempoStyle style = tempo_style(true);
    // The strips are drawn first, so their claim on the keys is already made when the tempo pane
    // looks at them. Both write into the same list, where a key used twice would show as two
    // calls.
    const auto draw = [&](Ui& ui) {
      t.draw(ui);
      draw_tempo_pane(ui, tempo, pane, {}, t.project, TimeToX{100, 1100, 0, 480000}, style,
                      t.calls);
    };
    t.state.focused_strip = c.focus;
    // Both strips have a selection in every case, so the focus alone decides who acts.
    t.state.selection[chord_strip] = {1};
    t.state.selection[key_strip] = {1};
    t.h.run(Script{}.move(over_curve).key(c.key, ctrl).frames(), draw);
    ASSERT_EQ(t.calls.size(), 1u);
    EXPECT_EQ(t.calls[0].name, c.call);
  }
}

TEST(HarmonyStrips, TypingOpensTheEntryWindow) {
  Strips t;
  t.run(Script{}.idle());
  t.state.focused_strip = chord_strip;
  // Typing edits the selected span. With nothing selected there is no span to open.
  t.run(Script{}.text("a"));
  EXPECT_FALSE(t.state.entry) << "nothing selected";
  t.state.selection[chord_strip] = {1};
  t.run(Script{}.text("\x7f"));
  EXPECT_FALSE(t.state.entry) << "a control character";
  t.run(Script{}.text("a").idle());
  ASSERT_TRUE(t.state.entry);
  // The typed character starts the new text and replaces the old symbol, G, while the span stays
  // that of chord 1, beats 12 to 16.
  EXPECT_EQ(t.state.entry->text, "a");
  EXPECT_DOUBLE_EQ(t.state.entry->start_beat, 12);
  EXPECT_DOUBLE_EQ(t.state.entry->end_beat, 16);
  EXPECT_NE(t.h.last().node("Chord symbol"), nullptr);
  // The request is cleared once it has been met; left standing, it would ask for the focus again.
  EXPECT_FALSE(t.state.entry->focus_request) << "the field took the focus";
  // While the window is open the strip takes no keys.
  EXPECT_TRUE(t.run(Script{}.key(Key::Delete)).empty());
}

TEST(HarmonyStrips, EntryWindowAcceptsAndCancels) {
  struct Case {
    const char* name;
    const char* text;
    bool enter;          // press Enter in the focused field instead of OK
    const char* button;  // "OK", "Cancel" or none for Escape
    std::vector<CommandCall> calls;
  } cases[] = {
      {"OK sends the trimmed text",
       "  Am7 ",
       false,
       "OK",
       {{"chords.set", set_chord("Am7", 2, 6)}}},
      {"only spaces send nothing", "   ", false, "OK", {}},
      {"Enter in the field accepts", "Dm", true, nullptr, {{"chords.set", set_chord("Dm", 2, 6)}}},
      {"Cancel sends nothing", "Am7", false, "Cancel", {}},
      {"Escape closes without the field's focus", "Am7", false, nullptr, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strips t;
    // The entry is placed directly in the state with the span 2 to 6, which matches none of the
    // chords, so the beats in the command can only come from the entry. The last field asks for
    // the focus.
    t.state.entry = HarmonyEntry{c.text, 2, 6, chord_strip, true};
    // Frames in which the window appears and its text field takes the focus that the Enter case
    // needs.
    t.run(Script{}.idle(2));
    ASSERT_TRUE(t.state.entry);
    ASSERT_NE(t.h.last().node("OK"), nullptr);
    std::vector<CommandCall> got;
    if (c.button) {
      got = t.click_node(c.button);
    } else if (c.enter) {
      // The key goes to the text field, which has held the focus since the frames above.
      got = t.run(Script{}.key(Key::Enter).idle());
    } else {
      // Take the focus away from the field first: a click on empty screen.
      t.run(Script{}.click({600, 600}).idle());
      // A click outside the window takes the focus away but must not close the window.
      ASSERT_TRUE(t.state.entry);
      // With the focus gone from the field, the window itself has to notice the Escape.
      got = t.run(Script{}.key(Key::Escape).idle());
    }
    ASSERT_EQ(got.size(), c.calls.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.calls[i].name);
      EXPECT_EQ(got[i].args.dump(), c.calls[i].args.dump());
    }
    // Each way out closes the window, including OK with only spaces, which sends no command.
    EXPECT_FALSE(t.state.entry);
    EXPECT_EQ(t.h.last().node("OK"), nullptr);
  }
}

TEST(HarmonyStrips, EntryWindowSitsUnderItsRow) {
  Strips t;
  t.state.entry = HarmonyEntry{"C", 0, 4, key_strip, false};
  t.run(Script{}.idle());
  const AccessNode* w = t.h.last().node("Key Track entry");
  ASSERT_NE(w, nullptr);
  // The span starts at beat 0, x 100, and the window begins 40 points to the left of that.
  EXPECT_FLOAT_EQ(w->rect.left(), 60);
  // The bottom edge of the key strip's row, 0 to 22, so the window does not cover the strip being
  // edited.
  EXPECT_FLOAT_EQ(w->rect.top(), 22);
}

TEST(HarmonyMenus, ItemsFollowTheTarget) {
  struct Case {
    const char* name;
    Vec2 at;
    // Labels are matched whole, so "A minor" can be absent while "Delete A minor" is present. Beat
    // 10 for chords and beat 18 for keys lie outside every span and give the menu without the
    // items that need one.
    std::vector<const char*> shown, hidden;
  } cases[] = {
      {"a chord with alternatives",
       {bx(6), chord_y},
       {"Am", "Em", "E7", "Analyze Chords", "Delete C"},
       {}},
      {"a chord without alternatives", {bx(14), chord_y}, {"Analyze Chords", "Delete G"}, {"Am"}},
      {"empty chord space",
       {bx(10), chord_y},
       {"Analyze Chords", "Export Lead Sheet..."},
       {"Delete C", "Delete G", "Am"}},
      {"a key offers its relatives, not itself",
       {bx(4), key_y},
       {"C major", "D dorian", "B locrian", "Open Scale", "Delete A minor", "Analyze Key"},
       {"A minor"}},
      {"empty key space",
       {bx(18), key_y},
       {"Analyze Key", "Church Modes"},
       {"Open Scale", "C major"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strips t;
    // The secondary click opens the menu; the idle frame draws it, so that its items can be looked
    // up.
    t.run(Script{}.click(c.at, PointerButton::Secondary).idle());
    for (const char* s : c.shown) EXPECT_NE(t.h.last().node(s), nullptr) << s;
    for (const char* s : c.hidden) EXPECT_EQ(t.h.last().node(s), nullptr) << s;
  }
}

TEST(HarmonyMenus, ItemsToCommands) {
  struct Case {
    const char* name;
    Vec2 at;
    const char* item;
    // The view switches send the opposite of the value now in effect, so slash chords, which are
    // on, send false and less thirds, which is off, sends true. A relative key is entered as text
    // over the span that was clicked, 0 to 8.
    std::vector<CommandCall> calls;
  } cases[] = {
      {"an alternative",
       {bx(6), chord_y},
       "Em",
       {{"chords.use_alternative", {{"index", 0}, {"alternative", 1}}}}},
      {"analysis",
       {bx(10), chord_y},
       "Analyze Chords",
       {{"chords.analyze", json::Value::object()}}},
      {"slash chords from the value shown",
       {bx(10), chord_y},
       "Slash Chords",
       {{"view.set_option", {{"name", "chord_slash"}, {"value", false}}}}},
      {"less thirds",
       {bx(10), chord_y},
       "Less Thirds",
       {{"view.set_option", {{"name", "chord_less_thirds"}, {"value", true}}}}},
      {"delete a chord",
       {bx(14), chord_y},
       "Delete G",
       {{"chords.delete", {{"start_beat", 12.0}, {"end_beat", 16.0}}}}},
      {"a relative key",
       {bx(4), key_y},
       "F lydian",
       {{"keys.enter",
         {{"text", "F lydian"}, {"start_beat", 0.0}, {"end_beat", 8.0}, {"fine", true}}}}},
      {"the open scale",
       {bx(4), key_y},
       "Open Scale",
       {{"keys.enter",
         {{"text", "A open"}, {"start_beat", 0.0}, {"end_beat", 8.0}, {"fine", true}}}}},
      {"analyze key",
       {bx(18), key_y},
       "Analyze Key",
       {{"keys.analyze", {{"church_modes", false}}}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strips t;
    t.run(Script{}.click(c.at, PointerButton::Secondary).idle());
    // Works without opening the menu again, because the frame before ended with it on screen.
    const std::vector<CommandCall> got = t.click_node(c.item);
    ASSERT_EQ(got.size(), c.calls.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.calls[i].name);
      EXPECT_EQ(got[i].args.dump(), c.calls[i].args.dump());
    }
  }
}

TEST(HarmonyMenus, SwitchesStayInTheStateAndTheMenuStaysOpen) {
  Strips t;
  // The first key becomes A open, so the menu has to drop the relatives and yet keep "Open Scale".
  t.project.document.keys[0].mode = KeyMode::open;
  t.run(Script{}.click({bx(4), key_y}, PointerButton::Secondary).idle());
  EXPECT_NE(t.h.last().node("Open Scale"), nullptr);
  EXPECT_EQ(t.h.last().node("C major"), nullptr) << "an open key has no relatives";
  // The switch sends no command. It is kept in the strips' state and takes effect with the next
  // analysis.
  EXPECT_TRUE(t.click_node("Church Modes").empty());
  EXPECT_TRUE(t.state.church_modes);
  // Found without a second secondary click, which shows that the switch left the menu open.
  const std::vector<CommandCall> got = t.click_node("Analyze Key");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.dump(), R"({"church_modes":true})");

  Strips u;
  u.run(Script{}.click({bx(6), chord_y}, PointerButton::Secondary).idle());
  // Like the church modes, auditioning is a switch in the state, and the item below it is still
  // there afterwards.
  EXPECT_TRUE(u.click_node("Audition Chords").empty());
  EXPECT_TRUE(u.state.audition_chords);
  EXPECT_NE(u.h.last().node("Export Lead Sheet..."), nullptr);
  EXPECT_TRUE(u.click_node("Export Lead Sheet...").empty());
  // The export is only noted in the state as a request; no command is sent for it.
  EXPECT_TRUE(u.state.export_lead_sheet_requested);
}

}  // namespace
}  // namespace nv::ui
