/*
 * Builds the project from the command line, shares it with a worker thread, the audio streams and
 * the command channel, then runs the window until it closes. Everything hangs off one
 * StandaloneShared, so the project may be touched only under its mutex once the worker runs.
 * Shutdown order matters: the streams close before the worker is told to stop, because closing
 * them can still queue a take.
 */
#include "standalone/startup.hpp"

#include <cstdio>
#include <memory>
#include <thread>

#include "commands/runtime/command_registry.hpp"
#include "platform/folders.hpp"
#include "platform/version.hpp"
#include "standalone/channel.hpp"
#include "standalone/standalone_host.hpp"
#include "standalone/window.hpp"
#include "standalone/worker.hpp"
#include "telemetry/telemetry.hpp"
#include "ui/dialogs/preferences_window.hpp"
#include "ui/editor/editor_views.hpp"
#include "ui/prefs/preferences.hpp"
#include "ui/shell/editor_root.hpp"
#include "ui/shell/usage_glue.hpp"

namespace nv::standalone {

void run_startup_commands(ProjectState& project, const std::vector<std::string>& paths,
                          std::FILE* err) {
  for (const std::string& path : paths) {
    const bool is_project = path.ends_with(".norvane-vantone");
    auto r = execute_command(project, is_project ? "file.open" : "source.import", {{"path", path}});
    if (!r)
      std::fprintf(err, "norvane-vantone: %s: %s\n", path.c_str(), to_string(r.error()).c_str());
  }
  // Without a source there is nothing to frame, and the view stays as it is.
  if (project.document.sources.empty()) return;
  // The zoom works on the selection, so the first source is selected just for it; an id of 7 gives
  // "source:7". Failures are ignored because they affect only the view.
  const std::string select = "source:" + std::to_string(project.document.sources.front().id);
  (void)execute_command(project, "selection.set", {{"select", select}});
  (void)execute_command(project, "view.zoom", {{"to_selection", true}});
  (void)execute_command(project, "selection.clear", json::Value::object());
}

std::filesystem::path recordings_folder() {
  if (auto home = env_nonempty("USERPROFILE"))
    return std::filesystem::path(*home) / "Documents" / "Norvane - Vantone" / "Recordings";
  if (auto home = env_nonempty("HOME"))
    return std::filesystem::path(*home) / "Documents" / "Norvane - Vantone" / "Recordings";
  return temp_folder() / "norvane-vantone-recordings";
}

int standalone_main(const std::vector<std::string>& args) {
  // Answered only as the first argument, before any thread, device or window is created.
  if (!args.empty() && args.front() == "--version") {
    // A string_view need not end in a null byte, so its length is passed as the precision.
    std::printf("%.*s %.*s\n", static_cast<int>(kProgramName.size()), kProgramName.data(),
                static_cast<int>(kProgramVersion.size()), kProgramVersion.data());
    std::fflush(stdout);
    return 0;
  }
  ProjectState project = new_project_state(kStartSampleRate);
  run_startup_commands(project, args, stderr);
  // `project` is moved from here on; use shared->project.
  auto shared = std::make_shared<StandaloneShared>(std::move(project));
  NewRecorder recorder = make_recorder();

  StandaloneWorker worker_state;
  worker_state.shared = shared;
  worker_state.recorder = recorder.recorder;
  // The link moves to the worker, its one user, while the recorder itself is also handed to the
  // player below.
  worker_state.link = std::move(recorder.link);
  worker_state.folder = recordings_folder();
  std::thread worker = spawn_standalone_worker(std::move(worker_state));

  ui::EditorPreferences loaded = ui::load_editor_preferences();
  ui::EditorApp app = ui::new_editor_app(std::move(loaded.preferences), std::move(loaded.path));
  ui::install_editor_views(app);
  if (loaded.problem) app.status = *loaded.problem;
  // Its thread is joined when the editor is destroyed, after the window closed.
  ui::start_update_check_at_launch(app.preferences_window, app.preferences);
  {
    // The worker already shares the project, so even this early write needs the lock.
    std::lock_guard lock(shared->project_mutex);
    ui::carry_preferences(shared->project, app.preferences);
  }

  Player player(shared->player, recorder.recorder);
  // `audio` holds the choice last opened; the window's hook compares against it and updates it.
  AudioSettings audio = audio_settings_from_preferences(app.preferences);
  open_audio_streams(*shared, player, audio);

  CommandChannel channel = start_command_channel(shared);

  auto telemetry = ui::start_usage_statistics("standalone");
  ui::editor_opened();

  WindowHooks hooks;
  // The hook captures locals by reference, which is fine because run_window() returns before any
  // of them is destroyed.
  hooks.reopen_audio = [&](const ui::Preferences& preferences) {
    (void)reopen_audio_streams_if_changed(*shared, player, audio, preferences);
  };
  const int status = run_window(app, shared, WindowOptions{}, hooks);
  shared->quit.store(true);
  // The underruns are read before close() releases the streams.
  if (const AudioStatus played = player.status(); played.output || played.input)
    std::fprintf(stderr, "norvane-vantone: audio: %llu underruns reported by the device layer\n",
                 static_cast<unsigned long long>(played.underruns));
  player.close();
  shared->output_open.store(false);
  shutdown_audio_layer();
  // The take the input stream finished last is queued: the worker writes it
  // before it ends.
  shared->worker_stop.store(true);
  // Destroying a std::thread that has not been joined ends the program.
  worker.join();

  ui::editor_closed();
  telemetry::telemetry_instance_closed(telemetry);
  telemetry.reset();  // the last reference: the final report is sent and the worker joined
  return status;
}

}  // namespace nv::standalone
