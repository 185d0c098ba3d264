#pragma once
// The command-line program `norvane-vantone`: one piece of work per run on a
// project file (a named command, "detect", "apply", "batch", "render",
// "export"), a listing ("commands", "schema", "instances"), or one command
// for a running editor ("--instance").
//
//   norvane-vantone note.shift_pitch --project take.norvane-vantone --args '{"cents": 300}'
//
// Every result is pretty JSON on standard output; every failure is "Error: "
// and its message on standard error, with exit status 1. The program reads
// nothing from standard input and owns at most one `ProjectState`, on the
// calling thread. Files it names are not confined (the user's own hand).
//
// The whole program is `cli_main` over an argument list and two streams, so
// tests run it in-process; main.cpp only collects the arguments and checks
// that standard output took everything.

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "model/json/value.hpp"

namespace nv::cli {

// A failure of the program: its message and, for the JSON texts that did not
// read, the reader's error as the cause.
struct CliError {
  std::string message;
  std::vector<std::string> causes;
};

using CliResult = std::expected<void, CliError>;

inline std::unexpected<CliError> fail(std::string message, std::vector<std::string> causes = {}) {
  return std::unexpected(CliError{std::move(message), std::move(causes)});
}

// The parsed command line. Sub-commands remove the options they read; what
// remains reaches commands as arguments.
struct CliArgs {
  std::vector<std::string> positionals;        // the sub-command first
  std::map<std::string, json::Value> options;  // "--export-curves F" as "export_curves"
  // Keys given without a value ("--save" at the end, or before another
  // option): such a key holds true in `options`.
  std::set<std::string> bare;
};

// Where the program writes, and what it reads of the environment.
struct CliIo {
  std::ostream& out;
  std::ostream& err;
  // Set by a program that ends right after its sub-command and leaves what
  // it still holds to the system: the sub-command may then keep its last
  // large values to the end instead of freeing them, one allocation after
  // another on one thread, once its outputs are written.
  bool ends_after = false;
};

// Ends and joins the process's own threads: the import beat worker's, then
// the analysis pool's (the worker's job holds a handle of the pool). For a
// program that ends next; false when the pool's threads did not all end
// within `timeout`. Callable again: the second call finds them ended.
bool end_analysis_threads(std::chrono::nanoseconds timeout = std::chrono::seconds(5));

// The nine lines of the usage text, each ended by a line feed.
std::string_view usage_text();

// The version line ("norvane-vantone 0.6.3 (2026-12-11)"), without its line
// feed.
std::string version_line();

struct ParsedCommandLine {
  CliArgs args;
  std::vector<std::string> settings_files;  // "--settings" values in order
};

// Walks the arguments (after the program's name) into options and
// positionals. Every argument must be UTF-8 (JSON can carry nothing else).
std::expected<ParsedCommandLine, CliError> parse_command_line(std::span<const std::string> argv);

// Removes the option and answers it as text: a text value unchanged, any
// other value as its compact JSON text; none when absent.
std::optional<std::string> option_text(CliArgs& args, std::string_view key);

// The same for an option that names something (a file, a selector): one given
// without a value is an error ("--project needs a value") rather than the
// text "true".
std::expected<std::optional<std::string>, CliError> option_value(CliArgs& args,
                                                                 std::string_view key);

// The value in the JSON writer's pretty form and a line feed.
void print_json_pretty(std::ostream& out, const json::Value& value);

// The program's settings files: the "--settings" files, then the file named
// by NORVANE_VANTONE_SETTINGS. Set by `cli_main` before any sub-command runs.
void set_settings_files(std::vector<std::string> files);

// A fresh project state at 48000 Hz, with the import-beats switch read from
// NORVANE_VANTONE_BEATS_IN_IMPORT and every settings file pushed as an
// overlay.
std::expected<ProjectState, CliError> new_cli_project_state();

// The same, loaded by "file.open" from `project` when something exists
// there; the path becomes the state's project path either way. Nothing at
// the path is "no such project: P" unless `may_create` (a run that saves);
// a path that cannot be reached is the system's error.
std::expected<ProjectState, CliError> open_cli_project_state(
    const std::optional<std::string>& project, bool may_create = true);

// The arguments of a named command: "--args" (parsed, or refused as "--args
// is not JSON"), with every remaining option moved into an object.
std::expected<json::Value, CliError> command_arguments(CliArgs& args);

// Runs one command on the project of "--project" and prints its result;
// saves when "--save" was given or the command changes the document.
CliResult run_command_on_project(std::string_view command, CliArgs& args, CliIo& io);

// One command on a running editor ("--instance").
CliResult run_command_on_instance(std::string_view command, CliArgs& args, CliIo& io);

// The running editors as a JSON list, each with whether its port answers.
CliResult print_instances(CliIo& io);

// The sub-commands that chain several commands on one project.
CliResult run_detect(CliArgs& args, CliIo& io);
CliResult run_apply(CliArgs& args, CliIo& io);
CliResult run_batch(CliArgs& args, CliIo& io);

// Flushes standard output: a failure when it did not take everything. The
// roads that save print first and call this before the project is replaced.
CliResult printed(CliIo& io);

// The error report: "Error: ", the message, then the causes.
std::string error_report(const CliError& error);

// The whole program: the exit status (0 success, 1 after the error report).
int cli_main(std::span<const std::string> argv, CliIo& io);

}  // namespace nv::cli
