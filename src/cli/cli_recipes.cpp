// The sub-commands that chain several commands on one project: "detect"
// (import and analyse an audio file into a new project), "apply" (one macro
// on a saved project, optionally rendered) and "batch" (a recipe of commands).

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "cli/cli.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "commands/families/source/sidecar_writing.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/document/document.hpp"
#include "model/json/json.hpp"
#include "model/storage/detection_store.hpp"
#include "model/storage/file_access.hpp"
#include "model/storage/notes_entry_share.hpp"
#include "platform/large_buffer.hpp"
#include "platform/unicode_text.hpp"

namespace nv::cli {

namespace {

// One item of a recipe: the command and its arguments (absent is null, which
// commands read as an empty object).
struct BatchItem {
  std::string command;
  json::Value args;
};

constexpr auto json_record(json::Tag<BatchItem>) {
  return json::record<BatchItem>(
      {.name = "BatchItem", .description = "One command of a recipe."},
      json::field("command", &BatchItem::command, {.presence = json::required}),
      json::field("args", &BatchItem::args));
}

// A recipe in its object form. "project" counts only as text and "save" only
// as true, so both are kept as read.
struct RecipeObject {
  json::Value commands;
  json::Value project;
  json::Value save;
};

constexpr auto json_record(json::Tag<RecipeObject>) {
  return json::record<RecipeObject>(
      {.name = "Recipe", .description = "Commands run on one project, and whether to save it."},
      json::field("commands", &RecipeObject::commands),
      json::field("project", &RecipeObject::project), json::field("save", &RecipeObject::save));
}

struct MacroWord {
  std::string_view word;
  std::string_view command;
};

constexpr std::array<MacroWord, 8> macro_words = {{
    {"correct-pitch", "macro.correct_pitch"},
    {"correct_pitch", "macro.correct_pitch"},
    {"quantize-time", "macro.quantize_time"},
    {"quantize_time", "macro.quantize_time"},
    {"level", "macro.level"},
    {"leveling", "macro.level"},
    {"random", "macro.random_deviations"},
    {"random-deviations", "macro.random_deviations"},
}};

struct RenamedOption {
  std::string_view option;
  std::string_view member;
};

constexpr std::array<RenamedOption, 4> apply_renames = {{
    {"intensity", "intensity_pct"},
    {"drift", "drift_pct"},
    {"raise", "raise_quiet_pct"},
    {"lower", "lower_loud_pct"},
}};

bool something_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// `file` (relative to the current folder) as seen from the folder of
// `project`; the absolute path when no relative one leads there.
std::string path_from_project(const std::string& file, const std::string& project) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path from = fs::absolute(fs::path(project), ec).parent_path().lexically_normal();
  const fs::path to = fs::absolute(fs::path(file), ec).lexically_normal();
  if (ec) return file;
  const fs::path relative = to.lexically_relative(from);
  return relative.empty() ? to.string() : relative.string();
}

CliResult run_step(ProjectState& state, std::string_view command, json::Value args,
                   json::Value* result = nullptr) {
  auto r = execute_command(state, command, std::move(args));
  if (!r) return fail(to_string(r.error()));
  if (result) *result = std::move(*r);
  return {};
}

// The macro's arguments: every remaining option, the four macro settings
// under their member names.
std::expected<json::Value, CliError> macro_arguments(CliArgs& args) {
  json::Value out = json::Value::object();
  for (auto& [key, value] : args.options) {
    std::string member = key;
    for (const RenamedOption& r : apply_renames) {
      if (key != r.option) continue;
      if (args.bare.contains(key)) return fail("--" + key + " needs a value");
      member = r.member;
    }
    out[member] = std::move(value);
  }
  args.options.clear();
  return out;
}

// What a run leaves to the system at the process's end: held here, never
// freed before the end (a later run that keeps its own lets this one go).
void keep_to_the_end(ProjectState state) {
  static std::optional<ProjectState> kept;
  kept = std::move(state);
}

}  // namespace

