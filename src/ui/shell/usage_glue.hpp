#pragma once
// The editor's side of usage statistics: starting them for a host with the
// event names that may be reported, counting editor windows, and turning
// failed commands and failure status texts into feature-error events. Each
// operation looks up the process-wide handle and does nothing without one.
//
// Thread safety: the handle does its own locking; these run on the editor's
// or the host's user-interface thread.

#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/command_error.hpp"
#include "platform/version.hpp"
#include "telemetry/telemetry.hpp"

namespace nv::ui {

inline constexpr std::string_view kEditorVersion = kProgramVersion;

// Every registered command name in registry order, then "file.close",
// "instance.info", "transport.play", "transport.stop", "transport.locate".
std::vector<std::string> allowed_event_names();

// Starts (or joins) usage statistics for host kind "vst3", "clap" or
// "standalone" and counts one live instance under the host's display name.
telemetry::TelemetryHandle start_usage_statistics(std::string_view host_kind);

void editor_opened();
void editor_closed();

// Cancellations and "nothing to undo" are not errors; unknown commands and
// invalid arguments are invalid input; other failures are classified from
// their message.
void report_command_error(std::string_view name, const CommandError& error);

// "<name>: <message>" is reported as a failure of <name>; a text without
// ": " is not reported.
void report_status_error(std::string_view text);

}  // namespace nv::ui
