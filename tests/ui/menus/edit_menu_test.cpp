// The Edit menu through the seam: every item of the menu and its submenus to
// its command (or dialog), all enabled, none hidden, and the menu closed after.
#include "ui/menus/edit_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

// Drives the Edit menu with scripted pointer input in a headless UI and checks what each choice
// leaves behind: a queued command, a fresh dialog or a disabled item. The fixture owns the state
// the menu reads and writes, and each frame redraws the menu from it, so a test can change that
// state between steps. `choose` relies on `open` to bring an item on screen, then clicks it.
// Queued commands are compared but never executed, and they pile up in `calls` for the life of a
// fixture.
struct Fixture {
  Headless h;
  MacroDialogs dialogs;
  TempoMenuContext tempo;
  std::vector<CommandCall> calls;
  Rect edit;

  void draw(Ui& ui) {
    Ui top = ui.child(Rect{{10, 10}, {400, 40}}, "top", Layout::left_to_right(Align::Min));
    top.menu_bar([&](Ui& bar) {
      // The button's rectangle is taken anew on each draw, because `open` needs a place to click
      // and the layout decides it.
      edit = bar.menu_button("Edit", [&](Ui& m) { edit_menu(m, dialogs, tempo, calls); }).rect;
    });
  }
  void run(const Script& s) {
    h.run(s.frames(), [&](Ui& ui) { draw(ui); });
  }
  // Opens Edit (and `sub` when given) and returns the node of `label`.
  const AccessNode* open(const char* sub, const char* label) {
    // One idle frame comes first: it gives `edit` its rectangle on a new fixture and redraws an
    // open menu from state the test has just changed.
    run(Script{}.idle());
    // "Undo" stands for the whole menu here. If it is on screen the menu is already open and the
    // title is not clicked again.
    if (h.last().node("Undo") == nullptr) {
      run(Script{}.click(edit.center()).idle(1));
    }
    if (sub != nullptr) {
      const AccessNode* s = h.last().node(sub);
      // A disabled submenu gives null, the same answer as a missing one, so callers cannot tell
      // the two apart.
      if (s == nullptr || !s->enabled) {
        return nullptr;
      }
      // The submenu is opened by resting the pointer on its entry for three idle frames, without a
      // click.
      run(Script{}.move(s->rect.center()).idle(3));
    }
    // The node belongs to the last frame drawn, so read it before calling `run` again. Null means
    // the label is not on screen.
    return h.last().node(label);
  }
  bool choose(const char* sub, const char* label) {
    const AccessNode* n = open(sub, label);
    if (n == nullptr || !n->enabled) {
      // Returning before the click means a disabled item is reported as false and is never
      // pressed, so false alone says nothing about what a press would do.
      return false;
    }
    // The rectangle is copied because `run` draws new frames, and `n` points into the nodes of the
    // old one.
    Rect at = n->rect;
    run(Script{}.click(at.center()).idle(2));
    return true;
  }
};

json::Value restore(const char* aspect) {
  return {{"aspect", aspect}, {"select", "selected"}};
}
json::Value deviation(const char* kind, const char* amount) {
  return {{"kind", kind}, {"amount", amount}};
}