CliResult run_detect(CliArgs& args, CliIo& io) {
  if (args.positionals.size() < 2)
    return fail("usage: norvane-vantone detect <audio> [--algorithm A] [--project P]");
  const std::string audio = args.positionals[1];
  auto project_option = option_value(args, "project");
  if (!project_option) return std::unexpected(project_option.error());
  const std::string project = project_option->value_or(audio + ".norvane-vantone");
  auto algorithm = option_value(args, "algorithm");
  auto curves = option_value(args, "export_curves");
  auto notes = option_value(args, "export_notes");
  for (auto* option : {&algorithm, &curves, &notes})
    if (!*option) return std::unexpected(option->error());
  // Detection always starts from an empty document, so writing it over an
  // existing project would lose that project's edits.
  if (something_exists(project)) {
    return fail(project +
                " exists already; detect writes a new project and never replaces one: name "
                "another with --project P, or remove it first");
  }

  // The run ends soon after the analysis: what its stages let go goes back
  // to the system as they let it go, on their own threads, instead of all
  // at the process's end on one.
  return_freed_memory_promptly();
  // The file's hash reads the whole file and is read only once the import
  // answers: it starts before the project is made, so that it runs beside
  // the settings' derivation and the file's reading instead of waiting for
  // the one and, on a busy memory map, for much of the other.
  auto hash_ahead = std::make_shared<cmd_source::FileHashAhead>(FileAccess::unconfined(), audio);
  auto state = new_cli_project_state();
  if (!state) return std::unexpected(state.error());
  state->project_path = project;
  state->import_hash_ahead = std::move(hash_ahead);
  // The sidecar holds the source as the import leaves it, and may fail
  // without a word, as a cache of the analysis that the project does not
  // need. The import starts it once its detection is applied, so that it is
  // made and reaches the disk beside the import's tempo decision rather than
  // beside the project's saving; it takes its name only once the import has
  // succeeded (a failed import leaves whatever file was there). Its notes and the
  // project's are the same: their text is made once for both.
  state->notes_share = std::make_shared<NotesEntryShare>();
  auto sidecar_ahead = std::make_shared<cmd_source::ImportSidecar>();
  state->import_sidecar = sidecar_ahead;
  // The project's file is made now, and once the detection is applied its
  // pages for the detection's entry are written and flushed on a thread of
  // their own, beside the tempo decision: the save then writes over blocks
  // the disk holds already, whose flush at the end is shorter. Where it
  // cannot be made, the save makes its own (and meets the failure itself).
  if (auto prepared = PreparedFile::prepare(project, state->file_access)) {
    state->prepared_save = std::move(*prepared);
    state->import_detected =
        [file = std::weak_ptr<PreparedFile>(state->prepared_save)](const Source& source) {
          if (auto f = file.lock(); f && source.detection)
            f->take_pages_ahead(detection_bytes_at_least(*source.detection));
        };
  }
  json::Value import;
  json::Value import_args = {{"path", audio},
                             {"algorithm", *algorithm ? json::Value(**algorithm) : json::Value()}};
  auto imported = run_step(*state, "source.import", std::move(import_args), &import);
  state->import_detected = nullptr;
  if (!imported) return imported;
  std::unique_ptr<cmd_source::SidecarWriting> sidecar = std::move(sidecar_ahead->writing);
  if (sidecar) {
    sidecar->place();
  } else if (auto started = cmd_source::SidecarWriting::start(*state, std::nullopt, std::nullopt)) {
    sidecar = std::move(*started);
  }
  if (*curves) {
    if (auto ok = run_step(*state, "export.curves", {{"out", **curves}}); !ok) return ok;
  }
  if (*notes) {
    if (auto ok = run_step(*state, "export.notes", {{"out", **notes}}); !ok) return ok;
  }
  // The heap's pages that the analysis let go go back to the system once
  // the sidecar's bytes are made, the last of the files' making (which the
  // release would slow): beside the files' writing, their waits for the
  // disk and the project's release below, rather than on one thread after
  // all of them or in the system's release at the process's end. The
  // decoded audio goes first: nothing reads it after the exports (the
  // project and the sidecar are made of the document). In a program that
  // ends next, the import beat worker's and the analysis pool's threads end
  // there too, between the two (they are idle: the beats the files hold
  // have arrived), instead of after the files' flushes, each giving its heap
  // area's free top back as it ends (some hundreds of kilobytes of pages a
  // thread that the system's end of the process would release otherwise).
  //
  // Then, once the project's bytes are in its file, while the save waits for
  // the disk: the notes' and the detection's entries that the two files
  // shared go (nothing writes them again), and the pages of what the
  // files' making let go with them, rather than in the system's release at
  // the process's end after the flush. The save's failure, or its end,
  // releases the wait too.
  std::atomic<bool> project_written{false};
  const auto written = [&project_written] {
    project_written.store(true, std::memory_order_release);
    project_written.notify_all();
  };
  std::optional<FreeMemoryRelease> analysis_released;
  if (sidecar) {
    analysis_released.emplace([&writing = *sidecar, audio = std::exchange(state->source_audio, {}),
                               ends = io.ends_after, share = state->notes_share,
                               &project_written]() mutable {
      writing.wait_until_made();
      audio.clear();
      if (ends) {
        return_heap_tops_at_thread_ends();
        (void)end_analysis_threads();
      }
      release_free_memory();
      project_written.wait(false, std::memory_order_acquire);
      if (share) share->forget();
      if (ends) drop_code_pages();
    });
    state->save_written = written;
  }
  // Declared after the release, so that a return before the save's end
  // lets its wait go before the release is joined.
  struct Released {
    const decltype(written)& signal;
    ~Released() { signal(); }
  } save_ended{written};
  // The audio as typed is relative to this run's folder; the project keeps
  // it relative to its own folder, so that it is found from anywhere.
  if (import.contains("source") && import["source"].is_number_unsigned()) {
    const auto id = import["source"].get<std::uint32_t>();
    if (Source* source = find_source(state->document, id))
      source->path = path_from_project(audio, project);
  }
  auto saved = run_step(*state, "file.save", json::Value::object());
  state->save_written = nullptr;
  written();
  if (!saved) return saved;
  // Nothing reads the project any more. A program that ends next leaves it
  // to the system: freeing the notes and the detection takes milliseconds
  // of small frees on this thread after both files are written. Otherwise
  // it is let go here, once the sidecar's bytes are made (from then on the
  // project's copies of the notes and the detection are the last), beside
  // the writing of the sidecar's file and its wait for the disk.
  if (sidecar) sidecar->wait_until_made();
  if (io.ends_after) {
    keep_to_the_end(std::move(*state));
  } else {
    const ProjectState done = std::move(*state);
  }
  if (analysis_released)
    analysis_released->wait();
  else
    release_free_memory();
  if (sidecar) (void)sidecar->finish();
  print_json_pretty(io.out, {{"import", std::move(import)}, {"project", project}});
  return {};
}

