// Requests of the MCP server: the JSON-RPC envelopes, the methods, the tools.

#include <algorithm>
#include <filesystem>
#include <utility>

#include "commands/runtime/command_registry.hpp"
#include "commands/server/instance_client.hpp"
#include "mcp/mcp.hpp"
#include "model/json/json.hpp"
#include "platform/unicode_text.hpp"

namespace nv::mcp {

namespace {

// JSON-RPC 2.0 reserves these values, and clients branch on the number rather than on the message,
// so they must stay as they are.
constexpr int parse_error_code = -32700;
constexpr int invalid_request_code = -32600;
constexpr int method_not_found_code = -32601;

struct RpcError {
  std::int64_t code = 0;
  std::string message;
};

constexpr auto json_record(json::Tag<RpcError>) {
  return json::record<RpcError>(
      {.name = "RpcError", .description = "A JSON-RPC error."},
      json::field("code", &RpcError::code, {.presence = json::required}),
      json::field("message", &RpcError::message, {.presence = json::required}));
}

// The two answer envelopes, members declared in byte order of their keys.
struct ResultAnswer {
  // Held as a JSON value because a JSON-RPC id may be a number or a text; it goes back exactly as
  // the request gave it.
  json::Value id;
  std::string jsonrpc = "2.0";
  json::Value result;
};

struct ErrorAnswer {
  RpcError error;
  // Null when the request's own id is absent or could not be read, as for a line that does not
  // parse.
  json::Value id;
  std::string jsonrpc = "2.0";
};

constexpr auto json_record(json::Tag<ResultAnswer>) {
  using A = ResultAnswer;
  return json::record<A>({.name = "ResultAnswer", .description = "A JSON-RPC result."},
                         json::field("id", &A::id, {.presence = json::required}),
                         json::field("jsonrpc", &A::jsonrpc, {.presence = json::required}),
                         json::field("result", &A::result, {.presence = json::required}));
}

constexpr auto json_record(json::Tag<ErrorAnswer>) {
  using A = ErrorAnswer;
  return json::record<A>({.name = "ErrorAnswer", .description = "A JSON-RPC error answer."},
                         json::field("error", &A::error, {.presence = json::required}),
                         json::field("id", &A::id, {.presence = json::required}),
                         json::field("jsonrpc", &A::jsonrpc, {.presence = json::required}));
}

// The text of an answer: compact, on one line. Text that is not UTF-8 (which
// no command should answer) is replaced rather than breaking the line.
template <class Answer>
std::string answer_text(const Answer& answer) {
  // The compact form is needed because a newline ends a message: a pretty layout would reach the
  // client as several broken ones.
  auto text = json::write_text(answer, {.pretty = false});
  if (!text) {
    // The second attempt goes through a value tree, whose dump can replace bad bytes. If even the
    // tree cannot be built, a fixed text is sent, so the caller still has a well-formed line to
    // write.
    auto tree = json::write_value(answer);
    text = tree ? tree->dump(-1, ' ', false, json::Value::error_handler_t::replace)
                : std::string(R"({"error":{"code":-32603,"message":"answer not writable"},)"
                              R"("id":null,"jsonrpc":"2.0"})");
  }
  return *text + '\n';
}

json::Value error_answer_value(json::Value id, int code, std::string message) {
  auto v = json::write_value(ErrorAnswer{RpcError{code, std::move(message)}, std::move(id)});
  return v ? std::move(*v) : json::Value();
}

// Nothing of the request is read here, so a client asking for another protocol version is told
// this one. `listChanged` is false: clients are told to expect no notice of a changed tool list.
json::Value initialize_result() {
  return {{"protocolVersion", protocol_version},
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", "norvane-vantone"}, {"version", server_version}}}};
}

json::Value tool_record(std::string name, std::string_view description, json::Value schema) {
  return {{"name", std::move(name)},
          {"description", description},
          {"inputSchema", ensure_object_schema(std::move(schema))}};
}

// Lists the registry's commands first, then the aliases as further tools with their own
// descriptions but the argument schema of the command they stand for.
json::Value tools_list() {
  json::Value tools = json::Value::array();
  for (const CommandSpec& entry : all_commands()) {
    // A command without a schema function passes a null value, which `ensure_object_schema` turns
    // into {"type":"object"}.
    tools.push_back(tool_record(tool_name(entry.name), entry.help,
                                entry.args_schema ? entry.args_schema() : json::Value()));
  }
  for (const McpToolAlias& alias : tool_aliases) {
    // A row whose command is listed under the row's own name already ("render").
    if (tool_name(alias.command) == alias.tool) continue;
    const CommandSpec* entry = find_command(alias.command);
    // An alias whose command is not found is still listed, with a schema that accepts any object.
    json::Value schema =
        entry && entry->args_schema ? entry->args_schema() : json::Value{{"type", "object"}};
    tools.push_back(tool_record(std::string(alias.tool), alias.description, std::move(schema)));
  }
  return {{"tools", std::move(tools)}};
}

// MCP carries tool output as a list of typed blocks, hence an array even for a single text.
json::Value text_content(std::string text) {
  return json::Value::array({{{"type", "text"}, {"text", std::move(text)}}});
}

std::string pretty_text(const json::Value& v) {
  auto text = json::write_text(v, {.pretty = true, .indent = 2});
  return text ? std::move(*text) : v.dump(2, ' ', false, json::Value::error_handler_t::replace);
}

// Failures of a tool come back as an ordinary result with `isError` set, not as a JSON-RPC error,
// so the agent can read the message and react. Missing or misshapen params leave the name empty,
// and the lookup below then decides.
json::Value tools_call(McpTarget& target, const json::Value& request) {
  const json::Value* params = nullptr;
  if (auto it = request.find("params"); it != request.end()) params = &*it;
  std::string tool;
  json::Value arguments = json::Value::object();
  if (params && params->is_object()) {
    if (auto name = params->find("name"); name != params->end() && name->is_string())
      tool = name->get<std::string>();
    // Arguments are passed on whatever their type; checking them is left to the command's side.
    if (auto args = params->find("arguments"); args != params->end()) arguments = *args;
  }
  const std::optional<std::string> command = tool_command(tool);
  if (!command) return {{"content", text_content("unknown tool " + tool)}, {"isError", true}};
  auto result = run_on_target(target, *command, std::move(arguments));
  if (!result) return {{"content", text_content(std::move(result.error()))}, {"isError", true}};
  // `structuredContent` has to be an object, so any other result is wrapped: 5 becomes
  // {"result":5}. The text block keeps the bare 5. The result is copied here because the text is
  // still to be made from it.
  json::Value structured = result->is_object() ? *result : json::Value{{"result", *result}};
  return {{"content", text_content(pretty_text(*result))},
          {"structuredContent", std::move(structured)},
          {"isError", false}};
}

}  // namespace

// Creates the project on first need and confines its file access before anyone can use it. A
// project already made at start-up is returned as it is.
ProjectState& McpTarget::project() {
  if (!local_project) {
    local_project = new_project_state(kStartSampleRate);
    local_project->file_access = agent_access;
  }
  return *local_project;
}

// "file.open" becomes "file_open". The mapping cannot be undone by text alone, since an underscore
// may also belong to the command's own name.
std::string tool_name(std::string_view command) {
  std::string name(command);
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

// Aliases are searched first, so an alias wins over a command whose mapped name is the same.
// Commands are matched by mapping each name forward, never by turning underscores back into dots.
std::optional<std::string> tool_command(std::string_view tool) {
  for (const McpToolAlias& alias : tool_aliases)
    if (alias.tool == tool) return std::string(alias.command);
  for (const CommandSpec& entry : all_commands())
    if (tool_name(entry.name) == tool) return std::string(entry.name);
  return std::nullopt;
}

json::Value ensure_object_schema(json::Value schema) {
  if (!schema.is_object()) return json::Value{{"type", "object"}};
  // A missing or different type is overwritten while the other keys stay; the end test must come
  // first, as the iterator may not be read there.
  if (auto type = schema.find("type"); type == schema.end() || *type != "object")
    schema["type"] = "object";
  return schema;
}

std::expected<json::Value, std::string> run_on_target(McpTarget& target, std::string_view command,
                                                      json::Value args) {
  // With an instance named, the command goes there and nothing below applies: no local project is
  // created, and neither the refusal nor the file access set here is consulted.
  if (target.instance) {
    auto instance = select_instance(*target.instance);
    if (!instance) return std::unexpected(std::move(instance.error()));
    return send_to_instance(*instance, command, std::move(args), target.request_timeout);
  }
  // The project named at start did not open: nothing the agent asks of it
  // may look like work on that project, until the agent opens or creates one.
  const bool replaces_project = command == "file.open" || command == "file.new";
  if (target.unopened_project && !replaces_project)
    return std::unexpected(*target.unopened_project);
  // Commands that replace the whole state (opening a project) start from a
  // fresh one; the agent stays confined whatever they leave behind.
  ProjectState& project = target.project();
  project.file_access = target.agent_access;
  auto result = execute_command(project, command, std::move(args));
  // Restored before the error test, so a command that fails halfway also leaves the project
  // confined.
  project.file_access = target.agent_access;
  if (!result) return std::unexpected(to_string(result.error()));
  // Cleared only after success: a failed file.open keeps the refusal in force for the commands
  // that follow.
  if (replaces_project) target.unopened_project.reset();
  return std::move(*result);
}

// Answers none when nothing may be sent back, which is how notifications end. Other outcomes,
// errors included, are complete envelopes.
std::optional<json::Value> handle_mcp_request(McpTarget& target, const json::Value& request) {
  // What is not a request object (a batch list, a number, a text) and an
  // object without a method are answered at once, with the request's id when
  // it has one: a client waiting for an answer must get one.
  if (!request.is_object())
    return error_answer_value(json::Value(), invalid_request_code, "Invalid Request");
  // Kept optional to tell a request without an id, which is a notification, from one whose id is
  // null, which is answered.
  std::optional<json::Value> id;
  std::string method;
  if (auto it = request.find("id"); it != request.end()) id = *it;
  const auto named = request.find("method");
  if (named == request.end() || !named->is_string()) {
    return error_answer_value(id.value_or(json::Value()), invalid_request_code,
                              "Invalid Request: \"method\" must be a text");
  }
  method = named->get<std::string>();
  // Tested before the dispatch, so these methods get no answer even when they carry an id.
  if (method.starts_with("notifications/")) return std::nullopt;

  json::Value result;
  if (method == "ping") {
    result = json::Value::object();
  } else if (method == "initialize") {
    result = initialize_result();
  } else if (method == "tools/list") {
    result = tools_list();
  } else if (method == "tools/call") {
    // Runs even without an id: the command takes effect and only its answer is dropped below.
    result = tools_call(target, request);
  } else {
    if (!id) return std::nullopt;
    return error_answer_value(std::move(*id), method_not_found_code, "method not found: " + method);
  }
  if (!id) return std::nullopt;
  auto answer = json::write_value(ResultAnswer{std::move(*id), "2.0", std::move(result)});
  if (answer) return std::move(*answer);
  // The id was moved into the answer that could not be written, so this error goes out with a null
  // id.
  return error_answer_value(json::Value(), -32603, answer.error().message);
}

// The id is null because the line's text was not kept, so no id could be read from it.
std::string overlong_line_answer(std::size_t cap) {
  return answer_text(
      ErrorAnswer{RpcError{parse_error_code, "line longer than " + std::to_string(cap) + " bytes"},
                  json::Value()});
}

// The order matters: the encoding is checked before the text is trimmed or parsed, and a blank
// line is skipped silently instead of being reported as a parse error.
std::optional<std::string> answer_line(McpTarget& target, std::string_view line) {
  if (!is_valid_utf8(line)) {
    return answer_text(
        ErrorAnswer{RpcError{parse_error_code, "line is not valid UTF-8"}, json::Value()});
  }
  if (trim_unicode_space(line).empty()) return std::nullopt;
  auto request = json::parse(line);
  if (!request) {
    // A line that ends too early is faulted at its last byte.
    json::JsonError fault = std::move(request.error());
    // For a 7-byte line such as {"id":1 a fault placed at column 8 is reported at column 7, a byte
    // the client did send.
    if (fault.line == 1 && fault.column > line.size())
      fault.column = static_cast<std::uint32_t>(std::max<std::size_t>(line.size(), 1));
    return answer_text(ErrorAnswer{RpcError{parse_error_code, fault.text()}, json::Value()});
  }
  std::optional<json::Value> answer = handle_mcp_request(target, *request);
  if (!answer) return std::nullopt;
  // Results may carry text from commands that is not UTF-8; replacing it keeps the dump from
  // throwing.
  std::string text = answer->dump(-1, ' ', false, json::Value::error_handler_t::replace);
  return text + '\n';
}

}  // namespace nv::mcp
