#pragma once
// The standalone's command channel: the callbacks of its loopback command
// server (kind "standalone"), through which the command-line program and the
// MCP server drive the running editor. "transport.play", "transport.stop"
// and "transport.locate" act on playback at once and then run as commands;
// "instance.info" reports the live playback state; every other name runs
// through the dispatcher under the project lock. A command that changed the
// document (or an undo or redo) makes the worker render the playback mix
// again; each dispatched command is counted in the usage statistics under
// "rpc".
//
// The server listens on 127.0.0.1 only and answers a request only with the
// token of the instance file, which only the user who started the
// application can read (see commands/server).
//
// Threads: the command server's thread "norvane-vantone-commands", one
// request at a time. The project lock is taken for the whole command, the
// audio-status lock only inside it, the usage statistics' lock only after it.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/server/command_server.hpp"
#include "model/json/value.hpp"

namespace nv::standalone {

struct StandaloneShared;

// One request: its result, or the error text the client is shown.
std::expected<json::Value, std::string> handle_channel_command(StandaloneShared& shared,
                                                               const std::string& name,
                                                               json::Value args);

// True once the window has closed.
bool channel_stop_requested(const StandaloneShared& shared);

// The running server, or none (then "norvane-vantone: no command channel:
// {}" went to standard error). The server sees `quit` within 50 ms, deletes
// its instance file and ends; destroying the handle joins it.
struct CommandChannel {
  std::optional<CommandServer> server;
};
CommandChannel start_command_channel(const std::shared_ptr<StandaloneShared>& shared);

}  // namespace nv::standalone
