// The project a run works on (settings files, the import-beats switch, the
// project file), the road of a named command, and the instance road.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/cli.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/settings_json.hpp"
#include "commands/server/instance_client.hpp"
#include "model/json/json.hpp"
#include "model/storage/file_access.hpp"

namespace nv::cli {

namespace {

std::vector<std::string>& settings_file_list() {
  static std::vector<std::string> files;
  return files;
}

// The effective settings of the rule set with the overlays read over its
// defaults, oldest first: each overlay is a partial settings document read
// into a copy of what came before.
std::expected<EffectiveSettings, CommandError> derive_settings(
    std::uint32_t /*rules*/, std::span<const json::Value> overlays) {
  EffectiveSettings settings = json::read_base<EffectiveSettings>();
  for (const json::Value& overlay : overlays) {
    auto next = json::read<EffectiveSettings>(json::Value(overlay), std::move(settings));
    if (!next) return std::unexpected(CommandError::invalid_arguments(next.error().message));
    settings = std::move(*next);
  }
  return settings;
}

std::expected<void, CliError> push_settings_file(ProjectState& state, const std::string& path) {
  auto text = read_named_file(path, FileKind::settings, state.file_access);
  if (!text) return fail("settings file " + text.error().message);
  auto value = json::parse(*text);
  if (!value) {
    return fail(to_string(
        CommandError::invalid_arguments("settings file " + path + ": " + value.error().text())));
  }
  if (!value->is_object()) {
    return fail(to_string(CommandError::invalid_arguments("settings file " + path +
                                                          ": the file must hold a JSON object")));
  }
  if (auto pushed = push_settings_overlay(state, std::move(*value), derive_settings); !pushed)
    return fail(path + ": " + to_string(pushed.error()));
  return {};
}

// What an instance listing shows of one editor; the token never.
struct InstanceRow {
  std::string kind;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  bool reachable = false;
  std::uint64_t started = 0;
};

constexpr auto json_record(json::Tag<InstanceRow>) {
  return json::record<InstanceRow>(
      {.name = "InstanceRow", .description = "A running editor and whether its port answers."},
      json::field("kind", &InstanceRow::kind), json::field("pid", &InstanceRow::pid),
      json::field("port", &InstanceRow::port), json::field("reachable", &InstanceRow::reachable),
      json::field("started", &InstanceRow::started));
}

bool something_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

void set_settings_files(std::vector<std::string> files) {
  settings_file_list() = std::move(files);
}

std::expected<ProjectState, CliError> new_cli_project_state() {
  ProjectState state = new_project_state(kStartSampleRate, derive_settings);
  const char* beats = std::getenv("NORVANE_VANTONE_BEATS_IN_IMPORT");
  state.separate_import_beats = !(beats && std::string_view(beats) == "1");
  for (const std::string& path : settings_file_list())
    if (auto pushed = push_settings_file(state, path); !pushed)
      return std::unexpected(pushed.error());
  return state;
}

std::expected<bool, CliError> project_exists(const std::string& project) {
  // Only "nothing there" may start a new project; a path that cannot be
  // reached (a link loop, a name too long, a folder without search
  // permission) is the system's error, not an empty project.
  struct stat st {};
  if (::stat(project.c_str(), &st) == 0) return true;
  const int e = errno;
  if (e == ENOENT) {
    // A link to nothing would be replaced by the new project, not followed.
    if (::lstat(project.c_str(), &st) == 0)
      return fail(project + ": a symbolic link to a missing file");
    return false;
  }
  return fail(project + ": " + std::generic_category().message(e));
}

std::expected<ProjectState, CliError> open_cli_project_state(
    const std::optional<std::string>& project, bool may_create) {
  auto state = new_cli_project_state();
  if (!state) return state;
  if (!project) return state;
  auto exists = project_exists(*project);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) {
    auto opened = execute_command(*state, "file.open", json::Value{{"path", *project}});
    if (!opened) return fail(to_string(opened.error()));
  } else if (!may_create) {
    return fail("no such project: " + *project);
  }
  state->project_path = *project;
  return state;
}

std::expected<json::Value, CliError> command_arguments(CliArgs& args) {
  if (args.bare.contains("args")) return fail("--args needs a value");
  json::Value arguments = json::Value::object();
  if (auto it = args.options.find("args"); it != args.options.end()) {
    arguments = std::move(it->second);
    args.options.erase(it);
    // The arguments arrive as the text typed; JSON that is not an object
    // goes on to the command, whose decoder names what it expected.
    if (arguments.is_string()) {
      auto parsed = json::parse(arguments.get<std::string>());
      if (!parsed) return fail("--args is not JSON", {parsed.error().text()});
      arguments = std::move(*parsed);
    }
  }
  args.options.erase("json");
  if (arguments.is_object()) {
    for (auto& [key, value] : args.options) arguments[key] = std::move(value);
  }
  args.options.clear();
  return arguments;
}

CliResult run_command_on_project(std::string_view command, CliArgs& args, CliIo& io) {
  auto project = option_value(args, "project");
  if (!project) return std::unexpected(project.error());
  const bool save = args.options.erase("save") > 0;
  auto arguments = command_arguments(args);
  if (!arguments) return std::unexpected(arguments.error());

  // "file.new --project P" makes the project P: the new document is saved
  // there, and never over a project that exists (it would lose that one).
  const bool new_document = command == "file.new" && *project;
  if (new_document && something_exists(**project)) {
    return fail(**project +
                " exists already; file.new writes a new project and never replaces one: name "
                "another with --project P, or remove it first");
  }
  const CommandSpec* entry = find_command(command);
  const bool changes_document = entry && entry->effect == Effect::document;
  // Only a run that saves may start its project from nothing: a read or a
  // render of a project that is not there is a mistake, not an empty result.
  auto state = open_cli_project_state(*project, save || changes_document || new_document);
  if (!state) return std::unexpected(state.error());
  auto result = execute_command(*state, command, std::move(*arguments));
  if (!result) return fail(to_string(result.error()));
  if (new_document) state->project_path = **project;

  // The result is printed before the project is replaced: when it cannot be
  // written the project stays as it was, so running the command again does
  // not apply its edit twice.
  print_json_pretty(io.out, *result);
  if (auto ok = printed(io); !ok) return ok;
  if ((save || changes_document || new_document) && state->project_path) {
    auto saved = execute_command(*state, "file.save", json::Value::object());
    if (!saved) return fail(to_string(saved.error()));
  }
  return {};
}

CliResult run_command_on_instance(std::string_view command, CliArgs& args, CliIo& io) {
  const std::string selector = option_text(args, "instance").value_or("");
  auto arguments = command_arguments(args);
  if (!arguments) return std::unexpected(arguments.error());
  auto instance = select_instance(selector);
  if (!instance) return fail(instance.error());
  auto result = send_to_instance(*instance, command, std::move(*arguments), instance_request_limit);
  if (!result) return fail(result.error());
  print_json_pretty(io.out, *result);
  return {};
}

CliResult print_instances(CliIo& io) {
  std::vector<InstanceRow> rows;
  for (const InstanceInfo& info : list_instances()) {
    rows.push_back(InstanceRow{.kind = info.kind,
                               .pid = info.pid,
                               .port = info.port,
                               .reachable = instance_port_answers(info.port),
                               .started = info.started});
  }
  auto value = json::write_value(rows);
  if (!value) return fail(value.error().message);
  print_json_pretty(io.out, *value);
  return {};
}

}  // namespace nv::cli
