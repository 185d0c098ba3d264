// The settings stamp of a detection.

#include "analysis/notes/notes_json.hpp"
#include "commands/families/source/detection_job.hpp"
#include "commands/runtime/effective_settings.hpp"

namespace nv::cmd_source {

std::optional<std::string> detect_settings_hash(const ProjectState& state) {
  if (state.document.rules < kCurrentRuleSet) return std::nullopt;
  // The hash of the section as its writer makes it; null stands in when the
  // section cannot be written.
  auto value = json::write_value(state.detect, json::NonFinite::null);
  return settings_hash(value ? *value : json::Value());
}

}  // namespace nv::cmd_source
