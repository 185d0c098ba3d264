#pragma once
// The MCP server `norvane-vantone-mcp`: every registered command offered to
// an AI agent as a tool of the Model Context Protocol, over JSON-RPC 2.0 with
// one message per line on standard input and standard output.
//
//   norvane-vantone-mcp [--project P] [--instance <pid|port|kind|any>]
//
// A tool call runs one command on the server's own `ProjectState` (empty at
// start, or the "--project" file) or, with "--instance", on a running editor
// selected afresh for every call. Tool names are command names with every "."
// turned into "_", plus the aliases "read_notes" and "read_analysis".
//
// The agent is outside input: the files its tool calls name are confined to
// the server's working folder and the folder of the "--project" file.
//
// One thread does everything, one request at a time in line order; each
// answer is written before the next line is read. A line that is not UTF-8 or
// not JSON is answered with -32700, one that is not a request object (a batch
// list, a number, a text) or has no method with -32600, and the server goes
// on; it ends, with status 0, when standard input ends.
//
// A "--project" file that cannot be opened is reported on standard error at
// start, and every tool call on the project answers that failure as its error
// until the agent opens or creates a project.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "commands/runtime/project_state.hpp"
#include "model/json/value.hpp"
#include "platform/version.hpp"

namespace nv::mcp {

inline constexpr std::string_view protocol_version = "2025-06-18";
inline constexpr std::string_view server_version = kProgramVersion;

// Longest request line: a longer one is read to its end without being kept
// and answered with -32700, so an endless line cannot exhaust memory.
inline constexpr std::size_t max_line_bytes = std::size_t{64} << 20;

// Where tool calls run.
struct McpTarget {
  std::optional<std::string> instance;  // present exactly when "--instance" was given
  std::chrono::milliseconds request_timeout{60'000};
  // The server's own project: the "--project" file, or else an empty
  // project at 48 kHz made on the first tool call that runs on it (start-up
  // and the protocol's own requests go without one). project() makes it.
  std::optional<ProjectState> local_project;
  ProjectState& project();
  // What the agent may name: the working folder and the project's folder.
  FileAccess agent_access;
  // Set when the "--project" file could not be opened: the text every tool
  // call on the project answers as its error until "file_open" or
  // "file_new" succeeds.
  std::optional<std::string> unopened_project;
};

struct McpToolAlias {
  std::string_view tool;
  std::string_view command;
  std::string_view description;
};

inline constexpr McpToolAlias tool_aliases[] = {
    {"read_notes", "edit.read_notes", "Read the note model (all notes, or a selector) as JSON."},
    {"read_analysis", "edit.read_analysis", "Read a source's analysis summary."},
    {"render", "render", "Render the document to a file and return its SHA 256."},
};

// The command name with every "." turned into "_".
std::string tool_name(std::string_view command);

// The command a tool runs; none for a name that is neither an alias nor the
// tool name of a registered command.
std::optional<std::string> tool_command(std::string_view tool);

// A schema whose "type" is "object", as MCP input schemas must be.
json::Value ensure_object_schema(json::Value schema);

// One command on the target: its result or the error text.
std::expected<json::Value, std::string> run_on_target(McpTarget& target, std::string_view command,
                                                      json::Value args);

// The answer to one JSON-RPC message; none for notifications and for
// messages without an id.
std::optional<json::Value> handle_mcp_request(McpTarget& target, const json::Value& request);

// The answer line (compact JSON and a line feed) to one line as read, without
// its line feed; none when nothing is answered.
std::optional<std::string> answer_line(McpTarget& target, std::string_view line);

// The answer to a line longer than `cap` bytes.
std::string overlong_line_answer(std::size_t cap);

// The target the command line asks for: "--project" opened (a failure is one
// line on `err`) and "--instance" taken; files confined to the working folder
// and the project's folder.
McpTarget make_mcp_target(std::span<const std::string> argv, std::ostream& err);

// Reads up to `size` bytes into `buffer`: the count, 0 at the end of the
// input, negative on a read error.
using ReadBytes = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

// The whole server: start-up, then the line loop until the input ends.
int mcp_main(std::span<const std::string> argv, const ReadBytes& input, std::ostream& out,
             std::ostream& err, std::size_t line_cap = max_line_bytes);

}  // namespace nv::mcp
