// The file family's table, "file.new", "file.open" and "file.revert".

#include "commands/families/file/cmd_file.hpp"

#include <filesystem>
#include <utility>

#include "commands/families/command_families.hpp"
#include "commands/families/file/cmd_file_internal.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/effective_settings.hpp"
#include "model/storage/audio_hash.hpp"
#include "model/storage/file_access.hpp"
#include "model/storage/project_archive.hpp"

namespace nv::cmd_file {

namespace fs = std::filesystem;

// Every command here that swaps the project goes through this function, so a setting that must
// outlive the project has to be carried over here.
void replace_project_state(ProjectState& current, ProjectState next) {
  // Who may name files, and how imports track beats, belong to the caller,
  // not to the project: they stay.
  next.file_access = current.file_access;
  next.separate_import_beats = current.separate_import_beats;
  // Comes last: the caller's settings are read from `current` above, before it is overwritten.
  project_state_replace_keep_overlays(current, std::move(next), settings_derivation());
}

namespace {

// Where a source's audio may be now, in the order they are tried.
std::vector<fs::path> audio_candidates(const fs::path& project_folder, const fs::path& stored) {
  // For a project in /p and a stored path of /x/a.wav this tries /x/a.wav, /p/audio/a.wav and
  // /p/a.wav. Joining a folder with an absolute path gives the absolute path again, so the second
  // entry repeats the first.
  std::vector<fs::path> out{stored, project_folder / stored,
                            project_folder / "audio" / stored.filename(),
                            project_folder / stored.filename()};
  // Drops repeats but keeps the order, so no path is read and hashed twice. Paths are compared as
  // written, without asking the file system.
  std::vector<fs::path> unique;
  for (fs::path& p : out)
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(std::move(p));
  return unique;
}

// Finds and loads the source's audio into `next`; false when it is missing.
bool find_source_audio(const ProjectState& current, ProjectState& next, const Source& source,
                       const fs::path& project_folder) {
  const fs::path stored(source.path);
  // An empty path, or one ending in a separator, names no file to look for.
  if (!stored.has_filename()) return false;
  for (const fs::path& candidate : audio_candidates(project_folder, stored)) {
    // A file that cannot be hashed, or has other contents under the same name, is passed over and
    // the next place is tried. Access comes from `current`, because `next` gets the caller's file
    // access only when it replaces the state.
    auto hash = cmd_source::hash_named_file(current, candidate.string());
    if (!hash || *hash != source.sha256) continue;
    // The right bytes that do not decode: the source stays missing and the
    // project still opens.
    auto audio =
        cmd_source::load_audio_at_rate(current, candidate.string(), next.document.sample_rate);
    if (!audio) return false;
    next.source_audio[source.id] = std::make_shared<const AudioBuffer>(std::move(*audio));
    // Records the place where the audio was found, which may differ from the path stored in the
    // project.
    cmd_source::remember_source_file(next, source.id, candidate.string());
    return true;
  }
  return false;
}

CommandOutcome<NewResult> handle_file_new(ProjectState& state, New args) {
  // The rate divides every conversion of samples to seconds.
  if (args.sample_rate == 0)
    return std::unexpected(CommandError::invalid_arguments("sample_rate must be above 0"));
  // Reached only after the rate was checked, so a refused call leaves the open project as it was.
  replace_project_state(state, new_project_state(args.sample_rate, settings_derivation()));
  return NewResult{args.sample_rate};
}

CommandOutcome<OpenResult> handle_file_open(ProjectState& state, PathArg args) {
  return open_project(state, args.path);
}

CommandOutcome<OpenResult> handle_file_revert(ProjectState& state) {
  // Only a state with a project path has a file to go back to.
  if (!state.project_path)
    return std::unexpected(CommandError::failed("the document was never saved"));
  // A copy is needed: open_project takes a reference, and the path held in the state is replaced
  // while it runs.
  const std::string path = *state.project_path;
  return open_project(state, path);
}

}  // namespace

// Builds the new state on the side and swaps it in at the end. If the file cannot be read or
// parsed, the function returns earlier and the open project is untouched.
CommandOutcome<OpenResult> open_project(ProjectState& state, const std::string& path) {
  auto bytes = read_named_file(path, FileKind::project, state.file_access);
  if (!bytes) return std::unexpected(command_error_from_io(bytes.error()));
  auto doc = read_project(*bytes);
  if (!doc) return std::unexpected(CommandError::failed(path + ": " + to_string(doc.error())));

  // The rate has to be read before the document is moved out of `doc` on the next line.
  ProjectState next = new_project_state(doc->sample_rate, settings_derivation());
  next.document = std::move(*doc);
  next.project_path = path;
  // The mix is saved with the document's preferences but used from the render settings, so it is
  // copied across.
  next.render.editing_mix = next.document.prefs.editing_mix;

  OpenResult result;
  result.path = path;
  result.sources = next.document.sources.size();
  // Empty when the path is a bare file name; the candidates then stay relative to the working
  // directory.
  const fs::path project_folder = fs::path(path).parent_path();
  for (Source& source : next.document.sources) {
    // Set either way, so a flag that came with the document never outlasts this search.
    source.audio_unavailable = !find_source_audio(state, next, source, project_folder);
    // Missing audio is reported in the result and does not fail the command.
    if (source.audio_unavailable) result.missing.push_back(source.id);
  }
  replace_project_state(state, std::move(next));
  return result;
}

namespace detail {

// The three commands that replace the whole state carry TempoRule::own; saving does not. The rows
// for upgrading and replacing come from their own functions.
CommandRows project_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_file_new>("file.new", "Start a new empty document at a sample rate.",
                                     Effect::view, TempoRule::own),
      make_command<&handle_file_open>(
          "file.open",
          "Open a .norvane-vantone project; audio is found by path, then beside the project by "
          "name, and checked by hash.",
          Effect::view, TempoRule::own),
      make_command<&handle_file_save>(
          "file.save",
          "Save the project (to its path, or `path`). `copy_audio` copies external audio into the "
          "project's audio folder.",
          Effect::view),
      make_command<&handle_file_revert>("file.revert", "Revert to Version Last Saved.",
                                        Effect::view, TempoRule::own),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_file
