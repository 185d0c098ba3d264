// The MCP server in-process: line answers, methods and ids, the tool list and
// its schemas, tool calls and their results, the line loop's endings, and the
// agent's confinement to its folders.

#include "mcp/mcp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "commands/server/command_server.hpp"
#include "model/json/json.hpp"

namespace nv::mcp {
namespace {

namespace fs = std::filesystem;

// A target built from no arguments, so tool calls run on a project inside this process. Whatever
// is said on err is dropped.
McpTarget local_target() {
  std::ostringstream err;
  return make_mcp_target({}, err);
}

// Sends one line and gives the parsed answer, or the text "(none)" when the server stays silent.
// It also checks the framing: a single line feed, at the very end. An answer that does not parse
// fails the test but returns null, so the caller goes on. The target keeps its state from one call
// to the next.
json::Value answer(McpTarget& target, std::string_view line) {
  auto text = answer_line(target, line);
  if (!text) return json::Value("(none)");
  EXPECT_TRUE(text->ends_with('\n'));
  EXPECT_EQ(text->find('\n'), text->size() - 1) << "one line per answer";
  auto v = json::parse(*text);
  EXPECT_TRUE(v) << *text;
  return v ? *v : json::Value();
}

// The id is null because a line that could not be parsed has no id to echo.
json::Value parse_error(std::string message) {
  return {{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", message}}}};
}

// The detail is joined straight onto "Invalid Request", so a caller brings its own leading colon
// and space.
json::Value invalid_request(json::Value id, std::string detail = "") {
  return {{"jsonrpc", "2.0"},
          {"id", std::move(id)},
          {"error", {{"code", -32600}, {"message", "Invalid Request" + detail}}}};
}

TEST(McpLines, AnswersByMethodAndId) {
  McpTarget target = local_target();
  struct Case {
    const char* name;
    std::string line;
    json::Value want;  // "(none)" when nothing is answered
  };
  // Columns count from 1: in the row with two values the first object fills columns 1 to 8 and the
  // second starts at column 10. The line that is not UTF-8 holds an id, but is refused before
  // parsing, so its answer has a null id. Whether "id" is present decides if a ping is answered,
  // not its value: null is echoed, a missing one gives silence. A missing method is an error even
  // without an id.
  const Case cases[] = {
      {"a blank line", "", "(none)"},
      {"white space", " \t\xc2\xa0 ", "(none)"},
      {"not JSON", "hello", parse_error("expected value at line 1 column 1")},
      {"two values", R"({"id":1} {"id":2})",
       parse_error("trailing characters at line 1 column 10")},
      {"an opening brace", "{", parse_error("EOF while parsing an object at line 1 column 1")},
      {"nested 129 deep", std::string(129, '[') + std::string(129, ']'),
       parse_error("recursion limit exceeded at line 1 column 129")},
      {"not UTF-8", "{\"id\":1,\"method\":\"ping\xff\"}", parse_error("line is not valid UTF-8")},
      // Not a request object, or no method: Invalid Request, never silence.
      {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", invalid_request(nullptr)},
      {"an empty batch", "[]", invalid_request(nullptr)},
      {"a number", "5", invalid_request(nullptr)},
      {"a text", R"("ping")", invalid_request(nullptr)},
      {"null", "null", invalid_request(nullptr)},
      {"ping",
       R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
       {{"jsonrpc", "2.0"}, {"id", 7}, {"result", json::Value::object()}}},
      {"a null id is an id",
       R"({"id":null,"method":"ping"})",
       {{"jsonrpc", "2.0"}, {"id", nullptr}, {"result", json::Value::object()}}},
      {"a text id",
       R"({"id":"abc","method":"ping"})",
       {{"jsonrpc", "2.0"}, {"id", "abc"}, {"result", json::Value::object()}}},
      {"no id", R"({"method":"ping"})", "(none)"},
      {"a notification with an id", R"({"id":3,"method":"notifications/initialized"})", "(none)"},
      {"an unknown method",
       R"({"id":4,"method":"resources/list"})",
       {{"jsonrpc", "2.0"},
        {"id", 4},
        {"error", {{"code", -32601}, {"message", "method not found: resources/list"}}}}},
      {"no method", R"({"id":5})", invalid_request(5, R"(: "method" must be a text)")},
      {"a method that is not a text", R"({"id":5,"method":7})",
       invalid_request(5, R"(: "method" must be a text)")},
      {"no method and no id", R"({"jsonrpc":"2.0"})",
       invalid_request(nullptr, R"(: "method" must be a text)")},
      {"initialize with any version",
       R"({"id":6,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       {{"jsonrpc", "2.0"},
        {"id", 6},
        {"result",
         {{"protocolVersion", "2025-06-18"},
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", "norvane-vantone"}, {"version", "0.6.3"}}}}}}},
  };
  // The rows share one target, so a refused line must leave it able to answer the next. Answers
  // are compared as JSON values, where key order does not count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(target, c.line), c.want);
  }
  // The protocol's own requests need no project: none is made for them.
  EXPECT_FALSE(target.local_project.has_value());
}

TEST(McpTools, ListHoldsEveryCommandThenTheAliases) {
  McpTarget target = local_target();
  const json::Value tools = answer(target, R"({"id":1,"method":"tools/list"})")["result"]["tools"];
  const auto commands = all_commands();
  // The two extra entries are the aliases, which come after the commands; the index checks below
  // rely on that order.
  ASSERT_EQ(tools.size(), commands.size() + 2);
  int renders = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i].name);
    EXPECT_EQ(tools[i]["name"], tool_name(commands[i].name));
    // Tool names hold no dot: the command view.scroll is listed as view_scroll.
    EXPECT_EQ(tools[i]["name"].get<std::string>().find('.'), std::string::npos);
    EXPECT_EQ(tools[i]["description"], commands[i].help);
    EXPECT_EQ(tools[i]["inputSchema"]["type"], "object");
    renders += tools[i]["name"] == "render";
  }
  EXPECT_LE(renders, 1);
  EXPECT_EQ(tools[commands.size()]["name"], "read_notes");
  EXPECT_EQ(tools[commands.size() + 1]["name"], "read_analysis");
  // Looks a tool up by its listed name and gives its input schema, or null when the list has no
  // such name.
  const auto schema_of = [&](std::string_view name) {
    for (const json::Value& t : tools)
      if (t["name"] == name) return t["inputSchema"];
    return json::Value();
  };
  // An alias takes the same arguments as the command it stands for, so the two schemas must not
  // drift apart.
  EXPECT_EQ(schema_of("read_notes"), schema_of("edit_read_notes"));
  EXPECT_EQ(schema_of("read_analysis"), schema_of("edit_read_analysis"));
}

TEST(McpTools, SchemasBecomeObjects) {
  EXPECT_EQ(ensure_object_schema(nullptr), (json::Value{{"type", "object"}}));
  // Only the type is replaced; other keys, such as the title, are kept. A schema without a type
  // gains one, and one that is already an object is returned unchanged.
  EXPECT_EQ(ensure_object_schema({{"type", "null"}, {"title", "NoArgs"}}),
            (json::Value{{"type", "object"}, {"title", "NoArgs"}}));
  EXPECT_EQ(ensure_object_schema({{"title", "X"}}),
            (json::Value{{"type", "object"}, {"title", "X"}}));
  const json::Value object{{"type", "object"}, {"properties", json::Value::object()}};
  EXPECT_EQ(ensure_object_schema(object), object);
}

TEST(McpTools, ToolNamesMapToCommands) {
  // The alias maps to a command in the edit group, though its own name carries no group. Other
  // tool names turn back into the dotted form, and a name already dotted is not a tool name.
  EXPECT_EQ(tool_command("read_notes"), "edit.read_notes");
  EXPECT_EQ(tool_command("view_scroll"), "view.scroll");
  EXPECT_EQ(tool_command("view.scroll"), std::nullopt);
  EXPECT_EQ(tool_command(""), std::nullopt);
}

TEST(McpTools, CallsRunCommandsAndReportFailuresAsToolErrors) {
  McpTarget target = local_target();
  // Splices the parameters into the request as raw JSON and returns the result part. The calls
  // share one target, so the scrolls below add up.
  const auto call = [&](std::string params) {
    return answer(target, R"({"id":1,"method":"tools/call","params":)" + params + "}")["result"];
  };
  // An object result is the structured content, and its pretty text.
  const json::Value scrolled = call(R"({"name":"view_scroll","arguments":{"samples":480}})");
  EXPECT_EQ(scrolled["isError"], false);
  // The view starts at 0, so a scroll by 480 samples leaves it at 480.
  EXPECT_EQ(scrolled["structuredContent"]["start"], 480.0);
  // The text must parse back to the very same value as the structured content, so a client may
  // read either one.
  EXPECT_EQ(*json::parse(scrolled["content"][0]["text"].get<std::string>()),
            scrolled["structuredContent"]);
  EXPECT_NE(scrolled["content"][0]["text"].get<std::string>().find("\n  \"start\": 480.0"),
            std::string::npos);
  // A list result is wrapped under "result"; the alias runs its command.
  const json::Value notes = call(R"({"name":"read_notes"})");
  EXPECT_EQ(notes["isError"], false);
  EXPECT_EQ(notes["structuredContent"], (json::Value{{"result", json::Value::array()}}));
  // The wrapping applies to the structured content only; the text stays the bare list.
  EXPECT_EQ(notes["content"][0]["text"], "[]");
  // Null arguments read as an empty object.
  EXPECT_EQ(call(R"({"name":"view_get","arguments":null})")["isError"], false);
  // A call without an id runs and answers nothing.
  EXPECT_EQ(
      answer(
          target,
          R"({"method":"tools/call","params":{"name":"view_scroll","arguments":{"samples":20}}})"),
      "(none)");
  // 480 + 20 = 500: the call without an id was silent, yet it did run. This call also leaves
  // "arguments" out altogether.
  EXPECT_EQ(call(R"({"name":"view_get"})")["structuredContent"]["start"], 500.0);

  struct Case {
    const char* name;
    std::string params;
    std::string text;
  };
  // Texts are matched by their beginning. A missing name is read as an empty one, hence the
  // message that ends in a space. The argument error uses the dotted command name, not the tool
  // name that was called.
  const Case failures[] = {
      {"a dotted name", R"({"name":"view.scroll"})", "unknown tool view.scroll"},
      {"no name", R"({})", "unknown tool "},
      {"bad arguments", R"({"name":"view_scroll","arguments":{"samples":"x"}})",
       "invalid arguments: view.scroll: invalid type: string \"x\", expected f64"},
      {"nothing to undo", R"({"name":"edit_undo"})", "nothing to undo"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    const json::Value r = call(c.params);
    // Failures arrive as ordinary results with a flag, not as JSON-RPC errors, and without
    // structured content.
    EXPECT_EQ(r["isError"], true);
    EXPECT_FALSE(r.contains("structuredContent"));
    EXPECT_TRUE(r["content"][0]["text"].get<std::string>().starts_with(c.text)) << r;
  }
  // A call without any params is treated like one with an empty object.
  EXPECT_EQ(answer(target, R"({"id":2,"method":"tools/call"})")["result"]["content"][0]["text"],
            "unknown tool ");
}

TEST(McpLoop, GoesOnPastBadLinesAndEndsWithItsInput) {
  // A line that is not UTF-8, one past the cap, CR LF endings and a last line
  // without a line feed.
  const std::string input = std::string("{\"id\":1,\"method\":\"ping\"}\r\n") + "\xff\xfe\n" +
                            std::string(200, 'x') + "\n" + R"({"id":2,"method":"ping"})";
  std::size_t at = 0;
  // Hands out at most 7 bytes a time, so each line spans several reads and the loop has to join
  // them. Once the input is used up it returns 0, which ends the loop.
  const ReadBytes read = [&](char* buffer, std::size_t size) -> std::ptrdiff_t {
    const std::size_t n = std::min<std::size_t>({size, input.size() - at, 7});
    std::copy_n(input.data() + at, n, buffer);
    at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  std::ostringstream out, err;
  // The cap is 100 bytes. The line of 200 gets a single error and is skipped up to its line feed,
  // so the request after it is still answered. Reaching the end of input is a normal ending, with
  // exit code 0.
  EXPECT_EQ(mcp_main({}, read, out, err, 100), 0);
  // This compares exact bytes, so the sorted key order and the lone line feed count, even after a
  // request that ended in CR LF.
  EXPECT_EQ(out.str(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"line is not valid "
            "UTF-8\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"line longer than 100 "
            "bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(err.str(), "");
}

TEST(McpStart, AMissingProjectIsReportedAndTheServerStillServes) {
  if (!find_command("file.open")) GTEST_SKIP() << "the file commands are not registered yet";
  std::ostringstream err;
  // A project that does not open does not stop the target from being made; the failure goes to err
  // as one line.
  McpTarget target =
      make_mcp_target(std::vector<std::string>{"--project", "/nonexistent/p.norvane-vantone"}, err);
  const std::string said = err.str();
  EXPECT_TRUE(said.starts_with("norvane-vantone-mcp: ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  EXPECT_EQ(answer(target, R"({"id":1,"method":"ping"})")["result"], json::Value::object());
  // Tool calls on the project that did not open say so, naming it, instead
  // of answering from an empty project as if it were that one.
  const json::Value read =
      answer(target, R"({"id":2,"method":"tools/call","params":{"name":"read_notes"}})")["result"];
  // The target remembers the failed open, so even a call that only reads is refused.
  EXPECT_EQ(read["isError"], true);
  const std::string text = read["content"][0]["text"].get<std::string>();
  EXPECT_NE(text.find("/nonexistent/p.norvane-vantone did not open"), std::string::npos) << text;
  // Opening or starting a project ends that.
  const json::Value fresh = answer(
      target,
      R"({"id":3,"method":"tools/call","params":{"name":"file_new","arguments":{}}})")["result"];
  EXPECT_EQ(fresh["isError"], false) << fresh.dump();
  // The call refused above now succeeds, so the refusal came from the target's state and not from
  // the tool.
  EXPECT_EQ(
      answer(
          target,
          R"({"id":4,"method":"tools/call","params":{"name":"read_notes"}})")["result"]["isError"],
      false);
}

TEST(McpStart, ToolCallsGoToTheInstanceSelectedForEachCall) {
  // The process id in the name gives each test run its own registry folder, apart from other runs
  // and from an editor that is really running.
  const fs::path dir =
      fs::temp_directory_path() / ("nv-mcp-instances-" + std::to_string(::getpid()));
  ::setenv("NORVANE_VANTONE_INSTANCE_DIR", dir.c_str(), 1);
  std::ostringstream err;
  // An option at the end of the arguments with no value after it leaves the instance empty.
  McpTarget bare = make_mcp_target(std::vector<std::string>{"x", "--instance"}, err);
  EXPECT_EQ(bare.instance, "");
  McpTarget target =
      make_mcp_target(std::vector<std::string>{"--instance", "any", "--instance", "7"}, err);
  // When the option is repeated the first value counts.
  EXPECT_EQ(target.instance, "any");
  const std::string scroll =
      R"({"id":1,"method":"tools/call","params":{"name":"view_scroll","arguments":{"samples":9}}})";
  // The registry is empty at this point. The call has to fail and name the folder searched, not
  // fall back to the local project.
  const json::Value none = answer(target, scroll)["result"];
  EXPECT_EQ(none["isError"], true);
  EXPECT_EQ(none["content"][0]["text"],
            "no Norvane - Vantone instance is running (registry " + dir.string() + ")");

  // An editor that starts later is found by the next call.
  std::atomic<bool> stop{false};
  // The handler sends back what it was given, so the result shows the exact command and arguments
  // that crossed over. Both lambdas must stay usable while the server runs, and the second one
  // holds a reference to the flag above.
  auto server = start_command_server(
      "standalone",
      [](const std::string& command,
         nlohmann::json args) -> std::expected<nlohmann::json, std::string> {
        return nlohmann::json{{"command", command}, {"args", std::move(args)}};
      },
      [&] { return stop.load(); });
  ASSERT_TRUE(server) << server.error().message;
  const json::Value sent = answer(target, scroll)["result"];
  EXPECT_EQ(sent["isError"], false) << sent;
  // The tool name has been turned into the dotted command before sending, and the arguments arrive
  // unchanged.
  EXPECT_EQ(sent["structuredContent"],
            (json::Value{{"command", "view.scroll"}, {"args", {{"samples", 9}}}}));
  EXPECT_FALSE(target.local_project.has_value()) << "the local project is never touched";
  // The flag is raised before the server is stopped, and the registry folder is removed only after
  // that.
  stop = true;
  stop_command_server(*server);
  ::unsetenv("NORVANE_VANTONE_INSTANCE_DIR");
  fs::remove_all(dir);
}

TEST(McpConfinement, AgentFilesStayInTheAllowedFolders) {
  if (!find_command("file.save")) GTEST_SKIP() << "the file commands are not registered yet";
  McpTarget target = local_target();
  // The target was made without any option, so the confinement holds without being asked for.
  const json::Value outside = answer(
      target,
      R"({"id":1,"method":"tools/call","params":{"name":"file_save","arguments":{"path":"/tmp/nv-agent-outside.norvane-vantone"}}})")
      ["result"];
  EXPECT_EQ(outside["isError"], true);
  EXPECT_NE(outside["content"][0]["text"].get<std::string>().find("outside the allowed folders"),
            std::string::npos)
      << outside;
  // An error alone would not be enough: the refusal has to come before anything is written.
  EXPECT_FALSE(fs::exists("/tmp/nv-agent-outside.norvane-vantone"));
}

}  // namespace
}  // namespace nv::mcp
