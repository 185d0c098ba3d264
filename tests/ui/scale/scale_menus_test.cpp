// The scale rulers' menus through the seam: each choice is one exact call.
#include "ui/scale/scale_menus.hpp"

#include <gtest/gtest.h>

#include "model/music/scale_catalogue.hpp"
#include "ui/shell/fake_host.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {
namespace {

using Recorder = FakeHost;

// Opens the context menu of a button with a secondary click, optionally
// hovers a sub-menu, then clicks `entry`; returns the calls made.
struct MenuRun {
  Headless h;
  // The menu bodies append to this list through a reference they capture, so a MenuRun has to stay
  // where it is once open() has run.
  CommandList calls;
  Rect anchor;
  template <class Body>
  void open(Body body) {
    // This local version also records where the button landed, which the later frames no longer
    // need.
    auto draw = [&](Ui& ui) {
      Response r = ui.allocate({60, 300}, Sense::click_only());
      anchor = r.rect;
      r.context_menu([&](Ui& m) { body(m); });
    };
    // The button's place is known only after it has been laid out once, so one frame is drawn
    // before the click can be aimed at its centre.
    h.frame(Script{}.frames()[0], draw);
    h.run(Script{}.click(anchor.center(), PointerButton::Secondary).idle(1).frames(), draw);
    // Hover and click need to draw the same button and menu after open() has returned, so the body
    // is copied in. What the body itself captured by reference must live as long as this object.
    draw_ = [body, this](Ui& ui) {
      Response r = ui.allocate({60, 300}, Sense::click_only());
      r.context_menu([&](Ui& m) { body(m); });
    };
  }
  const AccessNode* node(const char* label) { return h.last().node(label); }
  // A failed ASSERT leaves only this helper and not the test that called it. The idle frames after
  // the move give the sub-menu time to appear before its entries are looked up.
  void hover(const char* label) {
    const AccessNode* n = node(label);
    ASSERT_NE(n, nullptr) << label;
    h.run(Script{}.move(n->rect.center()).idle(3).frames(), draw_);
  }
  // The rectangle comes from the last drawn frame, so an entry of a sub-menu can be clicked only
  // after hover() has brought it up.
  void click(const char* label) {
    const AccessNode* n = node(label);
    ASSERT_NE(n, nullptr) << label;
    h.run(Script{}.click(n->rect.center()).idle(2).frames(), draw_);
  }
  // Empty until open() fills it, so open() has to come before hover() and click().
  std::function<void(Ui&)> draw_;
};

json::Value js(const char* text) {
  return json::Value::parse(text);
}

// C major and Dorian on D hold the same seven pitch classes, which is why Dorian appears as a
// match with tonic 2. The presets keep the current tonic, "Minor" is sent under the catalogue name
// "Natural Minor", and the open scale goes out as twelve cents values without a name.
TEST(ScaleMenu, MatchingScalesPresetsAndAudition) {
  ProjectState p;
  p.document.scale = *find_builtin_scale("Major");
  p.document.scale.tonic = 0;
  struct Case {
    const char* entry;
    CommandCall call;
  } cases[] = {
      {"= Dorian on D", {"scale.set", js(R"({"name": "Dorian", "tonic": 2})")}},
      {"Minor", {"scale.set", js(R"({"name": "Natural Minor", "tonic": 0})")}},
      {"Major", {"scale.set", js(R"({"name": "Major", "tonic": 0})")}},
      {"Open Scale",
       {"scale.set",
        js(R"({"cents": [0.0,100.0,200.0,300.0,400.0,500.0,600.0,700.0,800.0,900.0,1000.0,1100.0], "tonic": 0})")}},
      {"Analyzed", {"scale.detect", js(R"({"apply": true})")}},
      {"Apply Dynamic Just Tuning", {"scale.dynamic_just_tuning", json::Value::object()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Recorder host;
    MenuRun run;
    run.open([&](Ui& m) { scale_menu(m, p, host, run.calls); });
    // The current scale stands in the menu as a disabled label, and it must not appear again among
    // the "=" matches, where choosing it would change nothing.
    const AccessNode* label = run.node("Major on C");
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->enabled);
    EXPECT_EQ(run.node("= Major on C"), nullptr);
    run.click(c.entry);
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0], c.call);
    EXPECT_EQ(run.node("Major"), nullptr);  // the menu closed
  }
  Recorder host;
  MenuRun run;
  run.open([&](Ui& m) { scale_menu(m, p, host, run.calls); });
  // Playing does not change the project, so it goes to the host as one chord and leaves the
  // command list empty. The eight notes are the seven degrees and the octave.
  run.click("Play Scale");
  EXPECT_TRUE(run.calls.empty());
  ASSERT_EQ(host.chords.size(), 1u);
  EXPECT_EQ(host.chords[0].size(), 8u);
}

