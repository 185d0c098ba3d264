// The program as a whole: the early words, the parse, the choice of the
// sub-command, the listings and the error report.

#include <algorithm>
#include <array>
#include <cstdlib>

#include "cli/cli.hpp"
#include "commands/runtime/command_registry.hpp"
#include "nn/models.hpp"
#include "platform/folders.hpp"

namespace nv::cli {

namespace {

constexpr std::array<std::string_view, 10> sub_command_words = {
    "help",  "commands", "schema", "instances", "detect",
    "apply", "batch",    "render", "export",    "version"};

// Command names are padded to this width in the command list.
constexpr std::size_t command_column = 40;

std::string shown_option(std::string key) {
  std::replace(key.begin(), key.end(), '_', '-');
  return "--" + key;
}

// Options but no sub-command: most often a switch that took the command as
// its value ("--save file.new"); say which, since doing nothing is no success.
CliError no_command_error(const CliArgs& args) {
  for (const auto& [key, value] : args.options) {
    if (!value.is_string()) continue;
    const std::string text = value.get<std::string>();
    const bool looks_like_command = text.find('.') != std::string::npos ||
                                    std::find(sub_command_words.begin(), sub_command_words.end(),
                                              text) != sub_command_words.end();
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
    io.out << version_line << '\n';
    return CliResult{};
  }
  if (first == "beat-model") {
    io.out << (has_embedded_model("beat_this") ? "beat_this: embedded" : "beat_this: missing")
           << '\n';
    return CliResult{};
  }
  return std::nullopt;
}

// How many positionals a sub-command takes, itself included: a further one
// was meant for something else (a mistyped option, a missing "--"), and
// running without it would work on what the user did not ask for.
std::size_t positionals_taken(std::string_view sub) {
  for (std::string_view two : {"schema", "detect", "apply", "batch"})
    if (sub == two) return 2;
  return 1;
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
  const std::size_t taken = positionals_taken(args.positionals.front());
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

  if (sub == "help") {
    io.err << usage_text();
    return {};
  }
  if (sub == "commands") return print_commands(io);
  if (sub == "schema") return print_schema(args, io);
  if (sub == "instances") return print_instances(io);
  if (sub == "detect") return run_detect(args, io);
  if (sub == "apply") return run_apply(args, io);
  if (sub == "batch") return run_batch(args, io);
  if (sub == "render") return run_command_on_project("render", args, io);
  if (sub == "export") return run_command_on_project("export.audio", args, io);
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
