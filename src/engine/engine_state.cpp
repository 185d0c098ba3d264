// The engine's state as the host stores it: the project archive of the
// current document.

#include <utility>

#include "commands/families/source/cmd_source.hpp"
#include "commands/runtime/effective_settings.hpp"
#include "engine/engine.hpp"
#include "model/storage/project_archive.hpp"

namespace nv {

std::string save_engine_state(EngineShared& shared) {
  std::lock_guard lock(shared.project_mutex);
  auto bytes = write_project(shared.project.document);
  return bytes ? std::move(*bytes) : std::string();
}

std::expected<void, std::string> restore_engine_state(EngineShared& shared,
                                                      std::string_view bytes) {
  if (bytes.empty()) return {};
  auto document = read_project(bytes);
  if (!document) return std::unexpected(to_string(document.error()));

  // The fresh project is built without the lock: reading the sources' audio
  // may take long, and the old project stays in use meanwhile.
  ProjectState next = new_project_state(document->sample_rate);
  next.document = std::move(*document);
  // The settings of the stored document's own rule set (a failed derivation
  // leaves the defaults in force, as a new project has them).
  if (auto settings = effective_settings(next.document.rules, {}))
    project_state_install_settings(next, std::move(*settings));
  for (Source& source : next.document.sources) {
    auto audio = cmd_source::load_audio_at_rate(next, source.path, next.document.sample_rate);
    if (audio) {
      next.source_audio[source.id] = std::make_shared<const AudioBuffer>(std::move(*audio));
      source.audio_unavailable = false;
    } else {
      next.source_audio.erase(source.id);
      source.audio_unavailable = true;
    }
  }
  {
    std::lock_guard lock(shared.project_mutex);
    std::swap(shared.project, next);
  }
  // `next` (the old project) is released here, outside the lock.
  const std::uint64_t revision = shared.requested_revision.fetch_add(1) + 1;
  store_hazard_value(shared.render_state,
                     std::make_shared<const RenderState>(prepare_render_state(shared, revision)));
  return {};
}

}  // namespace nv