CliResult run_apply(CliArgs& args, CliIo& io) {
  if (args.positionals.size() < 2) return fail("usage: norvane-vantone apply <macro> --project P");
  const std::string& word = args.positionals[1];
  const MacroWord* macro = nullptr;
  for (const MacroWord& m : macro_words)
    if (m.word == word) macro = &m;
  if (!macro) return fail("unknown macro " + word);
  auto project = option_value(args, "project");
  if (!project) return std::unexpected(project.error());
  if (!*project) return fail("--project is required");
  auto out = option_value(args, "out");
  if (!out) return std::unexpected(out.error());
  auto macro_args = macro_arguments(args);
  if (!macro_args) return std::unexpected(macro_args.error());
  // A macro on an empty document changes nothing worth a project file.
  if (!something_exists(**project))
    return fail("no project at " + **project +
                "; make one first with: norvane-vantone detect <audio>");

  auto state = open_cli_project_state(*project);
  if (!state) return std::unexpected(state.error());
  json::Value macro_result;
  if (auto ok = run_step(*state, macro->command, std::move(*macro_args), &macro_result); !ok)
    return ok;
  // Rendered before saving: after a failed render the project file still
  // holds the document without the macro, so running again applies it once.
  json::Value render_result;
  if (*out) {
    if (auto ok = run_step(*state, "render", {{"out", **out}}, &render_result); !ok) return ok;
  }
  // Printed before saving too, so that output that cannot be written leaves
  // the project as it was.
  if (*out)
    print_json_pretty(io.out,
                      {{"macro", std::move(macro_result)}, {"render", std::move(render_result)}});
  else
    print_json_pretty(io.out, macro_result);
  if (auto ok = printed(io); !ok) return ok;
  return run_step(*state, "file.save", json::Value::object());
}

CliResult run_batch(CliArgs& args, CliIo& io) {
  if (args.positionals.size() < 2) return fail("usage: norvane-vantone batch <recipe.json>");
  FileLimits limits = file_limits(FileKind::settings);
  limits.utf8 = false;  // bytes that are not UTF-8 are a JSON error of the recipe
  auto bytes = read_named_file(args.positionals[1], limits);
  if (!bytes) return fail(bytes.error().message);
  if (!is_valid_utf8(*bytes))
    return fail("recipe is not JSON", {"stream did not contain valid UTF-8"});
  auto recipe = json::parse(*bytes);
  if (!recipe) return fail("recipe is not JSON", {recipe.error().text()});

  auto project = option_value(args, "project");
  if (!project) return std::unexpected(project.error());
  bool save = args.options.erase("save") > 0;
  json::Value items;
  if (recipe->is_object()) {
    auto object = json::read<RecipeObject>(std::move(*recipe));
    if (!object) return fail("recipe must be a list of commands");
    if (!*project && object->project.is_string()) *project = object->project.get<std::string>();
    save = save || (object->save.is_boolean() && object->save.get<bool>());
    items = std::move(object->commands);
  } else {
    items = std::move(*recipe);
  }
  if (!items.is_array()) return fail("recipe must be a list of commands");

  auto state = open_cli_project_state(*project);
  if (!state) return std::unexpected(state.error());
  json::Value results = json::Value::array();
  for (json::Value& item : items) {
    auto step = item.is_object()
                    ? json::read<BatchItem>(std::move(item))
                    : std::expected<BatchItem, json::JsonError>(std::unexpected(json::JsonError{}));
    if (!step) {
      return fail(to_string(CommandError::invalid_arguments("batch item needs \"command\"")));
    }
    json::Value result;
    if (auto ok = run_step(*state, step->command, std::move(step->args), &result); !ok) return ok;
    results.push_back(std::move(result));
  }
  print_json_pretty(io.out, results);
  if (auto ok = printed(io); !ok) return ok;
  if (save && state->project_path) return run_step(*state, "file.save", json::Value::object());
  return {};
}

}  // namespace nv::cli
