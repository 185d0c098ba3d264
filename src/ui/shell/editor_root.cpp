/*
 * Runs one editor frame: it draws the layout and windows from the project under its lock, then
 * executes what the drawing queued under a second lock. Drawing gets the project as const and
 * leaves its wishes in `frame_calls`, the two mark lists and the file action queue, which
 * `run_frame_commands` consumes. Marks refer to calls by index, so the call list and the marks are
 * filled and emptied together. Preferences live in the `EditorApp`; they are written to disk when
 * they change here and carried into each project opened or created. Host notifications wait until
 * the lock is released.
 */
#include "ui/shell/editor_root.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "commands/families/source/detection_job.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/view_state.hpp"
#include "platform/folders.hpp"
#include "telemetry/telemetry.hpp"
#include "ui/shell/layout.hpp"
#include "ui/shell/usage_glue.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

namespace {

// Without a preferences path nothing is saved, and that is no error. A failed save only reaches
// the status line; the values in memory stay as they are.
void save_prefs_or_report(EditorApp& app) {
  if (!app.preferences_path) return;
  if (auto saved = save_preferences(app.preferences, *app.preferences_path); !saved)
    app.status = "preferences: " + saved.error().message;
}

// The last path component, used as the label of a detection job: "songs/take1.wav" gives
// "take1.wav", and a path ending in a separator gives an empty string.
std::string file_name_of(std::string_view path) {
  return std::filesystem::path(path).filename().string();
}

void record_use(std::string_view name) {
  if (auto t = telemetry::current_telemetry()) telemetry::record_feature_use(*t, name);
}

// The preview a take-back belongs to: the panel whose step has that serial.
MacroPreview* preview_with_serial(DockState& dock, std::uint64_t serial) {
  // Callers filter out serial 0 first: a panel without a step to take back holds 0, so searching
  // for 0 could match such a panel.
  for (MacroPanel p : {MacroPanel::correct_pitch, MacroPanel::quantize_time, MacroPanel::level})
    if (dock.preview(p).serial == serial) return &dock.preview(p);
  // Null when no panel remembers the step, for instance because its serial has been replaced;
  // callers must test for it.
  return nullptr;
}

}  // namespace

// The overload on `Preferences` updates the list; this one adds the save, so the file is written
// on each call.
void add_recent_file(EditorApp& app, std::string_view path) {
  add_recent_file(app.preferences, path);
  save_prefs_or_report(app);
}

// Sets both history stacks aside, runs the preference commands against empty ones, then puts the
// originals back, which discards the steps those commands recorded. Call it only on a project
// without unsaved edits, because the modified flag is cleared whatever it was before.
void carry_preferences(ProjectState& project, const Preferences& preferences) {
  std::vector<UndoEntry> undo = std::move(project.undo_stack);
  std::vector<UndoEntry> redo = std::move(project.redo_stack);
  // A moved-from vector is valid but its content is unspecified, so both are emptied explicitly
  // before commands push onto them.
  project.undo_stack.clear();
  project.redo_stack.clear();
  // Results are ignored on purpose of the loop: a preference that one command refuses does not
  // keep the following ones from being applied.
  for (CommandCall& c : preference_commands(preferences))
    (void)execute_command(project, c.name, std::move(c.args));
  project.undo_stack = std::move(undo);
  project.redo_stack = std::move(redo);
  project.modified = false;
}

// The callback prepares each project inside the run, while the recent files and the status are
// handled afterwards from the collected outcome. The result tells the caller to stop the transport
// and rewind.
bool apply_deferred_file_actions(EditorApp& app, ProjectState& project) {
  // Each project opened or created takes the preferences before it goes
  // live (never the one that happens to be live after all the actions).
  FileActionOutcome out = run_deferred_file_actions(
      app.projects, project, [&app](ProjectState& p) { carry_preferences(p, app.preferences); });
  for (const std::string& path : out.opened) add_recent_file(app, path);
  if (out.status) {
    report_status_error(*out.status);
    app.status = *out.status;
  }
  return out.changed;
}

