/*
 * Carries out queued tab actions on a set of projects of which one, the live one, is held outside
 * the slots. run_deferred_file_actions feeds the actions to run_one, which loads, parks, swaps or
 * closes projects through the tab functions and records the results in one FileActionOutcome. The
 * tab functions keep the active slot empty, so live and tabs have to change together. Closing a
 * modified project stops at pending_close, and the save and discard answers turn that into a new
 * queued action for a later run.
 */
#include "ui/projects/projects.hpp"

#include <filesystem>
#include <utility>

#include "commands/runtime/command_registry.hpp"

namespace nv::ui {

namespace {

constexpr std::uint32_t opened_project_rate = 48000;  // a project's file sets its own
constexpr std::string_view project_extension = ".norvane-vantone";

// Only text is folded to lower case, and only its ASCII letters, so suffix must be passed in lower
// case.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The project of a tab: the live one for the active tab, the parked one
// otherwise; none for an index that names no project.
const ProjectState* project_of(const ProjectTabs& tabs, const ProjectState& live,
                               std::size_t index) {
  if (index == tabs.active) return &live;
  if (index >= tabs.slots.size() || !tabs.slots[index]) return nullptr;
  return &*tabs.slots[index];
}

// A failed load or save ends only this action: its text goes into out.status, where a later
// failure replaces it, and the rest of the batch still runs.
void run_one(ProjectTabs& tabs, ProjectState& live, FileAction action, FileActionOutcome& out,
             const std::function<void(ProjectState&)>& prepare) {
  using Kind = FileAction::Kind;
  switch (action.kind) {
    case Kind::New: {
      ProjectState fresh = new_project_state(live.document.sample_rate);
      if (prepare) prepare(fresh);
      add_project_tab(tabs, live, std::move(fresh));
      out.changed = out.created = true;
      break;
    }
    case Kind::Open: {
      // The file is loaded into a separate project first, so a failed load leaves the tabs and the
      // live project as they were.
      auto opened = load_project_from_path(action.path);
      if (!opened) {
        out.status = std::move(opened.error());
        break;
      }
      if (prepare) prepare(*opened);
      add_project_tab(tabs, live, std::move(*opened));
      out.opened.push_back(std::move(action.path));
      out.changed = true;
      break;
    }
    case Kind::SwitchTo:
      out.changed |= switch_project_tab(tabs, live, action.index);
      break;
    case Kind::Close:
      // Runs in this same call, after the actions queued so far.
      tabs.queue.push_back({Kind::CloseProject, {}, tabs.active});
      break;
    case Kind::CloseProject: {
      const ProjectState* project = project_of(tabs, live, action.index);
      if (project == nullptr) break;
      if (project->modified) {
        out.changed |= switch_project_tab(tabs, live, action.index);
        // Read after the switch, so it names the tab that now shows the project; if that tab was
        // active already, the switch did nothing and the index is the same.
        tabs.pending_close = tabs.active;
        break;
      }
      out.changed |= close_project_tab(tabs, live, action.index);
      break;
    }
    case Kind::Discard:
      out.changed |= close_project_tab(tabs, live, action.index);
      break;
    case Kind::SaveAndClose: {
      if (project_of(tabs, live, action.index) == nullptr) break;
      // The save command is run on the live project, so the tab has to go live first. If the save
      // fails, the tab stays open and active.
      out.changed |= switch_project_tab(tabs, live, action.index);
      auto saved = execute_command(live, "file.save", json::Value::object());
      if (!saved) {
        out.status = "file.save: " + to_string(saved.error());
        break;
      }
      out.changed |= close_project_tab(tabs, live, tabs.active);
      break;
    }
  }
}

}  // namespace

std::expected<ProjectState, std::string> load_project_from_path(const std::string& path) {
  ProjectState fresh = new_project_state(opened_project_rate);
  const std::string_view command =
      ends_with_ignoring_case(path, project_extension) ? "file.open" : "source.import";
  auto run = execute_command(fresh, command, json::Value{{"path", path}});
  if (!run) return std::unexpected(std::string(command) + ": " + to_string(run.error()));
  return fresh;
}

void add_project_tab(ProjectTabs& tabs, ProjectState& live, ProjectState next) {
  // The live project is parked before live is overwritten, or it would be lost. With two tabs and
  // active 0, it goes into slot 0, an empty slot 2 is added and active becomes 2.
  tabs.slots[tabs.active] = std::move(live);
  live = std::move(next);
  tabs.slots.emplace_back();
  tabs.active = tabs.slots.size() - 1;
}

bool switch_project_tab(ProjectTabs& tabs, ProjectState& live, std::size_t index) {
  if (index == tabs.active || index >= tabs.slots.size() || !tabs.slots[index]) return false;
  ProjectState next = std::move(*tabs.slots[index]);
  // Moving out of an optional leaves it holding a moved-from value, so the slot is emptied
  // explicitly before its tab becomes active.
  tabs.slots[index].reset();
  tabs.slots[tabs.active] = std::move(live);
  live = std::move(next);
  tabs.active = index;
  return true;
}

bool close_project_tab(ProjectTabs& tabs, ProjectState& live, std::size_t index) {
  if (index >= tabs.slots.size()) return false;
  // The only tab is not erased, so slots keeps at least one entry; its slot is already empty and
  // only live is replaced.
  if (tabs.slots.size() == 1) {
    live = new_project_state(live.document.sample_rate);
    tabs.pending_close.reset();
    return true;
  }
  if (index == tabs.active) {
    // The tab after it becomes live, or the one before when it is the last.
    const std::size_t next = index + 1 < tabs.slots.size() ? index + 1 : index - 1;
    live = std::move(*tabs.slots[next]);
    tabs.slots[next].reset();
    tabs.slots.erase(tabs.slots.begin() + static_cast<std::ptrdiff_t>(index));
    // The erase moves later slots down by one. With three tabs, closing active tab 1 takes over
    // tab 2, which ends up at 1; closing active tab 2 takes over tab 1, which does not move.
    tabs.active = next > index ? next - 1 : next;
  } else {
    tabs.slots.erase(tabs.slots.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < tabs.active) --tabs.active;
  }
  // A question about a tab that moved or went away no longer names its tab.
  if (tabs.pending_close) {
    // With the question on tab 2, closing tab 2 drops the question, closing tab 0 makes it name
    // tab 1, and closing tab 3 leaves it alone.
    if (*tabs.pending_close == index)
      tabs.pending_close.reset();
    else if (*tabs.pending_close > index)
      --*tabs.pending_close;
  }
  return true;
}

FileActionOutcome run_deferred_file_actions(ProjectTabs& tabs, ProjectState& live,
                                            const std::function<void(ProjectState&)>& prepare) {
  FileActionOutcome out;
  while (!tabs.queue.empty()) {
    // The queue is emptied before the batch runs because run_one can push onto it, which could
    // invalidate a loop over the queue itself. The outer loop picks up what was added.
    std::vector<FileAction> batch = std::exchange(tabs.queue, {});
    for (FileAction& action : batch) run_one(tabs, live, std::move(action), out, prepare);
  }
  return out;
}

std::vector<ProjectTabEntry> project_tab_entries(const ProjectTabs& tabs,
                                                 const ProjectState& live) {
  std::vector<ProjectTabEntry> entries;
  entries.reserve(tabs.slots.size());
  for (std::size_t i = 0; i < tabs.slots.size(); ++i) {
    const ProjectState& p = (i == tabs.active || !tabs.slots[i]) ? live : *tabs.slots[i];
    std::string label;
    if (p.project_path) label = std::filesystem::path(*p.project_path).filename().string();
    // A path without a final file name, such as one ending in a slash, gets the same numbered
    // label as a project without a path.
    if (label.empty()) label = "Untitled " + std::to_string(i + 1);
    entries.push_back({std::move(label), p.modified});
  }
  return entries;
}

std::string project_display_name(const ProjectState& project, std::size_t index) {
  if (project.project_path) {
    std::string stem = std::filesystem::path(*project.project_path).stem().string();
    if (!stem.empty()) return stem;
  }
  return "Untitled " + std::to_string(index + 1);
}

void answer_save(ProjectTabs& tabs) {
  if (!tabs.pending_close) return;
  // The index is copied into the action before the reset clears it.
  tabs.queue.push_back({FileAction::Kind::SaveAndClose, {}, *tabs.pending_close});
  tabs.pending_close.reset();
}

void answer_discard(ProjectTabs& tabs) {
  if (!tabs.pending_close) return;
  tabs.queue.push_back({FileAction::Kind::Discard, {}, *tabs.pending_close});
  tabs.pending_close.reset();
}

void answer_cancel(ProjectTabs& tabs) {
  tabs.pending_close.reset();
}

}  // namespace nv::ui
