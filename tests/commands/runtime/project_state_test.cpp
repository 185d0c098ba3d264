/*
 * Drives the project state through its free functions: creation, undo and redo, settings overlays
 * and shared source audio. A small derivation turns a rule number and the overlays into settings,
 * so a test can tell from the macro tolerance which rule set or overlay took effect. A change
 * pushes a snapshot first and edits the document after; undo and redo then swap whole documents
 * and derive the settings again. The editing mix is kept apart, since it follows the document's
 * preferences and not the derivation.
 */
#include "commands/runtime/project_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nv {
namespace {

// A small derivation of the real shape: defaults chosen by the rule set, then
// every overlay merged in order; an overlay naming anything but the macro
// tolerance or the editing mix, or holding a value of the wrong type, fails.
std::expected<EffectiveSettings, CommandError> derive(std::uint32_t rules,
                                                      std::span<const nlohmann::json> overlays) {
  EffectiveSettings s;
  // The two tolerances tell a test which rule set was derived: 28 from 7 upwards, 30 below.
  s.macros.floor_tolerance_cents = rules >= 7 ? 28.0 : 30.0;
  for (const nlohmann::json& o : overlays) {
    if (!o.is_object())
      return std::unexpected(CommandError::invalid_arguments("overlay must be an object"));
    for (const auto& [key, value] : o.items()) {
      // Whole numbers pass is_number as well, so an overlay of 20 is read as 20.0. A known name
      // with a value of another type ends in the last branch and is reported as unknown.
      if (key == "floor_tolerance_cents" && value.is_number()) {
        s.macros.floor_tolerance_cents = value.get<double>();
      } else if (key == "editing_mix" && value.is_number()) {
        s.render.editing_mix = value.get<float>();
      } else {
        return std::unexpected(CommandError::invalid_arguments("unknown setting " + key));
      }
    }
  }
  return s;
}

const SettingsDerivation kDerive = derive;

// Marks each document so that undo and redo can be followed.
void change(ProjectState& st, const std::string& label, double reference_pitch) {
  // The snapshot has to come first, since it holds the document as it was before the change that
  // its label names.
  push_undo_snapshot(st, label);
  st.document.reference_pitch = reference_pitch;
}

TEST(ProjectStateNew, StartsEmptyWithSettingsForRuleSetSeven) {
  const ProjectState st = new_project_state(48000, kDerive);
  EXPECT_TRUE(st.undo_stack.empty());
  EXPECT_TRUE(st.redo_stack.empty());
  EXPECT_TRUE(st.overlays.empty());
  EXPECT_FALSE(st.project_path);
  EXPECT_FALSE(st.modified);
  EXPECT_EQ(st.settings_rules, 7u);
  EXPECT_EQ(st.document.sample_rate, 48000u);
  EXPECT_EQ(st.macros.floor_tolerance_cents, 28.0);
  EXPECT_EQ(st.tempo_edit_limits.min_bpm, 10.0);
  EXPECT_EQ(st.tempo_edit_limits.max_bpm, 999.0);
  EXPECT_EQ(st.tempo_edit_limits.shape_extension_beats, 512.0);
  EXPECT_EQ(st.reflect_window_cents, 5.0);
  EXPECT_EQ(st.default_reference_pitch, 440.0);
  EXPECT_TRUE(st.separate_import_beats);
  EXPECT_EQ(st.view, default_view_state());

  // The document's editing mix replaces the derivation's.
  const SettingsDerivation mixing = [](std::uint32_t rules, std::span<const nlohmann::json> none) {
    auto s = derive(rules, none);
    s->render.editing_mix = -0.5f;
    return s;
  };
  const ProjectState mixed = new_project_state(48000, mixing);
  // The derivation asked for -0.5, yet the state holds the document's preference, while the
  // tolerance shows that the rest of the derived settings was used.
  EXPECT_EQ(mixed.render.editing_mix, mixed.document.prefs.editing_mix);
  EXPECT_EQ(mixed.macros.floor_tolerance_cents, 28.0);
}

TEST(ProjectStateNew, KeepsTheDefaultsWithoutDerivedSettings) {
  const SettingsDerivation failing =
      [](std::uint32_t,
         std::span<const nlohmann::json>) -> std::expected<EffectiveSettings, CommandError> {
    return std::unexpected(CommandError::failed("settings cannot be derived"));
  };
  struct Case {
    const char* what;
    SettingsDerivation derive;
  };
  const Case cases[] = {{"no derivation", SettingsDerivation{}}, {"a failed one", failing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProjectState st = new_project_state(44100, c.derive);
    // In both cases the rule number 0 records that no derived settings were installed, and the
    // built-in defaults stand.
    EXPECT_EQ(st.settings_rules, 0u);
    EXPECT_EQ(st.document.sample_rate, 44100u);
    EXPECT_EQ(st.macros.floor_tolerance_cents, default_macro_config().floor_tolerance_cents);
    EXPECT_EQ(st.render.editing_mix, default_render_config().editing_mix);
    EXPECT_EQ(st.view, default_view_state());
  }
}

TEST(ProjectStateUndo, SnapshotsAreTrimmedToTheUndoLevels) {
  struct Case {
    std::uint64_t levels;
    std::vector<std::string> kept;
  };
  // Five snapshots with three levels keep c, d and e, the newest. Zero levels still keep one, so
  // the latest change can be undone.
  const Case cases[] = {
      {3, {"c", "d", "e"}}, {0, {"e"}}, {1, {"e"}}, {100, {"a", "b", "c", "d", "e"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    ProjectState st = new_project_state(48000, kDerive);
    st.document.prefs.undo_levels = c.levels;
    for (const char* label : {"a", "b", "c", "d", "e"}) change(st, label, 440);
    EXPECT_EQ(project_state_undo_labels(st), c.kept);
  }
}

TEST(ProjectStateUndo, UndoAndRedoSwapWholeDocuments) {
  ProjectState st = new_project_state(48000, kDerive);
  change(st, "A", 441);
  change(st, "B", 442);
  // Undoing B returns B's label but brings back the document from before it, at 441.
  EXPECT_EQ(undo_step(st, kDerive).value(), "B");
  EXPECT_EQ(st.document.reference_pitch, 441);
  EXPECT_EQ(undo_step(st, kDerive).value(), "A");
  EXPECT_EQ(st.document.reference_pitch, 440);
  EXPECT_EQ(redo_step(st, kDerive).value(), "A");
  EXPECT_EQ(st.document.reference_pitch, 441);
  ASSERT_EQ(st.redo_stack.size(), 1u);
  EXPECT_EQ(st.redo_stack[0].label, "B");

  // A new snapshot empties the redo stack, and redo then has nothing to do.
  change(st, "C", 443);
  const auto redo = redo_step(st, kDerive);
  ASSERT_FALSE(redo);
  EXPECT_EQ(to_string(redo.error()), "nothing to undo");
  EXPECT_EQ(st.document.reference_pitch, 443);

  ProjectState fresh = new_project_state(48000, kDerive);
  const auto undo = undo_step(fresh, kDerive);
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().kind, CommandErrorKind::nothing_to_undo);
  EXPECT_FALSE(fresh.modified);
}

TEST(ProjectStateUndo, UndoAndRedoMarkTheProjectModified) {
  ProjectState st = new_project_state(48000, kDerive);
  change(st, "A", 441);
  st.modified = false;  // saved
  // Stepping away from the saved document leaves it different from what was saved, so both
  // directions have to set the flag.
  ASSERT_TRUE(undo_step(st, kDerive));
  EXPECT_TRUE(st.modified);
  st.modified = false;
  ASSERT_TRUE(redo_step(st, kDerive));
  EXPECT_TRUE(st.modified);
}

TEST(ProjectStateUndo, UndoKeepsTheEditingMixAndRederivesForTheRuleSet) {
  ProjectState st = new_project_state(48000, kDerive);
  push_undo_snapshot(st, "rules");
  st.document.rules = 6;
  // The rule change is installed by the command that makes it.
  project_state_install_settings(st, derive(6, st.overlays).value());
  EXPECT_EQ(st.macros.floor_tolerance_cents, 30.0);
  // The editing mix moves without an undo step.
  st.document.prefs.editing_mix = 0.5f;
  // The mix is held twice, in the preferences and in the render settings, so a change made by hand
  // has to set both.
  st.render.editing_mix = 0.5f;

  // The snapshot brings back rule set 7, and with it the tolerance of 28, but not its own older
  // mix: the 0.5 set since then is carried over.
  ASSERT_TRUE(undo_step(st, kDerive));
  EXPECT_EQ(st.document.rules, 7u);
  EXPECT_EQ(st.settings_rules, 7u);
  EXPECT_EQ(st.macros.floor_tolerance_cents, 28.0);
  EXPECT_EQ(st.document.prefs.editing_mix, 0.5f);
  EXPECT_EQ(st.render.editing_mix, 0.5f);
}

TEST(ProjectStateUndo, RollBackLeavesUndoRedoAndModifiedAsTheyWere) {
  struct Case {
    std::string name;
    std::uint64_t levels;
    bool with_redo;
    bool modified;
  };
  // With two levels, a and b already fill the stack, so the failing snapshot pushes a out and
  // rolling back must return it. In the other cases the snapshot clears a redo stack that holds b.
  const Case cases[] = {{"trimmed entry comes back", 2, false, false},
                        {"redo stack survives", 100, true, false},
                        {"modified flag stays set", 100, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000, kDerive);
    st.document.prefs.undo_levels = c.levels;
    change(st, "a", 441);
    change(st, "b", 442);
    if (c.with_redo) {
      ASSERT_TRUE(undo_step(st, kDerive));
    }
    st.modified = c.modified;
    const std::vector<std::string> undo_before = project_state_undo_labels(st);
    const std::size_t redo_before = st.redo_stack.size();
    const double pitch_before = st.document.reference_pitch;

    UndoCheckpoint cp = push_undo_snapshot(st, "failing");
    st.document.reference_pitch = 1;  // the failing command's partial change
    roll_back_undo_snapshot(st, std::move(cp));

    EXPECT_EQ(st.document.reference_pitch, pitch_before);
    EXPECT_EQ(project_state_undo_labels(st), undo_before);
    EXPECT_EQ(st.redo_stack.size(), redo_before);
    EXPECT_EQ(st.modified, c.modified);
    if (c.with_redo) {
      EXPECT_EQ(redo_step(st, kDerive).value(), "b");
    }
  }
}

TEST(ProjectStateSettings, OverlaysApplyAndARejectedOneRollsBack) {
  ProjectState st = new_project_state(48000, kDerive);
  ASSERT_TRUE(push_settings_overlay(st, {{"floor_tolerance_cents", 20}}, kDerive));
  EXPECT_EQ(st.macros.floor_tolerance_cents, 20.0);
  EXPECT_EQ(st.overlays.size(), 1u);

  const auto bad = push_settings_overlay(st, {{"no_such_setting", 1}}, kDerive);
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()), "invalid arguments: unknown setting no_such_setting");
  // The refused overlay has to leave the list again; if it stayed, this derivation would fail on
  // each later call.
  EXPECT_EQ(st.overlays.size(), 1u);
  EXPECT_EQ(st.macros.floor_tolerance_cents, 20.0);

  // An overlay cannot move the editing mix away from the document's.
  st.document.prefs.editing_mix = -0.25f;
  ASSERT_TRUE(push_settings_overlay(st, {{"editing_mix", 1}}, kDerive));
  EXPECT_EQ(st.render.editing_mix, -0.25f);

  EXPECT_FALSE(push_settings_overlay(st, {{"floor_tolerance_cents", 1}}, SettingsDerivation{}));
  // Without a derivation the overlay is refused, so the count stays at the two accepted before.
  EXPECT_EQ(st.overlays.size(), 2u);
}

TEST(ProjectStateSettings, ANewProjectKeepsTheOverlays) {
  ProjectState st = new_project_state(48000, kDerive);
  ASSERT_TRUE(push_settings_overlay(st, {{"floor_tolerance_cents", 12}}, kDerive));
  change(st, "a", 441);
  st.project_path = "/tmp/x.nvproj";

  // The fresh state was derived without overlays and holds 28; the kept overlay is then laid over
  // it and gives 12. The path and the undo history come from the fresh state, so the old ones are
  // gone.
  project_state_replace_keep_overlays(st, new_project_state(44100, kDerive), kDerive);
  EXPECT_EQ(st.document.sample_rate, 44100u);
  EXPECT_EQ(st.overlays.size(), 1u);
  EXPECT_EQ(st.macros.floor_tolerance_cents, 12.0);
  EXPECT_EQ(st.settings_rules, 7u);
  EXPECT_TRUE(st.undo_stack.empty());
  EXPECT_FALSE(st.project_path);
}

TEST(ProjectStateAudio, SharedAudioIsAnotherReference) {
  ProjectState st = new_project_state(48000, kDerive);
  auto audio = std::make_shared<const AudioBuffer>(AudioBuffer{{{0.5f, 0.25f}}, 48000});
  st.source_audio[3] = audio;
  const auto got = shared_source_audio(st, 3);
  EXPECT_EQ(got.get(), audio.get());
  // The three owners are the local pointer, the map entry and the pointer just returned, which
  // shows that no samples were copied.
  EXPECT_EQ(audio.use_count(), 3);
  EXPECT_EQ(shared_source_audio(st, 4), nullptr);
}

TEST(CommandErrorText, EachKindDisplaysItsText) {
  struct Case {
    CommandError error;
    std::string text;
  };
  const Case cases[] = {
      {CommandError::unknown_command("note.nope"), "unknown command note.nope"},
      {CommandError::invalid_arguments("note.set_pitch: missing field `cents`"),
       "invalid arguments: note.set_pitch: missing field `cents`"},
      {CommandError::failed("nothing selected"), "nothing selected"},
      {CommandError{CommandErrorKind::nothing_to_undo, "ignored"}, "nothing to undo"},
  };
  // The kind nothing_to_undo prints a fixed text, whatever message the error carries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_string(c.error), c.text);
  }
}

}  // namespace
}  // namespace nv