bool editor_call_changes_document(std::string_view name) {
  // These families count as changes by prefix alone, without a registry lookup, so "edit.undo" is
  // one whatever effect its spec declares. Other names depend on their spec, and an unknown name
  // answers false.
  if (name.starts_with("edit.") || name.starts_with("file.") || name.starts_with("options."))
    return true;
  const CommandSpec* spec = find_command(name);
  return spec && spec->effect == Effect::document;
}

// Works in three passes: file actions, take-backs, then the remaining calls in order. A failed
// call sets the status and the loop goes on, so later calls must not assume that earlier ones
// succeeded.
CommandPhase run_frame_commands(EditorApp& app, ProjectState& project, HostBridge& host,
                                CommandList& calls) {
  CommandPhase phase;
  // Runs first so that the calls below act on the project that is current after any switch.
  phase.switched = apply_deferred_file_actions(app, project);

  // A preview is taken back before anything else of the frame runs, and only
  // while its own step is the newest; otherwise its replacement is dropped
  // too, so the macro is never applied twice.
  std::vector<bool> skip(calls.size(), false);
  // Parallel to `calls`: entry i holds the preview panel or dialog that call i belongs to, with 0
  // for none.
  std::vector<std::uint8_t> slot_of(calls.size(), 0);
  std::vector<std::uint8_t> lost_slots;
  // The macro dialogs' marks: the same rule, their serials kept by the dialogs.
  std::vector<std::uint8_t> dialog_of(calls.size(), 0);
  for (const MacroCallMark& mark : app.macro_marks) {
    // A mark whose index lies outside the list has no call to act on and is ignored.
    if (mark.index >= calls.size()) continue;
    if (mark.take_back == 0) {
      dialog_of[mark.index] = static_cast<std::uint8_t>(mark.dialog);
      continue;
    }
    // The marked call is skipped in the main loop because the undo runs here in its place; left
    // in, it would run a second time.
    skip[mark.index] = true;
    if (newest_undo_serial(project) == mark.take_back) {
      record_use("edit.undo");
      if (auto r = execute_command(project, "edit.undo", json::Value::object()); r)
        phase.changed = true;
    }
  }
  // Example: a panel's preview is step 12. If 12 is still the newest step, it is undone, the
  // panel's serial drops to 0 and the replacement runs below and stores its own serial. If step 13
  // came on top, nothing is undone, the panel joins `lost_slots` and its queued replacement is
  // skipped.
  for (const CallMark& mark : app.call_marks) {
    if (mark.index >= calls.size()) continue;
    slot_of[mark.index] = mark.preview_slot;
    if (mark.take_back == 0) continue;
    skip[mark.index] = true;
    MacroPreview* preview = preview_with_serial(app.dock, mark.take_back);
    if (newest_undo_serial(project) == mark.take_back) {
      record_use("edit.undo");
      if (auto r = execute_command(project, "edit.undo", json::Value::object()); r)
        phase.changed = true;
      if (preview) preview->serial = 0;
    } else {
      for (MacroPanel p : {MacroPanel::correct_pitch, MacroPanel::quantize_time, MacroPanel::level})
        if (&app.dock.preview(p) == preview) lost_slots.push_back(static_cast<std::uint8_t>(p));
      // The panel stops previewing live, since its earlier result now lies beneath another step
      // and can no longer be swapped out.
      if (preview) preview->live = false;
    }
  }

  for (std::size_t i = 0; i < calls.size(); ++i) {
    CommandCall& call = calls[i];
    if (skip[i]) continue;
    const std::uint8_t preview_slot = slot_of[i];
    if (preview_slot != 0 &&
        std::find(lost_slots.begin(), lost_slots.end(), preview_slot) != lost_slots.end())
      continue;
    record_use(call.name);
    // Closing never reaches the command registry: it becomes a file action, or does nothing when
    // the host does not confirm file actions.
    if (call.name == "file.close") {
      if (host.confirms_file_actions()) {
        app.projects.queue.push_back({FileAction::Kind::Close, {}, 0});
        phase.switched |= apply_deferred_file_actions(app, project);
      }
      continue;
    }
    // The action is queued and run at once rather than next frame, so calls that follow in the
    // list see the new project. A missing or non-string path is passed on as an empty one.
    if ((call.name == "file.open" || call.name == "file.new") && host.confirms_file_actions()) {
      if (call.name == "file.open") {
        std::string path;
        if (auto it = call.args.find("path"); it != call.args.end() && it->is_string())
          path = it->get<std::string>();
        app.projects.queue.push_back({FileAction::Kind::Open, std::move(path), 0});
      } else {
        app.projects.queue.push_back({FileAction::Kind::New, {}, 0});
      }
      phase.switched |= apply_deferred_file_actions(app, project);
      continue;
    }
    // Kept for the job label and the recent files, both of which are needed after the command has
    // run.
    std::optional<std::string> path;
    if (call.args.is_object())
      if (auto it = call.args.find("path"); it != call.args.end() && it->is_string())
        path = it->get<std::string>();
    bool background = false;
    std::optional<Algorithm> algorithm;
    // Splits an import in two: the command runs with `no_detect` set, and detection follows as a
    // background job. A caller that already passed `no_detect` as true gets no job; false or a
    // non-boolean value counts as not set.
    if (call.name == "source.import" && host.detects_in_background() && call.args.is_object()) {
      auto nd = call.args.find("no_detect");
      if (nd == call.args.end() || !(nd->is_boolean() && nd->get<bool>())) {
        if (auto a = call.args.find("algorithm"); a != call.args.end() && a->is_string())
          algorithm = parse_algorithm_name(a->get<std::string>());
        call.args["no_detect"] = true;
        background = true;
      }
    }
    auto result = execute_command(project, call.name, call.args);
    if (!result) {
      report_command_error(call.name, result.error());
      app.status = call.name + ": " + to_string(result.error());
      continue;
    }
    std::optional<std::string> detection_message;
    if (background) {
      auto src = result->find("source");
      // A job needs the id of the imported source, so a missing, non-integer or negative "source"
      // starts none.
      if (src != result->end() && src->is_number_integer() && src->get<std::int64_t>() >= 0) {
        const auto id = static_cast<std::uint32_t>(src->get<std::uint64_t>());
        auto job = cmd_source::detection_job_for_source(project, id, algorithm);
        // The import itself has succeeded by now, so a job that cannot be built is only reported
        // and the call still counts as done.
        if (!job) {
          report_command_error("source.import", job.error());
          detection_message = "detection: " + to_string(job.error());
        } else {
          app.jobs.push_back(
              start_background_detection(std::move(*job), path ? file_name_of(*path) : ""));
        }
      }
    }
    // The step this call just made is now the newest, and its serial is what the panel's next
    // take-back must match.
    if (preview_slot != 0)
      app.dock.preview(static_cast<MacroPanel>(preview_slot)).serial = newest_undo_serial(project);
    // A macro dialog's preview: the dialog learns its own step, which its
    // next change or its Cancel takes back (and nothing else).
    if (dialog_of[i] != 0)
      macro_preview_ran(app.macro_dialogs, static_cast<MacroDialogKind>(dialog_of[i]),
                        newest_undo_serial(project));
    const bool changes = editor_call_changes_document(call.name);
    // Each success wipes the previous message, so the status line ends with the outcome of the
    // last call that ran. A detection error is written after the warning and replaces it.
    app.status.clear();
    if (result->is_object())
      if (auto w = result->find("warning");
          w != result->end() && w->is_string() && !w->get<std::string>().empty())
        app.status = call.name + ": " + w->get<std::string>();
    if (detection_message) app.status = *detection_message;
    // The value is read back from the project, not from the arguments. The tolerance avoids
    // needless disk writes: going from 440 to 442 saves, setting 440 again does not.
    if (call.name == "scale.set_default_reference_pitch" &&
        std::abs(project.default_reference_pitch - app.preferences.default_tuning_hz) >= 1e-9) {
      app.preferences.default_tuning_hz = project.default_reference_pitch;
      save_prefs_or_report(app);
    }
    // On the single project (no confirmed file actions), "file.open" and
    // "file.new" open or create it in place: it takes the preferences too.
    if (call.name == "file.open" || call.name == "file.new")
      carry_preferences(project, app.preferences);
    // Covers opening in place and saving under a given path; a save without a path adds nothing.
    // Opens that went through the queue were recorded by `apply_deferred_file_actions`.
    if ((call.name == "file.open" || call.name == "file.save") && path) add_recent_file(app, *path);
    phase.changed |= changes;
  }
  calls.clear();
  app.call_marks.clear();
  app.macro_marks.clear();
  return phase;
}

}  // namespace nv::ui

