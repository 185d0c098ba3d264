/*
 * Connects the editor to the telemetry library. Startup chooses the storage folder, passes the
 * names that events may carry and counts the new instance on the handle it gets back. The later
 * reports fetch the current handle on their own and skip the telemetry call when there is none. A
 * failure status text is first split into a name and a message and then takes the same path as a
 * command error.
 */
#include "ui/shell/usage_glue.hpp"

#include <filesystem>
#include <optional>

#include "commands/runtime/command_registry.hpp"
#include "platform/folders.hpp"
#include "telemetry/event_text.hpp"

namespace nv::ui {

std::vector<std::string> allowed_event_names() {
  std::vector<std::string> names;
  for (const CommandSpec& spec : all_commands()) names.emplace_back(spec.name);
  for (std::string_view extra :
       {"file.close", "instance.info", "transport.play", "transport.stop", "transport.locate"})
    names.emplace_back(extra);
  return names;
}

telemetry::TelemetryHandle start_usage_statistics(std::string_view host_kind) {
  const std::filesystem::path prefs = telemetry::preferences_path();
  // A bare file name has no parent path, so the temporary folder stands in for an empty one.
  const std::filesystem::path folder =
      prefs.has_parent_path() ? prefs.parent_path() : temp_folder();
  auto handle =
      telemetry::start_telemetry(folder, prefs, kEditorVersion, host_kind, allowed_event_names());
  const std::string_view host_name =
      host_kind == "standalone" ? std::string_view("norvane-vantone") : telemetry::host_app_name();
  telemetry::telemetry_instance_opened(handle, host_name);
  return handle;
}

void editor_opened() {
  if (auto t = telemetry::current_telemetry()) telemetry::telemetry_editor_opened(*t);
}

void editor_closed() {
  if (auto t = telemetry::current_telemetry()) telemetry::telemetry_editor_closed(*t);
}

void report_command_error(std::string_view name, const CommandError& error) {
  auto handle = telemetry::current_telemetry();
  std::optional<telemetry::FeatureErrorKind> kind;
  switch (error.kind) {
    case CommandErrorKind::unknown_command:
    case CommandErrorKind::invalid_arguments:
      kind = telemetry::FeatureErrorKind::invalid_input;
      break;
    case CommandErrorKind::failed:
      // A cancellation arrives as an ordinary failure, told apart by its message, so this test
      // must come before the classification.
      if (telemetry::is_cancellation_message(error.message)) return;
      kind = telemetry::classify_error_kind(error.message);
      break;
    case CommandErrorKind::nothing_to_undo:
      return;
  }
  if (handle && kind) telemetry::record_feature_error(*handle, name, *kind);
}

void report_status_error(std::string_view text) {
  // The first match splits the text: "a: b: c" gives the name "a" and the message "b: c".
  const auto colon = text.find(": ");
  if (colon == std::string_view::npos) return;
  report_command_error(text.substr(0, colon),
                       CommandError::failed(std::string(text.substr(colon + 2))));
}

}  // namespace nv::ui
