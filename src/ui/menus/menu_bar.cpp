/*
 * Draws the menu bar with its File, Edit, Track and Options menus, handing each the state it may
 * change. The two public functions differ only in where the Edit menu's tempo context comes from:
 * both end in `draw_bar`, one with a finished context and the other with a playhead to make one
 * from. The Track menu is drawn here and the rest by their own functions, while the commands from
 * all of them collect in `calls`.
 */
#include "ui/menus/menu_bar.hpp"

#include <algorithm>
#include <iterator>

#include "commands/runtime/project_state.hpp"
#include "ui/menus/edit_menu.hpp"
#include "ui/menus/file_menu.hpp"
#include "ui/menus/options_menu.hpp"
#include "ui/panels/track_drawer.hpp"
#include "ui/tempo/tempo_menu.hpp"
#include "ui/tempo/tempo_pane.hpp"
#include "ui/tempo/tempo_view_states.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

// Checks the drawer's selection against the project, since the selected id may no longer exist.
// With tracks 3 and 7, a selection of 7 gives 7, while a selection of 9 or none gives 3. A project
// without tracks gives 0.
std::uint32_t track_menu_target(const TrackDrawerState& drawer, const ProjectState& project) {
  const Document& doc = project.document;
  if (drawer.selected)
    for (const Track& t : doc.tracks)
      if (t.id == *drawer.selected) return t.id;
  return doc.tracks.empty() ? 0 : doc.tracks.front().id;
}

void show_track_menu(TrackDrawerState& drawer, const ProjectState& project, CommandList& calls,
                     Ui& ui) {
  // The drawer's own menu, item for item; drawn here so that the menu bar
  // does not pull in the drawer's drawing.
  const Document& doc = project.document;
  const std::uint32_t track = track_menu_target(drawer, project);
  const json::Value arg = {{"track", track}};
  // Comes before the lookup, so that a project without tracks still offers it.
  if (ui.menu_item("New Track")) calls.push_back({"track.new", json::Value::object()});
  const auto it = std::find_if(doc.tracks.begin(), doc.tracks.end(),
                               [&](const Track& t) { return t.id == track; });
  // Without tracks nothing is found and the menu ends here; the entries below all rely on `it`
  // pointing at a track.
  if (it == doc.tracks.end()) return;
  if (ui.menu_item("Rename Track")) {
    // Renaming queues no command at this point. The id and current name wait in the drawer's state
    // until `take_rename` in sound_views.cpp moves them into the editor's rename window.
    drawer.rename_track = track;
    drawer.rename_text = it->name;
  }
  const bool has_next = std::next(it) != doc.tracks.end();
  // Merges the target with the track after it: with tracks 3, 7 and 9, target 7 queues [7, 9], and
  // target 9 has the entry disabled. The second test of `has_next` guards the read through
  // `std::next(it)`, which must not happen at the end of the list.
  if (ui.menu_item("Merge Tracks", {}, false, has_next) && has_next)
    calls.push_back({"track.merge", {{"tracks", json::Value::array({track, std::next(it)->id})}}});
  if (ui.menu_item("Duplicate Track")) calls.push_back({"track.duplicate", arg});
  if (ui.menu_item("Delete Track")) calls.push_back({"track.delete", arg});
  if (ui.menu_item("Split Track by Source Files")) calls.push_back({"track.split_by_source", arg});
  // Sends no track id, unlike the entries above, as the split goes by the selection.
  if (ui.menu_item("Split Track by Selection"))
    calls.push_back({"track.split_by_selection", json::Value::object()});
}

namespace {

// The bar, with the Edit menu's tempo context as given or, without one,
// made from the project when that menu is open (a closed bar allocates
// nothing).
void draw_bar(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
              MacroDialogs& macro_dialogs, TrackDrawerState& drawer, const TempoMenuContext* tempo,
              std::int64_t playhead, CommandList& calls) {
  ui.set_item_spacing({2, 2});
  ui.menu_bar([&](Ui& bar) {
    bar.menu_button("File", [&](Ui& m) { file_menu(m, project, host, dialogs, calls); });
    bar.menu_button("Edit", [&](Ui& m) {
      // A context from the caller is used as it stands, and the playhead is then ignored.
      if (tempo != nullptr) {
        edit_menu(m, macro_dialogs, *tempo, calls);
        return;
      }
      // With the tempo pane's beat range and shown file tempo of this window.
      const TempoMenuContext made =
          tempo_pane_context(tempo_view_states(m).pane, project, playhead);
      edit_menu(m, macro_dialogs, made, calls);
    });
    bar.menu_button("Track", [&](Ui& m) { show_track_menu(drawer, project, calls, m); });
    bar.menu_button("Options", [&](Ui& m) { options_menu(m, project, host, dialogs, calls); });
  });
}

}  // namespace

void draw_menu_bar(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
                   MacroDialogs& macro_dialogs, TrackDrawerState& drawer,
                   const TempoMenuContext& tempo, CommandList& calls) {
  // The 0 is a filler: `draw_bar` reads the playhead only when it has no context.
  draw_bar(ui, project, host, dialogs, macro_dialogs, drawer, &tempo, 0, calls);
}

void draw_menu_bar_at(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
                      MacroDialogs& macro_dialogs, TrackDrawerState& drawer, std::int64_t playhead,
                      CommandList& calls) {
  // The null pointer tells `draw_bar` to make the context itself from `playhead`.
  draw_bar(ui, project, host, dialogs, macro_dialogs, drawer, nullptr, playhead, calls);
}

}  // namespace nv::ui