namespace nv::ui {

namespace {

// Focus changes alone do not count as activity, while dropped files do even without any other
// event.
bool any_user_event(const InputState& input) {
  for (const InputEvent& e : input.events)
    if (e.kind != InputEvent::Kind::WindowFocus) return true;
  return !input.dropped_files.empty();
}

// The name of the project whose close waits for an answer.
std::string pending_project_name(const EditorApp& app, const ProjectState& live,
                                 std::size_t index) {
  // The active project is held in `live`, not read from its slot, so only other indices that have
  // a filled slot are looked up there.
  if (index != app.projects.active && index < app.projects.slots.size() &&
      app.projects.slots[index])
    return project_display_name(*app.projects.slots[index], index);
  return project_display_name(live, index);
}

// The floating windows, in the root's order: those of the dialogs library
// drawn here, the other views' through the `windows` slot.
void draw_windows(EditorApp& app, Ui& root, const ProjectState& project, HostBridge& host,
                  const Rect& area) {
  if (app.projects.pending_close) {
    switch (unsaved_changes_window(
        root, pending_project_name(app, project, *app.projects.pending_close))) {
      case UnsavedAnswer::Save:
        answer_save(app.projects);
        break;
      case UnsavedAnswer::Discard:
        answer_discard(app.projects);
        break;
      case UnsavedAnswer::Cancel:
        answer_cancel(app.projects);
        break;
      case UnsavedAnswer::None:
        break;
    }
  }
  // Hands the request over once and before `macro_dialogs` runs, so the dialog can appear in this
  // same frame.
  if (app.dialogs.file_dialog) {
    app.macro_dialogs.file_dialog.kind = app.dialogs.file_dialog;
    app.dialogs.file_dialog.reset();
  }
  macro_dialogs(app.macro_dialogs, root, app.frame_calls, &app.macro_marks);
  if (app.dialogs.plugin_instances_open) {
    app.plugin_instance_texts = host.plugin_instances();
    plugin_instances_window(root, app.dialogs.plugin_instances_open, app.plugin_instance_texts);
  }
  rename_track_window(root, app.rename, app.frame_calls);

  PreferencesWindowState& prefs = app.preferences_window;
  if (app.dialogs.open_preferences) {
    app.dialogs.open_preferences = false;
    prefs.open = true;
    // Forgetting the host that was last queried makes each opening of the window list the devices
    // afresh.
    app.devices_fetched_for.reset();
  }
  if (prefs.open) {
    // While the window stays open, devices are queried again only when the chosen audio host
    // differs from the one last fetched, not on every frame.
    if (!app.devices_fetched_for || *app.devices_fetched_for != app.preferences.audio_host) {
      prefs.output_devices = host.output_device_names(app.preferences.audio_host);
      prefs.input_devices = host.input_device_names(app.preferences.audio_host);
      prefs.audio_systems = host.audio_host_names();
      app.devices_fetched_for = app.preferences.audio_host;
    }
    prefs.audio_notices = host.audio_notices();
    std::vector<SourcePath> sources;
    sources.reserve(project.document.sources.size());
    for (const Source& s : project.document.sources) sources.push_back({s.id, s.path});
    app.audio_cache = audio_cache_entries(sources);
    PreferencesFrame frame{app.preferences,
                           app.preferences_path,
                           app.frame_calls,
                           [a = &app](Ui& ui, bool& detect) {
                             return audio_cache_preferences(ui, detect, a->audio_cache,
                                                            a->audio_cache_view);
                           },
                           {}};
    preferences_window(prefs, root, frame);
  } else {
    // Closed, it still takes a key for a pending capture (and queues what a
    // change left to carry); it does nothing else.
    PreferencesFrame frame{app.preferences, app.preferences_path, app.frame_calls, {}, {}};
    preferences_window(prefs, root, frame);
  }

  if (app.dialogs.open_scale_editor) {
    app.dialogs.open_scale_editor = false;
    app.scale_editor_open = true;
  }
  if (app.dialogs.open_scale_window) {
    app.dialogs.open_scale_window = false;
    // Worked out once and then kept: preferences at "config/prefs.json" give "config/Scales". With
    // no path, or one without a parent folder, the temporary folder is the base.
    if (app.user_scales_folder.empty()) {
      const std::filesystem::path base =
          app.preferences_path && app.preferences_path->has_parent_path()
              ? app.preferences_path->parent_path()
              : temp_folder();
      app.user_scales_folder = (base / "Scales").string();
    }
    app.external_scales_folder = app.preferences.external_scales_folder;
    app.scale_window_open = true;
  }
  // Two places can ask for the same window; both flags are cleared together so that neither
  // reopens it later.
  if (app.stretch_request_from_scale_window || app.stretch_request_from_rulers) {
    app.stretch_request_from_scale_window = app.stretch_request_from_rulers = false;
    app.stretch_window_open = true;
  }
  if (app.views.windows) {
    ViewFrame frame{app, root, project, host, app.frame_calls, area};
    app.views.windows(frame);
  }
  // Shortcuts come after the windows because `took_key` and `keys_taken` must already tell whether
  // a window used this frame's key.
  if (app.views.shortcuts) {
    ViewFrame frame{app, root, project, host, app.frame_calls, area};
    app.views.shortcuts(frame);
  } else {
    // The preferences' shortcut set; a key the Preferences window's capture
    // took this frame runs nothing.
    apply_shortcuts(root, app.preferences.shortcuts, tool_name(project.view.tool), app.frame_calls,
                    prefs.took_key || app.keys_taken);
  }
  // Cleared only after the shortcuts have read it, so a taken key holds them back for one frame.
  app.keys_taken = false;
}

void draw_frame(EditorApp& app, Ui& root, const ProjectState& project, HostBridge& host) {
  const LayoutFlags flags = layout_flags(app, project);
  const Rect area = root.available_rect();
  root.painter().rect_filled(area, 0, app.palette[EditorPalette::base]);
  constexpr float kMinWidth = 1000, kMinHeight = 640;
  if (area.width() >= kMinWidth && area.height() >= kMinHeight) {
    draw_layout(app, root, area, flags, project, host, app.frame_calls);
  } else {
    // Each axis is raised to its minimum separately: an area of 800 x 900 gets content of 1000 x
    // 900 and scrolls sideways.
    Vec2 content{std::max(area.width(), kMinWidth), std::max(area.height(), kMinHeight)};
    // A NaN size fails the comparison above and also passes through `std::max` when it is the
    // first argument, so it is replaced here before it reaches the layout.
    if (std::isnan(content.x) || std::isnan(content.y)) content = {kMinWidth, kMinHeight};
    struct Ctx {
      EditorApp& app;
      const ProjectState& project;
      HostBridge& host;
      LayoutFlags flags;
      Vec2 content;
    } ctx{app, project, host, flags, content};
    ScrollSpec spec;
    spec.horizontal = spec.vertical = true;
    spec.content_size = content;
    // The callback holds a pointer to the local `ctx`, so it must not be kept beyond this block.
    root.scroll_area("editor-scroll", spec, [c = &ctx](Ui& inside) {
      const Rect rect = Rect::from_min_size(inside.max_rect().min, c->content);
      inside.painter().rect_filled(rect, 0, c->app.palette[EditorPalette::base]);
      draw_layout(c->app, inside, rect, c->flags, c->project, c->host, c->app.frame_calls);
    });
  }
  if (app.dialogs.assignment_mode) {
    app.tempo_pane.assignment_mode = *app.dialogs.assignment_mode;
    app.dialogs.assignment_mode.reset();
  }
  // `update_editor` looks at this queue to decide whether a command phase is needed, so the
  // actions have to be moved before drawing ends.
  for (FileAction& a : app.dialogs.file_actions) app.projects.queue.push_back(std::move(a));
  app.dialogs.file_actions.clear();
  app.dialogs.recent_files = app.preferences.recent_files;

  draw_windows(app, root, project, host, area);
}

}  // namespace

void apply_theme(EditorApp& app) {
  const bool light = app.preferences.theme == "light";
  // `dark == light` is true exactly when the palette is of the wrong kind. The colour comparison
  // catches a style block that does not yet match a fitting palette, as in a new app whose colours
  // are still unset. Any theme name other than "light" means dark.
  if (app.palette.dark == light || app.style.colors[0] != app.palette[EditorPalette::inset]) {
    app.palette = light ? light_palette() : dark_palette();
    app.style.colors = style_colors(!light);
  }
}

void update_editor(EditorApp& app, Ui& root, std::mutex& project_mutex, ProjectState& project,
                   HostBridge& host) {
  Context& ctx = root.context();
  if (any_user_event(ctx.input()))
    if (auto t = telemetry::current_telemetry()) telemetry::note_user_activity(*t);

  // The poll receives the mutex to lock it itself, so it has to run before the lock below; a
  // `std::mutex` cannot be locked twice by one thread.
  const PollOutcome polled = poll_background_detections(app.jobs, project_mutex, project);
  if (!polled.messages.empty()) app.status = polled.messages.front();
  if (polled.applied) host.document_changed();

  // The early return further down skips the command phase that normally empties these lists, so
  // leftovers are dropped here.
  app.frame_calls.clear();
  app.call_marks.clear();
  app.macro_marks.clear();
  {
    std::unique_lock lock(project_mutex);
    app.holding_project_lock = true;
    // Read once per frame, so that the app and the style show the same position.
    app.playhead = host.playhead();
    app.style.playhead = app.playhead;
    install_fonts(ctx);
    apply_theme(app);
    apply_visuals(ctx, app.palette);
    store_palette(ctx, app.palette);
    // The pane follows the document only when the document's mode changes or on the first frame;
    // otherwise a mode picked in the pane would be overwritten each frame.
    if (!app.tempo_pane.seen_document_mode ||
        *app.tempo_pane.seen_document_mode != project.document.assignment_mode) {
      app.tempo_pane.assignment_mode = project.document.assignment_mode;
      app.tempo_pane.seen_document_mode = project.document.assignment_mode;
    }
    draw_frame(app, root, project, host);
    app.holding_project_lock = false;
  }

  // Placed before the early return, so a transfer switch reaches the host even when no command was
  // queued.
  if (app.pending_transfer) {
    host.set_transfer(*app.pending_transfer);
    app.pending_transfer.reset();
  }
  // The observer gets its copy now because `run_frame_commands` empties the list.
  if (app.call_observer) app.call_observer->assign(app.frame_calls.begin(), app.frame_calls.end());
  if (app.frame_calls.empty() && app.projects.queue.empty()) return;

  CommandPhase phase;
  {
    // The lock was free in between, so another thread may have changed the project since it was
    // drawn; commands run against the state found now.
    std::unique_lock lock(project_mutex);
    app.holding_project_lock = true;
    phase = run_frame_commands(app, project, host, app.frame_calls);
    app.holding_project_lock = false;
  }
  // The transport is stopped and rewound before the host hears of the new document. The host is
  // called without the lock, so it may take the project mutex itself.
  if (phase.switched) {
    host.stop();
    host.locate(0);
  }
  if (phase.switched || phase.changed) host.document_changed();
}

// Only stores the preferences and their path; the first `update_editor` sets palette and colours
// through `apply_theme`. Without a path, preference changes last for the session only.
EditorApp new_editor_app(Preferences preferences, std::optional<std::filesystem::path> path) {
  EditorApp app;
  app.preferences = std::move(preferences);
  app.preferences_path = std::move(path);
  return app;
}

}  // namespace nv::ui
