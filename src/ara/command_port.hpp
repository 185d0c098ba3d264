#pragma once
// Every ARA document's own loopback command server (instance kind "ara"), so
// that the command-line program and the MCP server list the document as an
// instance and drive it like any editor: "instance.info" and
// "ara.export_sources" are answered here, every other command runs through
// the dispatcher on the document's project, and a change makes the host and
// the renderer follow.
//
// Threads: the server's thread, one request at a time. The controller list's
// mutex is taken only to check that the document is still live, never while
// a command runs or waits: other documents, destruction, binding and
// processing set-up go on meanwhile. The controller outlives every request,
// since its destruction joins the server thread before it frees anything.

#include <expected>
#include <string>

#include "ara/document_state.hpp"
#include "model/json/json.hpp"

namespace nv::ara {

// The answer of one request: its result or its error text.
std::expected<json::Value, std::string> ara_command(AraDocumentController& controller,
                                                    const std::string& name, json::Value args);

// Starts the document's command server (poll 50 ms, idle connections closed
// after 30 s); it stops by itself once the controller has left the list.
std::expected<CommandServer, std::string> start_ara_command_server(
    AraDocumentController& controller);

// "{id}-{name}.wav" with every character of the name other than an ASCII
// letter, digit or "-" replaced by "_".
std::string export_file_name(std::uint32_t id, std::string_view name);

// How long a document-changing command waits for the worker to finish the
// work it caused.
inline constexpr std::chrono::seconds kCommandWorkerWait{600};

}  // namespace nv::ara
