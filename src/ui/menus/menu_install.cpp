// The menu bar's slot, apart from the menus' own units: the editor state's
// tempo pane record shares its name with the tempo library's.
#include <utility>

#include "ui/dialogs/small_windows.hpp"
#include "ui/menus/menu_bar.hpp"
#include "ui/panels/track_drawer.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/shell/editor_views.hpp"

namespace nv::ui {
namespace {

void menu_bar_view(ViewFrame& f) {
  EditorApp& app = f.app;
  // The Track menu acts on the track drawer's selection when the editor has
  // a track list, else on the first track.
  TrackDrawerState own;
  TrackDrawerState& drawer = app.track_drawer ? *app.track_drawer : own;
  draw_menu_bar_at(f.ui, f.project, f.host, app.dialogs, app.macro_dialogs, drawer,
                   app.playhead.value_or(0), f.commands);
  if (drawer.rename_text) {
    app.rename = PendingRename{drawer.rename_track, std::move(*drawer.rename_text)};
    drawer.rename_text.reset();
  }
}

}  // namespace

void install_menu_views(EditorViews& views) {
  views.menu_bar = &menu_bar_view;
}

}  // namespace nv::ui