TEST(ScaleMenu, NotesReflectHighlightsTheCurrentValue) {
  ProjectState p;
  p.document.prefs.notes_reflect = "tuning";
  Recorder host;
  MenuRun run;
  run.open([&](Ui& m) { scale_menu(m, p, host, run.calls); });
  EXPECT_NE(run.node("Chromatic on C"), nullptr);
  run.hover("Notes Reflect Scale Changes");
  ASSERT_NE(run.node("Tuning"), nullptr);
  // Comparing with an optional holding true or false also demands that the entry reports a toggle
  // state at all. The unchosen "None" must report false and not simply lack a state.
  EXPECT_EQ(run.node("Tuning")->toggled, std::optional<bool>(true));
  EXPECT_EQ(run.node("None")->toggled, std::optional<bool>(false));
  run.click("Tuning");
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.calls[0], (CommandCall{"scale.set_notes_reflect", js(R"({"mode": "tuning"})")}));
}

// The selected degree is sent as "after" when inserting and as "index" when removing or setting
// the root. Entries that work on the whole scale send an empty object, so the selection does not
// leak into them.
TEST(TuningRulerMenu, EntriesSendTheSelectedDegree) {
  ProjectState p;
  p.view.ruler_degree = 3;
  struct Case {
    const char* entry;
    CommandCall call;
  } cases[] = {
      {"Insert Interval Above Selection", {"scale.insert_interval", js(R"({"after": 3})")}},
      {"Remove Interval", {"scale.remove_interval", js(R"({"index": 3})")}},
      {"Insert Chromatic Intervals", {"scale.insert_chromatic", json::Value::object()}},
      {"Remove Non Scale Intervals", {"scale.remove_non_scale", json::Value::object()}},
      {"Set as Tuning Root", {"scale.set_tonic_degree", js(R"({"index": 3})")}},
      {"Round Tuning to Equal Temperament",
       {"scale.round_to_equal_temperament", json::Value::object()}},
      {"Interval Monitoring",
       {"view.set_option", js(R"({"name": "interval_monitoring", "value": true})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ScaleRulerState rulers;
    MenuRun run;
    run.open([&](Ui& m) { tuning_ruler_menu(m, p, rulers, run.calls); });
    run.click(c.entry);
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0], c.call);
  }
}

// Menu labels and stored values differ: "Turkish Commas" is sent as "commas". The ruler state
// lives through all three menus, while each menu gets a fresh MenuRun because a chosen entry
// closes the one it was in.
TEST(TuningRulerMenu, SubMenusShareTheNameAndSendTheirCommands) {
  ProjectState p;
  p.view.interval_display = "hertz";
  ScaleRulerState rulers;
  // The typed name is kept in the ruler state and not in the menu, so it is still there when
  // another menu is opened on the same state.
  rulers.name_entry = "Sa";
  MenuRun run;
  run.open([&](Ui& m) { tuning_ruler_menu(m, p, rulers, run.calls); });
  run.hover("Interval Display");
  ASSERT_NE(run.node("Hertz"), nullptr);
  EXPECT_EQ(run.node("Hertz")->toggled, std::optional<bool>(true));
  run.click("Turkish Commas");
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_EQ(run.calls[0], (CommandCall{"view.set_option",
                                       js(R"({"name": "interval_display", "value": "commas"})")}));

  MenuRun create;
  create.open([&](Ui& m) { tuning_ruler_menu(m, p, rulers, create.calls); });
  create.hover("Create New Scale Based On");
  create.click("Create");
  ASSERT_EQ(create.calls.size(), 1u);
  EXPECT_EQ(create.calls[0], (CommandCall{"scale.create_based_on", js(R"({"name": "Sa"})")}));

  MenuRun stretch;
  stretch.open([&](Ui& m) { tuning_ruler_menu(m, p, rulers, stretch.calls); });
  stretch.hover("Stretch Tuning");
  // This entry sends no command. It leaves a request flag in the ruler state for whoever draws the
  // window.
  stretch.click("Stretch Tuning Curve...");
  EXPECT_TRUE(stretch.calls.empty());
  EXPECT_TRUE(rulers.stretch_window_request);
}

// Rows with a null submenu click straight in the top menu. The lock entry sends the opposite of
// the current value, so a locked scale gives "on": false. "Set Name" sends the name even when
// nothing was typed, as an empty string.
TEST(DegreeMenu, KindsTonicNamesAndLock) {
  ProjectState p;
  p.view.ruler_degree = 3;
  p.document.prefs.scale_locked = true;
  struct Case {
    const char* submenu;
    const char* entry;
    CommandCall call;
  } cases[] = {
      {nullptr, "Descending", {"scale.set_degree", js(R"({"index": 3, "kind": "descending"})")}},
      {nullptr,
       "Non Scale Degree",
       {"scale.set_degree", js(R"({"index": 3, "kind": "non_scale"})")}},
      {nullptr, "Set as Tonic", {"scale.set_tonic_degree", js(R"({"index": 3})")}},
      {nullptr, "Lock Tuning and Mode", {"scale.set_lock", js(R"({"on": false})")}},
      {"Set Mode Degree Names",
       "Solmization",
       {"scale.set_degree_names", js(R"({"preset": "solfege"})")}},
      {"Set Mode Degree Names",
       "Numbers",
       {"scale.set_degree_names", js(R"({"preset": "number"})")}},
      {"Set Mode Degree Names",
       "Set Name",
       {"scale.set_degree", js(R"({"index": 3, "name": ""})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ScaleRulerState rulers;
    MenuRun run;
    run.open([&](Ui& m) { mode_ruler_menu(m, p, rulers, run.calls); });
    EXPECT_EQ(run.node("Lock Tuning and Mode")->toggled, std::optional<bool>(true));
    if (c.submenu) run.hover(c.submenu);
    // Opening a sub-menu by hovering must not send anything; only the click that follows may.
    EXPECT_TRUE(run.calls.empty());
    run.click(c.entry);
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0], c.call);
  }
}

TEST(ReferenceRulerMenu, SourcesDefaultAndTypedFrequency) {
  ProjectState p;
  // A value that is neither 440 nor a whole number shows that "Set as Default" sends the project's
  // current reference and not a constant.
  p.document.reference_pitch = 441.25;
  struct Case {
    const char* entry;
    CommandCall call;
  } cases[] = {
      {"Concert (A4 = 440 Hz)", {"scale.set_reference_pitch", js(R"({"source": "concert"})")}},
      {"Detected", {"scale.set_reference_pitch", js(R"({"source": "detected"})")}},
      {"Set as Default", {"scale.set_default_reference_pitch", js(R"({"hz": 441.25})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ScaleRulerState rulers;
    MenuRun run;
    run.open([&](Ui& m) { reference_ruler_menu(m, p, rulers, run.calls); });
    run.click(c.entry);
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0], c.call);
  }
  struct Typed {
    const char* text;
    // Blanks around the number are accepted, but the text must be a number to its end. A parser
    // that stopped at the comma in "442,5" would send 442, so that text has to give no call.
    std::optional<double> hz;
  } typed[] = {{" 442.5 ", 442.5}, {"442,5", std::nullopt}, {"", std::nullopt}};
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.text);
    ScaleRulerState rulers;
    rulers.typed_frequency = t.text;
    MenuRun run;
    run.open([&](Ui& m) { reference_ruler_menu(m, p, rulers, run.calls); });
    run.hover("Type Frequency");
    run.click("Set Frequency");
    if (t.hz) {
      ASSERT_EQ(run.calls.size(), 1u);
      EXPECT_EQ(run.calls[0].args["hz"], *t.hz);
    } else {
      EXPECT_TRUE(run.calls.empty());
      EXPECT_NE(run.node("Set Frequency"), nullptr);  // the menu stays open
    }
  }
}

}  // namespace
}  // namespace nv::ui
