// Every command's published argument schema, judged by an outside draft-07
// validator (python3-jsonschema), and a set of argument objects on which that
// validator and our decoder must agree.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "command_fixture.hpp"
#include "support/schema_judge.hpp"

namespace nv {
namespace {

// True when the decoder accepted the arguments: a decoding failure is the only
// refusal whose message starts with the command's name.
bool decoder_accepts(std::string_view command, const json::Value& args) {
  // A new project for each call keeps one command's effects from deciding how the next is
  // received.
  ProjectState st = new_project_state(48000);
  const auto r = execute_command(st, command, args);
  if (r) return true;
  // Both the kind and the prefix must match. A refusal for another reason, such as a command that
  // cannot act on an empty project, still means that its arguments were decoded.
  return !(r.error().kind == CommandErrorKind::invalid_arguments &&
           r.error().message.starts_with(std::string(command) + ": "));
}

// Needs the outside validator and is skipped without it. All schemas and argument objects go to it
// in a single call, and the verdicts are then compared one by one with the expected value and with
// the decoder.
TEST(CommandSchemas, AreValidDraft07AndJudgeArgumentsAsTheDecoderDoes) {
  if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
  struct Case {
    const char* command;
    const char* args;
    bool valid;
  };
  // The pairs mark where the two judges could drift apart: null differs from absent
  // (view.set_option takes a null value but not a missing one), 1.5 is no sample position, 1 is no
  // boolean, and unknown fields are let through, as edit.undo shows. For the undo levels, 0 and
  // 101 fall outside the range while 100 is inside.
  const std::vector<Case> cases = {
      {"view.scroll", R"({"samples": -10, "cents": 5.5})", true},
      {"view.set_tool", R"({"tool": "zoom"})", true},
      {"view.set_tool", R"({"tool": "pen"})", false},
      {"view.set_option", R"({"name": "x", "value": null})", true},
      {"view.set_option", R"({"name": "x"})", false},
      {"view.zoom", R"({"time_factor": 2, "to_selection": false})", true},
      {"view.zoom", R"({"to_selection": 1})", false},
      {"transport.set", R"({"master_db": null, "metronome": true})", true},
      {"transport.set_cycle", R"({"start": -5, "end": 10})", true},
      {"transport.locate", R"({"position": 1.5})", false},
      {"transport.locate", "{}", false},
      // The range is the field's: the schema and the decoder refuse it alike.
      {"options.set_undo_levels", R"({"levels": 0})", false},
      {"options.set_undo_levels", R"({"levels": 100})", true},
      {"options.set_undo_levels", R"({"levels": 101})", false},
      {"options.set_editing_mix", R"({"value": -1})", true},
      {"options.set_undo_levels", R"({"levels": -1})", false},
      {"options.set_assignment_mode", R"({"on": null})", false},
      {"options.set_editing_mix", R"({"value": "3"})", false},
      {"options.set_transfer_path", R"({"path": null})", true},
      {"host.select", R"({"ranges": [{"source": 1, "start_seconds": 0, "end_seconds": 1.5}]})",
       true},
      {"host.select", R"({"ranges": [{"source": 1, "start_seconds": 0}]})", false},
      {"host.select", R"({"ranges": "x"})", false},
      {"edit.restore", R"({"aspect": "pitch", "select": null})", true},
      {"edit.restore", R"({"select": "all"})", false},
      {"edit.paste", R"({"position": -100, "track": null})", true},
      {"edit.paste", R"({"position": "0"})", false},
      {"edit.undo", R"({"anything": 1})", true},
      {"edit.read_analysis", R"({"source": 3})", true},
  };

  json::Value schemas = json::Value::object();
  for (const CommandSpec& c : all_commands()) schemas[std::string(c.name)] = c.args_schema();
  // Kept in the order of the cases, because the verdicts are matched to them by index further
  // down.
  std::vector<std::pair<std::string, json::Value>> instances;
  for (const Case& c : cases) instances.emplace_back(c.command, json::Value::parse(c.args));
  const test::SchemaJudgement out = test::judge_schemas(schemas, instances);
  ASSERT_TRUE(out.ran) << out.failure;

  // An empty object means that no command's schema was found faulty; this covers all commands,
  // including those without a case above.
  EXPECT_EQ(out.schema_errors, json::Value::object());
  ASSERT_EQ(out.valid.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(out.valid[i], c.valid) << "judged by jsonschema";
    // The expected value is checked against each judge separately, so a failure shows which of the
    // two departs from it.
    EXPECT_EQ(decoder_accepts(c.command, json::Value::parse(c.args)), c.valid) << "by our decoder";
  }
}

// Each schema lists as required exactly the fields that an empty object lacks.
TEST(CommandSchemas, RequiredFieldsAreTheOnesAnEmptyObjectMisses) {
  // Walks the full command list, so a newly added command is covered without touching this test.
  for (const CommandSpec& c : all_commands()) {
    SCOPED_TRACE(std::string(c.name));
    const json::Value schema = c.args_schema();
    EXPECT_EQ(schema.at("$schema"), "http://json-schema.org/draft-07/schema#");
    ProjectState st = new_project_state(48000);
    const auto r = execute_command(st, c.name, json::Value::object());
    const std::string prefix = std::string(c.name) + ": missing field `";
    if (schema.contains("required")) {
      // Fatal, because the next line reads the error, which a successful result does not hold.
      ASSERT_FALSE(r);
      // The decoder's message names a single field, so it is compared with the first entry of the
      // list. The order of that list therefore matters: it has to begin with the field the decoder
      // misses first.
      EXPECT_EQ(r.error().message, prefix + schema.at("required")[0].get<std::string>() + "`");
    } else {
      // With no required list the command may succeed or be refused for some other reason, such as
      // having nothing to act on; just the missing-field message is ruled out. A schema that
      // requires nothing has to omit the key, as an empty list would have no first entry to read
      // above.
      EXPECT_TRUE(r || !r.error().message.starts_with(prefix)) << r.error().message;
    }
  }
}

}  // namespace
}  // namespace nv
