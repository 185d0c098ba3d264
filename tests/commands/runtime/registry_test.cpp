/*
 * Checks the command registry and the dispatcher that runs commands by name. The first tests look
 * at the rows: their order, the form of names and help, the documented list, and whether the edit,
 * view, transport, options and host commands run. Later tests use small tables whose handlers make
 * one chosen change, and watch what the dispatcher does around the handler: the snapshot and its
 * roll back on failure, the tempo origin, the log and the check that the document can still be
 * stored. Order matters where undo, redo and the clipboard are used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/edit/cmd_edit.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/storage/project_archive.hpp"

namespace nv {
namespace {

namespace test_support {
// The note clipboard is shared by the whole process: start and end empty.
struct ClipboardReset {
  // Clearing on entry drops what an earlier test in the same process copied. The destructor also
  // runs when a failed assertion leaves the test early, so nothing is passed on to the next one.
  ClipboardReset() { cmd_edit::detail::clear_note_clipboard(); }
  ~ClipboardReset() { cmd_edit::detail::clear_note_clipboard(); }
};
}  // namespace test_support

CommandResult answer_null(ProjectState&) {
  return json::Value();
}

std::vector<std::string> names_of(const CommandTable& t) {
  std::vector<std::string> out;
  for (const CommandSpec& c : t) out.emplace_back(c.name);
  return out;
}

// Names compare as unsigned bytes: '.' is below '_', capitals are below lower case, and a byte
// such as 0xC3 comes after 'z'. A name that is the beginning of another goes before it.
TEST(CommandRegistry, SortsByteByByteWithPrefixesFirstAndKeepsEqualNamesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string_view> in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"prefix first", {"edit.history", "edit.copy"}, {"edit.copy", "edit.history"}},
      {"shorter name first", {"note.move_handle", "note.move"}, {"note.move", "note.move_handle"}},
      {"underscore after dot", {"a_b", "a.c"}, {"a.c", "a_b"}},
      {"capitals before lower case", {"view.get", "View.get"}, {"View.get", "view.get"}},
      {"bytes above 127 last", {"a\xc3\xa9", "az"}, {"az", "a\xc3\xa9"}},
      {"families interleave",
       {"view.zoom", "edit.undo", "transport.play", "edit.copy"},
       {"edit.copy", "edit.undo", "transport.play", "view.zoom"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandTable t;
    for (std::string_view n : c.in) t.push_back(make_command<&answer_null>(n, "", Effect::view));
    sort_commands(t);
    EXPECT_EQ(names_of(t), c.out);
  }

  // Equal names keep the order of their tables.
  CommandTable t;
  // The help texts tell the two equal rows apart. A stable sort puts a at index 0 and the two b
  // rows at 1 and 2 in the order they were added, and the lookup returns the earlier of them.
  t.push_back(make_command<&answer_null>("b", "first", Effect::view));
  t.push_back(make_command<&answer_null>("a", "", Effect::view));
  t.push_back(make_command<&answer_null>("b", "second", Effect::view));
  sort_commands(t);
  EXPECT_EQ(t[1].help, "first");
  EXPECT_EQ(t[2].help, "second");
  EXPECT_EQ(find_command_in(t, "b")->help, "first");
}

// The compile-time check of a family's constant rows.
TEST(CommandRegistry, ConstantRowsAreCheckedForTheirNameAndHelp) {
  struct Case {
    const char* name;
    CommandSpec row;
    bool well_formed;
  };
  // The lambda is constexpr so that the rows can be built and judged inside a constant expression,
  // as the static_assert below needs.
  constexpr auto row = [](std::string_view name, std::string_view help) {
    return make_command<&answer_null>(name, help, Effect::view);
  };
  // A name has one dot with text on both sides, made of lower case letters, digits and single
  // underscores, and the row has a help text. The bare name render is the one exception to the
  // dot, and it does not bar a family of the same name.
  constexpr Case cases[] = {
      {"family and command", row("edit.copy", "Copy."), true},
      {"digits and underscores", row("view.set_time_grid2", "Grid."), true},
      {"no family", row("copy", "Copy."), false},
      {"the one command without a family", row("render", "Render."), true},
      {"a family named like it", row("render.all", "Render."), true},
      {"empty family", row(".copy", "Copy."), false},
      {"empty command", row("edit.", "Copy."), false},
      {"two dots", row("edit.copy.all", "Copy."), false},
      {"capitals", row("Edit.copy", "Copy."), false},
      {"double underscore", row("edit.set__grid", "Grid."), false},
      {"no help", row("edit.copy", ""), false},
  };
  // The check runs where the rows are made: at compile time.
  static_assert(command_rows_well_formed(std::span(&cases[0].row, 1)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_rows_well_formed(std::span(&c.row, 1)), c.well_formed);
  }
  static_assert(std::is_trivially_copyable_v<CommandSpec>, "rows hold no owned state");
}

// Every command a user can call, by the name the documentation gives it.
constexpr std::string_view documented_commands[] = {
    "assign.activate",
    "assign.copy_assignment_to_song",
    "assign.copy_song_to_assignment",
    "assign.force_pitch",
    "assign.search_pitch",
    "assign.set_energy_share",
    "assign.set_sibilant_ranges",
    "assign.set_starting_point",
    "chords.analyze",
    "chords.delete",
    "chords.fit_notes",
    "chords.list",
    "chords.move_border",
    "chords.remove_change",
    "chords.set",
    "chords.transpose",
    "chords.use_alternative",
    "edit.copy",
    "edit.history",
    "edit.paste",
    "edit.read_analysis",
    "edit.read_notes",
    "edit.redo",
    "edit.restore",
    "edit.undo",
    "export.audio",
    "export.curves",
    "export.lead_sheet",
    "export.midi",
    "export.notes",
    "export.tempo_map",
    "file.new",
    "file.open",
    "file.replace_audio",
    "file.revert",
    "file.save",
    "file.upgrade_rules",
    "host.select",
    "keys.alternatives",
    "keys.analyze",
    "keys.delete",
    "keys.enter",
    "keys.list",
    "keys.move_border",
    "keys.remove_change",
    "keys.set",
    "keys.step_alternative",
    "keys.transpose",
    "macro.correct_pitch",
    "macro.level",
    "macro.quantize_time",
    "macro.random_deviations",
    "note.add_time_handle",
    "note.delete",
    "note.fade",
    "note.merge",
    "note.move",
    "note.move_handle",
    "note.mute",
    "note.quantize_pitch",
    "note.quantize_time",
    "note.remove_time_handles",
    "note.separate",
    "note.separate_as_trills",
    "note.set_amplitude_transition",
    "note.set_attack_speed",
    "note.set_formant",
    "note.set_formant_transition",
    "note.set_gain",
    "note.set_pitch",
    "note.set_pitch_curve_scale",
    "note.set_pitch_transition",
    "note.set_separation_type",
    "note.set_sibilant_balance",
    "note.stretch",
    "options.compare",
    "options.set_assignment_mode",
    "options.set_editing_mix",
    "options.set_monitor",
    "options.set_replace_ranges",
    "options.set_transfer_path",
    "options.set_undo_levels",
    "render",
    "scale.apply_preset",
    "scale.create_based_on",
    "scale.create_cyclic",
    "scale.create_equal",
    "scale.detect",
    "scale.dynamic_just_tuning",
    "scale.insert_chromatic",
    "scale.insert_interval",
    "scale.library",
    "scale.list_files",
    "scale.list_scala",
    "scale.load_file",
    "scale.load_kbm",
    "scale.load_scl",
    "scale.related",
    "scale.remove_interval",
    "scale.remove_non_scale",
    "scale.round_to_equal_temperament",
    "scale.save_file",
    "scale.save_kbm",
    "scale.save_scl",
    "scale.set",
    "scale.set_default_reference_pitch",
    "scale.set_degree",
    "scale.set_degree_names",
    "scale.set_lock",
    "scale.set_notes_reflect",
    "scale.set_pitch_naming",
    "scale.set_reference_pitch",
    "scale.set_snap",
    "scale.set_tonic",
    "scale.set_tonic_degree",
    "scale.stretch",
    "scale.stretch_curve",
    "scale.stretch_reset",
    "scale.stretch_standard",
    "scale.tuning_offset",
    "selection.add",
    "selection.all",
    "selection.between_locators",
    "selection.clear",
    "selection.fifth_all_octaves",
    "selection.following",
    "selection.invert",
    "selection.lasso",
    "selection.remove",
    "selection.restore_last",
    "selection.rotate_hidden",
    "selection.same_beat_all_bars",
    "selection.same_note",
    "selection.same_note_all_octaves",
    "selection.set",
    "settings.diff",
    "settings.dump",
    "settings.load",
    "settings.reset",
    "settings.set",
    "sound_editor.clear",
    "sound_editor.copy",
    "sound_editor.copy_spectrum",
    "sound_editor.get",
    "sound_editor.paste",
    "sound_editor.reset",
    "sound_editor.set",
    "sound_editor.set_bar",
    "sound_editor.set_formant_band",
    "sound_editor.set_range",
    "sound_editor.shuffle",
    "source.detect",
    "source.import",
    "source.load_assignment",
    "source.relink",
    "source.remove_assignment",
    "source.save_assignment",
    "source.set_algorithm",
    "source.set_default_algorithm",
    "source.set_params",
    "source.set_traced_shift",
    "tempo.apply_file_to_project",
    "tempo.ara_option",
    "tempo.auto_stretch",
    "tempo.copy",
    "tempo.copy_song_to_file",
    "tempo.detect",
    "tempo.finalize_free",
    "tempo.free",
    "tempo.import_midi",
    "tempo.import_project",
    "tempo.insert_beat",
    "tempo.keep_time_signature",
    "tempo.learn",
    "tempo.linear",
    "tempo.make_constant",
    "tempo.move_bar_line",
    "tempo.paste",
    "tempo.region",
    "tempo.remove_beat",
    "tempo.remove_time_signature",
    "tempo.rhythm",
    "tempo.set_bar_one",
    "tempo.set_beat",
    "tempo.set_constant",
    "tempo.set_host_context",
    "tempo.set_time_signature",
    "tempo.shape",
    "tempo.shift_beats",
    "tempo.smooth",
    "track.delete",
    "track.duplicate",
    "track.edit",
    "track.list",
    "track.merge",
    "track.new",
    "track.rename",
    "track.reorder",
    "track.set",
    "track.split_by_selection",
    "track.split_by_source",
    "transport.locate",
    "transport.play",
    "transport.record",
    "transport.set",
    "transport.set_cycle",
    "transport.stop",
    "view.get",
    "view.scroll",
    "view.set_option",
    "view.set_time_grid",
    "view.set_tool",
    "view.zoom",
};

TEST(CommandRegistry, RegistersEveryDocumentedCommand) {
  // Finding each documented name shows that none is missing; the equal count then shows that the
  // registry has none beyond them. This needs a list without repeats, since a name entered twice
  // would make up for a command that is not documented.
  for (std::string_view name : documented_commands) EXPECT_NE(find_command(name), nullptr) << name;
  EXPECT_EQ(all_commands().size(), std::size(documented_commands))
      << "a command that is not documented, or documented twice";
}

TEST(CommandRegistry, ListsEveryRowSortedAndFindsEachByExactName) {
  const auto all = all_commands();
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const CommandSpec& c = all[i];
    SCOPED_TRACE(std::string(c.name));
    EXPECT_TRUE(seen.insert(c.name).second) << "duplicate name";
    if (i > 0) {
      // Strictly less, so neighbours cannot be equal either; the comparison follows the same byte
      // order as the sort.
      EXPECT_LT(all[i - 1].name, c.name);
    }
    // Compares addresses: the lookup has to return the row in the registry itself, not an equal
    // row held elsewhere.
    EXPECT_EQ(find_command(c.name), &c);
    EXPECT_TRUE(command_name_well_formed(c.name));
    EXPECT_FALSE(c.help.empty());
    ASSERT_NE(c.args_schema, nullptr);
    const json::Value schema = c.args_schema();
    // The default "" makes a schema without a type fail the comparison instead of throwing.
    EXPECT_EQ(schema.value("type", ""), "object");
    ASSERT_NE(c.invoke, nullptr);
  }
  EXPECT_TRUE(seen.contains("edit.copy") && seen.contains("view.zoom"));
}

TEST(CommandRegistry, UnknownNamesAreReportedAsPassedAndChangeNothing) {
  // The lookup is exact: letter case, surrounding spaces, a bare family and an empty name are not
  // forgiven, and the error repeats the name as given.
  for (std::string_view name : {"Edit.undo", "edit.undo ", " edit.undo", "edit", "", "EDIT.UNDO"}) {
    SCOPED_TRACE(std::string(name));
    ProjectState st = new_project_state(48000);
    // The earlier entry and the cleared flag give a baseline: a snapshot pushed or an entry
    // dropped for an unknown name would move the count away from 1, and a touched document would
    // show in the flag.
    push_undo_snapshot(st, "earlier");
    st.modified = false;
    const auto r = execute_command(st, name, json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::unknown_command(std::string(name)));
    EXPECT_EQ(to_string(r.error()), "unknown command " + std::string(name));
    EXPECT_EQ(st.undo_stack.size(), 1u);
    EXPECT_FALSE(st.modified);
    EXPECT_TRUE(st.command_log.empty());
  }
}

TEST(CommandRegistry, EveryEditAndViewCommandRunsOnAProject) {
  test_support::ClipboardReset reset;
  // Several commands that need no arguments are given {}, null or [], since each of these has to
  // be read as an empty set of arguments.
  const std::map<std::string_view, const char*> args = {
      {"edit.undo", "{}"},
      {"edit.redo", "{}"},
      {"edit.restore", R"({"aspect": "pitch", "select": "all"})"},
      {"edit.copy", R"({"select": "all"})"},
      {"edit.paste", R"({"position": 96000})"},
      {"edit.read_notes", "null"},
      {"edit.read_analysis", "[]"},
      {"edit.history", "[]"},
      {"view.zoom", R"({"to_selection": true, "time_factor": 2, "pitch_factor": 2})"},
      {"view.scroll", R"({"samples": 10, "cents": 10})"},
      {"view.set_tool", R"({"tool": "pitch"})"},
      {"view.set_option", R"({"name": "show_keys", "value": false})"},
      {"view.get", "{}"},
      {"view.set_time_grid", R"({"grid": "1/4"})"},
      {"transport.play", "{}"},
      {"transport.stop", "{}"},
      {"transport.locate", R"({"position": 100})"},
      {"transport.set_cycle", R"({"start": 0, "end": 48000, "on": true})"},
      {"transport.record", R"({"punch_start": 0, "punch_end": 10})"},
      {"transport.set", R"({"metronome": true, "master_db": -3, "auto_stretch": true})"},
      {"options.set_assignment_mode", R"({"on": true})"},
      {"options.compare", R"({"on": true})"},
      {"host.select", R"({"ranges": [{"source": 1, "start_seconds": 0, "end_seconds": 1}]})"},
      {"options.set_monitor", R"({"on": false})"},
      {"options.set_editing_mix", R"({"value": 0.5})"},
      {"options.set_replace_ranges", R"({"on": false})"},
      {"options.set_transfer_path", R"({"path": null})"},
      {"options.set_undo_levels", R"({"levels": 50})"},
  };
  ProjectState st = new_project_state(48000);
  test::add_source(st, {{1, 0, 24000}, {2, 24000, 48000}});
  st.document.sources[0].detection = std::make_shared<DetectionData>();
  st.document.selection = {1};
  ASSERT_TRUE(test::run(st, "transport.set_cycle", R"({"start": 0, "end": 10})"));
  // Copy first so that the paste has something to paste; undo and redo last.
  std::vector<std::string_view> order{"edit.copy"};
  for (const CommandSpec& c : all_commands()) {
    // For render, which has no dot, find gives npos and substr takes the whole name, which is none
    // of the families listed below.
    const std::string_view family = c.name.substr(0, c.name.find('.'));
    const bool listed = family == "edit" || family == "view" || family == "transport" ||
                        family == "options" || family == "host";
    // These three are placed by hand: the copy is already first, and undo has to follow commands
    // that left a snapshot.
    if (listed && c.name != "edit.copy" && c.name != "edit.undo" && c.name != "edit.redo")
      order.push_back(c.name);
  }
  // Undo has to run directly before redo, as a mutating command in between would clear the entry
  // that redo needs.
  order.push_back("edit.undo");
  order.push_back("edit.redo");
  for (std::string_view name : order) {
    SCOPED_TRACE(std::string(name));
    // A new command in one of these families has to be given arguments in the map above, or the
    // test stops here with its name in the trace. Without this line args.at would throw.
    ASSERT_TRUE(args.contains(name));
    const auto r = test::run(st, name, args.at(name));
    EXPECT_TRUE(r) << test::error_text(r);
  }
}

// --- the tempo-origin rule, over a registry of test commands -------------------

struct TempoArgs {
  std::string change;
};
constexpr auto json_record(json::Tag<TempoArgs>) {
  return json::record<TempoArgs>({.name = "TempoArgs", .null_as_empty = true},
                                 json::field("change", &TempoArgs::change));
}

// One handler serves the whole table, and the change argument picks what it does to the tempo map.
// A word without a branch, such as "none", leaves the map alone and still succeeds.
CommandResult change_tempo(ProjectState& st, TempoArgs a) {
  TempoMap& m = st.document.tempo;
  if (a.change == "bpm") m.bpm += 1.0;
  if (a.change == "point") m.points.push_back(TempoPoint{4.0, 96000.0});
  if (a.change == "point_sample") m.points[0].sample += 1.0;
  // Writes a zero of the other sign: its bytes differ while the number stays equal to the 0 at
  // which a new project's first point lies.
  if (a.change == "negative_zero") m.points[0].sample = -0.0;
  if (a.change == "sample_rate") m.sample_rate = 44100;
  if (a.change == "free") m.free = !m.free;
  if (a.change == "origin_host") m.origin = TempoOrigin::host;
  if (a.change == "origin_detected") m.origin = TempoOrigin::detected;
  // The tempo is changed before the failure is returned, so that a roll back has something to take
  // back; without one, bpm would stay at 200.
  if (a.change == "fail") {
    m.bpm = 200.0;
    return std::unexpected(CommandError::failed("refused"));
  }
  return json::Value::object();
}

// Test rows named after the commands whose tempo rule they carry.
const CommandTable& tempo_test_registry() {
  // Built once on first use and then kept for the whole run, so the returned reference stays good
  // in each test.
  static const CommandTable table = [] {
    struct Row {
      std::string_view name;
      Effect effect;
      TempoRule tempo;
    };
    // Rows with the own rule keep the origin their handler leaves, rows with the user rule end as
    // the user's even when nothing changed, and judged rows become the user's when the map differs
    // afterwards. The view.zoom row has a view effect to show that the judging does not depend on
    // it.
    const Row rows[] = {
        {"note.shift", Effect::document, TempoRule::judged},
        {"view.zoom", Effect::view, TempoRule::judged},
        {"tempo.set_bar", Effect::document, TempoRule::judged},
        {"tempo.set_host_context", Effect::document, TempoRule::own},
        {"tempo.detect", Effect::document, TempoRule::own},
        {"file.open", Effect::document, TempoRule::own},
        {"file.new", Effect::document, TempoRule::own},
        {"file.revert", Effect::document, TempoRule::own},
        {"file.upgrade_rules", Effect::document, TempoRule::own},
        {"edit.undo", Effect::document, TempoRule::own},
        {"edit.redo", Effect::document, TempoRule::own},
        {"source.import", Effect::document, TempoRule::own},
        {"tempo.set_beat", Effect::document, TempoRule::user},
        {"tempo.set_bar_one", Effect::document, TempoRule::user},
        {"tempo.import_midi", Effect::document, TempoRule::user},
        {"tempo.set_constant", Effect::document, TempoRule::user},
        {"tempo.make_constant", Effect::document, TempoRule::user},
    };
    CommandTable t;
    for (const Row& r : rows)
      t.push_back(make_command<&change_tempo>(r.name, "test", r.effect, r.tempo));
    sort_commands(t);
    return t;
  }();
  return table;
}

// The registry's own rows carry the rules the commands are known by.
TEST(CommandRegistry, RowsCarryTheirTempoRule) {
  // Lists the exceptions. A command that is not in this map must carry the judged rule, so giving
  // a command another rule means adding it here as well.
  const std::map<std::string_view, TempoRule> known = {
      {"edit.undo", TempoRule::own},
      {"edit.redo", TempoRule::own},
      {"file.new", TempoRule::own},
      {"file.open", TempoRule::own},
      {"file.revert", TempoRule::own},
      {"file.upgrade_rules", TempoRule::own},
      {"tempo.detect", TempoRule::own},
      {"source.import", TempoRule::own},
      {"tempo.set_host_context", TempoRule::own},
      {"tempo.set_beat", TempoRule::user},
      {"tempo.set_bar_one", TempoRule::user},
      {"tempo.import_midi", TempoRule::user},
      {"tempo.set_constant", TempoRule::user},
      {"tempo.make_constant", TempoRule::user},
  };
  for (const CommandSpec& c : all_commands()) {
    SCOPED_TRACE(std::string(c.name));
    const auto it = known.find(c.name);
    EXPECT_EQ(c.tempo, it == known.end() ? TempoRule::judged : it->second);
  }
}

TEST(CommandDispatcher, SettlesTheTempoOriginByTheRowsRuleAndChange) {
  using O = std::optional<TempoOrigin>;
  struct Case {
    const char* name;
    std::string_view command;
    const char* change;
    O before;
    bool nan_bpm = false;  // the map holds a NaN before the command
    O after;
  };
  const O none, user = TempoOrigin::user, detected = TempoOrigin::detected;
  // For judged rows an origin set by the handler is itself a difference in the map, so origin_host
  // ends as user and not as host. The tempo.set_bar row is judged although tempo.set_bar_one,
  // whose name begins with it, carries the user rule.
  const std::vector<Case> cases = {
      {"unchanged map keeps an absent origin", "note.shift", "none", none, false, none},
      {"unchanged map keeps its origin", "note.shift", "none", detected, false, detected},
      // Compared as numbers: a NaN never equals its copy, -0 equals 0.
      {"a NaN tempo counts as a change", "note.shift", "none", detected, true, user},
      {"a sample of -0 is the same as 0", "note.shift", "negative_zero", detected, false, detected},
      {"non-mutating command is judged too", "view.zoom", "bpm", none, false, user},
      {"bpm changed", "note.shift", "bpm", detected, false, user},
      {"point added", "note.shift", "point", none, false, user},
      {"point moved", "note.shift", "point_sample", none, false, user},
      {"sample rate changed", "note.shift", "sample_rate", none, false, user},
      {"free flag changed", "note.shift", "free", none, false, user},
      {"origin changed by the handler", "note.shift", "origin_host", detected, false, user},
      {"a longer name is judged by change", "tempo.set_bar", "none", none, false, none},
      {"host context leaves origin", "tempo.set_host_context", "bpm", detected, false, detected},
      {"detection sets its own origin", "tempo.detect", "origin_detected", none, false, detected},
      {"open leaves origin", "file.open", "bpm", none, false, none},
      {"new leaves origin", "file.new", "point", none, false, none},
      {"revert leaves origin", "file.revert", "bpm", none, false, none},
      {"rules upgrade leaves origin", "file.upgrade_rules", "bpm", none, false, none},
      {"undo leaves origin", "edit.undo", "bpm", detected, false, detected},
      {"redo leaves origin", "edit.redo", "bpm", none, false, none},
      {"import leaves origin", "source.import", "bpm", none, false, none},
      {"set beat is always the user's", "tempo.set_beat", "none", detected, false, user},
      {"bar one is always the user's", "tempo.set_bar_one", "none", none, false, user},
      {"midi import is always the user's", "tempo.import_midi", "none", none, false, user},
      {"constant tempo is always the user's", "tempo.set_constant", "none", none, false, user},
      {"make constant is always the user's", "tempo.make_constant", "none", detected, false, user},
      {"a failure leaves origin", "tempo.set_beat", "fail", detected, false, detected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    st.document.tempo.origin = c.before;
    // Set before the command runs, so the map is NaN both before and after it, and an untouched
    // map still compares as different.
    if (c.nan_bpm) st.document.tempo.bpm = std::numeric_limits<double>::quiet_NaN();
    const auto r =
        execute_command_in(tempo_test_registry(), st, c.command, json::Value{{"change", c.change}});
    // The last case fails under the user rule, which must leave no trace: the document comes back
    // with its detected origin.
    EXPECT_EQ(st.document.tempo.origin, c.after);
    // A success adds one entry to the log and a refusal adds none.
    EXPECT_EQ(st.command_log.size(), r ? 1u : 0u);
  }
}

TEST(CommandDispatcher, FailedMutatingCommandLeavesDocumentAndHistoryAsTheyWere) {
  ProjectState st = new_project_state(48000);
  // The two levels are filled by first and second, so the snapshot for the failing command pushes
  // first out; the roll back has to put it back and not just remove the newest entry.
  st.document.prefs.undo_levels = 2;
  const TempoMap map = st.document.tempo;
  push_undo_snapshot(st, "first");
  push_undo_snapshot(st, "second");
  // Placed by hand after the snapshots, since pushing one empties the redo stack.
  st.redo_stack.push_back(UndoEntry{st.document, "undone", 0});
  st.modified = false;

  const auto r =
      execute_command_in(tempo_test_registry(), st, "note.shift", json::Value{{"change", "fail"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "refused");
  // The handler had set bpm to 200 before it failed, so equality with the copy shows that the
  // document was restored.
  EXPECT_EQ(st.document.tempo, map);
  EXPECT_EQ(project_state_undo_labels(st), (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(st.redo_stack.size(), 1u);
  EXPECT_EQ(st.redo_stack[0].label, "undone");
  EXPECT_FALSE(st.modified);
  EXPECT_TRUE(st.command_log.empty());

  // A decoding failure is rolled back the same way.
  const auto bad =
      execute_command_in(tempo_test_registry(), st, "note.shift", json::Value{{"change", 3}});
  ASSERT_FALSE(bad);
  // The command's name is put in front of the reader's message, so the text says which command was
  // given the integer 3.
  EXPECT_EQ(to_string(bad.error()),
            "invalid arguments: note.shift: invalid type: integer `3`, expected a string");
  EXPECT_EQ(st.undo_stack.size(), 2u);
  EXPECT_EQ(st.redo_stack.size(), 1u);
  EXPECT_FALSE(st.modified);
}

TEST(CommandDispatcher, SuccessfulCommandsAreLoggedAndMutatingOnesUndoable) {
  ProjectState st = new_project_state(48000);
  ASSERT_TRUE(test::run(st, "view.get"));  // not mutating, still logged
  ASSERT_TRUE(test::run(st, "view.set_time_grid", R"({"grid": "bar"})"));
  ASSERT_TRUE(test::run(st, "view.set_time_grid", R"({"grid": "off"})"));
  EXPECT_EQ(st.command_log,
            (std::vector<std::string>{"view.get", "view.set_time_grid", "view.set_time_grid"}));
  EXPECT_TRUE(st.modified);

  auto history = test::run(st, "edit.history");
  ASSERT_TRUE(history);
  // The history lists undo steps, so view.get is missing here although the log above has it.
  EXPECT_EQ(*history, json::Value::parse(R"(["view.set_time_grid", "view.set_time_grid"])"));

  auto undone = test::run(st, "edit.undo", "null");
  ASSERT_TRUE(undone);
  EXPECT_EQ(*undone, json::Value::parse(R"({"undone": "view.set_time_grid"})"));
  // The undo brings back the document from before the second grid change, so the grid is the bar
  // set by the first one.
  EXPECT_EQ(st.document.prefs.time_grid, TimeGrid{TimeGridBar{}});
  auto redone = test::run(st, "edit.redo", "[]");
  ASSERT_TRUE(redone);
  EXPECT_EQ(*redone, json::Value::parse(R"({"redone": "view.set_time_grid"})"));
  EXPECT_EQ(st.document.prefs.time_grid, TimeGrid{TimeGridOff{}});

  // A new mutating command clears the redo stack.
  ASSERT_TRUE(test::run(st, "edit.undo"));
  // The undo above leaves an entry to redo; this command's snapshot then drops it, so the redo
  // below has nothing left.
  ASSERT_TRUE(test::run(st, "transport.set_cycle", R"({"start": 0, "end": 10})"));
  const std::size_t logged = st.command_log.size();
  const auto redo = test::run(st, "edit.redo");
  ASSERT_FALSE(redo);
  EXPECT_EQ(redo.error().kind, CommandErrorKind::nothing_to_undo);
  EXPECT_EQ(to_string(redo.error()), "nothing to undo");
  EXPECT_EQ(st.command_log.size(), logged);

  ProjectState fresh = new_project_state(48000);
  const auto undo = test::run(fresh, "edit.undo");
  ASSERT_FALSE(undo);
  EXPECT_EQ(to_string(undo.error()), "nothing to undo");
  EXPECT_TRUE(fresh.command_log.empty());
}

// --- a storability check made ahead by the command ------------------------------

struct AheadArgs {
  std::string before;  // a fault put in before the copy is judged
  std::string after;   // what the command changes after it
};
constexpr auto json_record(json::Tag<AheadArgs>) {
  return json::record<AheadArgs>({.name = "AheadArgs", .null_as_empty = true},
                                 json::field("before", &AheadArgs::before),
                                 json::field("after", &AheadArgs::after));
}

// Adds a source of 200 notes, as an import does, hands the dispatcher a check
// of the document as it then stands, and goes on changing it.
CommandResult import_with_check(ProjectState& st, AheadArgs a) {
  // Each note runs from its id times 1000 to 500 samples later, so the note at index 150 has id
  // 151 and spans 151000 to 151500. The spans do not overlap.
  std::vector<test::NoteSpec> notes;
  for (std::uint64_t id = 1; id <= 200; ++id)
    notes.push_back(
        {id, static_cast<std::int64_t>(id) * 1000, static_cast<std::int64_t>(id) * 1000 + 500});
  test::add_source(st, notes, 0, false);
  // Taken after add_source, so it names the notes of the source just added. The change that adds
  // another source comes last, and nothing uses the reference after it.
  NoteList& list = st.document.sources.back().notes;
  const auto apply = [&](const std::string& change) {
    // For note 151 this sets the end to 150999, one before its start at 151000; "fixed note" sets
    // it to 151500 again.
    if (change == "reversed note") list[150].span.end = list[150].span.start - 1;
    if (change == "fixed note") list[150].span.end = list[150].span.start + 500;
    if (change == "nan tempo") st.document.tempo.bpm = std::numeric_limits<double>::quiet_NaN();
    if (change == "infinite gain") list[20].edits.gain_db = std::numeric_limits<double>::infinity();
    // Ids 1 to 200 are taken, so 7 repeats one of them, while the 500 of the next change is new.
    if (change == "duplicate id") list.push_back(test::make_note({7, 900000, 900500}));
    if (change == "fresh note") list.push_back(test::make_note({500, 900000, 900500}));
    // Each start moves by one, for example from 1000 to 1001, which keeps the spans valid while
    // making all 200 notes differ from what the check saw.
    if (change == "every note moved")
      for (Note& n : list) n.span.start += 1;
    // The id 7 is already held by the first source: neither source repeats an id within itself,
    // and the clash appears when both are looked at together.
    if (change == "extra source") test::add_source(st, {{7, 0, 10}}, 0, false);
  };
  apply(a.before);
  // The check covers the document with the first change in place; what the second apply does comes
  // later and is left for the dispatcher to judge. The check is stored in the state because that
  // is where the dispatcher finds it once the handler has returned.
  st.storable_check = std::make_shared<StorableCheckAhead>(st.document);
  apply(a.after);
  // Fails after the check has been stored, so that a failed command leaves one behind for the
  // dispatcher to drop.
  if (a.after == "fail") return std::unexpected(CommandError::failed("refused"));
  return json::Value::object();
}

// A check made ahead lets the dispatcher judge only what changed since: it
// must refuse exactly what the whole document's check refuses.
TEST(CommandDispatcher, ACheckMadeAheadRefusesWhatTheWholeCheckRefuses) {
  // The row carries the own rule, as source.import does in the registry, so the tempo origin plays
  // no part in the outcome.
  CommandTable table{
      make_command<&import_with_check>("source.import", "test", Effect::document, TempoRule::own)};
  struct Case {
    const char* before;
    const char* after;
    bool refused;
  };
  // The verdict follows the document as it stands at the end: a note reversed before the check and
  // repaired after it is accepted, so a fault found ahead may not be held against a note that has
  // changed since.
  const Case cases[] = {
      {"", "", false},
      {"", "fresh note", false},
      {"", "every note moved", false},
      {"", "reversed note", true},
      {"", "nan tempo", true},
      {"", "infinite gain", true},
      {"", "duplicate id", true},
      {"", "extra source", true},  // a note id held in two sources
      {"reversed note", "", true},
      {"reversed note", "fixed note", false},
      {"nan tempo", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " / " + c.after);
    ProjectState st = new_project_state(48000);
    const auto r = execute_command_in(table, st, "source.import",
                                      json::Value{{"before", c.before}, {"after", c.after}});
    // The check belongs to one command and has to be gone whether that command succeeded or was
    // refused.
    EXPECT_EQ(st.storable_check, nullptr);
    ASSERT_EQ(static_cast<bool>(r), !c.refused);
    if (c.refused) {
      EXPECT_NE(r.error().message.find("the project would no longer open"), std::string::npos)
          << r.error().message;
      // A refusal takes back the whole import with its 200 notes, and the snapshot made for the
      // command goes too.
      EXPECT_TRUE(st.document.sources.empty());
      EXPECT_TRUE(st.undo_stack.empty());
    } else {
      // The whole document's check is run on its own to confirm what the dispatcher accepted.
      EXPECT_TRUE(check_storable_document(st.document));
      EXPECT_EQ(st.undo_stack.size(), 1u);
    }
  }
  // A failed command's check goes with it, and a check left by a handler
  // called outside the dispatcher is not taken for the next command's.
  ProjectState st = new_project_state(48000);
  EXPECT_FALSE(execute_command_in(table, st, "source.import", json::Value{{"after", "fail"}}));
  EXPECT_EQ(st.storable_check, nullptr);
  EXPECT_TRUE(st.document.sources.empty());
  ProjectState other = new_project_state(48000);
  Document good = other.document;
  // This check was made from the copy and not from other.document, which is the one the next
  // command changes.
  other.storable_check = std::make_shared<StorableCheckAhead>(good);
  const auto bad = execute_command_in(tempo_test_registry(), other, "note.shift",
                                      json::Value{{"change", "bpm"}});
  EXPECT_TRUE(bad);
  EXPECT_EQ(other.storable_check, nullptr);
}

}  // namespace
}  // namespace nv
