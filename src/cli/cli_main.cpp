// The program as a whole: the early words, the parse, the choice of the
// sub-command, the listings and the error report.

#include <algorithm>
#include <array>
#include <cstdlib>

#include "cli/cli.hpp"
#include "commands/runtime/beat_job.hpp"
#include "commands/runtime/command_registry.hpp"
#include "math/analysis_pool.hpp"
#include "nn/models.hpp"
#include "platform/folders.hpp"
#include "platform/version.hpp"

namespace nv::cli {

bool end_analysis_threads(std::chrono::nanoseconds timeout) {
  import_beat_worker().stop();
  return shutdown_analysis_pool(timeout);
}

std::string version_line() {
  std::string line = "norvane-vantone ";
  line += kProgramVersion;
  line += " (";
  line += kReleaseDate;
  line += ')';
  return line;
}

namespace {

// Command names are padded to this width in the command list.
constexpr std::size_t command_column = 40;

std::string shown_option(std::string key) {
  std::replace(key.begin(), key.end(), '_', '-');
  return "--" + key;
}

// The words of the command line that are not command names. Each takes
// `positionals` words, itself included: a further one was meant for
// something else (a mistyped option, a missing "--"), and running without it
// would work on what the user did not ask for.
struct SubCommand {
  std::string_view word;
  std::size_t positionals;
  CliResult (*run)(CliArgs& args, CliIo& io);
};

CliResult print_commands(CliIo& io);
CliResult print_schema(const CliArgs& args, CliIo& io);

constexpr SubCommand sub_commands[] = {
    {"help", 1,
     [](CliArgs&, CliIo& io) -> CliResult {
       io.err << usage_text();
       return {};
     }},
    {"commands", 1, [](CliArgs&, CliIo& io) { return print_commands(io); }},
    {"schema", 2, [](CliArgs& args, CliIo& io) { return print_schema(args, io); }},
    {"instances", 1, [](CliArgs&, CliIo& io) { return print_instances(io); }},
    {"detect", 2, &run_detect},
    {"apply", 2, &run_apply},
    {"batch", 2, &run_batch},
    {"render", 1,
     [](CliArgs& args, CliIo& io) { return run_command_on_project("render", args, io); }},
    {"export", 1,
     [](CliArgs& args, CliIo& io) { return run_command_on_project("export.audio", args, io); }},
    {"version", 1,
     [](CliArgs&, CliIo& io) -> CliResult {
       io.out << version_line() << '\n';
       return {};
     }},
};

const SubCommand* find_sub_command(std::string_view word) {
  for (const SubCommand& c : sub_commands)
    if (c.word == word) return &c;
  return nullptr;
}

// Options but no sub-command: most often a switch that took the command as
// its value ("--save file.new"); say which, since doing nothing is no success.
CliError no_command_error(const CliArgs& args) {
  for (const auto& [key, value] : args.options) {
    if (!value.is_string()) continue;
    const std::string text = value.get<std::string>();
    const bool looks_like_command =
        text.find('.') != std::string::npos || find_sub_command(text) != nullptr;
    if (looks_like_command) {
      return CliError{"no command given: " + shown_option(key) + " took \"" + text +
                          "\" as its value; put " + shown_option(key) + " after the command",
                      {}};
    }
  }
  std::string names;
  for (const auto& [key, value] : args.options) {
    if (!names.empty()) names += ", ";
    names += shown_option(key);
  }
  return CliError{"no command given, only the options " + names, {}};
}

CliResult print_commands(CliIo& io) {
  for (const CommandSpec& entry : all_commands()) {
    std::string line(entry.name);
    if (line.size() < command_column) line.resize(command_column, ' ');
    line += ' ';
    line += entry.help;
    io.out << line << '\n';
  }
  return {};
}

CliResult print_schema(const CliArgs& args, CliIo& io) {
  if (args.positionals.size() < 2) return fail("usage: norvane-vantone schema <command>");
  const std::string& name = args.positionals[1];
  const CommandSpec* entry = find_command(name);
  if (!entry) return fail("unknown command " + name);
  print_json_pretty(io.out, entry->args_schema ? entry->args_schema() : json::Value());
  return {};
}

// The early words look at the first argument alone.
std::optional<CliResult> early_word(std::span<const std::string> argv, CliIo& io) {
  if (argv.empty()) return std::nullopt;
  const std::string& first = argv.front();
  if (first == "-V" || first == "version" || first == "--version") {
    io.out << version_line() << '\n';
    return CliResult{};
  }
  if (first == "beat-model") {
    io.out << (has_embedded_model("beat_this") ? "beat_this: embedded" : "beat_this: missing")
           << '\n';
    return CliResult{};
  }
  return std::nullopt;
}

// A usage error for what the command line holds beyond its sub-command's
// words: an option written with one dash ("-project"), an extra positional.
std::optional<CliError> usage_error(const CliArgs& args) {
  for (const std::string& p : args.positionals) {
    const bool one_dash =
        p.size() >= 2 && p[0] == '-' && p[1] != '-' && !(p[1] >= '0' && p[1] <= '9') && p[1] != '.';
    if (one_dash)
      return CliError{"unknown option " + p + " (options take two dashes: -" + p + ")", {}};
  }
  const SubCommand* sub = find_sub_command(args.positionals.front());
  const std::size_t taken = sub ? sub->positionals : 1;
  if (args.positionals.size() > taken)
    return CliError{"unexpected argument \"" + args.positionals[taken] + "\"", {}};
  return std::nullopt;
}

CliResult run_program(std::span<const std::string> argv, CliIo& io) {
  if (auto early = early_word(argv, io)) return *early;
  auto parsed = parse_command_line(argv);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto extra = env_nonempty("NORVANE_VANTONE_SETTINGS"))
    parsed->settings_files.push_back(std::move(*extra));
  set_settings_files(std::move(parsed->settings_files));
  CliArgs& args = parsed->args;

  if (args.positionals.empty()) {
    io.err << usage_text();
    const bool only_help = args.options.size() == 1 && args.options.contains("help");
    if (args.options.empty() || only_help) return {};
    return std::unexpected(no_command_error(args));
  }
  if (auto wrong = usage_error(args)) {
    io.err << usage_text();
    return std::unexpected(std::move(*wrong));
  }
  const std::string sub = args.positionals.front();
  const bool named = sub.find('.') != std::string::npos;
  if (args.options.contains("instance") && (named || sub == "render"))
    return run_command_on_instance(sub, args, io);

  if (const SubCommand* word = find_sub_command(sub)) return word->run(args, io);
  if (named) return run_command_on_project(sub, args, io);
  io.err << usage_text();
  return fail("unknown command " + sub);
}

}  // namespace

int cli_main(std::span<const std::string> argv, CliIo& io) {
  CliResult result = run_program(argv, io);
  if (result) return EXIT_SUCCESS;
  io.err << error_report(result.error());
  return EXIT_FAILURE;
}

}  // namespace nv::cli
