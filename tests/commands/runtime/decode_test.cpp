// How every argument record reads its JSON: the object form by key, the array
// form by position, null as an empty object, and the exact texts users read
// when the arguments do not fit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/view/cmd_view.hpp"

namespace nv {
namespace {

// Compares the whole text, so a change of wording, of the command's name in front or of the order
// in which problems are found shows up here.
TEST(CommandArguments, RefusedArgumentsNameTheCommandAndTheReadersReason) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;  // after "invalid arguments: <command>: "
  };
  // A short array is refused only when a required field is left without an element: "[]" fails for
  // transport.locate but is accepted for view.scroll in the next test. The length reported is the
  // number of elements given, so "[null]" for edit.paste passes its first field and fails on the
  // second with length 1. A number of the wrong form is an invalid type, even when whole (1e3 for
  // an i64), while an integer outside the range is an invalid value: -1 for a usize, or
  // 4294967296, one past the largest u32.
  const std::vector<Case> cases = {
      // whole-value kinds
      {"view.scroll", R"("x")", R"(invalid type: string "x", expected struct Scroll)"},
      {"view.scroll", "true", "invalid type: boolean `true`, expected struct Scroll"},
      {"edit.undo", R"("x")", R"(invalid type: string "x", expected struct NoArgs)"},
      {"edit.undo", "[0]", "invalid length 1, expected fewer elements in array"},
      // array form: too long, too short for a required field
      {"view.scroll", "[0, 100, 5]", "invalid length 3, expected fewer elements in array"},
      {"transport.locate", "[]", "invalid length 0, expected struct Locate with 1 element"},
      {"view.set_option", R"(["show_tails"])",
       "invalid length 1, expected struct SetOption with 2 elements"},
      {"options.set_assignment_mode", "[]",
       "invalid length 0, expected struct OnOff with 1 element"},
      {"edit.restore", R"(["all"])", "invalid length 1, expected struct Restore with 2 elements"},
      {"edit.paste", "[null]", "invalid length 1, expected struct Paste with 2 elements"},
      {"host.select", "[]", "invalid length 0, expected struct HostSelect with 1 element"},
      {"options.set_editing_mix", "null", "missing field `value`"},
      // object form: missing fields, keys are case sensitive
      {"transport.locate", "{}", "missing field `position`"},
      {"options.set_undo_levels", R"({"Levels": 5})", "missing field `levels`"},
      {"view.set_option", R"({"name": "show_tails"})", "missing field `value`"},
      {"edit.restore", R"({"select": "all"})", "missing field `aspect`"},
      {"view.set_time_grid", "{}", "missing field `grid`"},
      // field values
      {"transport.locate", R"({"position": 1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {"transport.set_cycle", R"({"start": 1e3})",
       "invalid type: floating point `1000.0`, expected i64"},
      {"options.set_undo_levels", R"({"levels": -1})",
       "invalid value: integer `-1`, expected usize"},
      {"options.set_undo_levels", "[2.0]", "invalid type: floating point `2.0`, expected usize"},
      {"options.set_assignment_mode", R"({"on": null})",
       "invalid type: unit value, expected a boolean"},
      {"view.zoom", R"({"to_selection": null})", "invalid type: unit value, expected a boolean"},
      {"view.zoom", R"({"time_factor": "2"})", R"(invalid type: string "2", expected f64)"},
      {"options.set_editing_mix", R"({"value": "3"})", R"(invalid type: string "3", expected f32)"},
      {"transport.set", R"({"master_db": true})", "invalid type: boolean `true`, expected f32"},
      {"view.set_time_grid", "[5]", "invalid type: integer `5`, expected a string"},
      {"options.set_transfer_path", "[1]", "invalid type: integer `1`, expected a string"},
      {"edit.paste", R"({"track": -1, "position": 0})",
       "invalid value: integer `-1`, expected u32"},
      {"edit.paste", R"(["x", 0])", R"(invalid type: string "x", expected u32)"},
      {"edit.read_analysis", R"({"source": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"host.select", R"({"ranges": "x"})", R"(invalid type: string "x", expected a sequence)"},
      {"host.select", R"({"ranges": [[1, 0.5]]})",
       "invalid length 2, expected struct HostRange with 3 elements"},
      {"host.select", R"({"ranges": [{"source": 1, "end_seconds": 1}]})",
       "missing field `start_seconds`"},
      {"host.select", R"({"ranges": [5]})", "invalid type: integer `5`, expected struct HostRange"},
      // enumerations
      {"view.set_tool", R"({"tool": "pen"})",
       "unknown variant `pen`, expected one of `main`, `pitch`, `pitch_modulation`, "
       "`pitch_drift`, `formant`, `amplitude`, `fade`, `sibilant_balance`, `time`, "
       "`time_handle`, `attack_speed`, `note_separation`, `separation_type`, `scroll`, `zoom`, "
       "`activation`, `starting_point`, `sibilant_range`, `energy_share`"},
      {"view.set_tool", R"({"tool": 3})", "invalid type: integer `3`, expected string or map"},
      {"view.set_tool", R"({"tool": {}})", "invalid value: map, expected map with a single key"},
      {"view.set_tool", R"({"tool": {"main": 1}})", "invalid type: integer `1`, expected unit"},
      // of two wrong keys the first in byte order is reported
      {"transport.set_cycle", R"({"start": "a", "end": "b"})",
       R"(invalid type: string "b", expected i64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // A fresh project for each row, so that the log checked below can hold nothing from an earlier
    // one.
    ProjectState st = new_project_state(48000);
    const auto r = test::run(st, c.command, c.args);
    // Must stop the test on success, since there is no error to read below.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandErrorKind::invalid_arguments);
    EXPECT_EQ(to_string(r.error()), std::string("invalid arguments: ") + c.command + ": " + c.text);
    // A refused command leaves no entry in the log.
    EXPECT_TRUE(st.command_log.empty());
  }
}

// Accepted here are commands whose fields may all be left out, and keys that no field claims.
TEST(CommandArguments, NullEmptyObjectAndEmptyArrayTakeTheDefaults) {
  struct Case {
    const char* command;
    const char* args;
  };
  // A null "select" counts as not given, but that depends on the field: a null "to_selection" for
  // view.zoom is refused in the test above.
  const std::vector<Case> accepted = {
      {"view.scroll", "null"},
      {"view.scroll", "{}"},
      {"view.scroll", "[]"},
      {"view.get", R"({"x": 1})"},
      {"view.get", "[]"},
      {"transport.set", R"({"comment": [1, {"a": null}]})"},  // extra keys dropped unread
      {"transport.set_cycle", "null"},
      {"options.set_transfer_path", "[]"},
      {"edit.read_notes", R"({"select": null})"},
      {"edit.history", R"({"anything": "goes"})"},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    ProjectState st = new_project_state(48000);
    // A copy, taken before the command runs, to compare with afterwards.
    const ViewState before = st.view;
    const auto r = test::run(st, c.command, c.args);
    EXPECT_TRUE(r) << test::error_text(r);
    // With no field given there is nothing to change, so even view.scroll must leave the view as
    // it was.
    EXPECT_EQ(st.view, before);
  }
}

TEST(CommandArguments, PositionalFormReadsFieldsInDeclaredOrder) {
  // One project serves all the calls below, so each check looks at the fields its own call set.
  ProjectState st = new_project_state(48000);
  // An integer is accepted for a floating-point field, though the reverse is refused. The array
  // may also end early: the second field of view.scroll is left out here.
  ASSERT_TRUE(test::run(st, "view.scroll", "[-4800]"));
  EXPECT_EQ(st.view.start, -4800.0);
  // The elements fill the start, the end and the cycle switch, in that order.
  ASSERT_TRUE(test::run(st, "transport.set_cycle", "[10, 20, true]"));
  EXPECT_EQ(st.document.locators, (SampleSpan{10, 20}));
  EXPECT_TRUE(st.transport.cycle);
  ASSERT_TRUE(test::run(st, "view.set_option", R"(["show_tails", false])"));
  EXPECT_FALSE(st.view.show_tails);
  // A variant may be written as a map with its name as the single key and null as the value; the
  // plain string "zoom" is the usual form. The outer array is the positional form of the
  // arguments.
  ASSERT_TRUE(test::run(st, "view.set_tool", R"([{"zoom": null}])"));
  EXPECT_EQ(st.view.tool, Tool::zoom);
  ASSERT_TRUE(test::run(st, "transport.set", R"({"master_db": null, "metronome": true})"));
  EXPECT_TRUE(st.transport.metronome);
  // The null counted as not given: the level keeps its 0 while the other key of the same object is
  // applied.
  EXPECT_EQ(st.transport.master_db, 0.0f);
}

// Guards the stack: reading nested values by recursion without a limit could exhaust it, which no
// error result can report.
TEST(CommandArguments, ArgumentsNestedPastTheLimitAreRefusedWithoutRecursing) {
  // Built in code, past what any parser here would hand over.
  json::Value deep = json::Value::array();
  // Each round wraps the previous value in one more array, giving 1001 nested arrays, and the
  // object around them adds another level.
  for (int i = 0; i < 1000; ++i) deep = json::Value::array({std::move(deep)});
  ProjectState st = new_project_state(48000);
  // Calls execute_command directly with the built value. "extra" is no field of the command and
  // would otherwise be dropped unread, so the limit has to cover the whole value and not just the
  // fields that are read.
  const auto r = execute_command(st, "view.scroll", json::Value{{"extra", std::move(deep)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "invalid arguments: view.scroll: recursion limit exceeded");

  // At the limit the arguments are read as usual.
  json::Value ok = json::Value::array();
  // Starts at 2 because the innermost array and the outer object already make two levels. With a
  // limit of 4 the loop would run for 2 and 3, giving three arrays, and the object makes four.
  for (std::size_t i = 2; i < json::max_depth; ++i) ok = json::Value::array({std::move(ok)});
  EXPECT_TRUE(execute_command(st, "view.scroll", json::Value{{"extra", std::move(ok)}}));
}

// Decodes straight into the record, without running a command, so that the record itself can be
// examined.
TEST(CommandArguments, TextAndAnyValueFieldsAreMovedIntoTheRecord) {
  // 65536 characters, far too long to be stored inside the string object itself. A short text kept
  // there would change its address even when moved, and the check below would fail for no reason.
  json::Value args{{"name", std::string(1 << 16, 'x')}, {"value", json::Value::array({1, 2})}};
  // Has to be taken before the arguments are moved away, and through a reference: a copy of the
  // string would have a buffer of its own.
  const void* text = args["name"].get_ref<const std::string&>().data();
  // Gives the arguments away; they aren't read again after this.
  auto rec = decode_command_args<cmd_view::SetOption>("view.set_option", std::move(args));
  ASSERT_TRUE(rec);
  // The record holds the very buffer the argument value held.
  EXPECT_EQ(static_cast<const void*>(rec->name.data()), text);
  // Compared by content only; the identity of the buffer is checked for the text alone.
  EXPECT_EQ(rec->value, json::Value::array({1, 2}));
}

}  // namespace
}  // namespace nv
