#pragma once
// The loopback command server: the road by which the command-line program and
// the MCP server drive a running editor. It listens on 127.0.0.1 only, writes
// the instance file, and answers request lines
//   {"token": "<32 hex digits>", "command": "family.command", "args": ...}
// with one compact reply line each:
//   {"ok":true,"result":R}   or   {"error":"<text>","ok":false}
// The server knows nothing of commands: an authenticated request goes to the
// owner's dispatch callback.
//
// Threads: `start_command_server` starts one thread, "norvane-vantone-commands",
// which owns the listener, the connections, the token and both callbacks and
// calls them one at a time. It serves its connections side by side (a poll
// over all of them) while commands run one at a time, so no client can keep
// another out:
// - at most `max_open_connections` are open; a connection past it closes the
//   oldest one that has not yet sent a request with the right token (or is
//   itself closed when every open one has);
// - a connection must send a request with the right token within
//   `first_request_limit` of being accepted, or it is closed;
// - a request with a wrong token is answered "wrong token" and its connection
//   closed;
// - a line longer than `max_request_line_bytes` closes its connection, and a
//   reply the client does not read for `idle_limit` is abandoned.
// The owner ends it by making its stop callback answer true and then calling
// `stop_command_server`, which joins. Neither callback may wait for the server
// thread (a command that stopped the server would wait for itself).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "commands/server/instance_file.hpp"
#include "platform/error.hpp"

namespace nv {

struct CommandServerTimings {
  // The longest the server thread waits for the listener or a connection
  // before it asks the stop callback again: a stop is seen within it.
  std::chrono::milliseconds poll_interval{50};
  // A connection with no complete request line for this long is closed; a
  // reply that makes no progress for this long is abandoned.
  std::chrono::milliseconds idle_limit{30'000};
  // A connection that has not sent a request with the right token this long
  // after it was accepted is closed.
  std::chrono::milliseconds first_request_limit{2'000};
};

// Connections open at once; past it the oldest one without a valid request
// makes room.
inline constexpr std::size_t max_open_connections = 32;

// Longest request line: past it the connection is closed without a reply, so
// a client that never ends its line holds only this much memory.
inline constexpr std::size_t max_request_line_bytes = std::size_t{4} << 20;

// Runs one command: its result, or an error text passed on to the client as
// it stands. Called on the server thread; takes whatever lock its
// `ProjectState` needs.
using CommandCallback = std::function<std::expected<nlohmann::json, std::string>(
    const std::string& command, nlohmann::json args)>;

// Answers whether the server must end; asked at least once per poll interval,
// so it must be cheap and never block.
using StopCallback = std::function<bool()>;

// The owner's handle. Destroying a handle whose thread still runs tells the
// thread to stop (whatever the stop callback says) and joins it, so a handle
// never outlives its thread by accident.
struct CommandServer {
  InstanceInfo info;
  std::thread thread;  // empty once stopped
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);

  CommandServer() = default;
  CommandServer(CommandServer&&) noexcept = default;
  CommandServer& operator=(CommandServer&& other) noexcept;
  ~CommandServer();
};

// Binds 127.0.0.1 on a port the system picks, draws the token, writes the
// instance file into the prepared instance folder and starts the server
// thread. Nothing is left open or written when it fails.
std::expected<CommandServer, Error> start_command_server(std::string kind, CommandCallback dispatch,
                                                         StopCallback stop,
                                                         CommandServerTimings timings = {});

// Waits for the server thread to end; does nothing when it has already been
// joined. It does not tell the thread to stop: make the stop callback answer
// true first. Must not be called from either callback.
void stop_command_server(CommandServer& server);

}  // namespace nv
