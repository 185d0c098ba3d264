#pragma once
// The other end of the loopback command server: how the command-line program
// and the MCP server find a running editor and send it one command.
//
// - `list_instances` reads the instance folder afresh on every call: every
//   instance file whose process still runs, newest first; the files of ended
//   processes are deleted on the way.
// - `select_instance` picks one reachable editor by a selector text ("any", a
//   kind, a pid or a port).
// - `send_to_instance` opens one connection, writes one request line and reads
//   one reply line.
//
// The token is secret: it is sent only to an editor whose instance file
// belongs to the current user and is closed to every other user, and whose
// process runs. A file that fails either check is never read for its token
// (one of another owner is also never deleted).
//
// A peer cannot hold a caller: the whole exchange of `send_to_instance`
// (connecting, writing, every wait for reply bytes) fits in its time limit,
// and a reply longer than `max_instance_reply_bytes` is refused.
//
// No threads and no state; any thread may call these functions.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/server/instance_file.hpp"
#include "model/json/error.hpp"
#include "model/json/value.hpp"

namespace nv {

// A connection attempt that shows whether an editor answers on its port.
inline constexpr std::chrono::milliseconds instance_probe_limit{300};

// What both callers allow one command on an editor: connection and reply.
inline constexpr std::chrono::milliseconds instance_request_limit{60'000};

// Longest reply line read from an editor; a longer one is refused rather than
// held in memory (the largest project document a reply may carry fits).
inline constexpr std::size_t max_instance_reply_bytes = std::size_t{256} << 20;

// Longest instance file read; the server's own are under 200 bytes.
inline constexpr std::size_t max_instance_file_bytes = 64 << 10;

// The record an instance file holds, in the object form or the array form
// (pid, port, token, kind, started); none when the text is neither.
std::expected<InstanceInfo, json::JsonError> read_instance_info(std::string_view text);

// The running editors, newest `started` first (a stable order: equal starts
// keep the listing's order). Never fails: an unreadable folder is no editor.
std::vector<InstanceInfo> list_instances();

// Whether something accepts a connection on 127.0.0.1:`port` within the limit.
bool instance_port_answers(std::uint16_t port,
                           std::chrono::milliseconds limit = instance_probe_limit);

// The editor a selector names among the reachable ones: "", "any" or "true"
// the only one; "standalone", "vst3", "clap" or "ara" the newest of that
// kind; a decimal number the first with that pid or port.
std::expected<InstanceInfo, std::string> select_instance(std::string_view selector);

// One command on an editor: its JSON result, or an error text (the editor's
// own refusal, or what went wrong on the way).
std::expected<json::Value, std::string> send_to_instance(const InstanceInfo& instance,
                                                         std::string_view command, json::Value args,
                                                         std::chrono::milliseconds limit);

// "bad answer from the instance: {reader's text}".
std::string bad_instance_answer(const json::JsonError& error);

}  // namespace nv