TEST(EditMenu, EveryItemQueuesItsCommandAndClosesTheMenu) {
  // Commands without arguments are expected to carry an empty object, not a null value; the
  // `is_object` check below holds each call to that.
  const json::Value none = json::Value::object();
  struct Case {
    const char* sub;
    const char* label;
    CommandCall want;
  } cases[] = {
      {nullptr, "Undo", {"edit.undo", none}},
      {nullptr, "Redo", {"edit.redo", none}},
      {nullptr, "Select All", {"selection.all", none}},
      {"Restore Original", "Pitch", {"edit.restore", restore("pitch")}},
      {"Restore Original", "Pitch Centers", {"edit.restore", restore("pitch_centers")}},
      {"Restore Original", "Pitch Modulation", {"edit.restore", restore("modulation")}},
      {"Restore Original", "Pitch Drift", {"edit.restore", restore("drift")}},
      {"Restore Original", "Pitch Transitions", {"edit.restore", restore("pitch_transitions")}},
      {"Restore Original", "Formants", {"edit.restore", restore("formants")}},
      {"Restore Original", "Amplitude", {"edit.restore", restore("amplitude")}},
      {"Restore Original", "Discard Fades", {"edit.restore", restore("fades")}},
      {"Restore Original", "Sibilant Balance", {"edit.restore", restore("sibilant_balance")}},
      {"Restore Original", "Unmute All", {"edit.restore", restore("unmute")}},
      {"Restore Original", "Timing", {"edit.restore", restore("timing")}},
      {"Restore Original", "Remove Time Handles", {"edit.restore", restore("time_handles")}},
      {"Restore Original", "Attack Speeds", {"edit.restore", restore("attack_speeds")}},
      {"Restore Original", "Undo All Changes", {"edit.restore", restore("all")}},
      {"Restore Original",
       "Undo All Changes to Entire File",
       {"edit.restore", restore("all_file")}},
      {"Add Random Deviations",
       "pitch: subtle",
       {"macro.random_deviations", deviation("pitch", "subtle")}},
      {"Add Random Deviations",
       "pitch: moderate",
       {"macro.random_deviations", deviation("pitch", "moderate")}},
      {"Add Random Deviations",
       "pitch: drastic",
       {"macro.random_deviations", deviation("pitch", "drastic")}},
      {"Add Random Deviations",
       "timing: subtle",
       {"macro.random_deviations", deviation("timing", "subtle")}},
      {"Add Random Deviations",
       "timing: moderate",
       {"macro.random_deviations", deviation("timing", "moderate")}},
      {"Add Random Deviations",
       "timing: drastic",
       {"macro.random_deviations", deviation("timing", "drastic")}},
      {"Select Special", "Restore Last Selection", {"selection.restore_last", none}},
      {"Select Special", "Invert Note Selection", {"selection.invert", none}},
      {"Select Special", "Select Following Notes", {"selection.following", none}},
      {"Select Special", "Select Same Note", {"selection.same_note", none}},
      {"Select Special",
       "Select Same Note in All Octaves",
       {"selection.same_note_all_octaves", none}},
      {"Select Special", "Select Fifth in All Octaves", {"selection.fifth_all_octaves", none}},
      {"Select Special", "Select Same Beat in All Bars", {"selection.same_beat_all_bars", none}},
      {"Select Special", "Select Notes Between Locators", {"selection.between_locators", none}},
      {"Select Special", "Rotate and Select Hidden Notes", {"selection.rotate_hidden", none}},
      {"Tempo", "Make Tempo Constant", {"tempo.make_constant", none}},
      {"Chords and Keys", "Analyze Chords", {"chords.analyze", none}},
      {"Chords and Keys", "Analyze Keys", {"keys.analyze", none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new fixture for each row keeps `calls` at exactly one entry and starts with the menu
    // closed, so one row cannot affect the next.
    Fixture f;
    ASSERT_TRUE(f.choose(c.sub, c.label));
    ASSERT_EQ(f.calls.size(), 1U);
    EXPECT_EQ(f.calls[0], c.want);
    EXPECT_TRUE(f.calls[0].args.is_object());
    EXPECT_EQ(f.h.last().node(c.label), nullptr) << "the menu closed";
  }
}

TEST(EditMenu, SubmenusOpenWithoutQueuingAndTempoFollowsItsContext) {
  Fixture f;
  for (const char* sub : {"Restore Original", "Add Random Deviations", "Macros", "Select Special",
                          "Tempo", "Chords and Keys"}) {
    SCOPED_TRACE(sub);
    // The null `sub` means the entry is looked up in the Edit menu itself without hovering it. The
    // first pass opens the menu and the later ones find it still open.
    const AccessNode* n = f.open(nullptr, sub);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->enabled);
  }
  EXPECT_TRUE(f.calls.empty());
  // Without a beat range the tempo submenu disables Copy Tempo; with one it sends it.
  const AccessNode* copy = f.open("Tempo", "Copy Tempo");
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->enabled);
  // The menu is still open from the lookup above. The idle frame at the start of `open` redraws it
  // with this range, which is what turns Copy Tempo from disabled to enabled.
  f.tempo.has_beat_range = true;
  f.tempo.range_start_beat = 8;
  f.tempo.range_end_beat = 16;
  ASSERT_TRUE(f.choose("Tempo", "Copy Tempo"));
  ASSERT_EQ(f.calls.size(), 1U);
  EXPECT_EQ(f.calls[0], (CommandCall{"tempo.copy", {{"start_beat", 8.0}, {"end_beat", 16.0}}}));
}

TEST(EditMenu, MacrosOpenOneBlankDialogEach) {
  Fixture f;
  // Two dialogs start with values that differ from the blank ones, 80 and "bar", so the test can
  // tell a replaced dialog from one that was left alone.
  f.dialogs.correct_pitch = CorrectPitchDialog{};
  f.dialogs.correct_pitch->intensity_pct = 80;
  f.dialogs.quantize_time = QuantizeTimeDialog{};
  f.dialogs.quantize_time->reference = "bar";
  ASSERT_TRUE(f.choose("Macros", "Correct Pitch..."));
  ASSERT_TRUE(f.dialogs.correct_pitch.has_value());
  // Choosing the item replaced the dialog that was already there: the 80 is gone and the blank
  // value 0 is back.
  EXPECT_EQ(f.dialogs.correct_pitch->intensity_pct, 0);
  EXPECT_EQ(f.dialogs.quantize_time->reference, "bar") << "the other dialogs are not touched";
  ASSERT_TRUE(f.choose("Macros", "Quantize Time..."));
  EXPECT_EQ(f.dialogs.quantize_time->reference, "auto");
  // Two macros have been chosen by now and the level dialog is still unset, so it can only come
  // from its own item below.
  EXPECT_FALSE(f.dialogs.level.has_value());
  ASSERT_TRUE(f.choose("Macros", "Note Leveling..."));
  EXPECT_TRUE(f.dialogs.level.has_value());
  EXPECT_TRUE(f.calls.empty());
}

}  // namespace
}  // namespace nv::ui
