#include "ui/menus/menu_bar.hpp"

#include "commands/runtime/project_state.hpp"
#include "ui/menus/edit_menu.hpp"
#include "ui/menus/file_menu.hpp"
#include "ui/menus/options_menu.hpp"
#include "ui/panels/track_drawer.hpp"
#include "ui/tempo/tempo_menu.hpp"
#include "ui/tempo/tempo_pane.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

std::uint32_t track_menu_target(const TrackDrawerState& drawer, const ProjectState& project) {
  const Document& doc = project.document;
  if (drawer.selected)
    for (const Track& t : doc.tracks)
      if (t.id == *drawer.selected) return t.id;
  return doc.tracks.empty() ? 0 : doc.tracks.front().id;
}

void show_track_menu(TrackDrawerState& drawer, const ProjectState& project, CommandList& calls,
                     Ui& ui) {
  track_menu(drawer, ui, project.document, track_menu_target(drawer, project), calls);
}

void draw_menu_bar(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
                   MacroDialogs& macro_dialogs, TrackDrawerState& drawer,
                   const TempoMenuContext& tempo, CommandList& calls) {
  ui.set_item_spacing({2, 2});
  ui.menu_bar([&](Ui& bar) {
    bar.menu_button("File", [&](Ui& m) { file_menu(m, project, host, dialogs, calls); });
    bar.menu_button("Edit", [&](Ui& m) { edit_menu(m, macro_dialogs, tempo, calls); });
    bar.menu_button("Track", [&](Ui& m) { show_track_menu(drawer, project, calls, m); });
    bar.menu_button("Options", [&](Ui& m) { options_menu(m, project, host, dialogs, calls); });
  });
}

void draw_menu_bar_at(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
                      MacroDialogs& macro_dialogs, TrackDrawerState& drawer, std::int64_t playhead,
                      CommandList& calls) {
  // The tempo pane's own selection is its library's; the menu works on the
  // project's tempo and the playhead.
  const TempoMenuContext tempo = tempo_pane_context(TempoPaneState{}, project, playhead);
  draw_menu_bar(ui, project, host, dialogs, macro_dialogs, drawer, tempo, calls);
}

}  // namespace nv::ui
